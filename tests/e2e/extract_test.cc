// The -x command end to end: archives built byte by byte, restored in a fresh folder by both
// programs, with exact contents, names, times, attributes, progress lines and diagnostics.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

constexpr long long member_time = 700000001;  // odd: DOS keeps the even second below

std::string member(const std::string& name, const std::string& data, unsigned mode = 0100644,
                   char type = '0', long long mtime = member_time) {
  return header_block(name, mode, static_cast<long long>(data.size()), mtime, type) +
         pad_to_block(data);
}

std::string directory(const std::string& name) {
  return header_block(name, 040755, 0, member_time, '5');
}

std::string link_member(const std::string& name, char type, long long size = 0) {
  return header_block(name, 0100644, size, member_time, type,
                      std::string("ustar\0"
                                  "00",
                                  8),
                      "root", "target");
}

std::string end_mark() {
  return zero_blocks(2);
}

std::string pattern_bytes(size_t length) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>('a' + i % 23);
  return data;
}

struct stat status_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

std::set<std::string> entries_of(const std::string& path) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.insert(entry.path().filename().string());
  return names;
}

class ExtractTest : public ::testing::TestWithParam<std::string> {
 protected:
  ExtractTest() : work(dir / "work") { std::filesystem::create_directory(work); }

  // Writes the archive beside the work folder and runs the program in the work folder.
  run_result extract(const std::string& archive, std::vector<std::string> args,
                     const run_setup& extra = {}) {
    write_file(dir / "a.tar", archive);
    args.insert(args.begin() + 1, dir / "a.tar");
    run_setup setup = extra;
    setup.cwd = work;
    return run_program(program_path(GetParam()), args, setup);
  }

  std::string in_work(const std::string& name) const { return work + "/" + name; }

  temp_dir dir;
  std::string work;
};

TEST_P(ExtractTest, RestoresFilesAndDirectoriesWithDataTimeAndAttribute) {
  std::string thousand = pattern_bytes(1000);
  std::string full = pattern_bytes(1024);
  std::string archive = directory("docs/") + member("docs/a.txt", thousand) +
                        member("docs/ro.txt", "read only\n", 0100444) +
                        member("empty", "", 0100444) + member("full.bin", full) +
                        member("deep/er/f.c", "x") + member("tree/", "", 040755, '0') +
                        directory("new/sub") + member("last", "after the others") + end_mark();
  run_result r = extract(archive, {"-xvf"});
  EXPECT_EQ(r.err,
            "extract docs/, 0 bytes\n"
            "extract docs/a.txt, 1000 bytes\n"
            "extract docs/ro.txt, 10 bytes\n"
            "extract empty, 0 bytes\n"
            "extract full.bin, 1024 bytes\n"
            "extract deep/er/f.c, 1 bytes\n"
            "extract tree/, 0 bytes\n"
            "extract new/sub, 0 bytes\n"
            "extract last, 16 bytes\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);

  EXPECT_EQ(read_file(in_work("docs/a.txt")), thousand);
  EXPECT_EQ(read_file(in_work("docs/ro.txt")), "read only\n");
  EXPECT_EQ(read_file(in_work("full.bin")), full);
  EXPECT_EQ(read_file(in_work("deep/er/f.c")), "x");
  EXPECT_EQ(read_file(in_work("last")), "after the others");
  EXPECT_TRUE(file_exists(in_work("empty")));
  EXPECT_EQ(status_of(in_work("empty")).st_size, 0);
  for (const char* d : {"docs", "tree", "new/sub"})
    EXPECT_TRUE(S_ISDIR(status_of(in_work(d)).st_mode)) << d;

  for (const char* f : {"docs/a.txt", "docs/ro.txt", "empty", "full.bin", "last"})
    EXPECT_EQ(status_of(in_work(f)).st_mtime, member_time - 1) << f;
  for (const char* f : {"docs/ro.txt", "empty"})
    EXPECT_EQ(status_of(in_work(f)).st_mode & 0222, 0u) << f;
  for (const char* f : {"docs/a.txt", "full.bin"})
    EXPECT_NE(status_of(in_work(f)).st_mode & 0200, 0u) << f;
}

TEST_P(ExtractTest, ThousandsOfNamesOnOneBaseGetEveryVariantInTurn) {
  // Each base gives 1,001 names (itself and .000 to .999), then the underscored base as many;
  // the members past those keep their own names, which nothing has taken.
  constexpr int count = 2050;
  std::string archive;
  std::string expected_err;
  std::vector<std::string> dos_names;
  char name[48];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "shot/screenshot-2024-01-%04d.png", i);
    archive += member(name, name);
    char dos[48];
    if (i == 0 || i == 1001) {
      std::snprintf(dos, sizeof dos, "shot/%s.png", i == 0 ? "screensh" : "_screens");
    } else if (i <= 2001) {
      std::snprintf(dos, sizeof dos, "shot/%s.%03d", i <= 1000 ? "screensh" : "_screens",
                    (i - 1) % 1001);
    } else {
      std::snprintf(dos, sizeof dos, "%s", name);
    }
    dos_names.emplace_back(dos);
    expected_err += dos_names.back() == name ? "extract " + dos_names.back()
                                             : "extract " + dos_names.back() + "(" + name + ")";
    expected_err += ", 32 bytes\n";
  }
  run_result r = extract(archive + end_mark(), {"-xvf"});
  EXPECT_EQ(r.err, expected_err);
  EXPECT_EQ(r.status, 0);
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "shot/screenshot-2024-01-%04d.png", i);
    ASSERT_EQ(read_file(in_work(dos_names[i])), name) << dos_names[i];
  }
  EXPECT_EQ(entries_of(in_work("shot")).size(), static_cast<size_t>(count));
}

