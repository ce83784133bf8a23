// Every image format on every diskette kind it holds, end to end: an archive of two volumes
// (three in a D88 file of three disks) written by one program on the helper's blank images, read
// back by both, and each volume converted by floptool to a raw image that holds the sectors the
// drives' own reading of the image finds (where floptool handles the case; where it does not, the
// row says why). Then hostile images of each format, which are unformatted diskettes that nothing
// writes to, and a raw image behind a loop device.
#include <string>
#include <tuple>
#include <vector>

#include "e2e/harness.h"

namespace {

bool have_floptool() {
  return shell("command -v floptool >/dev/null 2>&1") == 0;
}

std::string in_quotes(const std::string& text) {
  return "'" + text + "'";
}

struct diskette {
  const char* kind;      // the helper's FORMAT
  const char* geometry;  // behind the unit in the device name
  size_t raw_size;
};

const diskette diskettes[] = {
    {"2hd", ":L:1024:16:154:0:0", 1261568}, {"2hc", ":L:512:15:160:0:0", 1228800},
    {"144", ":L:512:18:160:0:0", 1474560},  {"2dd", "", 737280},
    {"640", ":S:512:8:160:0:0", 655360},
};

struct format_case {
  const char* format;  // the helper's -f
  const char* kind;
  const char* floptool;  // floptool's name of the format
  // Why floptool 0.251 cannot convert this case, or null when it converts it right.
  const char* floptool_fault;
};

constexpr char refused[] = "floptool refuses the image (\"Incorrect layout on track 0\")";
constexpr char wrong_size[] = "floptool converts it to a raw image of the wrong size";

const format_case format_cases[] = {
    {"dcp", "2hd", "dcx", nullptr},
    {"dcp", "2hc", "dcx", nullptr},
    {"dcp", "144", "dcx", refused},
    {"dcp", "2dd", "dcx", wrong_size},
    {"dcp", "640", "dcx", wrong_size},
    {"dcu", "2hd", "dcx", nullptr},
    {"dcu", "2dd", "dcx", wrong_size},
    {"dip", "2hd", "dip", nullptr},
    {"fdd", "2hd", "fdd", nullptr},
    {"fdd", "2hc", "fdd", nullptr},
    {"fdd", "144", "fdd", refused},
    {"fdd", "2dd", "fdd", wrong_size},
    {"fdd", "640", "fdd", wrong_size},
    {"imd", "2hd", "imd", nullptr},
    {"imd", "2hc", "imd", nullptr},
    {"imd", "144", "imd", nullptr},
    {"imd", "2dd", "imd", nullptr},
    {"imd", "640", "imd", wrong_size},
    {"nfd1", "2hd", "nfd", nullptr},
    {"nfd1", "2hc", "nfd", nullptr},
    {"nfd1", "144", "nfd", refused},
    {"nfd1", "2dd", "nfd", wrong_size},
    {"nfd1", "640", "nfd", wrong_size},
    // Three volumes in one D88 file of three disks; floptool converts only the first disk.
    {"d88set", "2hd", "d88", nullptr},
    {"d88set", "2dd", "d88", nullptr},
};

void PrintTo(const format_case& c, std::ostream* out) {
  *out << c.format << " " << c.kind;
}

const diskette& diskette_of(const char* kind) {
  for (const diskette& d : diskettes) {
    if (std::string(d.kind) == kind) return d;
  }
  return diskettes[0];
}

std::string data_of(size_t length, int seed) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 13 + seed + i / 777) % 251);
  return data;
}

class ImageFormats : public ::testing::TestWithParam<std::tuple<format_case, std::string>> {
 protected:
  run_result run(const std::string& program, const std::vector<std::string>& args) {
    run_setup setup;
    setup.cwd = dir_.path();
    setup.env = env_;
    setup.input_is_null = true;
    return run_program(program_path(program), args, setup);
  }
  temp_dir dir_;
  std::vector<std::pair<std::string, std::string>> env_;
};

