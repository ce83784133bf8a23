// Archives exchanged with GNU tar, both ways: what the programs write, tar lists and
// extracts with the same names, sizes, modes, times and contents; what tar writes in its
// ustar, gnu and v7 formats, the programs list, extract and compare.
#include <sys/stat.h>

#include <string>
#include <tuple>
#include <vector>

#include "e2e/harness.h"

namespace {

// 1990-12-25 13:30:14 UTC: an even second, as DOS keeps file times.
constexpr long long tree_time = 662131814;

struct tree_file {
  const char* name;
  std::string bytes;
  unsigned mode;  // as stored: the DOS view of the file
};

std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return bytes;
}

// Names in small letters, since the programs fold member names; big.bin spans several
// records of the default blocking, two.bin ends on a block boundary.
const std::vector<tree_file>& tree_files() {
  static const std::vector<tree_file> files = {
      {"tree/big.bin", patterned(70000), 0100644},
      {"tree/empty", "", 0100644},
      {"tree/prog.exe", std::string("MZ\x90\x00 program", 12), 0100755},
      {"tree/ro.txt", "read only\n", 0100444},
      {"tree/two.bin", patterned(1024), 0100644},
      {"tree/sub/x.c", "int main(void) { return 0; }\n", 0100644},
  };
  return files;
}

void make_tree(const temp_dir& dir) {
  ASSERT_EQ(shell("mkdir -p '" + dir / "tree/sub" + "'"), 0);
  for (const auto& file : tree_files()) write_file(dir / file.name, file.bytes);
  ASSERT_EQ(
      shell("cd '" + dir.path() + "' && chmod 755 tree/prog.exe && chmod 444 tree/ro.txt" +
            " && touch -h -d @" + std::to_string(tree_time) + " tree/* tree/sub/* tree/sub tree"),
      0);
}

struct disk_status {
  unsigned mode = 0;
  long long mtime = 0;
  long long size = -1;
};

disk_status stat_path(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return {static_cast<unsigned>(st.st_mode) & 0177777, static_cast<long long>(st.st_mtime),
          static_cast<long long>(st.st_size)};
}

// What "tar -tf" prints for the tree, and the order in which the programs add it: a
// directory's files first, then its subdirectories.
const char tree_members[] =
    "tree/\ntree/big.bin\ntree/empty\ntree/prog.exe\ntree/ro.txt\ntree/two.bin\n"
    "tree/sub/\ntree/sub/x.c\n";

run_result run_in(const std::string& which, const std::vector<std::string>& args,
                  const std::string& cwd) {
  run_setup setup;
  setup.cwd = cwd;
  return run_program(program_path(which), args, setup);
}

