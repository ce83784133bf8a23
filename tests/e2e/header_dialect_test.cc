// Members described by the blocks that other tar programs put in front of a header, built
// byte by byte: long names and link names, extended headers for the next and for every later
// member, the POSIX prefix, base-256 numbers, sparse members, and the limits on names.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

constexpr long long feb_19_1991 = 666973625;  // 14:27:05 UTC

// A header and its data filled up to whole blocks.
std::string member(const std::string& name, const std::string& data, char typeflag = '0',
                   const std::string& magic = posix_magic) {
  return header_block(name, 0100644, static_cast<long long>(data.size()), feb_19_1991, typeflag,
                      magic) +
         pad_to_block(data);
}

// "LENGTH KEY=VALUE\n", the length counting itself.
std::string record(const std::string& key, const std::string& value) {
  size_t body = key.size() + value.size() + 3;  // blank, "=", line end
  size_t length = body + 1;
  while (std::to_string(length).size() + body != length) ++length;
  return std::to_string(length) + " " + key + "=" + value + "\n";
}

std::string long_name(const std::string& name, char typeflag = 'L') {
  return member("././@LongLink", name + '\0', typeflag, gnu_magic);
}

// A base-256 number in a field of width bytes.
std::string base256(long long value, size_t width) {
  std::string field(width, '\0');
  unsigned long long bits = static_cast<unsigned long long>(value);
  for (size_t i = width; i-- > 0;) {
    field[i] = static_cast<char>(bits & 0xFF);
    bits = value < 0 ? (bits >> 8) | 0xFF00000000000000ULL : bits >> 8;
  }
  if (value >= 0) field[0] = static_cast<char>(0x80);
  return field;
}

std::string end_mark() {
  return zero_blocks(2);
}

class HeaderDialect : public testing::TestWithParam<std::string> {
 protected:
  HeaderDialect() { shell("mkdir '" + dir / "work" + "'"); }
  run_result run(const std::string& archive, const std::vector<std::string>& words) {
    write_file(dir / "a.tar", archive);
    run_setup setup;
    setup.cwd = dir / "work";
    std::vector<std::string> args = words;
    args.insert(args.begin() + 1, {"-f", dir / "a.tar"});
    return run_program(program_path(GetParam()), args, setup);
  }
  std::string in_work(const std::string& name) const { return dir / ("work/" + name); }
  temp_dir dir;
};