TEST_P(ImageFormats, VolumesWrittenReadBackByBothAndConvertedByFloptool) {
  const format_case& c = std::get<0>(GetParam());
  const std::string& writer = std::get<1>(GetParam());
  const diskette& d = diskette_of(c.kind);
  const std::string helper = in_quotes(tool_program("fdimage"));
  // Two volumes in two files, or three in one D88 file of three disks.
  std::vector<std::string> volumes;
  if (std::string(c.format) == "d88set") {
    ASSERT_EQ(shell(helper + " -f d88 --disks 3 " + c.kind + " " + in_quotes(dir_ / "set.d88")), 0);
    volumes = {dir_ / "set.d88@1", dir_ / "set.d88@2", dir_ / "set.d88@3"};
  } else {
    for (const char* name : {"vol1.img", "vol2.img"}) {
      ASSERT_EQ(shell(helper + " -f " + c.format + " " + c.kind + " " + in_quotes(dir_ / name)), 0);
      volumes.push_back(dir_ / name);
    }
  }
  std::vector<std::string> drives;
  for (size_t v = 0; v < volumes.size(); ++v) {
    env_.push_back({"TARFD" + std::to_string(v), volumes[v]});
    if (v > 0) drives.push_back("-f");
    drives.push_back(":" + std::to_string(v) + d.geometry);
  }
  auto with_drives = [&](const char* command, std::vector<std::string> rest) {
    std::vector<std::string> args = {command};
    args.insert(args.end(), drives.begin(), drives.end());
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  };
  write_file(dir_ / "a.txt", "alpha\n");
  write_file(dir_ / "big.bin", data_of(d.raw_size * (volumes.size() - 1) + d.raw_size / 4, 1));
  run_result written = run(writer, with_drives("-cMyf", {"a.txt", "big.bin"}));
  ASSERT_EQ(written.err, "");
  ASSERT_EQ(written.status, 0);
  for (const std::string& reader : both_programs()) {
    run_result listed = run(reader, with_drives("-tMyf", {}));
    EXPECT_EQ(listed.out, "tar Volume 1\na.txt\nbig.bin\n") << reader;
    run_result compared = run(reader, with_drives("-kMyf", {}));
    EXPECT_EQ(compared.err, "No differences found\n") << reader;
    EXPECT_EQ(compared.status, 0) << reader;
  }
  if (!have_floptool()) {
    GTEST_SKIP() << "floptool is not installed (Debian package mame-tools); .ci/run installs it "
                    "where it can be had";
  }
  for (size_t v = 0; v < volumes.size(); ++v) {
    SCOPED_TRACE(volumes[v]);
    std::string ours = dir_ / ("ours" + std::to_string(v));
    std::string theirs = dir_ / ("theirs" + std::to_string(v));
    ASSERT_EQ(shell(in_quotes(tool_program("fdread")) + " " + in_quotes(volumes[v]) + " " +
                    in_quotes(ours)),
              0);
    EXPECT_EQ(read_file(ours).size(), d.raw_size);
    std::string input = volumes[v];
    if (std::string(c.format) == "d88set") {
      if (v > 0) {
        std::cout << "note: floptool converts only the first disk of a D88 file\n";
        continue;
      }
      input = dir_ / "set.d88";
    }
    int converted = shell("floptool flopconvert " + std::string(c.floptool) + " pc98 " +
                          in_quotes(input) + " " + in_quotes(theirs) + " >/dev/null 2>&1");
    if (c.floptool_fault != nullptr) {
      std::cout << "note: " << c.format << " " << c.kind << ": " << c.floptool_fault << "\n";
      if (converted != 0 || read_file(theirs).size() != d.raw_size) continue;
    }
    ASSERT_EQ(converted, 0);
    EXPECT_TRUE(read_file(theirs) == read_file(ours));
  }
}

std::string case_name(const testing::TestParamInfo<std::tuple<format_case, std::string>>& info) {
  const format_case& c = std::get<0>(info.param);
  return std::string(c.format) + "_" + c.kind + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ImageFormats,
                         testing::Combine(testing::ValuesIn(format_cases),
                                          testing::ValuesIn(both_programs())),
                         case_name);

