// Archives that today's tar programs write, read by both programs: GNU tar in its gnu, posix
// and ustar formats and with sparse files, bsdtar with non-ASCII and Shift-JIS names, and
// Python's tarfile module in its GNU and PAX formats, a member of more than 8 GiB among them.
// The listing shows what the writer put in, extraction restores it under DOS names, and
// comparison finds no differences.
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/harness.h"

namespace {

// 1990-12-25 13:30:14 UTC: an even second, as DOS keeps file times.
constexpr long long tree_time = 662131814;
const char python[] = "/usr/bin/python3";

run_result run_in(const std::string& which, const std::vector<std::string>& args,
                  const std::string& cwd) {
  run_setup setup;
  setup.cwd = cwd;
  return run_program(program_path(which), args, setup);
}

std::string in_quotes(const std::string& text) {
  return "'" + text + "'";
}

struct tree_file {
  std::string name;  // as the writers store it
  std::string dos;   // where extraction puts it
  std::string bytes;
};

// Sets every file and folder below dir/tree to tree_time.
void stamp_tree(const temp_dir& dir) {
  ASSERT_EQ(shell("cd " + in_quotes(dir.path()) + " && find tree -exec touch -h -d @" +
                  std::to_string(tree_time) + " {} +"),
            0);
}

void make_files(const temp_dir& dir, const std::vector<tree_file>& files) {
  for (const auto& file : files) {
    std::string path = dir / file.name;
    ASSERT_EQ(shell("mkdir -p \"$(dirname " + in_quotes(path) + ")\""), 0);
    write_file(path, file.bytes);
  }
  stamp_tree(dir);
}

// Extracts in a fresh folder x, checks every file's bytes and time under its DOS name, then
// compares there.
void check_restored(const std::string& which, const temp_dir& dir, const std::string& archive,
                    const std::vector<tree_file>& files) {
  ASSERT_EQ(shell("rm -rf " + in_quotes(dir / "x") + " && mkdir " + in_quotes(dir / "x")), 0);
  run_result extracted = run_in(which, {"-x", "-f", archive}, dir / "x");
  EXPECT_EQ(extracted.err, "");
  EXPECT_EQ(extracted.status, 0);
  for (const auto& file : files) {
    SCOPED_TRACE(file.dos);
    EXPECT_EQ(read_file(dir / ("x/" + file.dos)), file.bytes);
    struct stat st {};
    EXPECT_EQ(stat((dir / ("x/" + file.dos)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, tree_time);
  }
  run_result compared = run_in(which, {"-k", "-f", archive}, dir / "x");
  EXPECT_EQ(compared.err, "No differences found\n");
  EXPECT_EQ(compared.status, 0);
}

const std::string mid_b(60, 'b');
const std::string mid_c(60, 'c');
const std::string wide_n(95, 'n');  // with "tree/", a name that fills its field of 100 bytes

// Paths that each format stores in its own way: over 100 bytes, and one of exactly 100.
const std::vector<tree_file>& long_files() {
  static const std::vector<tree_file> files = {
      {"tree/" + mid_b + "/" + mid_c + "/name.txt", "tree/bbbbbbbb/cccccccc/name.txt",
       "deep inside\n"},
      {"tree/" + wide_n, "tree/nnnnnnnn", std::string(1500, 'w')},
      {"tree/small.txt", "tree/small.txt", "small\n"},
  };
  return files;
}

class GnuTarFormats : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(GnuTarFormats, LongPathsListExtractAndCompare) {
  const auto& [which, format] = GetParam();
  temp_dir dir;
  make_files(dir, long_files());
  ASSERT_EQ(shell("cd " + in_quotes(dir.path()) + " && /usr/bin/tar --format=" + format +
                  " --sort=name --owner=root:0 --group=root:0 -cf in.tar tree"),
            0);
  // The same path goes into a prefix field, a long name or an extended header.
  ASSERT_EQ(shell("cd " + in_quotes(dir.path()) + " && /usr/bin/tar -tf in.tar > names.txt"), 0);
  run_result names = run_in(which, {"-t", "-f", "in.tar"}, dir.path());
  EXPECT_EQ(names.out, read_file(dir / "names.txt"));
  EXPECT_EQ(names.err, "");

  std::string dir_b = "tree/" + mid_b + "/";
  run_result listing = run_in(which, {"-tv", "-f", "in.tar"}, dir.path());
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out,
            "drwxr-xr-x root/root        0 Dec 25 1990 13:30 tree/\n"
            "drwxr-xr-x root/root        0 Dec 25 1990 13:30 " +
                dir_b +
                "\n"
                "drwxr-xr-x root/root        0 Dec 25 1990 13:30 " +
                dir_b + mid_c +
                "/\n"
                "-rw-r--r-- root/root       12 Dec 25 1990 13:30 " +
                dir_b + mid_c +
                "/name.txt\n"
                "-rw-r--r-- root/root     1500 Dec 25 1990 13:30 tree/" +
                wide_n +
                "\n"
                "-rw-r--r-- root/root        6 Dec 25 1990 13:30 tree/small.txt\n");
  check_restored(which, dir, dir / "in.tar", long_files());
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, GnuTarFormats,
                         ::testing::Combine(::testing::ValuesIn(both_programs()),
                                            ::testing::Values("gnu", "posix", "ustar")));

class GnuTarSparse : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(GnuTarSparse, SparseFilesAreListedWholeAndPassedOverExactly) {
  const auto& [which, form] = GetParam();
  temp_dir dir;
  ASSERT_EQ(shell("mkdir " + in_quotes(dir / "tree")), 0);
  // Six stretches of data: more than the four map entries a GNU header holds.
  std::string make_holes = "truncate -s 1M tree/holes.bin";
  for (int i = 0; i < 6; ++i) {
    make_holes +=
        " && printf data | dd of=tree/holes.bin bs=1 seek=" + std::to_string(100000 * (i + 1)) +
        " conv=notrunc 2>/dev/null";
  }
  ASSERT_EQ(shell("cd " + in_quotes(dir.path()) + " && " + make_holes), 0);
  write_file(dir / "tree/z.txt", "after the holes\n");
  stamp_tree(dir);
  std::string options = form == "gnu" ? "--format=gnu" : "--format=posix --sparse-version=" + form;
  ASSERT_EQ(shell("cd " + in_quotes(dir.path()) + " && /usr/bin/tar " + options +
                  " --sparse --owner=root:0 --group=root:0 -cf in.tar tree/holes.bin tree/z.txt"),
            0);

  run_result listing = run_in(which, {"-tv", "-f", "in.tar"}, dir.path());
  EXPECT_EQ(listing.out,
            "-rw-r--r-- root/root  1048576 Dec 25 1990 13:30 tree/holes.bin\n"
            "-rw-r--r-- root/root       16 Dec 25 1990 13:30 tree/z.txt\n");
  EXPECT_EQ(listing.err, "");
  for (const char* command : {"-x", "-k"}) {
    run_result r = run_in(which, {command, "-f", "../in.tar"}, dir / "tree");
    std::string counted = command == std::string("-k") ? "No differences found\n" : "";
    EXPECT_EQ(r.err, "tar: tree/holes.bin: Can't handle sparse file\n" + counted) << command;
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(read_file(dir / "tree/tree/z.txt"), "after the holes\n");
  EXPECT_FALSE(file_exists(dir / "tree/tree/holes.bin"));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, GnuTarSparse,
                         ::testing::Combine(::testing::ValuesIn(both_programs()),
                                            ::testing::Values("gnu", "0.0", "0.1", "1.0")));

class OtherWriters : public ::testing::TestWithParam<std::string> {};

TEST_P(OtherWriters, AppendingFindsTheEndBehindLongNames) {
  temp_dir dir;
  make_files(dir, long_files());
  ASSERT_EQ(shell("cd " + in_quotes(dir.path()) +
                  " && /usr/bin/tar --format=gnu --sort=name -cf in.tar tree"),
            0);
  write_file(dir / "new.txt", "appended\n");
  run_result appended = run_in(GetParam(), {"-r", "-f", "in.tar", "new.txt"}, dir.path());
  EXPECT_EQ(appended.err, "");
  EXPECT_EQ(appended.status, 0);
  ASSERT_EQ(shell("cd " + in_quotes(dir.path()) + " && /usr/bin/tar -tf in.tar > names.txt"), 0);
  EXPECT_EQ(read_file(dir / "names.txt"),
            "tree/\ntree/" + mid_b + "/\ntree/" + mid_b + "/" + mid_c + "/\ntree/" + mid_b + "/" +
                mid_c + "/name.txt\ntree/" + wide_n + "\ntree/small.txt\nnew.txt\n");
}

TEST_P(OtherWriters, BsdtarNonAsciiAndShiftJisNames) {
  temp_dir dir;
  const std::string utf8_name = "tree/\xe6\x97\xa5\xe6\x9c\xac.txt";  // 日本.txt in UTF-8
  const std::string sjis_name = "tree/\x93\xfa\x96\x7b.txt";          // in Shift-JIS
  const std::string long_name = "tree/" + std::string(110, 'l') + ".txt";
  std::vector<tree_file> files = {
      {utf8_name, utf8_name, "utf-8\n"},
      {sjis_name, sjis_name, "shift-jis\n"},
      {long_name, "tree/llllllll.txt", "long\n"},
  };
  make_files(dir, files);
  ASSERT_EQ(shell("cd " + in_quotes(dir.path()) + " && bsdtar -cf in.tar tree"), 0);
  // bsdtar writes the names that are not plain ASCII, or too long, in extended headers.
  EXPECT_NE(read_file(dir / "in.tar").find("PaxHeader"), std::string::npos);

  run_result names = run_in(GetParam(), {"-t", "-f", "in.tar"}, dir.path());
  EXPECT_EQ(names.err, "");
  EXPECT_EQ(sorted_lines(names.out),
            sorted_lines("tree/\n" + utf8_name + "\n" + sjis_name + "\n" + long_name + "\n"));
  // bsdtar's own listing shows the names that are valid text as they are.
  ASSERT_EQ(shell("cd " + in_quotes(dir.path()) + " && bsdtar -tf in.tar > names.txt"), 0);
  std::string theirs = read_file(dir / "names.txt");
  for (const std::string& name : {utf8_name, long_name})
    EXPECT_NE(theirs.find(name + "\n"), std::string::npos) << name;
  check_restored(GetParam(), dir, dir / "in.tar", files);
}

// Writes tree/ and its files with tarfile in the format given, GNU or PAX: a long name, a
// symbolic link with a long target, an owner number too wide for octal, and a time before 1970.
const char python_writer[] = R"(
import io, sys, tarfile
form = tarfile.GNU_FORMAT if sys.argv[1] == 'gnu' else tarfile.PAX_FORMAT
t = 662131814
with tarfile.open('in.tar', 'w', format=form) as out:
    def add(name, data=b'', kind=tarfile.REGTYPE, mtime=t, uid=0, link=''):
        info = tarfile.TarInfo(name)
        info.type, info.mtime, info.uid, info.linkname = kind, mtime, uid, link
        info.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
        info.uname = info.gname = 'root'
        info.size = len(data)
        out.addfile(info, io.BytesIO(data))
    add('tree/', kind=tarfile.DIRTYPE)
    add('tree/' + 'p' * 120 + '.txt', b'long name\n')
    add('tree/link', kind=tarfile.SYMTYPE, link='tree/' + 'q' * 120)
    add('tree/wide.txt', b'wide owner\n', uid=3000000)
    add('tree/old.txt', b'before 1970\n', mtime=-86400)
)";

class PythonTarfile : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(PythonTarfile, GnuAndPaxFormats) {
  const auto& [which, format] = GetParam();
  temp_dir dir;
  write_file(dir / "writer.py", python_writer);
  ASSERT_EQ(shell("cd " + in_quotes(dir.path()) + " && " + python + " writer.py " + format), 0);
  std::string long_file = "tree/" + std::string(120, 'p') + ".txt";
  run_result listing = run_in(which, {"-tv", "-f", "in.tar"}, dir.path());
  EXPECT_EQ(listing.err, "");
  EXPECT_EQ(listing.out,
            "drwxr-xr-x root/root        0 Dec 25 1990 13:30 tree/\n"
            "-rw-r--r-- root/root       10 Dec 25 1990 13:30 " +
                long_file +
                "\n"
                "lrw-r--r-- root/root        0 Dec 25 1990 13:30 tree/link -> tree/" +
                std::string(120, 'q') +
                "@\n"
                "-rw-r--r-- root/root       11 Dec 25 1990 13:30 tree/wide.txt\n"
                "-rw-r--r-- root/root       12 Dec 31 1969 00:00 tree/old.txt\n");
  ASSERT_EQ(shell("mkdir " + in_quotes(dir / "x")), 0);
  run_result extracted = run_in(which, {"-x", "-f", "../in.tar"}, dir / "x");
  EXPECT_EQ(extracted.err, "tar: tree/link: Can't handle linked file\n");
  EXPECT_EQ(read_file(dir / "x/tree/pppppppp.txt"), "long name\n");
  EXPECT_EQ(read_file(dir / "x/tree/wide.txt"), "wide owner\n");
  EXPECT_EQ(read_file(dir / "x/tree/old.txt"), "before 1970\n");
  // Links are refused, whatever the file arguments select.
  run_result compared = run_in(which, {"-k", "-f", "../in.tar"}, dir / "x");
  EXPECT_EQ(compared.err, "tar: tree/link: Can't handle linked file\nNo differences found\n");
  EXPECT_EQ(compared.status, 1);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, PythonTarfile,
                         ::testing::Combine(::testing::ValuesIn(both_programs()),
                                            ::testing::Values("gnu", "pax")));

// One member of 8 GiB and 1 byte, all zero: tarfile makes its header, whose size goes in a
// base-256 field (GNU) or an extended header (PAX), and the zeros follow through a pipe.
// Nothing of it is written to disk: the listing reads standard input, and comparison reads a
// sparse file of that size.
const char python_streamer[] = R"(
import sys, tarfile
form = tarfile.GNU_FORMAT if sys.argv[1] == 'gnu' else tarfile.PAX_FORMAT
info = tarfile.TarInfo('big.bin')
info.size, info.mtime, info.uname, info.gname = 8 * 2**30 + 1, 662131814, 'root', 'root'
out = sys.stdout.buffer
out.write(info.tobuf(form, 'utf-8', 'surrogateescape'))
piece = bytes(1 << 20)
left = info.size
while left > 0:
    left -= out.write(piece[:min(left, len(piece))])
out.write(bytes(-info.size % 512 + 1024))
)";

INSTANTIATE_TEST_SUITE_P(BothPrograms, OtherWriters, ::testing::ValuesIn(both_programs()));

class HugeMember : public ::testing::TestWithParam<std::string> {};

TEST_P(HugeMember, MoreThanEightGigabytesThroughAPipe) {
  temp_dir dir;
  write_file(dir / "streamer.py", python_streamer);
  std::string program = pc98_program();
  std::string stream =
      "cd " + in_quotes(dir.path()) + " && " + python + " streamer.py " + GetParam();
  if (GetParam() == "gnu") {
    ASSERT_EQ(shell(stream + " | " + program + " -tvf - > out.txt 2> err.txt"), 0)
        << read_file(dir / "err.txt");
    EXPECT_EQ(read_file(dir / "out.txt"),
              "-rw-r--r-- root/root 8589934593 Dec 25 1990 13:30 big.bin\n");
    EXPECT_EQ(read_file(dir / "err.txt"), "");
  } else {
    ASSERT_EQ(
        shell("cd " + in_quotes(dir.path()) + " && truncate -s 8589934593 big.bin && touch -d @" +
              std::to_string(tree_time) + " big.bin"),
        0);
    ASSERT_EQ(shell(stream + " | " + program + " -kvf - > out.txt 2> err.txt"), 0)
        << read_file(dir / "err.txt");
    EXPECT_EQ(read_file(dir / "err.txt"),
              "compare big.bin, 8589934593 bytes\nNo differences found\n");
  }
}

// Once per form: the programs share all of the reading.
INSTANTIATE_TEST_SUITE_P(Pc98, HugeMember, ::testing::Values("gnu", "pax"));

}  // namespace