class ProgramsToTar : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(ProgramsToTar, TarListsAndExtractsWhatTheProgramsWrite) {
  const auto& [which, gnu] = GetParam();
  temp_dir dir;
  make_tree(dir);
  run_result made = run_in(which, {gnu ? "-cg" : "-c", "-f", "out.tar", "tree"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(made.err, "");
  std::string magic = read_file(dir / "out.tar").substr(257, 8);
  EXPECT_EQ(magic, gnu ? std::string("ustar  \0", 8)
                       : std::string("ustar\0"
                                     "00",
                                     8));

  ASSERT_EQ(shell("cd '" + dir.path() + "' && /usr/bin/tar -tf out.tar > names.txt 2>&1"), 0)
      << read_file(dir / "names.txt");
  EXPECT_EQ(read_file(dir / "names.txt"), tree_members);

  ASSERT_EQ(shell("mkdir '" + dir / "x" + "' && cd '" + dir / "x" +
                  "' && /usr/bin/tar -xf ../out.tar > ../tar.txt 2>&1"),
            0)
      << read_file(dir / "tar.txt");
  for (const auto& file : tree_files()) {
    SCOPED_TRACE(file.name);
    disk_status got = stat_path(dir / ("x/" + std::string(file.name)));
    EXPECT_EQ(read_file(dir / ("x/" + std::string(file.name))), file.bytes);
    EXPECT_EQ(got.mode, file.mode);
    EXPECT_EQ(got.mtime, tree_time);
    EXPECT_EQ(got.size, static_cast<long long>(file.bytes.size()));
  }
  for (const char* folder : {"tree", "tree/sub"}) {
    disk_status got = stat_path(dir / ("x/" + std::string(folder)));
    EXPECT_EQ(got.mode, 040755u) << folder;
    EXPECT_EQ(got.mtime, tree_time) << folder;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ProgramsToTar,
                         ::testing::Combine(::testing::ValuesIn(both_programs()),
                                            ::testing::Bool()));

class TarToPrograms : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(TarToPrograms, ProgramsListExtractAndCompareWhatTarWrites) {
  const auto& [which, format] = GetParam();
  temp_dir dir;
  make_tree(dir);
  // An odd second on one file: the archive keeps it, the DOS disk only the even one below.
  ASSERT_EQ(shell("cd '" + dir.path() + "' && touch -d @" + std::to_string(tree_time + 1) +
                  " tree/two.bin && /usr/bin/tar --format=" + format +
                  " --sort=name --owner=root:0 --group=root:0 -cf in.tar tree"),
            0);

  run_result names = run_in(which, {"-t", "-f", "in.tar"}, dir.path());
  EXPECT_EQ(names.status, 0) << names.err;
  // tar sorts a directory's entries by name alone, so sub/ comes before two.bin.
  EXPECT_EQ(names.out,
            "tree/\ntree/big.bin\ntree/empty\ntree/prog.exe\ntree/ro.txt\ntree/sub/\n"
            "tree/sub/x.c\ntree/two.bin\n");
  EXPECT_EQ(names.err, "");

  // The v7 format has no magic, so the listing shows owner and group as numbers.
  std::string owner = format == "v7" ? "0/0" : "root/root";
  run_result listing = run_in(which, {"-tv", "-f", "in.tar"}, dir.path());
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(listing.out, "drwxr-xr-x " + owner + "        0 Dec 25 1990 13:30 tree/\n" +
                             "-rw-r--r-- " + owner + "    70000 Dec 25 1990 13:30 tree/big.bin\n" +
                             "-rw-r--r-- " + owner + "        0 Dec 25 1990 13:30 tree/empty\n" +
                             "-rwxr-xr-x " + owner + "       12 Dec 25 1990 13:30 tree/prog.exe\n" +
                             "-r--r--r-- " + owner + "       10 Dec 25 1990 13:30 tree/ro.txt\n" +
                             "drwxr-xr-x " + owner + "        0 Dec 25 1990 13:30 tree/sub/\n" +
                             "-rw-r--r-- " + owner + "       29 Dec 25 1990 13:30 tree/sub/x.c\n" +
                             "-rw-r--r-- " + owner + "     1024 Dec 25 1990 13:30 tree/two.bin\n");

  ASSERT_EQ(shell("mkdir '" + dir / "x" + "'"), 0);
  run_result extracted = run_in(which, {"-x", "-f", "../in.tar"}, dir / "x");
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(extracted.err, "");
  for (const auto& file : tree_files()) {
    SCOPED_TRACE(file.name);
    disk_status got = stat_path(dir / ("x/" + std::string(file.name)));
    EXPECT_EQ(read_file(dir / ("x/" + std::string(file.name))), file.bytes);
    // DOS keeps only the read-only attribute: no execute bits, and the owner may write or not.
    EXPECT_EQ(got.mode & 0200, file.mode & 0200);
    if ((file.mode & 0200) == 0) {
      EXPECT_EQ(got.mode & 0222, 0u);
    }
    EXPECT_EQ(got.mode & 0111, 0u);
    EXPECT_EQ(got.mtime, tree_time);
  }

  // In the extracted folder and in the tree itself, whose names are DOS names already.
  for (const std::string& folder : {dir / "x", dir.path()}) {
    run_result compared = run_in(which, {"-k", "-f", dir / "in.tar"}, folder);
    EXPECT_EQ(compared.status, 0) << folder;
    EXPECT_EQ(compared.out, "");
    EXPECT_EQ(compared.err, "No differences found\n") << folder;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, TarToPrograms,
                         ::testing::Combine(::testing::ValuesIn(both_programs()),
                                            ::testing::Values("ustar", "gnu", "v7")));

}  // namespace