TEST_P(HeaderDialect, MembersTakeWholeNamesAndTheValuesOfTheBlocksInFrontOfThem) {
  std::string long_dir(120, 'd');
  std::string prefixed = patched(header_block("file.c", 0100644, 3, feb_19_1991, '0'), 345,
                                 std::string("pre/fix") + '\0');
  // Behind the GNU magic the same bytes are other fields, never a prefix.
  std::string gnu_other = patched(header_block("gnu.c", 0100644, 2, feb_19_1991, '0', gnu_magic),
                                  345, std::string("not/a/prefix"));
  std::string big = patched(header_block("b256.bin", 0100644, 0, 0, '0', posix_magic, ""), 124,
                            base256(4, 12) + base256(feb_19_1991, 12));
  big = patched(big, 108, base256(70000, 8));  // the owner number keeps its low 16 bits
  std::string archive =
      big + pad_to_block("four") +
      member("pax_global_header", record("uname", "globe") + record("comment", "any"), 'g') +
      member("PaxHeader/x",
             record("path", long_dir + "/pax.txt") + record("mtime", "666973745.987654321") +
                 record("size", "5") + record("gname", "staff") + record("uid", "1001"),
             'x') +
      header_block("short.txt", 0100644, 0, feb_19_1991, '0', posix_magic) + pad_to_block("fives") +
      long_name(long_dir + "/gnu.txt") + member(long_dir.substr(0, 100), "gnu", '0', gnu_magic) +
      long_name(long_dir + "/target", 'K') + long_name(long_dir + "/link") +
      header_block("cut", 0120777, 0, feb_19_1991, '2', gnu_magic, "root", "cut") + prefixed +
      pad_to_block("pfx") + gnu_other + pad_to_block("gn") + end_mark();

  run_result listing = run(archive, {"-tv"});
  EXPECT_EQ(listing.err, "");
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out,
            "-rw-r--r-- 4464/0        4 Feb 19 1991 14:27 b256.bin\n"
            "-rw-r--r-- globe/staff        5 Feb 19 1991 14:29 " +
                long_dir +
                "/pax.txt\n"
                "-rw-r--r-- globe/0        3 Feb 19 1991 14:27 " +
                long_dir +
                "/gnu.txt\n"
                "lrwxrwxrwx globe/0        0 Feb 19 1991 14:27 " +
                long_dir + "/link -> " + long_dir +
                "/target@\n"
                "-rw-r--r-- globe/0        3 Feb 19 1991 14:27 pre/fix/file.c\n"
                "-rw-r--r-- globe/0        2 Feb 19 1991 14:27 gnu.c\n");

  // Selection sees the whole name: the last component lies beyond the first 100 bytes.
  run_result chosen = run(archive, {"-t", long_dir + "/*.txt"});
  EXPECT_EQ(chosen.out, long_dir + "/pax.txt\n" + long_dir + "/gnu.txt\n");
  EXPECT_EQ(chosen.status, 0);

  run_result extracted = run(archive, {"-xv"});
  EXPECT_EQ(extracted.err,
            "extract b256.bin, 4 bytes\n"
            "extract dddddddd/pax.txt(" +
                long_dir +
                "/pax.txt), 5 bytes\n"
                "extract dddddddd/gnu.txt(" +
                long_dir +
                "/gnu.txt), 3 bytes\n"
                "tar: " +
                long_dir +
                "/link: Can't handle linked file\n"
                "extract pre/fix/file.c, 3 bytes\n"
                "extract gnu.c, 2 bytes\n");
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(read_file(in_work("dddddddd/pax.txt")), "fives");
  EXPECT_EQ(read_file(in_work("dddddddd/gnu.txt")), "gnu");
  EXPECT_EQ(read_file(in_work("pre/fix/file.c")), "pfx");
  EXPECT_EQ(read_file(in_work("gnu.c")), "gn");
  EXPECT_EQ(read_file(in_work("b256.bin")), "four");
  struct stat st {};
  ASSERT_EQ(stat(in_work("dddddddd/pax.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 666973744);  // the fraction cut, then DOS's even second

  run_result compared = run(archive, {"-k"});
  EXPECT_EQ(compared.err,
            "tar: " + long_dir + "/link: Can't handle linked file\nNo differences found\n");
}

TEST_P(HeaderDialect, RecordsAndNamesThatSpanPiecesOfTheStreamReadTheSame) {
  // With records of one block, the stream hands out 512 bytes at a time: the records and the
  // long name below cross those ends in the middle of a length, a key and a value.
  std::string pax_path = "pax/" + std::string(1500, 'q') + ".txt";
  std::string gnu_path = "gnu/" + std::string(1300, 'r') + ".txt";
  std::string records = record("comment", std::string(500, 'c')) + record("path", pax_path) +
                        record("mtime", "666973745") + record("uname", "spanned");
  std::string archive = member("PaxHeader/q", records, 'x') + member("q", "pax data") +
                        long_name(gnu_path) + member("r", "gnu data", '0', gnu_magic) + end_mark();
  write_file(dir / "a.tar", archive);
  std::string expected = "-rw-r--r-- spanned/0        8 Feb 19 1991 14:29 " + pax_path +
                         "\n-rw-r--r-- root/0        8 Feb 19 1991 14:27 " + gnu_path + "\n";
  for (const char* blocking : {"1", "20"}) {
    run_result r = run_program(program_path(GetParam()), {"-tvbf", blocking, dir / "a.tar"});
    EXPECT_EQ(r.out, expected) << blocking;
    EXPECT_EQ(r.err, "") << blocking;
  }
}

TEST_P(HeaderDialect, AMalformedExtendedHeaderIsReportedOnceAndItsMemberKeepsItsOwnFields) {
  struct {
    const char* what;
    std::string records;
  } cases[] = {
      {"length past the data", "99 path=long/name.txt\n"},
      {"length too short", "5 path=long/name.txt\n"},
      {"no line end", "22 path=long/name.txtx"},
      {"no equals sign", "12 pathname\n"},
      {"length not a number", "ab path=x\n"},
      {"size not a number", record("path", "long/name.txt") + record("size", "12x")},
      {"record cut short", record("path", "long/name.txt") + "30 mtime=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = member("PaxHeader/own.txt", c.records, 'x') + member("own.txt", "data") +
                          member("next.txt", "more") + end_mark();
    run_result listing = run(archive, {"-tv"});
    EXPECT_EQ(listing.err, "tar: PaxHeader/own.txt: Malformed extended header ignored\n");
    EXPECT_EQ(listing.out,
              "-rw-r--r-- root/0        4 Feb 19 1991 14:27 own.txt\n"
              "-rw-r--r-- root/0        4 Feb 19 1991 14:27 next.txt\n");
    EXPECT_EQ(listing.status, 1);
  }
}

TEST_P(HeaderDialect, NamesTooLongToKeepAreReportedAndTheirMembersPassedOver) {
  // A long name of 1 MiB and a pax path of 64 KiB: read through, never kept whole.
  std::string huge(1 << 20, 'n');
  std::string wide(64 * 1024, 'p');
  std::string archive = long_name(huge) + member(huge.substr(0, 100), "lost", '0', gnu_magic) +
                        member("PaxHeader/p", record("path", wide) + record("size", "600"), 'x') +
                        header_block(wide.substr(0, 100), 0100644, 0, feb_19_1991, '0') +
                        pad_to_block(std::string(600, 'z')) + member("kept.txt", "kept") +
                        end_mark();
  for (const char* command : {"-t", "-x"}) {
    SCOPED_TRACE(command);
    run_result r = run(archive, {command});
    EXPECT_EQ(r.err, "tar: " + huge.substr(0, 100) +
                         ": Name too long\ntar: " + wide.substr(0, 100) + ": Name too long\n");
    EXPECT_EQ(r.out, command == std::string("-t") ? "kept.txt\n" : "");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(read_file(in_work("kept.txt")), "kept");
  EXPECT_FALSE(file_exists(in_work("nnnnnnnn")));
}

TEST_P(HeaderDialect, ADosNameLongerThanThePlatformTakesIsReportedAndPassedOver) {
  std::string deep;
  for (int i = 0; i < 500; ++i) deep += "abcdefgh/";
  deep += "deep.txt";  // 4508 bytes, and so is its DOS name
  std::string archive = long_name(deep) + member(deep.substr(0, 100), "deep", '0', gnu_magic) +
                        member("after.txt", "after") + end_mark();
  run_result listing = run(archive, {"-t"});
  EXPECT_EQ(listing.out, deep + "\nafter.txt\n");
  for (const char* command : {"-x", "-k"}) {
    SCOPED_TRACE(command);
    run_result r = run(archive, {command});
    std::string counted = command == std::string("-k") ? "No differences found\n" : "";
    EXPECT_EQ(r.err, "tar: " + deep + ": Name too long\n" + counted);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(read_file(in_work("after.txt")), "after");
  EXPECT_FALSE(file_exists(in_work("abcdefgh")));
}

TEST_P(HeaderDialect, BlocksThatAnnounceAMemberNoArchiveHoldsEndTheWalk) {
  std::string archive = member("first.txt", "1") + long_name("dangling/name") + end_mark();
  run_result listing = run(archive, {"-t"});
  EXPECT_EQ(listing.out, "first.txt\n");
  EXPECT_EQ(listing.err, "tar: ././@LongLink: Unexpected EOF\n");
  EXPECT_EQ(listing.status, 1);
  // Appending there would hand the long name to the first new member.
  write_file(in_work("new.txt"), "new");
  run_result appended = run(archive, {"-r", "new.txt"});
  EXPECT_EQ(appended.err, "tar: ././@LongLink: Unexpected EOF\ntar: Can't r\n");
  EXPECT_EQ(appended.status, 1);
}

TEST_P(HeaderDialect, ALongLinkNameIsTheTargetGnuTarShows) {
  // GNU tar's 'K' data: the 200 bytes of the target and a zero byte. The listing shows the
  // target whole, a symbolic link's with the at sign behind it that marks every symbolic link.
  std::string target = "t/" + std::string(198, 'k');
  std::string archive =
      long_name(target, 'K') +
      header_block("soft", 0120777, 0, feb_19_1991, '2', gnu_magic, "root", target.substr(0, 100)) +
      long_name(target, 'K') +
      header_block("hard", 0100644, 0, feb_19_1991, '1', gnu_magic, "root", target.substr(0, 100)) +
      end_mark();
  write_file(dir / "k.tar", archive);
  ASSERT_EQ(
      shell("TZ=UTC /usr/bin/tar --quoting-style=literal -tvf '" + dir / "k.tar" +
            "' | sed -e 's/.* soft -> //' -e 's/.* hard link to //' > '" + dir / "gnu.txt" + "'"),
      0);
  ASSERT_EQ(read_file(dir / "gnu.txt"), target + "\n" + target + "\n");
  for (const char* command : {"-t", "-tv"}) {
    SCOPED_TRACE(command);
    run_result r = run(archive, {command});
    bool verbose = std::string(command) == "-tv";
    EXPECT_EQ(r.out, (verbose ? "lrwxrwxrwx root/0        0 Feb 19 1991 14:27 " : "") +
                         std::string("soft -> ") + target + "@\n" +
                         (verbose ? "-rw-r--r-- root/0        0 Feb 19 1991 14:27 " : "") +
                         "hard -> " + target + "\n");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_P(HeaderDialect, SolarisAclHeadersArePassedOverAndItsExtendedHeadersReadAsPaxOnes) {
  // Solaris tar puts an 'A' header in front of a member with ACLs, the ACL text as its data
  // (here once over a block end), and writes its extended headers as 'X'.
  std::string acl =
      std::string("1000003") + '\0' + "user::rw-,group::r--,mask:r--,other:r--" + '\0';
  std::string long_acl = std::string("1000040") + '\0';
  for (int i = 0; i < 40; ++i) long_acl += "user:" + std::to_string(100 + i) + ":rw-,";
  std::string long_dir(120, 's');
  std::string archive =
      member("one.txt", acl, 'A') + member("one.txt", "one") +
      member("PaxHeader/two", record("path", long_dir + "/two.txt") + record("uname", "solaris"),
             'X') +
      member("two.txt", "two") + member("three.txt", long_acl + '\0', 'A') +
      member("three.txt", "three") + end_mark();
  run_result listing = run(archive, {"-tv"});
  EXPECT_EQ(listing.out,
            "-rw-r--r-- root/0        3 Feb 19 1991 14:27 one.txt\n"
            "-rw-r--r-- solaris/0        3 Feb 19 1991 14:27 " +
                long_dir +
                "/two.txt\n"
                "-rw-r--r-- root/0        5 Feb 19 1991 14:27 three.txt\n");
  EXPECT_EQ(listing.err, "");
  EXPECT_EQ(listing.status, 0);
  run_result extracted = run(archive, {"-x"});
  EXPECT_EQ(extracted.err, "");
  EXPECT_EQ(extracted.status, 0);
  EXPECT_EQ(read_file(in_work("one.txt")), "one");
  EXPECT_EQ(read_file(in_work("ssssssss/two.txt")), "two");
  EXPECT_EQ(read_file(in_work("three.txt")), "three");

  // Other letters the listing does not know still end the run, as before.
  run_result unknown =
      run(member("odd.bin", acl, 'Q') + member("one.txt", "one") + end_mark(), {"-t"});
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "tar: odd.bin: bad typeflag\n");
  EXPECT_EQ(unknown.status, 1);
}

TEST_P(HeaderDialect, AGlobalHeaderRightBeforeTheEndMarkIsAnArchiveWithoutMembers) {
  // What git archive writes for an empty tree: a global header holding the commit, then the
  // end mark.
  std::string archive =
      member("pax_global_header", record("comment", std::string(40, 'c')), 'g') + end_mark();
  for (const char* command : {"-tv", "-x", "-k"}) {
    SCOPED_TRACE(command);
    run_result r = run(archive, {command});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(command) == "-k" ? "No differences found\n" : "");
    EXPECT_EQ(r.status, 0);
  }
  // Blocks for a member in front of it still want that member.
  run_result dangling = run(member("PaxHeader/x", record("path", "p.txt"), 'x') + archive, {"-t"});
  EXPECT_EQ(dangling.err, "tar: pax_global_header: Unexpected EOF\n");
  EXPECT_EQ(dangling.status, 1);

  // Members added go behind the global header, which GNU tar reads as for every member.
  write_file(in_work("new.txt"), "new");
  run_result appended = run(archive, {"-r", "new.txt"});
  EXPECT_EQ(appended.err, "");
  EXPECT_EQ(appended.status, 0);
  run_result listed = run_program(program_path(GetParam()), {"-t", "-f", dir / "a.tar"});
  EXPECT_EQ(listed.out, "new.txt\n");
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(shell("/usr/bin/tar -tf '" + dir / "a.tar" + "' > '" + dir / "gnu.txt" + "' 2>&1"), 0);
  EXPECT_EQ(read_file(dir / "gnu.txt"), "new.txt\n");

  // The same from git itself, for a commit of an empty tree.
  if (!file_exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  ASSERT_EQ(shell("cd '" + dir.path() +
                  "' && git init -q repo && cd repo && "
                  "git -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m e && "
                  "git archive --format=tar HEAD > ../git.tar"),
            0);
  run_result from_git = run_program(program_path(GetParam()), {"-tv", "-f", dir / "git.tar"});
  EXPECT_EQ(from_git.out, "");
  EXPECT_EQ(from_git.err, "");
  EXPECT_EQ(from_git.status, 0);
}

TEST_P(HeaderDialect, SparseMembersAreListedButNeitherRestoredNorCompared) {
  // A GNU sparse header whose map goes on in one extension block, then a plain member: the
  // map block and the stored data are passed over exactly.
  std::string sparse = patched(header_block("holes.bin", 0100644, 3, feb_19_1991, 'S', gnu_magic),
                               482, std::string("\1") + std::string("     100000 "));
  std::string map_block(512, '\0');
  std::string archive =
      sparse + map_block + pad_to_block("abc") +
      member("PaxHeader/s",
             record("GNU.sparse.major", "1") + record("GNU.sparse.name", "pax-holes.bin") +
                 record("GNU.sparse.realsize", "4096"),
             'x') +
      member("GNUSparseFile.0/pax-holes.bin", "map and data") + member("plain.txt", "plain") +
      end_mark();
  run_result listing = run(archive, {"-tv"});
  EXPECT_EQ(listing.out,
            "-rw-r--r-- root/0    32768 Feb 19 1991 14:27 holes.bin\n"
            "-rw-r--r-- root/0     4096 Feb 19 1991 14:27 pax-holes.bin\n"
            "-rw-r--r-- root/0        5 Feb 19 1991 14:27 plain.txt\n");
  EXPECT_EQ(listing.status, 0);
  run_result extracted = run(archive, {"-x"});
  EXPECT_EQ(extracted.err,
            "tar: holes.bin: Can't handle sparse file\n"
            "tar: pax-holes.bin: Can't handle sparse file\n");
  EXPECT_EQ(extracted.status, 1);
  EXPECT_FALSE(file_exists(in_work("holes.bin")));
  EXPECT_FALSE(file_exists(in_work("pax-hole.bin")));
  EXPECT_EQ(read_file(in_work("plain.txt")), "plain");
}

TEST_P(HeaderDialect, ASparseSizeOfMoreDigitsThanANumberHoldsStopsAtItsCap) {
  // The whole size field of a GNU sparse header read as 4 and 21 zeros: 2^65, past what the
  // size of a member may be (2^62).
  std::string sparse = patched(header_block("huge.bin", 0100644, 3, feb_19_1991, 'S', gnu_magic),
                               483, "4" + std::string(21, '0'));
  std::string archive = sparse + pad_to_block("abc") + member("after.txt", "after") + end_mark();
  run_result listing = run(archive, {"-tv"});
  EXPECT_EQ(listing.out,
            "-rw-r--r-- root/0 4611686018427387904 Feb 19 1991 14:27 huge.bin\n"
            "-rw-r--r-- root/0        5 Feb 19 1991 14:27 after.txt\n");
  EXPECT_EQ(listing.err, "");
  EXPECT_EQ(listing.status, 0);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, HeaderDialect, ::testing::ValuesIn(both_programs()));

}  // namespace
