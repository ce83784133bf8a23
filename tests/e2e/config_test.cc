// The configuration file's ".DEFAULT" entry as the archive name, and where the file is
// looked for.
#include <string>

#include "e2e/harness.h"

namespace {

// Runs each program in a fresh folder and tells from the archive's name, or from the diagnostics,
// which setting chose it. Tests write _tar files, call create with an environment, then ask
// archive_at whether the expected file holds the member. Files stay between calls within a test,
// so each step expects a name not used before.
class Config : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    write_file(dir_ / "a.txt", "a");
    shell("mkdir -p '" + (dir_ / "etc") + "' '" + (dir_ / "bin") + "'");
  }
  // Creates with no -f; returns the diagnostics.
  std::string create(const std::vector<std::pair<std::string, std::string>>& env,
                     std::vector<std::string> args = {"-c", "a.txt"}) {
    run_setup setup;
    setup.cwd = dir_.path();
    setup.env = env;
    run_result r = run_program(program_path(GetParam()), args, setup);
    // Joined with no separator, so "status 0" also proves that nothing was printed.
    return r.err + "status " + std::to_string(r.status);
  }
  bool archive_at(const std::string& name) {
    // The explicit length 6 keeps the zero byte, so a longer name beginning with a.txt does not
    // match.
    return read_file(dir_ / name).substr(0, 6) == std::string("a.txt\0", 6);
  }
  temp_dir dir_;
};

TEST_P(Config, DefaultEntryNamesTheArchive) {
  write_file(dir_ / "_tar", "2dd :S:512:9:160:0:0\n.default  def.tar  # the site archive\n");
  EXPECT_EQ(create({}), "status 0");
  EXPECT_TRUE(archive_at("def.tar"));
}

TEST_P(Config, EnvironmentAndOptionComeFirst) {
  write_file(dir_ / "_tar", ".DEFAULT def.tar\n");
  EXPECT_EQ(create({{"TARDEV", "dev.tar"}}), "status 0");
  EXPECT_TRUE(archive_at("dev.tar"));
  EXPECT_EQ(create({{"TAPE", "tape.tar"}, {"TARDEV", "dev.tar"}}), "status 0");
  EXPECT_TRUE(archive_at("tape.tar"));
  EXPECT_EQ(create({{"TAPE", "tape.tar"}}, {"-cf", "f.tar", "a.txt"}), "status 0");
  EXPECT_TRUE(archive_at("f.tar"));
  // Still absent after all three runs, so none fell back to the entry.
  EXPECT_FALSE(file_exists(dir_ / "def.tar"));
}

TEST_P(Config, FileIsLookedForThroughTarThenHereThenPath) {
  write_file(dir_ / "etc/_tar", ".DEFAULT from-tar.tar\n");
  write_file(dir_ / "bin/_tar", ".DEFAULT from-path.tar\n");
  EXPECT_EQ(create({{"TAR", "etc"}, {"PATH", "bin"}}), "status 0");
  EXPECT_TRUE(archive_at("from-tar.tar"));
  // Folders without the file are passed over, both in TAR and within the semicolon-separated PATH.
  EXPECT_EQ(create({{"TAR", "none"}, {"PATH", "none;bin"}}), "status 0");
  EXPECT_TRUE(archive_at("from-path.tar"));
  write_file(dir_ / "_tar", ".DEFAULT here.tar\n");
  EXPECT_EQ(create({{"PATH", "bin"}}), "status 0");
  EXPECT_TRUE(archive_at("here.tar"));
}

TEST_P(Config, WithoutAnEntryTheSecondFloppyIsTheArchive) {
  // The extra S must keep this line from matching .DEFAULT.
  write_file(dir_ / "_tar", "2dd :S:512:9:160:0:0\n.DEFAULTS other.tar\n");
  EXPECT_EQ(create({}), "tar: /dev/rfd1: Device not ready\nstatus 1");
}

INSTANTIATE_TEST_SUITE_P(Both, Config, ::testing::ValuesIn(both_programs()));

}  // namespace
