// Japanese names on a UTF-8 host: the archive holds Shift-JIS, the disk and the terminal
// UTF-8; what does not convert passes as its bytes. In the C locale nothing changes.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

const std::pair<std::string, std::string> utf8_locale{"LANG", "C.UTF-8"};

// The member names of an archive, read from its header blocks.
std::vector<std::string> member_names(const std::string& archive) {
  std::vector<std::string> names;
  for (size_t at = 0; at + 512 <= archive.size();) {
    std::string block = archive.substr(at, 512);
    if (block == std::string(512, '\0')) break;
    names.push_back(block.substr(0, block.find('\0')));
    long long size = std::stoll(block.substr(124, 12), nullptr, 8);
    at += 512 + static_cast<size_t>((size + 511) / 512 * 512);
  }
  return names;
}

// glibc's iconv program, an outside peer, for the Shift-JIS bytes of a UTF-8 text.
std::string iconv_to_sjis(const temp_dir& dir, const std::string& text) {
  write_file(dir / "iconv.in", text);
  EXPECT_EQ(shell("iconv -f UTF-8 -t CP932 <" + dir / "iconv.in" + " >" + dir / "iconv.out"), 0);
  return read_file(dir / "iconv.out");
}

std::set<std::string> entries_of(const std::string& path) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.insert(entry.path().filename().string());
  return names;
}

class HostNames : public testing::TestWithParam<std::string> {
 protected:
  run_result run(const std::vector<std::string>& words, const std::string& cwd, bool utf8,
                 run_setup setup = {}) {
    if (utf8) setup.env.push_back(utf8_locale);
    setup.cwd = cwd;
    return run_program(program_path(GetParam()), words, setup);
  }
  std::string make_folder(const std::string& name) {
    std::filesystem::create_directories(dir / name);
    return dir / name;
  }

  temp_dir dir;
};

// Kanji, hiragana, katakana, half-width katakana and a NEC row-13 character.
const std::vector<std::string> japanese = {"日本語メモ.txt", "かな.txt", "ｶﾅ.txt", "①.txt"};

TEST_P(HostNames, UnderUtf8TheArchiveHoldsShiftJisAndEverythingElseShowsUtf8) {
  std::string tree = make_folder("tree/漢字");
  for (const std::string& name : japanese) write_file(tree + "/" + name, name);
  run_result made = run({"-cvf", "a.tar", "漢字"}, dir / "tree", true);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err,
            "add 漢字\nadd 漢字/かな.txt, 10 bytes\nadd 漢字/①.txt, 7 bytes\n"
            "add 漢字/日本語メモ.txt, 19 bytes\nadd 漢字/ｶﾅ.txt, 10 bytes\n");

  std::vector<std::string> expected = {iconv_to_sjis(dir, "漢字/")};
  for (const char* name : {"かな.txt", "①.txt", "日本語メモ.txt", "ｶﾅ.txt"})
    expected.push_back(iconv_to_sjis(dir, std::string("漢字/") + name));
  EXPECT_EQ(member_names(read_file(dir / "tree/a.tar")), expected);
  EXPECT_EQ(expected[3], "\x8a\xbf\x8e\x9a/\x93\xfa\x96\x7b\x8c\xea\x83\x81\x83\x82.txt");

  run_result listed = run({"-tf", "tree/a.tar"}, dir.path(), true);
  EXPECT_EQ(listed.out, "漢字/\n漢字/かな.txt\n漢字/①.txt\n漢字/日本語メモ.txt\n漢字/ｶﾅ.txt\n");

  std::string fresh = make_folder("fresh");
  run_result extracted = run({"-xvf", "../tree/a.tar"}, fresh, true);
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(
      extracted.err,
      "extract 漢字/, 0 bytes\nextract 漢字/かな.txt, 10 bytes\nextract 漢字/①.txt, 7 bytes\n"
      "extract 漢字/日本語メ.txt(漢字/日本語メモ.txt), 19 bytes\nextract 漢字/ｶﾅ.txt, 10 bytes\n");
  EXPECT_EQ(entries_of(fresh + "/漢字"),
            (std::set<std::string>{"日本語メ.txt", "かな.txt", "ｶﾅ.txt", "①.txt"}));
  EXPECT_EQ(read_file(fresh + "/漢字/日本語メ.txt"), "日本語メモ.txt");

  run_result compared = run({"-kf", "../tree/a.tar"}, fresh, true);
  EXPECT_EQ(compared.err, "No differences found\n");
  EXPECT_EQ(compared.status, 0);

  // The command words are names too: a member chosen by its UTF-8 name.
  run_result chosen = run({"-tf", "tree/a.tar", "漢字/かな.txt"}, dir.path(), true);
  EXPECT_EQ(chosen.out, "漢字/かな.txt\n");
}

