// The adding commands as a user runs them: -c and -r on trees in a fresh folder, checked by
// the archive's bytes, the -v lines, the diagnostics and the exit status.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

constexpr long long base_time = 1000000000;  // Sun Sep 09 01:46:40 2001 UTC


// A header as the program writes it: header_block with the owner and group fields in the
// program's own form of zero, "000000 ".
std::string written_header(const std::string& name, unsigned mode, long long size, long long mtime,
                           char typeflag, const std::string& magic = posix_magic) {
  std::string block = header_block(name, mode, size, mtime, typeflag, magic);
  block.replace(108, 16,
                std::string("000000 \0"
                            "000000 \0",
                            16));
  unsigned sum = 256;
  for (size_t i = 0; i < 512; ++i)
    if (i < 148 || i >= 156) sum += static_cast<unsigned char>(block[i]);
  char text[8];
  std::snprintf(text, sizeof text, "%6o", sum & 0xFFFF);
  block.replace(148, 6, text, 6);
  return block;
}

void set_time(const std::string& path, long long t) {
  timeval times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// One member as the archive holds it.
struct member {
  std::string name;
  unsigned mode = 0;
  long long size = 0;
  long long mtime = 0;
  char type = 0;
  std::string data;
};

long long octal_at(const std::string& block, size_t offset, size_t width) {
  return std::strtoll(block.substr(offset, width).c_str(), nullptr, 8);
}

// The members up to the end mark; fails the test when the archive does not end with it.
std::vector<member> members_of(const std::string& archive) {
  std::vector<member> found;
  size_t at = 0;
  while (at + 512 <= archive.size() && archive.compare(at, 512, zero_blocks(1)) != 0) {
    std::string block = archive.substr(at, 512);
    member m;
    m.name = block.substr(0, block.find('\0'));
    m.mode = static_cast<unsigned>(octal_at(block, 100, 8));
    m.size = octal_at(block, 124, 12);
    m.mtime = octal_at(block, 136, 12);
    m.type = block[156];
    at += 512;
    if (m.type != '5') {
      m.data = archive.substr(at, static_cast<size_t>(m.size));
      at += static_cast<size_t>((m.size + 511) / 512 * 512);
    }
    found.push_back(m);
  }
  EXPECT_EQ(archive.substr(at), zero_blocks(2)) << "the end mark closes the archive";
  return found;
}

std::vector<std::string> names_of(const std::vector<member>& members) {
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.name);
  return names;
}

class Add : public ::testing::TestWithParam<std::string> {
 protected:
  run_result tar(const std::vector<std::string>& args, run_setup setup = {}) {
    if (setup.cwd.empty()) setup.cwd = dir.path();
    return run_program(program_path(GetParam()), args, setup);
  }
  void file(const std::string& name, const std::string& bytes, long long t = base_time) {
    std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
    write_file(dir / name, bytes);
    set_time(dir / name, t);
  }
  void folder(const std::string& name, long long t = base_time) {
    std::filesystem::create_directories(dir / name);
    set_time(dir / name, t);
  }
  std::string archive(const std::string& name = "a.tar") { return read_file(dir / name); }

  // src holding B.TXT (1000 bytes) and SUB holding x.c (empty).
  void make_src() {
    file("src/B.TXT", std::string(1000, 'b'), base_time + 2);
    file("src/SUB/x.c", "", base_time + 4);
    folder("src/SUB", base_time + 6);
    folder("src", base_time + 8);
  }

  temp_dir dir;
};

