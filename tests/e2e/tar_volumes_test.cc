// Multi-volume diskette sets exchanged with GNU tar, both ways. A set the programs write on
// diskette images is read by "tar -M -f disk1 -f disk2 ..." when the blocking factor divides
// the diskette's blocks, since each volume then ends exactly at the end of its image; with
// the default 20 on a 2HD 1.2 MB diskette of 2,464 blocks it does not. GNU tar's own volume
// sets, made with -M -L SIZE -V tar, are read by both programs from the volume files and from
// diskette images with the same blocking factor.
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

std::string data_of(size_t length, int seed) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 29 + seed + i / 1001) % 251);
  return data;
}

const char members[] = "a.txt\nbig1.bin\nbig2.bin\n";

class TarVolumes : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    write_file(dir_ / "a.txt", "alpha\n");
    write_file(dir_ / "big1.bin", data_of(1000000, 1));
    write_file(dir_ / "big2.bin", data_of(600001, 2));
  }
  // Blank images disk1.img ... of the helper's format, in drives :0 ... as TARFD0 ...
  std::vector<std::pair<std::string, std::string>> drives(const char* format, int count) {
    std::vector<std::pair<std::string, std::string>> env;
    for (int k = 0; k < count; ++k) {
      std::string image = dir_ / ("disk" + std::to_string(k + 1) + ".img");
      EXPECT_EQ(shell("'" + tool_program("fdimage") + "' " + format + " '" + image + "'"), 0);
      env.push_back({"TARFD" + std::to_string(k), image});
    }
    return env;
  }
  run_result run(const std::vector<std::string>& args,
                 std::vector<std::pair<std::string, std::string>> env, const std::string& cwd) {
    run_setup setup;
    setup.cwd = cwd;
    setup.env = std::move(env);
    setup.input_is_null = true;
    return run_program(program_path(GetParam()), args, setup);
  }
  // The -f words of the drives :0 ... with a geometry behind each unit.
  static std::vector<std::string> drive_names(int count, const std::string& geometry) {
    std::vector<std::string> words;
    for (int k = 0; k < count; ++k) {
      words.push_back("-f");
      words.push_back(":" + std::to_string(k) + geometry);
    }
    return words;
  }
  bool same_tree(const std::string& folder) {
    return read_file(folder + "/a.txt") == "alpha\n" &&
           read_file(folder + "/big1.bin") == read_file(dir_ / "big1.bin") &&
           read_file(folder + "/big2.bin") == read_file(dir_ / "big2.bin");
  }
  temp_dir dir_;
};

struct program_set_case {
  const char* format;    // the helper's format
  const char* geometry;  // behind the unit; empty for the built-in 2DD
  int blocking;
  int volumes;
  bool tar_reads_it;
};

TEST_P(TarVolumes, TarReadsTheProgramsSetsWhenTheBlockingFactorDividesTheDiskette) {
  const program_set_case cases[] = {
      {"2dd", "", 20, 3, true},  // 1,440 blocks
      {"2dd", "", 16, 3, true},
      {"2dd", "", 63, 3, false},
      {"2hd", ":L:1024:16:154:0:0", 16, 2, true},  // 2,464 blocks
      {"2hd", ":L:1024:16:154:0:0", 56, 2, true},
      {"2hd", ":L:1024:16:154:0:0", 20, 2, false},
      {"144", ":L:512:18:160:0:0", 20, 2, true},  // 2,880 blocks
      {"144", ":L:512:18:160:0:0", 7, 2, false},
  };
  for (const program_set_case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " -b " + std::to_string(c.blocking));
    auto env = drives(c.format, c.volumes);
    std::vector<std::string> args = {"-cMy", "-b", std::to_string(c.blocking)};
    for (const std::string& word : drive_names(c.volumes, c.geometry)) args.push_back(word);
    for (const char* file : {"a.txt", "big1.bin", "big2.bin"}) args.push_back(file);
    run_result written = run(args, env, dir_.path());
    ASSERT_EQ(written.err, "");
    ASSERT_EQ(written.status, 0);
    std::string out = dir_ / "out";
    ASSERT_EQ(shell("rm -rf '" + out + "' && mkdir '" + out + "'"), 0);
    std::string volumes;
    for (int k = 1; k <= c.volumes; ++k) volumes += " -f ../disk" + std::to_string(k) + ".img";
    int status =
        shell("cd '" + out + "' && /usr/bin/tar -xM" + volumes + " </dev/null >/dev/null 2>&1");
    EXPECT_EQ(status == 0 && same_tree(out), c.tar_reads_it);
  }
}

