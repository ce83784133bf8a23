// Archives written by -c, read by GNU tar: the same names, sizes, modes, times and contents,
// with the POSIX magic and with the GNU magic of -g.
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

// Packs a small tree with the program under test and has GNU tar judge the archive. The first test
// builds the tree in a temporary folder, gives everything one fixed time, creates a.tar, then
// compares GNU tar's listing and its extraction with literal expectations; tree_of turns the
// extracted folder into a map for that. The second test checks how a time before 1970 is stored
// and read back. Both run for each program with and without -g, and are skipped where GNU tar is
// missing.
constexpr long long base_time = 1000000000;
const char gnu_tar[] = "/usr/bin/tar";

struct expected_entry {
  std::string data;  // for files
  unsigned mode;     // permission bits
  bool is_dir;
};

// For shell command lines; text must hold no single quote, which would end the quoting early.
std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

// Everything below root, by path relative to it.
std::map<std::string, expected_entry> tree_of(const std::string& root) {
  std::map<std::string, expected_entry> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = std::filesystem::relative(entry.path(), root).string();
    struct stat st;
    EXPECT_EQ(lstat(entry.path().c_str(), &st), 0);
    // The time is checked here because expected_entry has no field for it, so comparing the maps
    // would not notice a wrong one.
    EXPECT_EQ(st.st_mtime, base_time) << name;
    bool is_dir = S_ISDIR(st.st_mode);
    // The mask drops the file type bits, so a directory of mode 040755 is kept as 0755 with is_dir
    // set.
    found[name] = {is_dir ? "" : read_file(entry.path().string()),
                   static_cast<unsigned>(st.st_mode & 07777), is_dir};
  }
  return found;
}

bool operator==(const expected_entry& a, const expected_entry& b) {
  return a.data == b.data && a.mode == b.mode && a.is_dir == b.is_dir;
}

// Used by the test library to print a mismatch: the mode in octal, then the data's size instead of
// its bytes.
std::ostream& operator<<(std::ostream& out, const expected_entry& e) {
  return out << (e.is_dir ? "dir " : "file ") << std::oct << e.mode << std::dec << " "
             << e.data.size() << " bytes";
}

class AddInterop : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
 protected:
  void SetUp() override {
    if (!file_exists(gnu_tar)) GTEST_SKIP() << "no " << gnu_tar;
  }
  void file(const std::string& name, const std::string& bytes) { write_file(dir / name, bytes); }
  void stamp_all(const std::string& root) {
    // find passes root itself and the directories too, so their times are also fixed.
    ASSERT_EQ(shell("find " + quoted(root) + " -exec touch -h -d @" + std::to_string(base_time) +
                    " {} +"),
              0);
  }
  temp_dir dir;
};