TEST(ImageHelperKinds, RefusesWhatAKindOfImageCannotHold) {
  temp_dir dir;
  run_setup setup;
  setup.cwd = dir.path();
  run_result r = run_program(tool_program("fdimage"), {"-f", "dip", "2dd", "x.dip"}, setup);
  EXPECT_EQ(r.err, "fdimage: a dip image holds only the 2hd format\n");
  EXPECT_EQ(r.status, 2);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-f", "imd", "--disks", "2", "2dd", "x.img"},
        std::vector<std::string>{"-f", "d88", "--disks", "0", "2dd", "x.img"},
        std::vector<std::string>{"-f", "d88", "--disks", "256", "2dd", "x.img"},
        std::vector<std::string>{"-f", "nfd2", "2dd", "x.img"}}) {
    r = run_program(tool_program("fdimage"), args, setup);
    EXPECT_EQ(r.err.substr(0, 14), "usage: fdimage") << args[1];
    EXPECT_EQ(r.status, 2) << args[1];
  }
  EXPECT_EQ(shell("test -z \"$(ls -A " + in_quotes(dir.path()) + ")\""), 0);
}

// The hostile images of the disk image fuzz target's seeds: tables that lie, sectors that
// overlap, sizes that overflow, files cut short and records past the end.
const char* const hostile_images[] = {
    "d88-set-size-past-end",      "dcp-data-short",
    "dcp-map-not-ones",           "dcp-map-past-format",
    "fdd-map-cut-short",          "fdd-offset-overflow",
    "fdd-overlapping-sectors",    "fdd-sector-in-map",
    "fdd-sector-past-end",        "fdd-size-code",
    "imd-compressed-cut",         "imd-maps-past-end",
    "imd-no-comment-end",         "imd-record-past-end",
    "imd-size-table-overflow",    "imd-size-table-past-end",
    "imd-two-records-of-a-track", "imd-unknown-kind",
    "imd-unknown-mode",           "nfd1-data-short",
    "nfd1-header-past-end",       "nfd1-sector-count-huge",
    "nfd1-special-overflow",      "nfd1-table-past-header",
    "nfd1-three-heads",
};

class HostileImages : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileImages, AreUnformattedDiskettesThatNothingIsWrittenTo) {
  temp_dir dir;
  write_file(dir / "a.txt", "alpha\n");
  for (const char* name : hostile_images) {
    SCOPED_TRACE(name);
    const std::string image =
        read_file(std::string(SOURCE_DIR) + "/fuzz/corpus/disk_image/" + name);
    ASSERT_FALSE(image.empty());
    write_file(dir / "disk.img", image);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-tf", ":0"}, std::vector<std::string>{"-cf", ":0", "a.txt"}}) {
      run_setup setup;
      setup.cwd = dir.path();
      setup.env = {{"TARFD0", dir / "disk.img"}};
      setup.input_is_null = true;
      run_result r = run_program(program_path(GetParam()), args, setup);
      EXPECT_EQ(r.err, "tar: :0: Device not ready\n");
      EXPECT_EQ(r.status, 1);
    }
    EXPECT_TRUE(read_file(dir / "disk.img") == image);
    EXPECT_EQ(
        shell("test \"$(ls -A " + in_quotes(dir.path()) + " | tr '\\n' ' ')\" = 'a.txt disk.img '"),
        0);
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, HostileImages, testing::ValuesIn(both_programs()));

// A block device is a raw drive: a loop device over a raw image, where the machine lets the
// test make one.
TEST(BlockDevice, LoopDeviceOfARawImageIsARawDrive) {
  temp_dir dir;
  ASSERT_EQ(shell(in_quotes(tool_program("fdimage")) + " 2dd " + in_quotes(dir / "disk.img")), 0);
  write_file(dir / "a.txt", "alpha\n");
  if (shell("losetup -f --show " + in_quotes(dir / "disk.img") + " > " + in_quotes(dir / "loop") +
            " 2>/dev/null") != 0) {
    GTEST_SKIP() << "no loop device can be set up here (losetup needs root and /dev/loop*)";
  }
  std::string device = read_file(dir / "loop");
  device.erase(device.find_last_not_of('\n') + 1);
  run_setup setup;
  setup.cwd = dir.path();
  setup.env = {{"TARFD0", device}};
  setup.input_is_null = true;
  run_result written = run_program(pc98_program(), {"-cf", ":0", "a.txt"}, setup);
  run_result listed = run_program(int13_program(), {"-tf", ":0"}, setup);
  shell("losetup -d " + in_quotes(device));
  EXPECT_EQ(written.err, "");
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(listed.out, "a.txt\n");
  EXPECT_EQ(shell("cd " + in_quotes(dir.path()) + " && /usr/bin/tar -xOf disk.img a.txt > out.txt"),
            0);
  EXPECT_EQ(read_file(dir / "out.txt"), "alpha\n");
}

}  // namespace