TEST_P(HostNames, AnArchiveFromTheMachinesIsRestoredUnderUtf8Names) {
  const std::string sjis_name = "\x83\x81\x83\x82/\x8e\x71\x8b\x9f.txt";  // メモ/子供.txt
  std::string archive = header_block("\x83\x81\x83\x82/", 040755, 0, 700000000, '5') +
                        header_block(sjis_name, 0100644, 3, 700000000, '0') + pad_to_block("abc") +
                        zero_blocks(2);
  write_file(dir / "a.tar", archive);
  std::string fresh = make_folder("fresh");
  run_result extracted = run({"-xf", "../a.tar"}, fresh, true);
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(read_file(fresh + "/メモ/子供.txt"), "abc");
  // And added again, the same Shift-JIS bytes go into the archive.
  run_result again = run({"-cf", "../b.tar", "メモ"}, fresh, true);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(member_names(read_file(dir / "b.tar")),
            (std::vector<std::string>{"\x83\x81\x83\x82/", sjis_name}));
}

TEST_P(HostNames, NamesThatDoNotConvertComeBackAsTheirBytes) {
  // From the host: characters Shift-JIS lacks, kept as bytes, and a Shift-JIS name that
  // another program left as bytes, which is already the archive's form. From the machines:
  // an unassigned code, and NEC's second code of a character, which must not meet the
  // first one on the disk.
  const std::string legacy = "tree/\x93\xfa\x96\x7b.txt";  // 日本.txt in Shift-JIS
  std::string tree = make_folder("tree");
  for (const char* name : {"café.txt", "😀.txt"}) write_file(tree + "/" + name, name);
  write_file(dir / legacy, "legacy");
  // The same name in UTF-8 in another directory is an ordinary name there.
  make_folder("tree/sub");
  write_file(tree + "/sub/日本.txt", "utf-8");
  run_result made = run({"-cf", "a.tar", "tree"}, dir.path(), true);
  EXPECT_EQ(made.status, 0) << made.err;
  std::string archive = read_file(dir / "a.tar");
  EXPECT_EQ(member_names(archive),
            (std::vector<std::string>{"tree/", "tree/café.txt", legacy, "tree/😀.txt", "tree/sub/",
                                      "tree/sub/\x93\xfa\x96\x7b.txt"}));

  // The archive again with the machines' names added, restored in a fresh folder.
  archive.resize(archive.size() - 1024);
  for (const char* name : {"tree/\x85\x40.txt", "tree/\x87\x90.txt", "tree/\x81\xe0.txt"})
    archive += header_block(name, 0100644, 1, 700000000, '0') + pad_to_block("m");
  write_file(dir / "b.tar", archive + zero_blocks(2));
  std::string fresh = make_folder("fresh");
  run_result extracted = run({"-xf", "../b.tar"}, fresh, true);
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(entries_of(fresh + "/tree"),
            (std::set<std::string>{"café.txt", "😀.txt", "日本.txt", "\x85\x40.txt", "\x87\x90.txt",
                                   "≒.txt", "sub"}));
  EXPECT_EQ(read_file(fresh + "/tree/sub/日本.txt"), "utf-8");
  EXPECT_EQ(read_file(fresh + "/tree/日本.txt"), "legacy");
  run_result compared = run({"-kf", "../b.tar"}, fresh, true);
  EXPECT_EQ(compared.err, "No differences found\n");

  run_result again = run({"-cf", "../c.tar", "tree"}, fresh, true);
  EXPECT_EQ(again.status, 0) << again.err;
  std::vector<std::string> restored = member_names(read_file(dir / "c.tar"));
  std::vector<std::string> before = member_names(read_file(dir / "b.tar"));
  std::sort(restored.begin(), restored.end());
  std::sort(before.begin(), before.end());
  EXPECT_EQ(restored, before);
}

