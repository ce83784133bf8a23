// The -k command end to end: a tree restored by -x, then changed on the disk, compared by both
// programs with exact diagnostics, count line and exit status.
#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

// Builds archives in memory, restores them with -x into a work directory, changes the tree and
// checks what -k prints, counts and returns. The archive lies beside the work directory, so it is
// never part of the compared tree. Since -k looks at times as well as contents, a test that
// rewrites a file sets its time back to the even second that extraction gave it, unless the time
// is what it tests. Lines about differing contents enter the final count; other diagnostics may
// still change the exit status.
constexpr long long member_time = 700000001;  // odd: the restored file carries 700000000

// The size in the header comes from the data itself, and the data is filled up to whole blocks.
// Another type makes special entries, such as 'L' for a long name.
std::string member(const std::string& name, const std::string& data, char type = '0') {
  return header_block(name, 0100644, static_cast<long long>(data.size()), member_time, type) +
         pad_to_block(data);
}

std::string directory(const std::string& name) {
  return header_block(name, 040755, 0, member_time, '5');
}

std::string end_mark() {
  return zero_blocks(2);
}

class CompareTest : public ::testing::TestWithParam<std::string> {
 protected:
  // work is built from dir, which is why dir must stay declared before it: members are initialised
  // in the order of their declaration.
  CompareTest() : work(dir / "work") { std::filesystem::create_directory(work); }

  void write_archive(const std::string& archive) { write_file(dir / "a.tar", archive); }

  run_result run(std::vector<std::string> args, run_setup setup = {}) {
    // The archive's path goes in behind the first word, so that word must exist and end in f:
    // {"-kf", "a.txt", "hard"} becomes -kf, the path, a.txt, hard.
    args.insert(args.begin() + 1, dir / "a.tar");
    setup.cwd = work;
    return run_program(program_path(GetParam()), args, setup);
  }

  // Restores the archive, which must go without a diagnostic.
  void restore(const std::string& archive, const std::string& options = "-xf") {
    write_archive(archive);
    run_result r = run({options});
    // A failed ASSERT returns only from this helper; the calling test goes on.
    ASSERT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
  }

  std::string in_work(const std::string& name) const { return work + "/" + name; }

  temp_dir dir;
  std::string work;
};

