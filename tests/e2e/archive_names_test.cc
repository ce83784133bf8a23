// The character set of the names in header blocks, which no header states: archives from
// Linux programs (GNU tar's default format, bsdtar, Python's tarfile) carry UTF-8, the
// machines' archives Shift-JIS. Under a UTF-8 locale both are listed and extracted with
// their own names; TARNAMES forces either reading.
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

const std::pair<std::string, std::string> utf8_locale{"LANG", "C.UTF-8"};

// A tree with Japanese names; each part but the last file's is at most 8.3 bytes in
// Shift-JIS, so that the DOS names are the same names.
const char* const tree_names[] = {"日本/", "日本/テスト.txt", "日本/長いファイル名です.txt",
                                  "データ.bin"};

struct writer {
  const char* label;
  const char* command;  // run in the folder, writes a.tar from the folder "日本" and "データ.bin"
};

const writer writers[] = {
    {"GNU tar, gnu format", "tar --sort=name -cf a.tar 日本 データ.bin"},
    {"GNU tar, ustar format", "tar --sort=name --format=ustar -cf a.tar 日本 データ.bin"},
    {"bsdtar, its default",
     "bsdtar -cf a.tar 日本/テスト.txt 日本/長いファイル名です.txt データ.bin"},
    {"bsdtar, ustar",
     "bsdtar --format=ustar -cf a.tar 日本/テスト.txt 日本/長いファイル名です.txt "
     "データ.bin"},
    {"Python tarfile, ustar",
     "/usr/bin/python3 -c \"import tarfile; t = tarfile.open('a.tar', 'w', "
     "format=tarfile.USTAR_FORMAT); [t.add(n) for n in ['日本/テスト.txt', "
     "'日本/長いファイル名です.txt', 'データ.bin']]; t.close()\""},
    {"Python tarfile, gnu",
     "/usr/bin/python3 -c \"import tarfile; t = tarfile.open('a.tar', 'w', "
     "format=tarfile.GNU_FORMAT); [t.add(n) for n in ['日本/テスト.txt', "
     "'日本/長いファイル名です.txt', 'データ.bin']]; t.close()\""},
    {"Python tarfile, pax",
     "/usr/bin/python3 -c \"import tarfile; t = tarfile.open('a.tar', 'w'); "
     "[t.add(n) for n in ['日本/テスト.txt', '日本/長いファイル名です.txt', "
     "'データ.bin']]; t.close()\""},
};

class ArchiveNames : public ::testing::TestWithParam<std::string> {
 protected:
  run_result run(const std::vector<std::string>& args, const std::string& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env = {utf8_locale}) {
    run_setup setup;
    setup.cwd = cwd;
    setup.env = env;
    return run_program(program_path(GetParam()), args, setup);
  }
  temp_dir dir_;
};

INSTANTIATE_TEST_SUITE_P(Both, ArchiveNames, ::testing::ValuesIn(both_programs()));

