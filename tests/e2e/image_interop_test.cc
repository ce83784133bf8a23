// Diskette images exchanged with an outside client of their formats, mame-tools' floptool:
// it recognises the helper's blank images as their formats, and an archive that the programs
// wrote onto a D88, FDI or NFD image, converted by floptool to a raw image, is listed by
// /usr/bin/tar and, from floptool's raw image, by both programs with the same members.
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

bool have_floptool() {
  return shell("command -v floptool >/dev/null 2>&1") == 0;
}

#define SKIP_WITHOUT_FLOPTOOL()                                                       \
  if (!have_floptool()) {                                                             \
    GTEST_SKIP() << "floptool is not installed (Debian package mame-tools); .ci/run " \
                    "installs it where it can be had";                                \
  }

struct image_case {
  const char* kind;      // the helper's -f
  const char* size;      // the helper's format
  const char* floptool;  // floptool's name of the format
  const char* geometry;  // the device name of drive 0 with this format
  size_t raw_size;       // the raw image floptool makes of it
};

const image_case image_cases[] = {
    {"d88", "2hd", "d88", ":0:L:1024:16:154:0:0", 1261568},
    {"d88", "2dd", "d88", ":0", 737280},
    {"d88", "2hc", "d88", ":0:L:512:15:160:0:0", 1228800},
    {"fdi", "2hd", "pc98_fdi", ":0:L:1024:16:154:0:0", 1261568},
    {"fdi", "2hc", "pc98_fdi", ":0:L:512:15:160:0:0", 1228800},
    {"nfd", "2hd", "nfd", ":0:L:1024:16:154:0:0", 1261568},
    {"nfd", "2hc", "nfd", ":0:L:512:15:160:0:0", 1228800},
};

std::string data_of(size_t length, int seed) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 13 + seed + i / 777) % 251);
  return data;
}

class ImageInterop : public ::testing::TestWithParam<std::string> {
 protected:
  run_result run(const std::vector<std::string>& args, const std::string& image) {
    run_setup setup;
    setup.cwd = dir_.path();
    setup.env = {{"TARFD0", dir_ / image}};
    setup.input_is_null = true;
    return run_program(program_path(GetParam()), args, setup);
  }
  void make_image(const image_case& c, const std::string& name) {
    ASSERT_EQ(shell("'" + tool_program("fdimage") + "' -f " + c.kind + " " + c.size + " '" +
                    (dir_ / name) + "'"),
              0);
  }
  temp_dir dir_;
};

TEST_P(ImageInterop, FloptoolKnowsTheHelpersImagesAsTheirFormats) {
  SKIP_WITHOUT_FLOPTOOL();
  for (const image_case& c : image_cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.size);
    make_image(c, "blank.img");
    EXPECT_EQ(shell("floptool identify '" + (dir_ / "blank.img") + "' | grep -q ' - " + c.floptool +
                    " '"),
              0);
  }
}

TEST_P(ImageInterop, ArchivesOnImagesConvertedByFloptoolAreReadByTarAndByBothPrograms) {
  SKIP_WITHOUT_FLOPTOOL();
  write_file(dir_ / "a.txt", "alpha\n");
  write_file(dir_ / "big.bin", data_of(300000, 1));
  write_file(dir_ / "odd.bin", data_of(1537, 2));
  const char members[] = "a.txt\nbig.bin\nodd.bin\n";
  for (const image_case& c : image_cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.size);
    make_image(c, "disk.img");
    run_result written = run({"-cf", c.geometry, "a.txt", "big.bin", "odd.bin"}, "disk.img");
    ASSERT_EQ(written.err, "");
    ASSERT_EQ(written.status, 0);
    std::remove((dir_ / "raw.img").c_str());
    ASSERT_EQ(shell("cd '" + dir_.path() + "' && floptool flopconvert " + c.floptool +
                    " pc98 disk.img raw.img >/dev/null 2>&1"),
              0);
    ASSERT_EQ(read_file(dir_ / "raw.img").size(), c.raw_size);
    EXPECT_EQ(shell("cd '" + dir_.path() + "' && /usr/bin/tar -tf raw.img > tar.out"), 0);
    EXPECT_EQ(read_file(dir_ / "tar.out"), members);
    EXPECT_EQ(shell("cd '" + dir_.path() + "' && /usr/bin/tar -xOf raw.img big.bin > big.out"), 0);
    EXPECT_EQ(read_file(dir_ / "big.out"), read_file(dir_ / "big.bin"));
    for (const std::string& reader : both_programs()) {
      run_setup setup;
      setup.cwd = dir_.path();
      setup.env = {{"TARFD0", dir_ / "raw.img"}};
      setup.input_is_null = true;
      run_result listed = run_program(program_path(reader), {"-tf", c.geometry}, setup);
      EXPECT_EQ(listed.out, members) << reader;
      EXPECT_EQ(listed.status, 0) << reader;
      run_result compared = run_program(program_path(reader), {"-kf", c.geometry}, setup);
      EXPECT_EQ(compared.err, "No differences found\n") << reader;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ImageInterop, testing::ValuesIn(both_programs()));

}  // namespace
