// The table of contents (-t) through both programs, on archives built byte by byte and on
// archives that GNU tar writes.
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

constexpr long long feb_19_1991 = 666973625;  // 14:27:05 UTC
// The count is given because a literal of NUL bytes would be cut to an empty string; eight bytes
// blank both the magic field and the version field behind it.
const std::string no_magic(8, '\0');

// A member with its data, the data filled up to whole blocks.
std::string member(const std::string& name, const std::string& data, char typeflag = '0',
                   unsigned mode = 0100644) {
  // The header records the true length, not the padded one: 513 bytes of data give a size of 513
  // followed by two blocks.
  return header_block(name, mode, static_cast<long long>(data.size()), feb_19_1991, typeflag) +
         pad_to_block(data);
}

// The size goes into the header only, and no data blocks follow. A test can thus claim a size for
// a link and see whether the reader wrongly passes over that much of the archive.
std::string link_header(const std::string& name, char typeflag, const std::string& target,
                        long long size = 0, unsigned mode = 0100644) {
  return header_block(name, mode, size, feb_19_1991, typeflag, posix_magic, "root", target);
}

// Runs each test against one program, chosen by the parameter, in a temporary folder of its own.
class ListTest : public testing::TestWithParam<std::string> {
 protected:
  // Lists the archive a.tar holding the given bytes with the command words given.
  run_result list(const std::string& archive, const std::vector<std::string>& words,
                  run_setup setup = {}) {
    // Each call replaces a.tar, so a test may list several archives one after the other in the
    // same folder.
    write_file(dir_ / "a.tar", archive);
    // Overrides whatever folder the caller set, since the command words name a.tar relative to it;
    // other settings such as the environment are kept.
    setup.cwd = dir_.path();
    return run_program(program_path(GetParam()), words, setup);
  }
  const temp_dir& dir() const { return dir_; }

 private:
  temp_dir dir_;
};