TEST_P(ExtractTest, ALongNameWhoseHashMeetsAShortNameAtTheEndOfTheNameTableIsRestored) {
  // Each name here maps to itself and takes its length and a zero byte of the run's name
  // table, whose texts come in pieces of 65,536 bytes: 7280 * 9 + 12 bytes put "jam" at the
  // end of the first piece. "long0002.769" shares the hash bits the table keeps with "jam",
  // so its look-up meets that key, which must not be read past its end.
  std::string archive;
  char name[16];
  for (int i = 0; i < 7280; ++i) {
    std::snprintf(name, sizeof name, "f%07d", i);
    archive += member(name, "");
  }
  archive += member("filler00.12", "") + member("jam", "jam") + member("long0002.769", "long");
  run_result r = extract(archive + end_mark(), {"-xf"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(in_work("jam")), "jam");
  EXPECT_EQ(read_file(in_work("long0002.769")), "long");
  EXPECT_EQ(entries_of(work).size(), size_t{7283});
}

TEST_P(ExtractTest, GivesValidAndUniqueDosNames) {
  struct {
    const char* member;
    const char* dos;
  } names[] = {
      {"README", "readme"},
      {"src/Makefile", "src/makefile"},
      {"foo.bar.baz", "foo_bar.baz"},
      {"VeryLongFileName.text", "verylong.tex"},
      {"verylongname", "verylong"},
      {"long.directory.name/file", "long_dir.nam/file"},
      {".profile", "_profile"},
      {"a+b=c d.txt", "a_b_c_d.txt"},
      {"file.tar.Z", "file.taZ"},
      {"x.c.z", "x.cz"},
      {"x.tar.Z.bak", "x_tar_z.bak"},
      {"dir//sub/f", "dir/sub/f"},
      {"abcdefg\x93\xfa.c", "abcdefg.c"},
      {"LongFileName1.c", "longfile.c"},
      {"LongFileName2.c", "longfile.000"},
      {"Makefile", "makefile"},
      {"makefile", "makefile.000"},
      {"MAKEFILE", "makefile.001"},
      {"con.c", "_con.c"},
      {"CON.C", "_con.000"},
      {"aux", "_aux"},
      {"newdir/Prn.c", "newdir/_prn.c"},  // a device also where the directory is still missing
  };
  // Directories are not varied: SRC/ is src/ whatever is handed out.
  std::string archive = directory("SRC/");
  std::string expected_err = "extract src/(SRC/), 0 bytes\n";
  for (const auto& n : names) {
    archive += member(n.member, std::string("data of ") + n.member);
    std::string size = std::to_string(8 + std::string(n.member).size());
    expected_err += std::string("extract ") + n.dos + "(" + n.member + "), " + size + " bytes\n";
  }
  // The same member name again goes to the same file and replaces it.
  archive += member("LongFileName1.c", "second copy") + end_mark();
  expected_err += "extract longfile.c(LongFileName1.c), 11 bytes\n";

  run_result r = extract(archive, {"-xvf"});
  EXPECT_EQ(r.err, expected_err);
  EXPECT_EQ(r.status, 0);
  for (const auto& n : names) {
    if (std::string(n.member) == "LongFileName1.c") continue;
    EXPECT_EQ(read_file(in_work(n.dos)), std::string("data of ") + n.member) << n.member;
  }
  EXPECT_EQ(read_file(in_work("longfile.c")), "second copy");
  EXPECT_TRUE(S_ISDIR(status_of(in_work("src")).st_mode));
}

TEST_P(ExtractTest, ReportsLinksWithoutPassingDataOverAndNeverSelectsThem) {
  // The link headers claim data; none follows them, and none is skipped.
  std::string archive = member("a.txt", "a") + link_member("hard", '1', 600) +
                        link_member("sym", '2', 600) + member("b.txt", "b") + end_mark();
  run_result r = extract(archive, {"-xf", "sym", "b.txt"});
  EXPECT_EQ(r.err,
            "tar: hard: Can't handle linked file\n"
            "tar: sym: Can't handle linked file\n"
            "tar: sym: not in archive\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(entries_of(work), std::set<std::string>{"b.txt"});
  EXPECT_EQ(read_file(in_work("b.txt")), "b");
}

TEST_P(ExtractTest, ReportsAnExistingDirectoryAndRestoresItsMembers) {
  std::filesystem::create_directory(in_work("sub"));
  std::string archive = directory("sub/") + member("sub/f", "one") +
                        member("sub/g", pattern_bytes(700)) + member("sub/f", "two") + end_mark();
  run_result r = extract(archive, {"-xf"});
  EXPECT_EQ(r.err, "tar: sub: File exists\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(in_work("sub/f")), "two");
  EXPECT_EQ(read_file(in_work("sub/g")), pattern_bytes(700));
}

TEST_P(ExtractTest, OverwritesAnExistingFileButNotAReadOnlyOne) {
  write_file(in_work("old.txt"), "old contents, longer than the new");
  write_file(in_work("ro.txt"), "kept");
  chmod(in_work("ro.txt").c_str(), 0444);
  std::string archive = member("old.txt", "new") + member("ro.txt", pattern_bytes(700)) +
                        member("next.txt", "next") + end_mark();
  run_result r = extract(archive, {"-xf"});
  EXPECT_EQ(r.err, "tar: ro.txt: Permission denied\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(in_work("old.txt")), "new");
  EXPECT_EQ(read_file(in_work("ro.txt")), "kept");
  EXPECT_EQ(read_file(in_work("next.txt")), "next");
}

// Over a tree where the names are taken, each creation after the first asks for what stands
// there before it tries to create: every refusal and every replacement stays as it was, and a
// free name in between (in a directory still to be made, too) is created.
TEST_P(ExtractTest, ReplacesAndRefusesAsEverWhenTheNamesAreTaken) {
  std::string archive = member("a.txt", "new a") + member("d", "d") + member("p", "p") +
                        member("link", "l") + member("ro.txt", "r") + member("sub/new.txt", "n") +
                        member("b.txt", "new b") + end_mark();
  const std::string refusals =
      "tar: d: Is a directory\n"
      "tar: p: Special file not extracted.\n"
      "tar: link: Permission denied\n"
      "tar: ro.txt: Permission denied\n";
  for (bool verbose : {false, true}) {
    std::filesystem::remove_all(work);
    std::filesystem::create_directory(work);
    write_file(in_work("a.txt"), "old a");
    std::filesystem::create_directory(in_work("d"));
    ASSERT_EQ(mkfifo(in_work("p").c_str(), 0644), 0);
    write_file(in_work("ro.txt"), "kept");
    chmod(in_work("ro.txt").c_str(), 0444);
    std::filesystem::create_symlink("ro.txt", in_work("link"));
    write_file(in_work("b.txt"), "old b");
    run_result r = extract(archive, {verbose ? "-xvf" : "-xf"});
    EXPECT_EQ(r.err, verbose ? "extract a.txt, 5 bytes\n"
                               "extract d, 1 bytes\n"
                               "tar: d: Is a directory\n"
                               "extract p, 1 bytes\n"
                               "tar: p: Special file not extracted.\n"
                               "extract link, 1 bytes\n"
                               "tar: link: Permission denied\n"
                               "extract ro.txt, 1 bytes\n"
                               "tar: ro.txt: Permission denied\n"
                               "extract sub/new.txt, 1 bytes\n"
                               "extract b.txt, 5 bytes\n"
                             : refusals);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(in_work("a.txt")), "new a");
    EXPECT_EQ(read_file(in_work("ro.txt")), "kept");
    EXPECT_TRUE(std::filesystem::is_symlink(in_work("link")));
    EXPECT_EQ(read_file(in_work("sub/new.txt")), "n");
    EXPECT_EQ(read_file(in_work("b.txt")), "new b");
  }
}

// A member of several runs goes from the archive's file into its own inside the system,
// whole runs at a time, where its data starts on a page of the archive; elsewhere it is read
// and written in runs. Either way the data around the runs is read as before: every byte
// comes back, the member behind it too. A file-size limit in the middle cuts it where the
// disk ends, as the reads and writes did.
TEST_P(ExtractTest, AMemberOfManyRunsComesBackWholeOrEndsAtTheLimit) {
  std::string big = pattern_bytes(3 * 1024 * 1024 + 300);
  // The big member's data 2,048 bytes into a page of the archive, then at a page.
  for (int first_size : {700, 3072}) {
    SCOPED_TRACE(first_size);
    std::string archive = member("first.txt", pattern_bytes(first_size)) + member("big.bin", big) +
                          member("after.txt", "after") + end_mark();
    std::filesystem::remove_all(work);
    std::filesystem::create_directory(work);
    run_result r = extract(archive, {"-xf"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(in_work("big.bin")) == big);
    EXPECT_EQ(read_file(in_work("after.txt")), "after");

    std::filesystem::remove_all(work);
    std::filesystem::create_directory(work);
    run_setup setup;
    setup.file_size_limit = 1536 * 1024 + 100;
    r = extract(archive, {"-xf"}, setup);
    EXPECT_EQ(r.err, "tar: big.bin: No space\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(in_work("big.bin")) == big.substr(0, setup.file_size_limit));
    EXPECT_FALSE(file_exists(in_work("after.txt")));
  }
}

TEST_P(ExtractTest, ConvertsLineEndsOnlyUnderA) {
  std::string text = "a\nb\n" + std::string(600, '\n');
  std::string archive = member("t.txt", text) + member("u.txt", "x\r\ny") + end_mark();
  run_result r = extract(archive, {"-xavf"});
  EXPECT_EQ(r.err, "extract t.txt, 604 bytes\nextract u.txt, 4 bytes\n");
  EXPECT_EQ(r.status, 0);
  std::string crlf = "a\r\nb\r\n";
  for (int i = 0; i < 600; ++i) crlf += "\r\n";
  EXPECT_EQ(read_file(in_work("t.txt")), crlf);
  EXPECT_EQ(read_file(in_work("u.txt")), "x\r\r\ny");

  r = extract(archive, {"-xf"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(in_work("t.txt")), text);
  EXPECT_EQ(read_file(in_work("u.txt")), "x\r\ny");
}

TEST_P(ExtractTest, RestoresOnlySelectedMembersAndReportsUnmatchedArguments) {
  std::string archive = member("A:/drive.txt", "d") + member("/root.txt", "r") +
                        member("dir/b.txt", "b") + member("dir/c.txt", "c") + end_mark();
  run_result r = extract(archive, {"-xvf", "drive.txt", "root.txt", "dir/b.txt", "missing"});
  EXPECT_EQ(r.err,
            "extract drive.txt, 1 bytes\n"
            "extract root.txt, 1 bytes\n"
            "extract dir/b.txt, 1 bytes\n"
            "tar: missing: not in archive\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(entries_of(work), (std::set<std::string>{"dir", "drive.txt", "root.txt"}));
  EXPECT_EQ(entries_of(in_work("dir")), std::set<std::string>{"b.txt"});
}

TEST_P(ExtractTest, AnArchiveThatBeginsWithAZeroBlockRestoresNothing) {
  std::string archive = zero_blocks(1) + member("after.txt", "x") + end_mark();
  run_result r = extract(archive, {"-xf", "x", "y"});
  EXPECT_EQ(r.err, "tar: x: not in archive\ntar: y: not in archive\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(entries_of(work).empty());
}

TEST_P(ExtractTest, AnArchiveCutInTheMiddleOfAMemberLeavesThePartlyWrittenFile) {
  // On standard input the end of the data cannot lead to another volume.
  std::string data = pattern_bytes(20000);
  std::string archive = member("whole.txt", "w") +
                        header_block("cut.bin", 0100644, 20000, member_time, '0') +
                        data.substr(0, 15360);
  run_setup setup;
  setup.input = archive;
  setup.cwd = work;
  run_result r = run_program(program_path(GetParam()), {"-xf", "-"}, setup);
  EXPECT_EQ(r.err, "tar: Missing end mark\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(in_work("whole.txt")), "w");
  EXPECT_EQ(read_file(in_work("cut.bin")), data.substr(0, 15360));
}

// Small files are finished while the next members are read, each holding a descriptor or two
// until it is closed. With hardly any descriptors to spare, every file of a long run is
// restored all the same, into an empty folder and again over the files made there.
TEST_P(ExtractTest, ManySmallFilesWithFewDescriptorsToSpareAreAllRestored) {
  auto name_of = [](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "d/f%03d.dat", i);
    return std::string(name);
  };
  auto data_of = [](int i, int pass) { return pattern_bytes(1 + (i * 37 + pass) % 3000); };
  run_setup setup;
  setup.open_files_limit = 8;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "into an empty folder" : "over the files made there");
    // The read-only files of the first pass are not in the second, which would refuse them.
    std::string archive = pass == 0 ? directory("d/") : "";
    for (int i = 0; i < 120; ++i) {
      if (pass == 1 && i % 5 == 0) continue;
      unsigned mode = i % 5 == 0 ? 0100444 : 0100644;
      archive += member(name_of(i), data_of(i, pass), mode, '0', member_time + 2 * i + pass * 2);
    }
    run_result r = extract(archive + end_mark(), {"-xf"}, setup);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    for (int i = 0; i < 120; ++i) {
      int made_in = pass == 1 && i % 5 == 0 ? 0 : pass;
      std::string path = in_work(name_of(i));
      ASSERT_EQ(read_file(path), data_of(i, made_in)) << path;
      struct stat st = status_of(path);
      EXPECT_EQ(st.st_mtime, member_time - 1 + 2 * i + made_in * 2) << path;
      EXPECT_EQ((st.st_mode & 0222) == 0, i % 5 == 0) << path;
    }
  }
}

TEST_P(ExtractTest, EndsWhenTheDiskTakesLessThanTheData) {
  std::string archive = member("small.txt", "s") + member("big.bin", pattern_bytes(5000)) +
                        member("never.txt", "n") + end_mark();
  run_setup setup;
  setup.file_size_limit = 1000;
  run_result r = extract(archive, {"-xf"}, setup);
  EXPECT_EQ(r.err, "tar: big.bin: No space\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(in_work("small.txt")), "s");
  EXPECT_FALSE(file_exists(in_work("never.txt")));
}

// A folder in /tmp whose path is its own DOS name, so that an absolute member name pointing
// into it would be written there unchanged if it were not refused.
class outside_dir {
 public:
  outside_dir() {
    char name[32];
    std::snprintf(name, sizeof name, "/tmp/e2e%05x", static_cast<unsigned>(getpid()) & 0xFFFFF);
    path_ = name;
    std::filesystem::create_directory(path_);
  }
  ~outside_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_P(ExtractTest, RefusesNamesThatReachOutsideTheCurrentDirectory) {
  outside_dir outside;
  std::string absolute = "/" + outside.path() + "/abs.txt";  // "//tmp/...": one "/" is kept
  std::string archive = member("../up.txt", "up") + member("a/../../up2.txt", "up") +
                        member(absolute, "abs") + member("A:B:/drv.txt", "drv") +
                        member("..\\back.txt", "back") + directory("../") + member("ok.txt", "ok") +
                        member("../big", pattern_bytes(600)) + member("ok2.txt", "ok2") +
                        end_mark();
  run_result r = extract(archive, {"-xvf"});
  std::string dos_absolute = absolute.substr(1);
  EXPECT_EQ(r.err,
            "extract ../up.txt, 2 bytes\n"
            "tar: ../up.txt: Path outside the current directory\n"
            "extract a/../../up2.txt, 2 bytes\n"
            "tar: a/../../up2.txt: Path outside the current directory\n"
            "extract " +
                dos_absolute +
                ", 3 bytes\n"
                "tar: " +
                dos_absolute +
                ": Path outside the current directory\n"
                "extract b:/drv.txt(B:/drv.txt), 3 bytes\n"
                "tar: b:/drv.txt: Path outside the current directory\n"
                "extract ..\\back.txt, 4 bytes\n"
                "tar: ..\\back.txt: Path outside the current directory\n"
                "extract ../, 0 bytes\n"
                "tar: ../: Path outside the current directory\n"
                "extract ok.txt, 2 bytes\n"
                "extract ../big, 600 bytes\n"
                "tar: ../big: Path outside the current directory\n"
                "extract ok2.txt, 3 bytes\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(entries_of(work), (std::set<std::string>{"ok.txt", "ok2.txt"}));
  EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"a.tar", "work"}));
  EXPECT_TRUE(entries_of(outside.path()).empty());
  EXPECT_EQ(read_file(in_work("ok2.txt")), "ok2");
}

TEST_P(ExtractTest, AMemberWithNoDosNameLeftOverwritesNoEarlierFile) {
  // Character devices (links to one, followed as DOS would) end the numbered names of x and
  // the underscored ones, so the member x finds no name of its own but x, which X was given.
  for (const char* device : {"x.000", "_x", "_x.000"})
    std::filesystem::create_symlink("/dev/null", in_work(device));
  std::string archive =
      member("X", "first") + member("x", "second") + member("after.txt", "after") + end_mark();
  run_result r = extract(archive, {"-xvf"});
  EXPECT_EQ(r.err,
            "extract x(X), 5 bytes\n"
            "tar: x: No free DOS name\n"
            "extract after.txt, 5 bytes\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(in_work("x")), "first");
  EXPECT_EQ(read_file(in_work("after.txt")), "after");

  // Comparison looks at the same names and refuses the same member, without counting it.
  run_setup setup;
  setup.cwd = work;
  r = run_program(program_path(GetParam()), {"-kf", dir / "a.tar"}, setup);
  EXPECT_EQ(r.err, "tar: x: No free DOS name\nNo differences found\n");
  EXPECT_EQ(r.status, 1);
}

// Without -v a new name is opened before the disk is asked about it; a character device met
// there (a link to one, followed as DOS would) must still send the member on to the next
// name, exactly as the -v run, which asks first, does.
TEST_P(ExtractTest, ADeviceAtANewNameSendsTheMemberOnWithOrWithoutV) {
  const std::string no_name = "tar: data.txt: No free DOS name\n";
  struct device_case {
    std::vector<std::string> devices;  // links to /dev/null in the work folder
    std::string extracted;             // the name the member data.txt gets, "" for none
  };
  const device_case cases[] = {
      {{"data.txt"}, "data.000"},
      {{"data.txt", "data.000"}, "_data.txt"},  // a device ends the numbered names
      {{"sub/data.txt"}, "sub/data.000"},
      {{"data.txt", "data.000", "_data.txt", "_data.000"}, ""},
  };
  for (const device_case& c : cases) {
    for (const std::string flags : {"-xf", "-xvf"}) {
      std::string name = c.devices[0];
      SCOPED_TRACE(name + " " + c.extracted + " " + flags);
      std::filesystem::remove_all(work);
      std::filesystem::create_directories(work + "/sub");
      for (const std::string& device : c.devices)
        std::filesystem::create_symlink("/dev/null", in_work(device));
      // The member comes twice: its second appearance gets what its first got.
      std::string archive =
          member(name, "data") + member(name, "data") + member("after.txt", "after") + end_mark();
      run_result r = extract(archive, {flags});
      std::string once;
      if (flags == "-xvf")
        once = c.extracted.empty() ? "" : "extract " + c.extracted + "(" + name + "), 4 bytes\n";
      if (c.extracted.empty()) once += no_name;
      std::string err = once + once;
      if (flags == "-xvf") err += "extract after.txt, 5 bytes\n";
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(r.status, c.extracted.empty() ? 1 : 0);
      if (!c.extracted.empty()) {
        EXPECT_EQ(read_file(in_work(c.extracted)), "data");
      }
      EXPECT_EQ(read_file(in_work("after.txt")), "after");
      for (const std::string& device : c.devices)
        EXPECT_TRUE(std::filesystem::is_symlink(in_work(device))) << device;

      run_setup setup;
      setup.cwd = work;
      r = run_program(program_path(GetParam()), {"-kf", dir / "a.tar"}, setup);
      EXPECT_EQ(r.err, (c.extracted.empty() ? no_name + no_name : "") + "No differences found\n");
      EXPECT_EQ(r.status, c.extracted.empty() ? 1 : 0);
    }
  }
}

TEST_P(ExtractTest, NeverOverwritesTheArchiveBeingRead) {
  // The archive lies in the work folder and holds a member of its own name.
  std::string archive = member("a.tar", "not the archive") + member("b.txt", "b") + end_mark();
  write_file(in_work("a.tar"), archive);
  run_setup setup;
  setup.cwd = work;
  run_result r = run_program(program_path(GetParam()), {"-xvf", "a.tar"}, setup);
  EXPECT_EQ(r.err,
            "extract a.tar, 15 bytes\n"
            "tar: a.tar: Can't overwrite the archive being read\n"
            "extract b.txt, 1 bytes\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(in_work("a.tar")), archive);
  EXPECT_EQ(read_file(in_work("b.txt")), "b");
}

// A file made new is taken as writable only when the creation mask left it the owner write
// bit; under a mask that takes it away, the attribute is still cleared for a writable member.
TEST_P(ExtractTest, AWritableMemberIsWritableWhateverTheCreationMask) {
  std::string archive = member("w.txt", "w") + member("r.txt", "r", 0100444) + end_mark();
  write_file(in_work("a.tar"), archive);
  ASSERT_EQ(
      shell("cd '" + work + "' && umask 277 && exec '" + program_path(GetParam()) + "' -xf a.tar"),
      0);
  struct stat st;
  ASSERT_EQ(::stat(in_work("w.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(in_work("r.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ExtractTest, ::testing::ValuesIn(both_programs()));

}  // namespace