TEST_P(Add, ADirectoryBecomesItsMemberThenItsFilesThenItsSubdirectories) {
  make_src();
  run_result r = tar({"-cvf", "a.tar", "src"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "add src\n"
            "add src/b.txt, 1000 bytes\n"
            "add src/sub\n"
            "add src/sub/x.c, 0 bytes\n");
  EXPECT_EQ(archive(), written_header("src/", 040755, 0, base_time + 8, '5') +
                           written_header("src/b.txt", 0100644, 1000, base_time + 2, '0') +
                           pad_to_block(std::string(1000, 'b')) +
                           written_header("src/sub/", 040755, 0, base_time + 6, '5') +
                           written_header("src/sub/x.c", 0100644, 0, base_time + 4, '0') +
                           zero_blocks(2));
}

TEST_P(Add, CapitalsOnTheDiskAreReadAndStoredInSmallLetters) {
  file("SRC/B.TXT", "hello", base_time);
  file("Top.C", "x", base_time);
  run_result r = tar({"-cvf", "a.tar", "SRC\\B.TXT", "Top.C", "SRC"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "add src/b.txt, 5 bytes\n"
            "add top.c, 1 bytes\n"
            "add src\n"
            "add src/b.txt, 5 bytes\n");
  auto members = members_of(archive());
  EXPECT_EQ(names_of(members),
            (std::vector<std::string>{"src/b.txt", "top.c", "src/", "src/b.txt"}));
  EXPECT_EQ(members[0].data, "hello");
  EXPECT_EQ(members[3].data, "hello");
}

TEST_P(Add, ShiftJisPairsStayWholeInNamesAndPaths) {
  // 0x95 0x5C ends in a backslash byte and 0x83 0x41 in a capital A: both are one character.
  const std::string name = "\x95\x5C\x83\x41";
  file(name + "/" + name + ".TXT", "sjis");
  folder(name);
  run_result r = tar({"-cvf", "a.tar", name});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "add " + name + "\nadd " + name + "/" + name + ".txt, 4 bytes\n");
  auto members = members_of(archive());
  EXPECT_EQ(names_of(members), (std::vector<std::string>{name + "/", name + "/" + name + ".txt"}));
  EXPECT_EQ(members[1].data, "sjis");
}

TEST_P(Add, AClosingSlashAddsTheContentsWithoutTheDirectoryMember) {
  make_src();
  run_result r = tar({"-cf", "a.tar", "src/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_of(members_of(archive())),
            (std::vector<std::string>{"src/b.txt", "src/sub/", "src/sub/x.c"}));
}

TEST_P(Add, NoArgumentsAddTheCurrentDirectoryButNotTheArchiveItself) {
  file("Z.TXT", "z");
  file(".hidden", "h");
  file("dir/f", "f");
  folder("dir");
  // The archive lies in the folder being added.
  run_result r = tar({"-cvf", "a.tar"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "add .hidden, 1 bytes\n"
            "add z.txt, 1 bytes\n"
            "add dir\n"
            "add dir/f, 1 bytes\n");
  EXPECT_EQ(names_of(members_of(archive())),
            (std::vector<std::string>{".hidden", "z.txt", "dir/", "dir/f"}));
}

TEST_P(Add, ModesFollowTheReadOnlyAttributeTheProgramExtensionsAndTheType) {
  file("d/plain.txt", "p");
  file("d/ro.txt", "r");
  file("d/prog.exe", "e");
  file("d/run.BAT", "b");
  file("d/ro.com", "c");
  folder("d/sub");
  ASSERT_EQ(shell("chmod 444 '" + dir / "d/ro.txt" + "' '" + dir / "d/ro.com" + "'"), 0);
  run_result r = tar({"-cf", "a.tar", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::pair<std::string, unsigned>> modes;
  for (const auto& m : members_of(archive())) modes.emplace_back(m.name, m.mode);
  EXPECT_EQ(modes, (std::vector<std::pair<std::string, unsigned>>{
                       {"d/", 040755},
                       {"d/plain.txt", 0100644},
                       {"d/prog.exe", 0100755},
                       {"d/ro.com", 0100555},
                       {"d/ro.txt", 0100444},
                       {"d/run.bat", 0100755},
                       {"d/sub/", 040755},
                   }));
}

TEST_P(Add, AsciiStoresTheSizeWithoutCarriageReturns) {
  file("t.txt", "a\r\nb\r\r\nc\r\n");
  run_result r = tar({"-cavf", "a.tar", "t.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "add t.txt, 6 bytes\n");
  EXPECT_EQ(archive(), written_header("t.txt", 0100644, 6, base_time, '0') +
                           pad_to_block("a\nb\nc\n") + zero_blocks(2));

  // Files far longer than anything read at once: the size and the data agree all through.
  std::string disk;
  std::string text;
  for (int i = 0; i < 60000; ++i) {
    std::string line = "line " + std::to_string(i) + (i % 7 == 0 ? "\r\r\n" : "\r\n");
    disk += line;
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    text += line;
  }
  file("big.txt", disk);
  file("crs.txt", std::string(300000, '\r') + "end\r\n");
  r = tar({"-cavf", "a.tar", "big.txt", "crs.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "add big.txt, " + std::to_string(text.size()) + " bytes\nadd crs.txt, 4 bytes\n");
  EXPECT_EQ(
      archive(),
      written_header("big.txt", 0100644, static_cast<long long>(text.size()), base_time, '0') +
          pad_to_block(text) + written_header("crs.txt", 0100644, 4, base_time, '0') +
          pad_to_block("end\n") + zero_blocks(2));
}

TEST_P(Add, EntriesOfTheWalkAreTakenAsTheirPathsWouldBe) {
  // A backslash in a name separates, as everywhere in a path; "*" in a name finds nothing; a
  // link to nowhere is missing; a device name is a device whatever stands on the disk.
  file("t/x\\y", "a");
  file("t/x/y", "b");
  file("t/st*r", "c");
  file("t/con.txt", "d");
  ASSERT_EQ(::symlink("nowhere", (dir / "t/gone").c_str()), 0);
  run_result r = tar({"-cvf", "a.tar", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "add t\n"
            "tar: t/con.txt: Special file not added.\n"
            "tar: t/gone: No such file or directory\n"
            "tar: t/st*r: No such file or directory\n"
            "add t/x\\y, 1 bytes\n"
            "add t/x\n"
            "add t/x/y, 1 bytes\n");
  std::vector<member> members = members_of(archive());
  ASSERT_EQ(names_of(members), (std::vector<std::string>{"t/", "t/x\\y", "t/x/", "t/x/y"}));
  EXPECT_EQ(members[1].data, "b");  // the file that the name leads to
  EXPECT_EQ(members[3].data, "b");
}

TEST_P(Add, GnuMagicOnRequest) {
  file("x", "1");
  ASSERT_EQ(tar({"-cgf", "a.tar", "x"}).status, 0);
  EXPECT_EQ(archive(), written_header("x", 0100644, 1, base_time, '0', gnu_magic) +
                           pad_to_block("1") + zero_blocks(2));
}

TEST_P(Add, NewerThanTakesEqualAndNewerFilesAndTheNewFilesOfAnOldDirectory) {
  file("ref", "", base_time);
  file("d/equal", "e", base_time);
  file("d/older", "o", base_time - 2);
  file("d/newer", "n", base_time + 2);
  file("d/old/new", "w", base_time + 10);
  file("d/old/stale", "s", base_time - 10);
  folder("d/old", base_time - 100);
  folder("d", base_time + 100);
  run_result r = tar({"-cvf", "a.tar", "-N", "ref", "d"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Add files created/modified after Sun Sep 09 01:46:40 2001\n"
            "add d\n"
            "add d/equal, 1 bytes\n"
            "add d/newer, 1 bytes\n"
            "add d/old/new, 1 bytes\n");
  EXPECT_EQ(names_of(members_of(archive())),
            (std::vector<std::string>{"d/", "d/equal", "d/newer", "d/old/new"}));
}

TEST_P(Add, ListFilesNamePathsAndAliases) {
  file("SRC/B.TXT", "bee");
  file("other.txt", "other");
  file("sub/f.txt", "eff");
  folder("sub");
  file("list",
       "  SRC\\B.TXT   docs/Y.txt  anything after is ignored\r\n"
       "\n"
       " \t \r\n"
       "other.txt\n"
       "sub Pkg\n");
  run_result r = tar({"-cvf", "a.tar", "@list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "add src/b.txt(docs/Y.txt), 3 bytes\n"
            "add other.txt, 5 bytes\n"
            "add sub(Pkg)\n"
            "add sub/f.txt(Pkg/f.txt), 3 bytes\n");
  auto members = members_of(archive());
  EXPECT_EQ(names_of(members),
            (std::vector<std::string>{"docs/Y.txt", "other.txt", "Pkg/", "Pkg/f.txt"}));
  EXPECT_EQ(members[0].data, "bee");
  EXPECT_EQ(members[3].data, "eff");
}

TEST_P(Add, AListFileLineLongerThan255BytesIsReadAsSeveralLines) {
  file("a", "1");
  file("b", "2");
  // Read whole, the line would name a with the alias b.
  file("list", "a" + std::string(254, ' ') + "b\n");
  run_result r = tar({"-cf", "a.tar", "@list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_of(members_of(archive())), (std::vector<std::string>{"a", "b"}));
}

TEST_P(Add, WhatCannotBeAddedIsReportedAndTheRestGoesIn) {
  file("a", "1");
  file("z", "2");
  ASSERT_EQ(shell("mkfifo '" + dir / "pipe" + "'"), 0);
  folder("listdir");  // no list file either: a directory cannot be read as one
  run_result r = tar({"-cf", "a.tar", "a", "missing", "pipe", "@nolist", "@listdir", "z"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tar: missing: No such file or directory\n"
            "tar: pipe: Special file not added.\n"
            "tar: @nolist: No such file or directory\n"
            "tar: @listdir: No such file or directory\n");
  EXPECT_EQ(names_of(members_of(archive())), (std::vector<std::string>{"a", "z"}));
}

TEST_P(Add, AnUnreadableFileGetsNoHeader) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  file("a", "1");
  file("secret", "2");
  ASSERT_EQ(shell("chmod 000 '" + dir / "secret" + "'"), 0);
  run_result r = tar({"-cf", "a.tar", "secret", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tar: secret: Permission denied\n");
  EXPECT_EQ(names_of(members_of(archive())), (std::vector<std::string>{"a"}));
}

TEST_P(Add, NamesThatDoNotFitAHeaderAreRefused) {
  const std::string long_dir(90, 'd');  // "ddd.../" leaves room for 8 more bytes
  file(long_dir + "/12345678", "fits");
  file(long_dir + "/123456789", "too long");
  file("f/" + std::string(98, 'n'), "too long");
  run_result r = tar({"-cf", "a.tar", long_dir, "f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tar: " + long_dir + "/123456789: Name too long\n" + "tar: f/" +
                       std::string(98, 'n') + ": Name too long\n");
  EXPECT_EQ(names_of(members_of(archive())),
            (std::vector<std::string>{long_dir + "/", long_dir + "/12345678", "f/"}));
}

TEST_P(Add, ADirectoryTooLongToSearchIsReportedAsSuch) {
  // 96 bytes: its member "ddd.../" fits a header, but "ddd.../*.*" does not fit the search.
  const std::string long_dir(96, 'd');
  file(long_dir + "/x", "x");
  file("z", "z");
  run_result r = tar({"-cf", "a.tar", long_dir, "z"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tar: " + long_dir + ": Name too long\n");
  EXPECT_EQ(names_of(members_of(archive())), (std::vector<std::string>{long_dir + "/", "z"}));
}

TEST_P(Add, AFileOfEightGibibytesIsRefused) {
  file("small", "s");
  ASSERT_EQ(shell("truncate -s 8G '" + dir / "big" + "'"), 0);
  run_result r = tar({"-cf", "a.tar", "big", "small"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tar: big: File too large\n");
  EXPECT_EQ(names_of(members_of(archive())), (std::vector<std::string>{"small"}));
}

TEST_P(Add, AFileThatGrowsWhileReadIsCutAtItsHeaderSizeAndReported) {
  // A kernel file claims no bytes and delivers a line: it has grown by the time its copy
  // ends. What follows it stays in place.
  const std::string grower = "/proc/version";
  struct stat st;
  if (stat(grower.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
    GTEST_SKIP() << "no " << grower << " of 0 bytes";
  file("a.bin", std::string(30000, 'a'));
  run_result r = tar({"-cf", "a.tar", grower, "a.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tar: " + grower + ": File changed while being read\n");
  auto members = members_of(archive());
  ASSERT_EQ(names_of(members), (std::vector<std::string>{"proc/version", "a.bin"}));
  EXPECT_EQ(members[0].size, 0);
  EXPECT_EQ(members[1].data, std::string(30000, 'a'));
}

TEST_P(Add, AFileThatDeliversLessThanItsSizeIsFilledUpWithZerosAndReported) {
  // A kernel attribute file claims a page and delivers a line.
  const std::string attribute = "/sys/devices/system/cpu/online";
  struct stat st;
  if (stat(attribute.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 4096)
    GTEST_SKIP() << "no " << attribute << " of 4096 bytes";
  std::string line = read_file(attribute);
  ASSERT_LT(line.size(), 4096u);
  run_result r = tar({"-cf", "a.tar", attribute});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tar: " + attribute + ": File changed while being read\n");
  auto members = members_of(archive());
  ASSERT_EQ(names_of(members), (std::vector<std::string>{attribute.substr(1)}));
  EXPECT_EQ(members[0].size, 4096);
  EXPECT_EQ(members[0].data, line + std::string(4096 - line.size(), '\0'));
}

TEST_P(Add, AppendingWritesBehindTheLastMemberAndKeepsTheEarlierBytes) {
  file("a", "first");
  file("b", std::string(700, 'b'));
  ASSERT_EQ(tar({"-cf", "a.tar", "a"}).status, 0);
  const std::string before = archive();
  // Appending never begins what it adds with a volume header, -M or not.
  for (const char* word : {"-rvf", "-rvMf"}) {
    write_file(dir / "a.tar", before);
    run_result r = tar({word, "a.tar", "b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "add b, 700 bytes\n");
    EXPECT_EQ(archive(), before.substr(0, before.size() - 1024) +
                             written_header("b", 0100644, 700, base_time, '0') +
                             pad_to_block(std::string(700, 'b')) + zero_blocks(2))
        << word;
  }
}

TEST_P(Add, AppendingFindsTheEndMarkBehindLinksAndInALaterBufferFull) {
  // 25 blocks of members, so the end mark lies in the second buffer-full of 20 blocks; a
  // link header with a size field carries no data.
  std::string old = header_block("big", 0100644, 23 * 512, base_time, '0') +
                    std::string(23 * 512, 'x') +
                    header_block("ln", 0100644, 512, base_time, '1', posix_magic, "root", "big") +
                    zero_blocks(2) + std::string(512, 'j');
  write_file(dir / "a.tar", old);
  file("new", "n");
  ASSERT_EQ(tar({"-rf", "a.tar", "new"}).status, 0);
  EXPECT_EQ(archive(), old.substr(0, 25 * 512) + written_header("new", 0100644, 1, base_time, '0') +
                           pad_to_block("n") + zero_blocks(2));
}

TEST_P(Add, AppendingToAnArchiveThatEndsInsideABlockWritesNothing) {
  // The short rest lies where the next header is due; data cut inside the member would
  // instead send the reader on to the next volume.
  std::string old =
      header_block("a", 0100644, 3, base_time, '0') + pad_to_block("aaa") + std::string(100, 'a');
  write_file(dir / "a.tar", old);
  file("new", "n");
  run_result r = tar({"-rf", "a.tar", "new"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tar: Can't r\n");
  EXPECT_EQ(archive(), old);
}

// Small files may be read ahead while others are added, where the process has a second
// processor: the archive, the messages and the status are those of one processor, whatever
// the walk meets between the files (a FIFO, subdirectories, files too large to read ahead,
// read-only files and programs, whose modes come from the same status).
TEST_P(Add, ManySmallFilesMakeTheArchiveOfOneProcessor) {
  for (int i = 0; i < 300; ++i) {
    static const char* const extensions[] = {".txt", ".exe", ".dat", ".bat", ".c"};
    std::string name = "t/f" + std::to_string(i) + extensions[i % 5];
    file(name, patterned(static_cast<size_t>(i * 131 % 20000), i), base_time + 2 * i);
    if (i % 7 == 3) {
      ASSERT_EQ(shell("chmod 444 '" + dir / name + "'"), 0);
    }
    if (i % 30 == 0) file("t/s" + std::to_string(i) + "/in.txt", patterned(100, i));
  }
  ASSERT_EQ(shell("mkfifo '" + dir / "t/f75.pipe" + "'"), 0);
  std::string archives[2];
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "every processor" : "one processor");
    run_setup setup;
    setup.one_processor = pass == 1;
    run_result r = tar({"-cf", "a.tar", "t"}, setup);
    EXPECT_EQ(r.err, "tar: t/f75.pipe: Special file not added.\n");
    EXPECT_EQ(r.status, 1);
    archives[pass] = archive();
  }
  EXPECT_TRUE(archives[0] == archives[1]);
  auto members = members_of(archives[0]);
  EXPECT_EQ(members.size(), 1u + 300u + 10u * 2u);
  std::map<std::string, unsigned> modes;
  for (const auto& m : members) modes[m.name] = m.mode;
  EXPECT_EQ(modes["t/f1.exe"], 0100755u);
  EXPECT_EQ(modes["t/f3.bat"], 0100555u);
  EXPECT_EQ(modes["t/f2.dat"], 0100644u);
}

// Reading ahead holds a descriptor now and then: a process that has none to spare still
// adds every file.
TEST_P(Add, ManySmallFilesAreAddedWithFewDescriptorsToSpare) {
  for (int i = 0; i < 2000; ++i)
    file("t/f" + std::to_string(i), patterned(static_cast<size_t>(1 + i * 31 % 500), i));
  run_result plain = tar({"-cf", "b.tar", "t"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  run_setup setup;
  setup.open_files_limit = 6;  // the standard handles, the archive, the directory, one file
  run_result r = tar({"-cf", "a.tar", "t"}, setup);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(archive() == archive("b.tar"));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Add, ::testing::ValuesIn(both_programs()));

// -c in a fresh folder, then -t, -x in another folder and -k in the source tree, with and
// without -a and -g.
class AddRoundTrip : public ::testing::TestWithParam<std::tuple<std::string, bool, bool>> {
 protected:
  run_result tar(const std::string& letters, const std::vector<std::string>& rest,
                 const std::string& cwd) {
    const auto& [which, ascii, gnu] = GetParam();
    std::string word = "-" + letters + (ascii ? "a" : "") + (gnu ? "g" : "") + "f";
    std::vector<std::string> args = {word};
    args.insert(args.end(), rest.begin(), rest.end());
    run_setup setup;
    setup.cwd = cwd;
    return run_program(program_path(which), args, setup);
  }
  temp_dir dir;
};

TEST_P(AddRoundTrip, CreateListExtractAndCompareAgree) {
  const std::map<std::string, std::string> files = {
      {"src/readme.txt", "line one\r\nline two\r\n"},
      {"src/data.bin", std::string(3000, '\x7f') + "end"},
      {"src/ro.txt", "read only\r\n"},
      {"src/sub/x.c", "int x;\r\n"},
      {"src/sub/empty", ""},
  };
  for (const auto& [name, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
    write_file(dir / name, bytes);
  }
  ASSERT_EQ(shell("chmod 444 '" + dir / "src/ro.txt" + "'"), 0);
  ASSERT_EQ(
      shell("find '" + dir / "src" + "' -exec touch -d @" + std::to_string(base_time) + " {} +"),
      0);

  run_result made = tar("c", {"a.tar", "src"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");

  run_result listed = tar("t", {"a.tar"}, dir.path());
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "src/\nsrc/data.bin\nsrc/readme.txt\nsrc/ro.txt\nsrc/sub/\nsrc/sub/empty\n"
            "src/sub/x.c\n");

  std::filesystem::create_directories(dir / "out");
  run_result extracted = tar("x", {"../a.tar"}, dir / "out");
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(extracted.err, "");
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(read_file(dir / ("out/" + name)), bytes) << name;
    struct stat st;
    ASSERT_EQ(stat((dir / ("out/" + name)).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mtime, base_time) << name;
  }
  struct stat ro;
  ASSERT_EQ(stat((dir / "out/src/ro.txt").c_str(), &ro), 0);
  EXPECT_EQ(ro.st_mode & 0222, 0u);

  run_result compared = tar("k", {"a.tar"}, dir.path());
  EXPECT_EQ(compared.status, 0);
  EXPECT_EQ(compared.out, "");
  EXPECT_EQ(compared.err, "No differences found\n");
}

INSTANTIATE_TEST_SUITE_P(BothProgramsWithAndWithoutAsciiAndGnu, AddRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(both_programs()), ::testing::Bool(),
                                            ::testing::Bool()));

}  // namespace