// Tar programs on Linux write the disk's names into extended headers: UTF-8 text, or the bytes
// the disk had (marked as such by bsdtar, not by GNU tar). Under UTF-8 they take the forms
// that the disk's own names take: the UTF-8 name is mapped as Shift-JIS, the bytes come back.
TEST_P(HostNames, ExtendedHeaderNamesOfLinuxWritersMeetTheDiskAsItsOwnNames) {
  std::string tree = make_folder("tree/漢字");
  write_file(tree + "/日本語メモ.txt", "memo\n");
  write_file(tree + "/\x93\xfa\x96\x7b.txt", "bytes\n");  // Shift-JIS bytes on the disk
  for (const char* writer : {"bsdtar -cf", "/usr/bin/tar --format=posix -cf"}) {
    SCOPED_TRACE(writer);
    std::filesystem::remove_all(dir / "fresh");
    ASSERT_EQ(shell("cd " + dir / "tree" + " && LC_ALL=C.UTF-8 " + writer + " ../in.tar 漢字"), 0);
    run_result listed = run({"-tf", "in.tar"}, dir.path(), true);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(sorted_lines(listed.out),
              sorted_lines("漢字/\n漢字/日本語メモ.txt\n漢字/日本.txt\n"));
    std::string fresh = make_folder("fresh");
    run_result extracted = run({"-xf", "../in.tar"}, fresh, true);
    EXPECT_EQ(extracted.err, "");
    EXPECT_EQ(entries_of(fresh + "/漢字"),
              (std::set<std::string>{"日本語メ.txt", "\x93\xfa\x96\x7b.txt"}));
    EXPECT_EQ(read_file(fresh + "/漢字/日本語メ.txt"), "memo\n");
    run_result compared = run({"-kf", "../in.tar"}, fresh, true);
    EXPECT_EQ(compared.err, "No differences found\n");
  }
}

TEST_P(HostNames, ListFilesAndArchiveVariablesAreReadInUtf8) {
  std::string tree = make_folder("tree");
  write_file(tree + "/かな.txt", "1");
  write_file(tree + "/list", "かな.txt\n");
  run_setup setup;
  setup.env.push_back({"TAPE", "書庫.tar"});
  run_result made = run({"-c", "@list"}, tree, true, setup);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(member_names(read_file(tree + "/書庫.tar")),
            (std::vector<std::string>{"\x82\xa9\x82\xc8.txt"}));
}

TEST_P(HostNames, InTheCLocaleEveryByteIsLeftAsItIs) {
  std::string tree = make_folder("tree");
  write_file(tree + "/かな.txt", "1");
  write_file(tree + "/\x82\xa9.txt", "2");
  run_result made = run({"-cvf", "a.tar", "tree"}, dir.path(), false);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "add tree\nadd tree/\x82\xa9.txt, 1 bytes\nadd tree/かな.txt, 1 bytes\n");
  EXPECT_EQ(member_names(read_file(dir / "a.tar")),
            (std::vector<std::string>{"tree/", "tree/\x82\xa9.txt", "tree/かな.txt"}));
  run_result listed = run({"-tf", "a.tar"}, dir.path(), false);
  EXPECT_EQ(listed.out, "tree/\ntree/\x82\xa9.txt\ntree/かな.txt\n");
  std::string fresh = make_folder("fresh");
  EXPECT_EQ(run({"-xf", "../a.tar"}, fresh, false).status, 0);
  EXPECT_EQ(entries_of(fresh + "/tree"), (std::set<std::string>{"\x82\xa9.txt", "かな.txt"}));
}