TEST_P(ArchiveNames, UtfEightNamesOfLinuxWritersAreListedAndExtractedAsThemselves) {
  ASSERT_EQ(shell("mkdir -p '" + dir_ / "src/日本" + "'"), 0);
  write_file(dir_ / "src/日本/テスト.txt", "test\n");
  write_file(dir_ / "src/日本/長いファイル名です.txt", "long\n");
  write_file(dir_ / "src/データ.bin", "data");
  for (const writer& w : writers) {
    SCOPED_TRACE(w.label);
    ASSERT_EQ(shell("cd '" + dir_ / "src" + "' && LANG=C.UTF-8 " + w.command +
                    " && mv a.tar .. && cd .. && rm -rf x l && mkdir x l"),
              0);
    // The listing shows what GNU tar's shows.
    ASSERT_EQ(shell("cd '" + dir_.path() + "' && LANG=C.UTF-8 tar -tf a.tar > gnu.list"), 0);
    run_result r = run({"-tf", "a.tar"}, dir_.path());
    EXPECT_EQ(r.out, read_file(dir_ / "gnu.list"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    r = run({"-xvf", "../a.tar", "日本/テスト.txt", "データ.bin"}, dir_ / "x");
    EXPECT_EQ(r.err, "extract 日本/テスト.txt, 5 bytes\nextract データ.bin, 4 bytes\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir_ / "x/日本/テスト.txt"), "test\n");
    EXPECT_EQ(read_file(dir_ / "x/データ.bin"), "data");
    // The long name under its 8.3 DOS name, whole with -l.
    r = run({"-xf", "../a.tar", "日本/長いファイル名です.txt"}, dir_ / "x");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir_ / "x/日本/長いファ.txt"), "long\n");
    r = run({"-xlf", "../a.tar"}, dir_ / "l");
    EXPECT_EQ(shell("cd '" + dir_.path() + "' && diff -r src l"), 0) << r.err;
    r = run({"-klf", "../a.tar"}, dir_ / "l");
    EXPECT_EQ(r.err, "No differences found\n");
  }
}

// GNU tar's continuation header names the member in UTF-8 too: the next volume goes on with
// the member it cut.
TEST_P(ArchiveNames, VolumesOfGnuTarWithUtfEightNamesGoOnWithTheirMember) {
  ASSERT_EQ(shell("mkdir -p '" + dir_ / "日本" + "' '" + dir_ / "out" + "'"), 0);
  std::string data = patterned(50000, 4);
  write_file(dir_ / "日本/データ.bin", data);
  ASSERT_EQ(shell("cd '" + dir_.path() +
                  "' && LANG=C.UTF-8 tar -c -M -V tar -L 30 -f v1 -f v2 日本/データ.bin"),
            0);
  run_result r = run({"-xvyf", "../v1", "-f", "../v2"}, dir_ / "out");
  EXPECT_EQ(r.err, "extract 日本/データ.bin, 50000 bytes\n\aVolume 2 in ../v2\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_ / "out/日本/データ.bin"), data);
}

// The machines' archives, and the programs' own, hold Shift-JIS: still right, and seen as
// their bytes in the C locale.
TEST_P(ArchiveNames, ShiftJisNamesAreStillRight) {
  const std::string sjis_name = "\x93\xfa\x96\x7b/\x83\x65\x83\x58\x83\x67.txt";  // 日本/テスト.txt
  std::string archive =
      header_block(sjis_name, 0100644, 2, 700000000, '0') + pad_to_block("ok") + zero_blocks(2);
  write_file(dir_ / "s.tar", archive);
  run_result r = run({"-tf", "s.tar"}, dir_.path());
  EXPECT_EQ(r.out, "日本/テスト.txt\n");
  r = run({"-tf", "s.tar"}, dir_.path(), {{"LANG", "C"}});
  EXPECT_EQ(r.out, sjis_name + "\n");
  r = run({"-xf", "s.tar"}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_ / "日本/テスト.txt"), "ok");
  // What the programs write stays Shift-JIS.
  r = run({"-cf", "again.tar", "日本"}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(dir_ / "again.tar").find(sjis_name), std::string::npos);
}

// Shift-JIS bytes can form valid UTF-8 too: あい in UTF-8 (E3 81 82 E3 81 84) reads in
// Shift-JIS as three kanji, 縺ゅ＞. The archive's first name that is not ASCII settles how
// the rest read; TARNAMES forces either reading.
TEST_P(ArchiveNames, ArchiveReadsAsItsFirstNameAndTarnamesForcesEither) {
  auto archive_of = [](const std::vector<std::string>& names) {
    std::string bytes;
    for (const std::string& name : names) bytes += header_block(name, 0100644, 0, 700000000, '0');
    return bytes + zero_blocks(2);
  };
  write_file(dir_ / "sjis.tar", archive_of({"a", "\x93\xfa\x96\x7b", "あい"}));
  write_file(dir_ / "utf8.tar", archive_of({"a", "日本", "あい"}));
  struct reading {
    const char* tarnames;  // null: unset
    const char* archive;
    const char* listing;
  };
  const reading cases[] = {
      {nullptr, "sjis.tar", "a\n日本\n縺ゅ＞\n"},  {nullptr, "utf8.tar", "a\n日本\nあい\n"},
      {"utf-8", "sjis.tar", "a\n日本\nあい\n"},     // 93 FA is no UTF-8: Shift-JIS all the same
      {"sjis", "utf8.tar", "a\n譌･譛ｬ\n縺ゅ＞\n"},  // every name as Shift-JIS
      {"other", "sjis.tar", "a\n日本\n縺ゅ＞\n"},
  };
  for (const reading& c : cases) {
    std::vector<std::pair<std::string, std::string>> env = {utf8_locale};
    if (c.tarnames != nullptr) env.emplace_back("TARNAMES", c.tarnames);
    run_result r = run({"-tf", c.archive}, dir_.path(), env);
    EXPECT_EQ(r.out, c.listing) << (c.tarnames ? c.tarnames : "unset") << " " << c.archive;
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