TEST_P(AddInterop, GnuTarListsAndExtractsWhatCreateWrote) {
  const auto& [which, gnu] = GetParam();
  std::string random;
  for (int i = 0; i < 70000; ++i) random.push_back(static_cast<char>((i * 7919 + i / 13) & 0xFF));
  std::filesystem::create_directories(dir / "src/SUB/deeper");
  file("src/B.TXT", "bee\n");
  file("src/empty", "");
  // 512 bytes fill one tar block exactly and need no padding; the 513 of the next file spill into
  // a second block.
  file("src/block", std::string(512, 'k'));
  file("src/over", std::string(513, 'o'));
  file("src/random.bin", random);
  file("src/ro.txt", "read only");
  file("src/prog.exe", "MZ");
  file("src/\x93\xfa\x96\x7b.txt", "sjis name");
  file("src/SUB/x.c", "int x;\n");
  file("src/SUB/deeper/z", "z");
  ASSERT_EQ(shell("chmod 444 " + quoted(dir / "src/ro.txt")), 0);
  // Must follow the last file creation, since a new entry changes the modification time of its
  // directory.
  stamp_all(dir / "src");

  std::vector<std::string> args = {gnu ? "-cgf" : "-cf", "a.tar", "src"};
  run_setup setup;
  setup.cwd = dir.path();
  run_result made = run_program(program_path(which), args, setup);
  ASSERT_EQ(made.status, 0) << made.err;

  // Literal quoting keeps the Shift-JIS bytes as they are; by default GNU tar may print them as
  // escapes.
  EXPECT_EQ(shell("cd " + quoted(dir.path()) + " && " + gnu_tar +
                  " --quoting-style=literal -tf a.tar > list.txt 2> list.err"),
            0);
  // GNU tar can warn and still exit with 0, so its messages are checked separately.
  EXPECT_EQ(read_file(dir / "list.err"), "");
  // Files come before subdirectories at each level, hence src/sub/ after the name starting with
  // 0x93, and capitals are stored small.
  EXPECT_EQ(read_file(dir / "list.txt"),
            "src/\n"
            "src/b.txt\n"
            "src/block\n"
            "src/empty\n"
            "src/over\n"
            "src/prog.exe\n"
            "src/random.bin\n"
            "src/ro.txt\n"
            "src/\x93\xfa\x96\x7b.txt\n"
            "src/sub/\n"
            "src/sub/x.c\n"
            "src/sub/deeper/\n"
            "src/sub/deeper/z\n");

  std::filesystem::create_directories(dir / "out");
  // -p restores the stored modes without applying the umask, so they can be compared exactly.
  EXPECT_EQ(
      shell("cd " + quoted(dir / "out") + " && " + gnu_tar + " -xpf ../a.tar 2> ../extract.err"),
      0);
  EXPECT_EQ(read_file(dir / "extract.err"), "");
  // prog.exe is expected as 0755 though nothing here made it executable: the mode comes from its
  // extension.
  std::map<std::string, expected_entry> expected = {
      {"src", {"", 0755, true}},
      {"src/b.txt", {"bee\n", 0644, false}},
      {"src/block", {std::string(512, 'k'), 0644, false}},
      {"src/empty", {"", 0644, false}},
      {"src/over", {std::string(513, 'o'), 0644, false}},
      {"src/prog.exe", {"MZ", 0755, false}},
      {"src/random.bin", {random, 0644, false}},
      {"src/ro.txt", {"read only", 0444, false}},
      {"src/\x93\xfa\x96\x7b.txt", {"sjis name", 0644, false}},
      {"src/sub", {"", 0755, true}},
      {"src/sub/x.c", {"int x;\n", 0644, false}},
      {"src/sub/deeper", {"", 0755, true}},
      {"src/sub/deeper/z", {"z", 0644, false}},
  };
  EXPECT_EQ(tree_of(dir / "out"), expected);
}

TEST_P(AddInterop, AFileDatedBefore1970IsStoredAtTheEarliestTimeTheHeaderHolds) {
  const auto& [which, gnu] = GetParam();
  file("old.txt", "old");
  ASSERT_EQ(shell("touch -d '1960-06-15 12:00:00 UTC' " + quoted(dir / "old.txt")), 0);
  run_setup setup;
  setup.cwd = dir.path();
  run_result made =
      run_program(program_path(which), {gnu ? "-cgf" : "-cf", "a.tar", "old.txt"}, setup);
  EXPECT_EQ(made.err, "");
  ASSERT_EQ(made.status, 0);
  // The time field is 12 bytes at offset 136: ten spaces, the octal digit 0 and a space, so the
  // negative time became 0.
  EXPECT_EQ(read_file(dir / "a.tar").substr(136, 12), "          0 ");

  // TZ=UTC keeps the listed date independent of the machine's zone. Python's tarfile serves as a
  // second reader and appends the raw seconds; error output goes to the same file, so any message
  // fails the comparison.
  EXPECT_EQ(shell("cd " + quoted(dir.path()) + " && TZ=UTC " + gnu_tar +
                  " -tvf a.tar > list.txt 2>&1 && /usr/bin/python3 -c 'import tarfile; "
                  "print([m.mtime for m in tarfile.open(\"a.tar\")])' >> list.txt 2>&1"),
            0);
  EXPECT_EQ(read_file(dir / "list.txt"),
            "-rw-r--r-- root/0            3 1970-01-01 00:00 old.txt\n[0]\n");
  run_result listed = run_program(program_path(which), {"-tvf", "a.tar"}, setup);
  EXPECT_EQ(listed.out, "-rw-r--r-- root/0        3 Jan  1 1970 00:00 old.txt\n");
  EXPECT_EQ(listed.status, 0);
}

INSTANTIATE_TEST_SUITE_P(BothProgramsBothMagics, AddInterop,
                         ::testing::Combine(::testing::ValuesIn(both_programs()),
                                            ::testing::Bool()));

}  // namespace