// A folder on a tmpfs, whose directories list their entries newest first: the order in
// which a test makes the entries decides the order in which the search finds them.
class tmpfs_dir {
 public:
  tmpfs_dir() {
    char pattern[] = "/dev/shm/e2e-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~tmpfs_dir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The first entry that a directory search of the folder finds.
std::string first_entry(const std::string& path) {
  return std::filesystem::directory_iterator(path)->path().filename().string();
}

TEST_P(HostNames, ShiftJisBytesBesideTheSameNameInUtf8AreNeverArchivedAsOne) {
  // "表d" is 0x95 0x5C 0x64 in Shift-JIS. Only the UTF-8 entry has a name that restores to
  // it; the bytes, whose every form leads to the other entry, are passed over.
  const std::string bytes = "\x95\\d";
  const std::string utf8 = "表d";
  tmpfs_dir shm;
  if (shm.path().empty()) GTEST_SKIP() << "no tmpfs at /dev/shm";
  const std::string tree = shm.path() + "/tree";
  // Files and directories, each pair made in both orders.
  for (const char* folder : {"a", "b", "c", "d"})
    std::filesystem::create_directories(tree + "/" + folder);
  write_file(tree + "/a/" + bytes, "bytes of a");
  write_file(tree + "/a/" + utf8, "utf-8 of a");
  write_file(tree + "/b/" + utf8, "utf-8 of b");
  write_file(tree + "/b/" + bytes, "bytes of b");
  for (const std::string& name : {bytes, utf8}) {
    std::filesystem::create_directory(tree + "/c/" + name);
    write_file(tree + "/c/" + name + "/x.txt", name == utf8 ? "utf-8 of c" : "bytes of c");
  }
  for (const std::string& name : {utf8, bytes}) {
    std::filesystem::create_directory(tree + "/d/" + name);
    write_file(tree + "/d/" + name + "/x.txt", name == utf8 ? "utf-8 of d" : "bytes of d");
  }
  ASSERT_EQ(first_entry(tree + "/a"), utf8);
  ASSERT_EQ(first_entry(tree + "/b"), bytes);
  ASSERT_EQ(first_entry(tree + "/c"), utf8);
  ASSERT_EQ(first_entry(tree + "/d"), bytes);

  run_result made = run({"-cvf", "../a.tar", "a", "b", "c", "d"}, tree, true);
  EXPECT_EQ(made.status, 1);
  const std::string passed_over = ": Same name as another file, not added.\n";
  EXPECT_EQ(made.err, "add a\nadd a/表d, 10 bytes\ntar: a/表d" + passed_over +
                          "add b\nadd b/表d, 10 bytes\ntar: b/表d" + passed_over +
                          "add c\nadd c/表d\nadd c/表d/x.txt, 10 bytes\ntar: c/表d" + passed_over +
                          "add d\nadd d/表d\nadd d/表d/x.txt, 10 bytes\ntar: d/表d" + passed_over);
  std::vector<std::string> expected;
  for (const std::string folder : {"a/", "b/"}) {
    expected.push_back(folder);
    expected.push_back(folder + bytes);
  }
  for (const std::string folder : {"c/", "d/"}) {
    expected.push_back(folder);
    expected.push_back(folder + bytes + "/");
    expected.push_back(folder + bytes + "/x.txt");
  }
  EXPECT_EQ(member_names(read_file(shm.path() + "/a.tar")), expected);

  // Restored under the same locale, each member is the file it came from.
  std::string fresh = make_folder("fresh");
  run_result extracted = run({"-xf", shm.path() + "/a.tar"}, fresh, true);
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  for (const char* folder : {"a", "b"}) {
    EXPECT_EQ(entries_of(fresh + "/" + folder), std::set<std::string>{utf8});
    EXPECT_EQ(read_file(fresh + "/" + folder + "/" + utf8), "utf-8 of " + std::string(folder));
  }
  for (const char* folder : {"c", "d"}) {
    EXPECT_EQ(entries_of(fresh + "/" + folder), std::set<std::string>{utf8});
    EXPECT_EQ(read_file(fresh + "/" + folder + "/" + utf8 + "/x.txt"),
              "utf-8 of " + std::string(folder));
  }
  for (const std::string& where : {tree, fresh}) {
    run_result compared = run({"-kf", shm.path() + "/a.tar"}, where, true);
    EXPECT_EQ(compared.err, "No differences found\n") << where;
    EXPECT_EQ(compared.status, 0) << where;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, HostNames, testing::ValuesIn(both_programs()));

}  // namespace