// The sizes sit on the block boundaries: 0 bytes take no block, 512 take one, 513 take two. The
// links claim 1024 and 700 bytes but carry none. A reader that believed the 1024 of "hard" would
// pass over the two headers behind it and lose "sym" and "dir/" from the listing.
TEST_P(ListTest, NamesEveryMemberAndPassesOverExactlyItsData) {
  // Data of 'x' bytes: a wrong skip lands in data, which fails the checksum test.
  std::string archive =
      member("empty", "") + member("one.blk", std::string(512, 'x')) +
      member("over.blk", std::string(513, 'x')) + link_header("hard", '1', "one.blk", 1024) +
      link_header("sym", '2', "target", 700, 0120777) + member("dir/", "", '5', 040755) +
      member("last.txt", "hi\n") + zero_blocks(2);
  run_result r = list(archive, {"-tf", "a.tar"});
  EXPECT_EQ(r.out, "empty\none.blk\nover.blk\nhard -> one.blk\nsym -> target@\ndir/\nlast.txt\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// One member for each kind of type letter. Hard links and the types '7' and NUL show "-" like
// plain files, while 'V' and 'M' show their own letter. The set-user-ID bit of mode 04755 leaves
// no trace in the permissions, and a mode of 0 gives dashes throughout.
TEST_P(ListTest, VerboseLineShowsTypeModeOwnerSizeAndTime) {
  std::string archive = header_block("tar Volume 1", 0, 0, feb_19_1991, 'V') +
                        member("a.txt", std::string(123, 'x')) + member("dir/", "", '5', 040755) +
                        link_header("sym", '2', "a.txt", 0, 0120777) +
                        link_header("hard", '1', "a.txt") + member("chr", "", '3', 020600) +
                        member("blk", "", '4', 060640) + member("fifo", "", '6', 010604) +
                        member("contig", "", '7') + member(std::string("zero"), "", '\0') +
                        member("cont", "", 'M') + member("setuid", "", '0', 0104755) +
                        member("nothing", "", '0', 0) + zero_blocks(2);
  run_result r = list(archive, {"-tvf", "a.tar"});
  EXPECT_EQ(r.out,
            "V--------- root/0        0 Feb 19 1991 14:27 tar Volume 1\n"
            "-rw-r--r-- root/0      123 Feb 19 1991 14:27 a.txt\n"
            "drwxr-xr-x root/0        0 Feb 19 1991 14:27 dir/\n"
            "lrwxrwxrwx root/0        0 Feb 19 1991 14:27 sym -> a.txt@\n"
            "-rw-r--r-- root/0        0 Feb 19 1991 14:27 hard -> a.txt\n"
            "crw------- root/0        0 Feb 19 1991 14:27 chr\n"
            "brw-r----- root/0        0 Feb 19 1991 14:27 blk\n"
            "prw----r-- root/0        0 Feb 19 1991 14:27 fifo\n"
            "-rw-r--r-- root/0        0 Feb 19 1991 14:27 contig\n"
            "-rw-r--r-- root/0        0 Feb 19 1991 14:27 zero\n"
            "Mrw-r--r-- root/0        0 Feb 19 1991 14:27 cont\n"
            "-rwxr-xr-x root/0        0 Feb 19 1991 14:27 setuid\n"
            "---------- root/0        0 Feb 19 1991 14:27 nothing\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_P(ListTest, VeryVerboseAddsSecondsInTheLocalZone) {
  std::string archive = member("a.txt", "abc") + zero_blocks(2);
  run_result utc = list(archive, {"-tVf", "a.tar"});
  EXPECT_EQ(utc.out, "-rw-r--r-- root/0        3 Feb 19 1991 14:27:05 a.txt\n");
  run_setup japan;
  // In a POSIX TZ value the sign counts westward, so JST-9 is nine hours ahead of UTC: 14:27:05
  // becomes 23:27:05.
  japan.env = {{"TZ", "JST-9"}};
  run_result local = list(archive, {"-tVf", "a.tar"}, japan);
  EXPECT_EQ(local.out, "-rw-r--r-- root/0        3 Feb 19 1991 23:27:05 a.txt\n");
  EXPECT_EQ(local.status, 0);
}

// A name is shown only if the magic is accepted and the name field is not empty; otherwise the
// number stands in its place, separately for owner and group. So o2 gives "bob/0", and o3 gives
// "0/0" although its name fields are filled.
TEST_P(ListTest, OwnerAndGroupAreNamesOnlyUnderAUstarMagic) {
  std::string base = header_block("f", 0100644, 0, feb_19_1991, '0', posix_magic, "");
  // Offsets in the header block: 0 is the member name, 257 the magic with its version, 265 the
  // owner name, 297 the group name.
  auto owned = [&](const std::string& name, const std::string& magic, const std::string& uname,
                   const std::string& gname) {
    std::string block = patched(base, 0, name);
    block = patched(block, 257, magic);
    block = patched(block, 265, uname);
    return patched(block, 297, gname);
  };
  // The magic of o5 is a near miss and must count as none. In o6 the octal ids at 108 and 116 are
  // 65534 and 65533, which are shown as signed 16-bit values, -2 and -3. In o7 both names fill
  // their 32 bytes without a closing NUL, and the digits put at 329, right behind the group name,
  // would show up if the reader ran past the field.
  std::string archive =
      owned("o1", posix_magic, "alice", "staff") + owned("o2", gnu_magic, "bob", "") +
      owned("o3", no_magic, "root", "wheel") + owned("o4", posix_magic, "", "") +
      owned("o5", std::string("ustar \0\0", 8), "carol", "staff") +
      patched(patched(owned("o6", no_magic, "", ""), 108, std::string("177776 \0", 8)), 116,
              std::string("177775 \0", 8)) +
      patched(owned("o7", posix_magic, std::string(32, 'u'), std::string(32, 'g')), 329,
              "0000000") +
      zero_blocks(2);
  run_result r = list(archive, {"-tvf", "a.tar"});
  EXPECT_EQ(r.out,
            "-rw-r--r-- alice/staff        0 Feb 19 1991 14:27 o1\n"
            "-rw-r--r-- bob/0        0 Feb 19 1991 14:27 o2\n"
            "-rw-r--r-- 0/0        0 Feb 19 1991 14:27 o3\n"
            "-rw-r--r-- 0/0        0 Feb 19 1991 14:27 o4\n"
            "-rw-r--r-- 0/0        0 Feb 19 1991 14:27 o5\n"
            "-rw-r--r-- -2/-3        0 Feb 19 1991 14:27 o6\n"
            "-rw-r--r-- " +
                std::string(32, 'u') + "/" + std::string(32, 'g') +
                "        0 Feb 19 1991 14:27 o7\n");
  EXPECT_EQ(r.status, 0);
}

TEST_P(ListTest, FileArgumentsSelectAndTheUnmatchedAreReportedInOrder) {
  std::string archive = member("src/", "", '5', 040755) + member("src/main.c", "int x;\n") +
                        member("src/util.h", "") + member("doc/readme", std::string(600, 'x')) +
                        member("dirx", "") + member("dir/a", "") + zero_blocks(2);
  // A member counts for the first argument that matches it. The first "src" takes "src/" and
  // "src/main.c", so the second one finds nothing left and is reported. "dir" selects "dir/a" but
  // not "dirx", as a folder name must end at a slash. One unmatched argument is enough for status
  // 1, though the other members are listed.
  run_result r =
      list(archive, {"-tf", "a.tar", "*/*.h", "src", "*.h", "nothing", "dir", "src", "doc/readme"});
  EXPECT_EQ(r.out, "src/\nsrc/main.c\nsrc/util.h\ndoc/readme\ndir/a\n");
  EXPECT_EQ(r.err,
            "tar: *.h: not in archive\ntar: nothing: not in archive\ntar: src: not in archive\n");
  EXPECT_EQ(r.status, 1);
}

// The consequences of the pattern language, one pattern per run over the same members.
TEST_P(ListTest, PatternsSelectByTheRulesOfThePatternLanguage) {
  std::string archive;
  for (const char* name :
       {"main.c", "src/main.c", "readme", "readme.txt", "a.b.c", "abc", "ab", "bx"}) {
    archive += member(name, "");
  }
  archive += zero_blocks(2);
  // "*" stops at a dot, and "*.*" also takes names without a dot but not the two dots of "a.b.c".
  // "src/main.c" appears under both because the pattern matches its folder "src". The brace cases
  // fit one rule, that the longest fitting alternative is taken and not given up: "{a,ab}c" finds
  // "abc", but "{ab,a}b" uses up "ab" and has no "b" left. An unclosed "[" matches nothing and is
  // no error of its own.
  const struct {
    const char* pattern;
    const char* listed;
  } cases[] = {
      {"*.c", "main.c\n"},
      {"*/*.c", "src/main.c\n"},
      {"*", "src/main.c\nreadme\nabc\nab\nbx\n"},
      {"*.*", "main.c\nsrc/main.c\nreadme\nreadme.txt\nabc\nab\nbx\n"},
      {"src", "src/main.c\n"},
      {"{a,ab}c", "abc\n"},
      {"{ab,a}b", ""},
      {"[a-c]x", "bx\n"},
      {"[^a-c]x", ""},
      {"[a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    run_result r = list(archive, {"-tf", "a.tar", c.pattern});
    EXPECT_EQ(r.out, c.listed);
    // An empty expected listing also implies the report on standard error and status 1.
    bool none = *c.listed == '\0';
    EXPECT_EQ(r.err, none ? std::string("tar: ") + c.pattern + ": not in archive\n" : "");
    EXPECT_EQ(r.status, none ? 1 : 0);
  }
}

// The archive is made with -M but listed without it, so the volume header must appear as an
// ordinary entry.
TEST_P(ListTest, MultiVolumeArchiveListsItsVolumeHeaderByName) {
  write_file(dir() / "a.txt", "a");
  run_setup setup;
  setup.cwd = dir().path();
  ASSERT_EQ(run_program(program_path(GetParam()), {"-cMf", "m.tar", "a.txt"}, setup).status, 0);
  run_result r = run_program(program_path(GetParam()), {"-tf", "m.tar"}, setup);
  EXPECT_EQ(r.out, "tar Volume 1\na.txt\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A single zero block already ends the archive, so "ghost" behind it is never reached. That is no
// error by itself; only arguments left unmatched make the run fail.
TEST_P(ListTest, ArchiveThatBeginsWithAZeroBlockListsNothing) {
  std::string archive = zero_blocks(1) + member("ghost", "") + zero_blocks(2);
  run_result bare = list(archive, {"-tf", "a.tar"});
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, "");
  EXPECT_EQ(bare.status, 0);
  run_result named = list(archive, {"-tf", "a.tar", "ghost", "b"});
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(named.err, "tar: ghost: not in archive\ntar: b: not in archive\n");
  EXPECT_EQ(named.status, 1);
}

// Calls the program directly instead of through list(), so that no a.tar is written and the bytes
// come in through standard input alone.
TEST_P(ListTest, ReadsTheArchiveFromStandardInput) {
  run_setup setup;
  setup.input = member("a", "1") + member("b/", "", '5', 040755) + zero_blocks(2);
  run_result r = run_program(program_path(GetParam()), {"-tf", "-"}, setup);
  EXPECT_EQ(r.out, "a\nb/\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_P(ListTest, ChecksumErrorEndsTheListingAfterWhatWasPrinted) {
  std::string broken = member("third", "");
  // Changing 't' to 'T' lowers the byte sum by 32.
  broken[0] = 'T';  // the stored checksum no longer fits
  // "never" is intact, so its absence from the output shows that the reader stops at the bad
  // header and does not search for the next good one.
  std::string archive =
      member("first", "abc") + member("second", "") + broken + member("never", "") + zero_blocks(2);
  run_result r = list(archive, {"-tf", "a.tar"});
  EXPECT_EQ(r.out, "first\nsecond\n");
  EXPECT_EQ(r.err, "tar: Check sum error\n");
  EXPECT_EQ(r.status, 1);
}

TEST_P(ListTest, UnknownTypeOfASelectedMemberEndsTheListing) {
  std::string archive =
      member("good", "") + member("odd", "data", 'Q') + member("after", "") + zero_blocks(2);
  // The type is checked before the name is printed, so "odd" appears only in the error message.
  run_result plain = list(archive, {"-tf", "a.tar"});
  EXPECT_EQ(plain.out, "good\n");
  EXPECT_EQ(plain.err, "tar: odd: bad typeflag\n");
  EXPECT_EQ(plain.status, 1);

  // With -v the line is already written up to the time when the type is refused. It therefore ends
  // in a blank, without name or newline.
  run_result verbose = list(archive, {"-tvf", "a.tar"});
  EXPECT_EQ(verbose.out,
            "-rw-r--r-- root/0        0 Feb 19 1991 14:27 good\n"
            "-rw-r--r-- root/0        4 Feb 19 1991 14:27 ");
  EXPECT_EQ(verbose.err, "tar: odd: bad typeflag\n");
  EXPECT_EQ(verbose.status, 1);

  // The type of a member that is not selected is not judged; its data is passed over by size and
  // the run succeeds.
  run_result passed_over = list(archive, {"-tf", "a.tar", "after"});
  EXPECT_EQ(passed_over.out, "after\n");
  EXPECT_EQ(passed_over.err, "");
  EXPECT_EQ(passed_over.status, 0);
}

TEST_P(ListTest, ListsWhatGnuTarWrites) {
  // The modes are set explicitly so that the umask of the test run cannot change the listing. The
  // printf text is 10 bytes with its newline, and 513 bytes need a second block.
  shell("mkdir -p '" + dir() / "src" + "' && printf 'int main;\\n' > '" + dir() / "src/a.c" +
        "' && head -c 513 /dev/zero > '" + dir() / "src/b.txt" + "' && : > '" + dir() / "empty" +
        "' && chmod 644 '" + dir() / "empty" + "' '" + dir() / "src/a.c" + "' '" +
        dir() / "src/b.txt" + "' && chmod 755 '" + dir() / "src" + "'");
  // The two formats write different magics, and the owner and group names must be shown under
  // both.
  for (const std::string format : {"ustar", "gnu"}) {
    SCOPED_TRACE(format);
    // Owner, group and time are forced, and the order within the folder is sorted, so that the
    // expected text does not depend on the machine or the file system.
    ASSERT_EQ(shell("cd '" + dir().path() + "' && /usr/bin/tar --format=" + format +
                    " --sort=name --owner=alice:1000 --group=staff:50 --mtime=@666973625"
                    " -cf g.tar empty src"),
              0);
    run_setup setup;
    setup.cwd = dir().path();
    run_result r = run_program(program_path(GetParam()), {"-tvf", "g.tar"}, setup);
    EXPECT_EQ(r.out,
              "-rw-r--r-- alice/staff        0 Feb 19 1991 14:27 empty\n"
              "drwxr-xr-x alice/staff        0 Feb 19 1991 14:27 src/\n"
              "-rw-r--r-- alice/staff       10 Feb 19 1991 14:27 src/a.c\n"
              "-rw-r--r-- alice/staff      513 Feb 19 1991 14:27 src/b.txt\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Runs every test of the fixture once for each program that both_programs() returns.
INSTANTIATE_TEST_SUITE_P(BothPrograms, ListTest, testing::ValuesIn(both_programs()));

}  // namespace
