// Compressed archives: what gzip, bzip2, xz and zstd make of an archive of GNU tar's or of
// the programs' own is listed, extracted and compared, from a file and through a pipe, as
// the plain archive is and as GNU tar does; appending to one and reading one from a
// diskette are refused, and data cut short or corrupt ends the run with a message.
#include <string>
#include <tuple>
#include <vector>

#include "e2e/harness.h"

namespace {

struct compressor {
  const char* name;      // the data's name in messages
  const char* command;   // compresses standard input to standard output
  const char* tar_flag;  // what GNU tar needs to read it from a pipe
};

const compressor compressors[] = {
    {"gzip", "gzip -c", "-z"},
    {"bzip2", "bzip2 -c", "-j"},
    {"xz", "xz -c", "-J"},
    {"zstd", "zstd -q -c", "--zstd"},
};

// Names the programs keep as they are (DOS 8.3, small letters), so that their extraction and
// GNU tar's give the same tree; big.bin is larger than the stream's largest runs.
void make_tree(const temp_dir& dir) {
  ASSERT_EQ(shell("mkdir -p '" + dir / "tree/sub" + "'"), 0);
  write_file(dir / "tree/big.bin", patterned(3 * 1024 * 1024 + 777, 1));
  write_file(dir / "tree/empty", "");
  write_file(dir / "tree/ro.txt", "read only\n");
  write_file(dir / "tree/two.bin", patterned(1024, 2));
  write_file(dir / "tree/sub/x.c", "int main(void) { return 0; }\n");
  ASSERT_EQ(shell("cd '" + dir.path() + "' && chmod 444 tree/ro.txt && " +
                  "touch -d @662131814 tree/* tree/sub/* tree/sub tree"),
            0);
}

run_result run_in(const std::string& which, const std::vector<std::string>& args,
                  const std::string& cwd, const std::string& input = "") {
  run_setup setup;
  setup.cwd = cwd;
  setup.input = input;
  setup.input_is_null = input.empty();
  return run_program(program_path(which), args, setup);
}

void expect_same_run(const run_result& got, const run_result& expected) {
  EXPECT_EQ(got.status, expected.status);
  EXPECT_EQ(got.out, expected.out);
  EXPECT_EQ(got.err, expected.err);
}

// Makes NAME.tar with GNU tar ("gnu") or the program ("own") and compresses it to NAME.z.
void make_archives(const std::string& which, const temp_dir& dir, const compressor& tool) {
  ASSERT_EQ(shell("cd '" + dir.path() +
                  "' && /usr/bin/tar --format=gnu --sort=name --owner=root:0 "
                  "--group=root:0 -cf gnu.tar tree"),
            0);
  run_result made = run_in(which, {"-cf", "own.tar", "tree"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* name : {"gnu", "own"}) {
    std::string base = std::string(name);
    ASSERT_EQ(
        shell("cd '" + dir.path() + "' && " + tool.command + " <" + base + ".tar >" + base + ".z"),
        0);
  }
}

// Each test starts with the tree, gnu.tar and own.tar, and their compressed gnu.z and own.z.
class CompressedArchive : public ::testing::TestWithParam<std::tuple<std::string, compressor>> {
 protected:
  void SetUp() override {
    make_tree(dir);
    make_archives(which, dir, tool);
  }

  const std::string& which = std::get<0>(GetParam());
  const compressor& tool = std::get<1>(GetParam());
  temp_dir dir;
};

TEST_P(CompressedArchive, ReadsAsThePlainArchiveAndAsGnuTar) {
  for (const std::string name : {"gnu", "own"}) {
    SCOPED_TRACE(name);
    std::string compressed = read_file(dir / (name + ".z"));

    // The listing: the plain archive's, from the file and from a pipe, with GNU tar's names.
    run_result plain = run_in(which, {"-tvf", name + ".tar"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    expect_same_run(run_in(which, {"-tvf", name + ".z"}, dir.path()), plain);
    expect_same_run(run_in(which, {"-tvf", "-"}, dir.path(), compressed), plain);
    run_result names = run_in(which, {"-tf", name + ".z"}, dir.path());
    ASSERT_EQ(shell("cd '" + dir.path() + "' && /usr/bin/tar -tf " + name + ".z >names"), 0);
    EXPECT_EQ(names.out, read_file(dir / "names"));

    // Extraction from the file and from a pipe gives GNU tar's tree, which -k finds equal.
    std::string ours = dir / (name + "-ours");
    std::string piped = dir / (name + "-piped");
    std::string theirs = dir / (name + "-theirs");
    ASSERT_EQ(shell("mkdir '" + ours + "' '" + piped + "' '" + theirs + "' && cd '" + theirs +
                    "' && /usr/bin/tar " + tool.tar_flag + " -xf - <../" + name + ".z"),
              0);
    run_result extracted = run_in(which, {"-xf", "../" + name + ".z"}, ours);
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(extracted.err, "");
    run_result from_pipe = run_in(which, {"-xf", "-"}, piped, compressed);
    EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
    EXPECT_EQ(shell("diff -r '" + ours + "' '" + theirs + "'"), 0);
    EXPECT_EQ(shell("diff -r '" + piped + "' '" + theirs + "'"), 0);
    run_result compared = run_in(which, {"-kf", "../" + name + ".z"}, theirs);
    EXPECT_EQ(compared.status, 0);
    EXPECT_EQ(compared.err, "No differences found\n");
    expect_same_run(run_in(which, {"-kf", "-"}, theirs, compressed), compared);
  }
}

// Members, streams or frames one behind the other read as one archive: gzip's and bzip2's
// tools make them of files joined together, xz and zstd decode them the same way.
TEST_P(CompressedArchive, PiecesOneBehindTheOtherReadAsOne) {
  ASSERT_EQ(shell("cd '" + dir.path() + "' && head -c 10240 own.tar | " + tool.command +
                  " >joined.z && tail -c +10241 own.tar | " + tool.command + " >>joined.z"),
            0);
  run_result plain = run_in(which, {"-tvf", "own.tar"}, dir.path());
  expect_same_run(run_in(which, {"-tvf", "joined.z"}, dir.path()), plain);
  expect_same_run(run_in(which, {"-tvf", "-"}, dir.path(), read_file(dir / "joined.z")), plain);
}

// A compressed archive is one volume: whole, it reads with -M as without; ending before its
// end mark, it ends the run as standard input does, instead of asking for a volume.
TEST_P(CompressedArchive, IsOneVolume) {
  run_result plain = run_in(which, {"-tvf", "own.tar"}, dir.path());
  expect_same_run(run_in(which, {"-tvMf", "own.z"}, dir.path()), plain);
  ASSERT_EQ(
      shell("cd '" + dir.path() + "' && head -c 10240 own.tar | " + tool.command + " >first.z"), 0);
  for (const char* command : {"-tf", "-tMf"}) {
    SCOPED_TRACE(command);
    run_result got = run_in(which, {command, "first.z"}, dir.path());
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "tree/\ntree/big.bin\n");
    EXPECT_EQ(got.err, "tar: Missing end mark\n");
  }
}

// -r would have to write into compressed data: refused before anything is written.
TEST_P(CompressedArchive, AppendingIsRefused) {
  std::string before = read_file(dir / "own.z");
  run_result appended = run_in(which, {"-rf", "own.z", "tree/sub/x.c"}, dir.path());
  EXPECT_EQ(appended.status, 1);
  EXPECT_EQ(appended.out, "");
  EXPECT_EQ(appended.err, "tar: own.z: Can't append to compressed archive\n");
  EXPECT_EQ(read_file(dir / "own.z"), before);
}

// The diskette is a raw tape of the archive's records: compressed bytes there are refused.
TEST_P(CompressedArchive, CompressedDataOnADisketteIsRefused) {
  ASSERT_EQ(shell("cd '" + dir.path() + "' && '" + tool_program("fdimage") +
                  "' 2dd disk.img >/dev/null && head -c 200000 own.z | "
                  "dd of=disk.img conv=notrunc status=none"),
            0);
  for (const char* command : {"-tf", "-xf", "-kf", "-rf"}) {
    SCOPED_TRACE(command);
    run_setup setup;
    setup.cwd = dir.path();
    setup.input_is_null = true;
    setup.env = {{"TARFD0", dir / "disk.img"}};
    run_result got = run_program(program_path(which), {command, ":0", "tree/empty"}, setup);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "tar: :0: Can't read compressed data from diskette\n");
  }
}

// Data cut short, or changed on its way, ends the run with a message naming the data's
// format: never a hang, never a listing that looks whole.
TEST_P(CompressedArchive, CutShortOrCorruptDataEndsTheRun) {
  std::string compressed = read_file(dir / "own.z");
  write_file(dir / "cut.z", compressed.substr(0, compressed.size() / 2));
  for (const std::string& input : {std::string(), compressed.substr(0, compressed.size() / 2)}) {
    std::string name = input.empty() ? "cut.z" : "-";
    run_result got = run_in(which, {"-tf", name}, dir.path(), input);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "tar: " + name + ": Unexpected end of " + tool.name + " data\n");
  }

  // A byte of the check sums at the end changed: found once the archive has been read, by
  // each command, though every member came out.
  std::string corrupt = compressed;
  corrupt[corrupt.size() - 6] ^= 0x55;
  write_file(dir / "corrupt.z", corrupt);
  ASSERT_EQ(shell("mkdir '" + dir / "x" + "'"), 0);
  for (const char* command : {"-tf", "-xf", "-kf"}) {
    SCOPED_TRACE(command);
    run_result got = run_in(which, {command, "../corrupt.z"}, dir / "x");
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(got.err.ends_with("tar: ../corrupt.z: Bad " + std::string(tool.name) + " data\n"))
        << got.err;
  }
}

std::string compressor_test_name(
    const ::testing::TestParamInfo<std::tuple<std::string, compressor>>& info) {
  return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, CompressedArchive,
                         ::testing::Combine(::testing::ValuesIn(both_programs()),
                                            ::testing::ValuesIn(compressors)),
                         compressor_test_name);

}  // namespace
