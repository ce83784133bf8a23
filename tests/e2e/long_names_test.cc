// -l: extraction and comparison under the members' own names instead of the DOS 8.3 names,
// with the same refusals (paths outside the current folder, device names, unsafe names).
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

constexpr long long member_time = 700000000;

std::string member(const std::string& name, const std::string& data) {
  return header_block(name, 0100644, static_cast<long long>(data.size()), member_time, '0') +
         pad_to_block(data);
}

// A GNU long name block for the member behind it, whose own name field holds the first 100
// bytes.
std::string long_member(const std::string& name, const std::string& data) {
  std::string with_end = name + '\0';
  return header_block("././@LongLink", 0100644, static_cast<long long>(with_end.size()), 0, 'L',
                      gnu_magic) +
         pad_to_block(with_end) +
         header_block(name.substr(0, 100), 0100644, static_cast<long long>(data.size()),
                      member_time, '0', gnu_magic) +
         pad_to_block(data);
}

class LongNames : public ::testing::TestWithParam<std::string> {
 protected:
  run_result run(const std::vector<std::string>& args, const std::string& cwd = "") {
    run_setup setup;
    setup.cwd = cwd.empty() ? dir_.path() : cwd;
    return run_program(program_path(GetParam()), args, setup);
  }
  temp_dir dir_;
};

INSTANTIATE_TEST_SUITE_P(Both, LongNames, ::testing::ValuesIn(both_programs()));