TEST_P(CompareTest, ARestoredTreeHasNoDifferences) {
  // The sizes cover no data, a part of a block and exactly two blocks (1024 bytes, no padding).
  // LongFileName.c and dev/con.c are stored on the disk under other names, so -k must map names
  // just as -x did.
  std::string archive = directory("docs/") + member("docs/a.txt", std::string(1000, 'a')) +
                        header_block("docs/ro.txt", 0100444, 2, member_time, '0') +
                        pad_to_block("ro") + member("LongFileName.c", "int x;\n") +
                        member("empty", "") + member("block", std::string(1024, 'b')) +
                        member("dev/con.c", "c") + end_mark();
  restore(archive);
  run_result r = run({"-kvf"});
  // Where the name on the disk differs from the member's, the line gives the disk's name first and
  // the member's in parentheses.
  EXPECT_EQ(r.err,
            "compare docs/, 0 bytes\n"
            "compare docs/a.txt, 1000 bytes\n"
            "compare docs/ro.txt, 2 bytes\n"
            "cpmpare longfile.c(LongFileName.c), 7 bytes\n"
            "compare empty, 0 bytes\n"
            "compare block, 1024 bytes\n"
            "cpmpare dev/_con.c(dev/con.c), 1 bytes\n"
            "No differences found\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
}

TEST_P(CompareTest, CountsChangedShorterAndLongerFilesButNotTimesOrMissingEntries) {
  std::string archive = member("changed.txt", "abcdef") + member("short.txt", "abcdef") +
                        member("long.txt", "abcdef") + member("time.txt", "abcdef") +
                        member("gone.txt", std::string(700, 'g')) + member("nowdir", "abc") +
                        directory("gonedir") + directory("filedir/") +
                        member("after.txt", "still compared") + end_mark();
  restore(archive);
  // Writing gives the file the present time; setting it to 700000000, the restored time, leaves
  // the contents as the only difference.
  auto rewrite = [&](const char* name, const std::string& data) {
    write_file(in_work(name), data);
    utimbuf times{member_time - 1, member_time - 1};
    utime(in_work(name).c_str(), &times);
  };
  rewrite("changed.txt", "abcxef");
  rewrite("short.txt", "abcde");
  // The first six bytes equal the member's, so only a look behind the member's end finds the
  // difference.
  rewrite("long.txt", "abcdefg");
  // 700000100, which is 100 seconds after the restored time.
  utimbuf later{member_time + 99, member_time + 99};
  utime(in_work("time.txt").c_str(), &later);
  std::filesystem::remove(in_work("gone.txt"));
  std::filesystem::remove(in_work("nowdir"));
  std::filesystem::create_directory(in_work("nowdir"));  // cannot be opened as a file
  std::filesystem::remove(in_work("gonedir"));
  std::filesystem::remove(in_work("filedir"));
  // A plain file in a directory's place is reported just as a missing directory is.
  write_file(in_work("filedir"), "");

  run_result r = run({"-kf"});
  // Only changed.txt, short.txt and long.txt make up the 3. after.txt has no line, which shows
  // that it was reached and found equal.
  EXPECT_EQ(r.err,
            "tar: changed.txt: different\n"
            "tar: short.txt: different\n"
            "tar: long.txt: different\n"
            "tar: time.txt: only time is different\n"
            "tar: gone.txt: No such file or directory\n"
            "tar: nowdir: Permission denied\n"
            "gonedir is different\n"
            "filedir is different\n"
            "3 files different\n");
  EXPECT_EQ(r.status, 1);
}

TEST_P(CompareTest, AMissingDirectoryAloneLeavesTheStatusAtZero) {
  restore(directory("d/") + member("f", "f") + end_mark());
  std::filesystem::remove(in_work("d"));
  run_result r = run({"-kf"});
  // The directory's line neither counts nor fails the run, so the status cannot be judged from
  // whether something was printed.
  EXPECT_EQ(r.err, "d is different\nNo differences found\n");
  EXPECT_EQ(r.status, 0);
}

TEST_P(CompareTest, ComparesTextThroughTheLineEndConversion) {
  std::string archive = member("t.txt", "one\ntwo\n") + end_mark();
  restore(archive, "-xaf");
  // The 8 bytes of the member became 10 on the disk, so a plain comparison already fails at the
  // fourth byte, CR against LF.
  ASSERT_EQ(read_file(in_work("t.txt")), "one\r\ntwo\r\n");
  run_result r = run({"-kaf"});
  EXPECT_EQ(r.err, "No differences found\n");
  EXPECT_EQ(r.status, 0);

  r = run({"-kf"});
  EXPECT_EQ(r.err, "tar: t.txt: different\n1 files different\n");
  EXPECT_EQ(r.status, 1);

  // The test for bytes behind the data reads without the conversion: a CR counts.
  write_file(in_work("t.txt"), "one\r\ntwo\r\n\r");
  utimbuf times{member_time - 1, member_time - 1};
  utime(in_work("t.txt").c_str(), &times);
  r = run({"-kaf"});
  EXPECT_EQ(r.err, "tar: t.txt: different\n1 files different\n");
  EXPECT_EQ(r.status, 1);
}

TEST_P(CompareTest, ReportsLinksAndUnmatchedArgumentsWithoutCountingThem) {
  // The magic is written in two pieces because "\000" would be read as a single octal escape; the
  // length 8 is given because the string holds a NUL.
  std::string archive = member("a.txt", "a") +
                        header_block("hard", 0100644, 0, member_time, '1',
                                     std::string("ustar\0"
                                                 "00",
                                                 8),
                                     "root", "a.txt") +
                        end_mark();
  // The tree is restored from an archive without the link, which is then replaced, so that only -k
  // meets the link.
  restore(member("a.txt", "a") + end_mark());
  write_archive(archive);
  run_result r = run({"-kf", "a.txt", "hard"});
  // A skipped link does not count as a match for its argument, hence the second line for hard. The
  // status is 1 although no file differs.
  EXPECT_EQ(r.err,
            "tar: hard: Can't handle linked file\n"
            "tar: hard: not in archive\n"
            "No differences found\n");
  EXPECT_EQ(r.status, 1);
}

TEST_P(CompareTest, NeverReadsOutsideTheCurrentDirectory) {
  // The file outside matches the member; reading it would find no difference.
  write_file(dir / "x", "same");
  utimbuf times{member_time - 1, member_time - 1};
  utime((dir / "x").c_str(), &times);
  // The archive is only written, not restored, since restore() accepts no diagnostic; in.txt is
  // therefore made by hand with the time -x would give it.
  write_archive(member("../x", "same") + member("in.txt", "in") + end_mark());
  write_file(in_work("in.txt"), "in");
  utime(in_work("in.txt").c_str(), &times);
  run_result r = run({"-kvf"});
  EXPECT_EQ(r.err,
            "compare ../x, 4 bytes\n"
            "tar: ../x: Path outside the current directory\n"
            "compare in.txt, 2 bytes\n"
            "No differences found\n");
  EXPECT_EQ(r.status, 1);
}

// What comes out on every processor must be what one processor gives, whatever stands at
// the names: changed, shorter, missing or timed files, a FIFO, a name that mapping numbers,
// and members behind a long-name header.
TEST_P(CompareTest, ManySmallFilesCompareAsOnOneProcessor) {
  auto name_of = [](int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    return std::string(name);
  };
  std::string long_name(120, 'l');
  // Puts slashes at 7, 15 and so on up to 111, which leaves parts of 7 letters and a last one of
  // 8, short enough to stay whole as DOS names. With 120 bytes the name is too long for the
  // header's name field of 100.
  for (size_t at = 7; at + 1 < long_name.size(); at += 8) long_name[at] = '/';
  std::string archive;
  for (int i = 0; i < 150; ++i) {
    // Sizes run from 0 (i = 0) to below 3000, so the files take different numbers of blocks.
    archive += member(name_of(i), patterned(static_cast<size_t>(i * 97 % 3000), i));
    if (i == 60) {
      // The 'L' entry's data replaces the name of the next header, so "x" is restored under
      // long_name.
      archive += member("././@LongLink", long_name + '\0', 'L') + member("x", "far down");
      // Both names become abc.txt on the disk; the second one is numbered abc.000, and -k has to
      // arrive at the same number.
      archive += member("ABC.TXT", "upper") + member("abc.txt", "lower");
    }
  }
  restore(archive + end_mark());
  ASSERT_EQ(read_file(in_work("abc.000")), "lower");
  ASSERT_EQ(read_file(in_work(long_name)), "far down");

  std::string expected;
  int different = 0;
  for (int i = 0; i < 150; ++i) {
    std::string name = name_of(i);
    std::string path = in_work(name);
    if (i % 10 == 3) {
      std::string data = read_file(path);
      if (data.empty()) continue;
      // Flips one bit in the middle and keeps the length, so only reading the data finds it: for i
      // = 3 that is byte 145 of 291.
      data[data.size() / 2] ^= 1;
      write_file(path, data);
      utimbuf times{member_time - 1, member_time - 1};
      utime(path.c_str(), &times);
      expected += "tar: " + name + ": different\n";
      ++different;
    } else if (i % 10 == 5) {
      std::filesystem::remove(path);
      expected += "tar: " + name + ": No such file or directory\n";
    } else if (i % 10 == 7) {
      std::filesystem::remove(path);
      // Opening a FIFO for reading waits for a writer, and there is none here, so the program must
      // tell the kind of file before it opens it that way.
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
      expected += "tar: " + name + ": Special file not compared.\n";
    } else if (i % 10 == 9) {
      utimbuf later{member_time + 99, member_time + 99};
      utime(path.c_str(), &later);
      expected += "tar: " + name + ": only time is different\n";
    }
  }
  // The lines were gathered in the archive's order, which the output must keep; the count is 15,
  // from 3, 13 and so on to 143.
  expected += std::to_string(different) + " files different\n";

  run_setup one;
  one.one_processor = true;
  // The same text is expected from both runs, so a line out of order fails even if all lines are
  // there.
  for (const run_setup& setup : {run_setup{}, one}) {
    SCOPED_TRACE(setup.one_processor ? "one processor" : "every processor");
    run_result r = run({"-kf"}, setup);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
}

// A process that has no descriptor to spare still compares every file.
TEST_P(CompareTest, ManySmallFilesCompareWithFewDescriptorsToSpare) {
  std::string archive;
  // Sizes go from 1 to 500 bytes, so each member has data to be read.
  for (int i = 0; i < 2000; ++i)
    archive += member("f" + std::to_string(i), patterned(static_cast<size_t>(1 + i * 31 % 500), i));
  restore(archive + end_mark());
  run_setup setup;
  // The limit is set only now, so it binds the comparison and not the extraction before it.
  setup.open_files_limit = 5;  // the standard handles, the archive and one file
  run_result r = run({"-kf"}, setup);
  EXPECT_EQ(r.err, "No differences found\n");
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, CompareTest, ::testing::ValuesIn(both_programs()));

}  // namespace