TEST_P(TarVolumes, TheProgramsReadTarsVolumeSetsFromFilesAndDiskettes) {
  const std::string tar = "cd '" + dir_.path() + "' && /usr/bin/tar -c -M -V tar ";
  const std::string files = " a.txt big1.bin big2.bin </dev/null >/dev/null 2>&1";
  // As volume files of a size that is no diskette's.
  ASSERT_EQ(shell(tar + "-L 600 -f v1 -f v2 -f v3" + files), 0);
  run_result listed = run({"-ty", "-f", "v1", "-f", "v2", "-f", "v3"}, {}, dir_.path());
  EXPECT_EQ(listed.out, std::string("tar Volume 1\n") + members);
  EXPECT_EQ(listed.status, 0);
  // Without -V the later volumes have no volume header to check.
  ASSERT_EQ(
      shell("cd '" + dir_.path() + "' && /usr/bin/tar -c -M -L 600 -f u1 -f u2 -f u3" + files), 0);
  run_result unlabelled = run({"-ty", "-f", "u1", "-f", "u2", "-f", "u3"}, {}, dir_.path());
  EXPECT_EQ(unlabelled.err.rfind("No volume header\n", 0), 0u) << unlabelled.err;
  EXPECT_NE(unlabelled.status, 0);
  // As diskette images: each volume fills its diskette, the last one is made up to the
  // diskette's size, and the programs read with tar's blocking factor.
  struct image_case {
    const char* tar_options;
    size_t image_size;
    const char* geometry;
    const char* blocking;
    int volumes;
  } images[] = {
      {"-L 720", 737280, "", "20", 3},
      {"-L 1232 -b 16", 1261568, ":L:1024:16:154:0:0", "16", 2},
      {"-L 1440", 1474560, ":L:512:18:160:0:0", "20", 2},
  };
  for (const image_case& c : images) {
    SCOPED_TRACE(c.tar_options);
    std::string volumes;
    std::vector<std::pair<std::string, std::string>> env;
    for (int k = 1; k <= c.volumes; ++k) {
      std::string image = "disk" + std::to_string(k) + ".img";
      volumes += " -f " + image;
      env.push_back({"TARFD" + std::to_string(k - 1), dir_ / image});
    }
    ASSERT_EQ(shell("cd '" + dir_.path() + "' && rm -f disk*.img"), 0);
    ASSERT_EQ(shell(tar + c.tar_options + volumes + files), 0);
    std::string last = dir_ / ("disk" + std::to_string(c.volumes) + ".img");
    ASSERT_EQ(read_file(dir_ / "disk1.img").size(), c.image_size);
    ASSERT_EQ(shell("truncate -s " + std::to_string(c.image_size) + " '" + last + "'"), 0);
    std::vector<std::string> args = {"-xy", "-b", c.blocking};
    for (const std::string& word : drive_names(c.volumes, c.geometry)) args.push_back(word);
    std::string out = dir_ / "out";
    ASSERT_EQ(shell("rm -rf '" + out + "' && mkdir '" + out + "'"), 0);
    run_result extracted = run(args, env, out);
    EXPECT_EQ(extracted.err, "");
    EXPECT_EQ(extracted.status, 0);
    EXPECT_TRUE(same_tree(out));
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, TarVolumes, testing::ValuesIn(both_programs()));

}  // namespace