// Two files whose names map to one DOS name: in place, the mapping writes the first one's data
// over the other file; -l restores each under its own name.
TEST_P(LongNames, TwoMembersOfOneDosNameKeepTheirOwnNames) {
  ASSERT_EQ(shell("mkdir -p '" + dir_ / "doc" + "'"), 0);
  write_file(dir_ / "doc/archiver-fdimage.1", "helper page\n");
  write_file(dir_ / "doc/archiver.1", "main page\n");
  ASSERT_EQ(run({"-cf", "b.tar", "doc"}).status, 0);

  run_result r = run({"-xlvf", "b.tar"});
  EXPECT_EQ(r.err,
            "extract doc/, 0 bytes\ntar: doc: File exists\n"
            "extract doc/archiver-fdimage.1, 12 bytes\nextract doc/archiver.1, 10 bytes\n");
  EXPECT_EQ(read_file(dir_ / "doc/archiver-fdimage.1"), "helper page\n");
  EXPECT_EQ(read_file(dir_ / "doc/archiver.1"), "main page\n");
  r = run({"-klf", "b.tar"});
  EXPECT_EQ(r.err, "No differences found\n");
  EXPECT_EQ(r.status, 0);

  ASSERT_EQ(shell("mkdir -p '" + dir_ / "fresh" + "'"), 0);
  r = run({"-xlf", "../b.tar"}, dir_ / "fresh");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_ / "fresh/doc/archiver-fdimage.1"), "helper page\n");
  EXPECT_EQ(read_file(dir_ / "fresh/doc/archiver.1"), "main page\n");

  // Without -l the mapping takes the existing doc/archiver.1 for the first member, as the
  // manual warns.
  r = run({"-xvf", "b.tar"});
  EXPECT_NE(r.err.find("extract doc/archiver.1(doc/archiver-fdimage.1), 12 bytes\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(dir_ / "doc/archiver.1"), "helper page\n");
}

// A name of 1,000 bytes in parts of up to 255 bytes, Linux's NAME_MAX: restored and compared
// under that name. A part of 256 bytes is refused by Linux, a name beyond the platform's
// paths (PATH_MAX) by the program; the run goes on.
TEST_P(LongNames, ThousandByteNameIsRestoredWhole) {
  std::string part(255, 'p');
  std::string name = part + "/" + std::string(255, 'q') + "/" + std::string(255, 'r') + "/" +
                     std::string(232, 's');
  ASSERT_EQ(name.size(), 1000u);
  std::string too_long_part = "t/" + std::string(256, 'u');
  std::string too_long_path;
  while (too_long_path.size() < 4100) too_long_path += std::string(200, 'w') + "/";
  too_long_path += "x";
  std::string archive = long_member(name, "deep data") + long_member(too_long_part, "lost") +
                        long_member(too_long_path, "lost too") + member("after", "still here") +
                        zero_blocks(2);
  write_file(dir_ / "long.tar", archive);
  run_result r = run({"-xlf", "long.tar"});
  EXPECT_EQ(r.err, "tar: " + too_long_part + ": File name too long\ntar: " + too_long_path +
                       ": Name too long\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir_ / name), "deep data");
  EXPECT_EQ(read_file(dir_ / "after"), "still here");

  r = run({"-klf", "long.tar", name});
  EXPECT_EQ(r.err, "No differences found\n");
  EXPECT_EQ(r.status, 0);
  write_file(dir_ / name, "deep dat!");
  r = run({"-klf", "long.tar", name});
  EXPECT_EQ(r.err, "tar: " + name + ": different\n1 files different\n");
}

// Small files may be finished in the background: a later copy of a member still replaces the
// earlier one, and a device at a member's name is left alone.
TEST_P(LongNames, LaterCopyReplacesAndADeviceIsLeftAlone) {
  std::string archive = member("dup.txt", "first") + member("dup.txt", "second") +
                        member("null.txt", "x") + member("last.txt", "last") + zero_blocks(2);
  write_file(dir_ / "d.tar", archive);
  ASSERT_EQ(shell("cd '" + dir_.path() + "' && ln -s /dev/null null.txt"), 0);
  run_result r = run({"-xlf", "d.tar"});
  EXPECT_EQ(r.err, "tar: null.txt: Special file not extracted.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir_ / "dup.txt"), "second");
  EXPECT_EQ(read_file(dir_ / "last.txt"), "last");
  EXPECT_EQ(shell("[ -L '" + dir_ / "null.txt" + "' ]"), 0);
}

TEST_P(LongNames, UnsafeNamesAreRefusedAsWithoutLongNames) {
  struct refused {
    std::string name;
    std::string message;
  };
  const std::vector<refused> cases = {
      {"../up.txt", "Path outside the current directory"},
      {"a/../../up.txt", "Path outside the current directory"},
      {"//etc/up.txt", "Path outside the current directory"},
      {"con.c", "Device name"},
      {"sub/NUL/x.txt", "Device name"},
      {"bell\a.txt", "Unsafe name"},
      {"esc\x1b[31m.txt", "Unsafe name"},
      {"star*.txt", "Unsafe name"},
      {"what?.txt", "Unsafe name"},
  };
  std::string archive;
  for (const refused& c : cases) archive += member(c.name, "no");
  // Blanks, several dots, capitals and the characters 8.3 names lack are a long name's own.
  const std::string kept = "Read Me.first+second=both;[x].TXT";
  archive += member(kept, "yes") + zero_blocks(2);
  write_file(dir_ / "names.tar", archive);
  ASSERT_EQ(shell("mkdir -p '" + dir_ / "work" + "'"), 0);
  for (const char* command : {"-xlf", "-klf"}) {
    run_result r = run({command, "../names.tar"}, dir_ / "work");
    std::string expected;
    // Shown as the member's relative name: one leading "/" less.
    for (const refused& c : cases)
      expected += "tar: " + c.name.substr(c.name[0] == '/' ? 1 : 0) + ": " + c.message + "\n";
    if (command[1] == 'k') expected += "No differences found\n";
    EXPECT_EQ(r.err, expected) << command;
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(read_file(dir_ / ("work/" + kept)), "yes");
  EXPECT_EQ(shell("cd '" + dir_.path() + "' && [ \"$(ls work)\" = '" + kept + "' ] && " +
                  "[ \"$(ls)\" = \"$(printf 'names.tar\\nwork')\" ]"),
            0);
}

}  // namespace
