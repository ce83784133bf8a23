// The platform's disk services: DOS answers from a Linux file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "platform/dos/file.h"
#include "platform/dos/find.h"
#include "platform/dos/path.h"
#include "platform/dos/status.h"
#include "support/scratch_dir.h"

namespace {

// Asks Linux directly instead of the dos_ calls, so a change they report is checked against the
// disk. stat follows a symbolic link, so the mode is that of its target.
mode_t linux_mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// A file that cannot be opened reads as an empty string, so a result of "" does not prove that the
// file exists.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(FileStatus, FailsWhereADirectorySearchFindsNothing) {
  scratch_dir dir;
  dir.make_dir("sub");
  inside_dir inside(dir.path());
  // "su?" and "s*" would match "sub" if they were expanded, so their failure shows that a status
  // query takes wildcards as no match. A trailing separator fails too, although "sub" itself
  // exists.
  for (const char* path : {"", "?", "*", "su?", "s*", "sub/", "sub\\", "/", "missing", "sub/x"}) {
    file_status status;
    // Cleared in each round, so that the ENOENT of the round before cannot pass for this one.
    errno = 0;
    EXPECT_EQ(dos_stat(path, &status), -1) << path;
    EXPECT_EQ(errno, ENOENT) << path;
  }
  dir.write("file", "x");
  file_status status;
  // Linux by itself answers ENOTDIR when a path runs through a regular file; the DOS answer
  // expected here is ENOENT.
  EXPECT_EQ(dos_stat("file/x", &status), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FileStatus, DeviceNamesExistInEveryExistingDirectory) {
  scratch_dir dir;
  dir.make_dir("sub");
  inside_dir inside(dir.path());
  // None of these files is made. The name counts in either case, with an extension or several, and
  // behind either separator, as long as the directory before it exists.
  for (const char* path : {"con", "NUL", "nul.txt", "Con.C", "sub/aux", "sub\\prn.x.y", "clock$",
                           "com1", "COM4", "lpt1", "lpt3.doc", "/aux"}) {
    file_status status;
    ASSERT_EQ(dos_stat(path, &status), 0) << path;
    EXPECT_EQ(status.mode, 020644) << path;
    EXPECT_EQ(status.size, 0) << path;
    EXPECT_TRUE(dos_is_device(path)) << path;
    EXPECT_TRUE(dos_is_device_name(path)) << path;
  }
  // The near misses: a directory that does not exist, numbers past com4 and lpt3, longer names
  // around a device name, a trailing separator, and a device name standing only as the extension.
  for (const char* path : {"missing/con", "com5", "lpt4", "cons", "xcon", "con/", "a.con"}) {
    file_status status;
    EXPECT_EQ(dos_stat(path, &status), -1) << path;
    EXPECT_FALSE(dos_is_device(path)) << path;
  }
  // The name alone, without a look at the directory.
  EXPECT_TRUE(dos_is_device_name("missing/con"));
  // dos_stat fails for a path like this one, because it also needs the directory. A caller of
  // dos_is_device_name alone must not conclude that the path can be reached.
  EXPECT_TRUE(dos_is_device_name("missing\\Aux.c"));
  for (const char* path : {"com5", "xcon", "con/", "a.con", "sub"})
    EXPECT_FALSE(dos_is_device_name(path)) << path;
}

TEST(FileStatus, ModesFollowTheDosAttributes) {
  scratch_dir dir;
  inside_dir inside(dir.path());
  struct {
    const char* name;
    bool read_only;
    // Holds the file type together with the permissions: 0100755 is 33261, which needs the
    // sixteenth bit and so an unsigned type.
    uint16_t mode;
  } cases[] = {
      {"plain.txt", false, 0100644}, {"locked.txt", true, 0100444}, {"run.exe", false, 0100755},
      {"RUN.COM", false, 0100755},   {"go.Bat", true, 0100555},     {"x.exe.txt", false, 0100644},
      {"exe", false, 0100644},
  };
  // Only the last extension gives the execute bits, in either case: "go.Bat" has them, while
  // "x.exe.txt" does not, nor does "exe", which has no dot. Read-only takes the write bits away
  // from whichever mode results, so 0755 becomes 0555.
  for (const auto& c : cases) {
    dir.write(c.name, "12345");
    // Done after the write, since a file already at 0444 would refuse its contents to an ordinary
    // user. The bare name works because the test runs inside the scratch directory.
    if (c.read_only) ::chmod(c.name, 0444);
    file_status status;
    ASSERT_EQ(dos_stat(c.name, &status), 0) << c.name;
    EXPECT_EQ(status.mode, c.mode) << c.name;
    EXPECT_EQ(status.size, 5) << c.name;
    EXPECT_EQ(status.uid, 0);
    EXPECT_EQ(status.gid, 0);
  }
  dir.make_dir("d.exe");
  dir.make_dir("ro");
  ::chmod("ro", 0555);
  file_status status;
  ASSERT_EQ(dos_stat("d.exe", &status), 0);
  // A directory has its execute bits for being one, not for the ".exe" in its name, and its size
  // is reported as 0.
  EXPECT_EQ(status.mode, 040755);
  EXPECT_EQ(status.size, 0);
  ASSERT_EQ(dos_stat("ro", &status), 0);
  EXPECT_EQ(status.mode, 040555);
  ASSERT_EQ(::mkfifo("pipe", 0644), 0);
  ASSERT_EQ(dos_stat("pipe", &status), 0);
  // Only the type bits are compared; the permissions reported for a FIFO are left open.
  EXPECT_EQ(status.mode & mode_type_mask, 010000);
  EXPECT_FALSE(dos_is_device("pipe"));
  EXPECT_FALSE(dos_is_device("plain.txt"));
  // "null" is not the DOS name NUL, so this answer has to come from the kind of file Linux finds
  // there.
  EXPECT_TRUE(dos_is_device("/dev/null"));
}

TEST(FileStatus, BackslashesSeparateUnlessTheyEndAShiftJisPair) {
  scratch_dir dir;
  const std::string hyo = "\x95\x5c";  // a double-byte character whose trail byte is 0x5C
  dir.make_dir("sub");
  // To Linux 0x5C is an ordinary byte of a name, so this makes one file inside "sub", not a
  // further directory level.
  dir.write("sub/" + hyo, "abc");
  inside_dir inside(dir.path());
  file_status status;
  // The bytes after "sub" are 5C 95 5C. The first 5C separates and the last belongs to the pair;
  // if both were turned into slashes, the path would become "sub/\x95/" and the file would not be
  // found.
  ASSERT_EQ(dos_stat(("sub\\" + hyo).c_str(), &status), 0);
  EXPECT_EQ(status.size, 3);
  // The pair's trail byte is no separator, so the path does not end in one.
  ASSERT_EQ(dos_stat(("sub/" + hyo).c_str(), &status), 0);
}

TEST(FileStatus, SeparatorsAndDeviceNamesCountAtEveryPlaceOfALongPath) {
  // The paths are read eight bytes at a time: each case behind prefixes of every length, so
  // that separators, pairs and names fall on each byte of a word and across two.
  const std::string hyo = "\x95\x5c";
  // Lengths up to 20 carry the tail over more than two whole words. At n = 7, for example, the
  // slash of "/con" is the last byte of the first word and "con" begins the second.
  for (size_t n = 0; n <= 20; ++n) {
    std::string prefix(n, 'd');
    // Without a prefix the name is "con" itself; from n = 1 on it is "dcon", "ddcon" and so on,
    // which are ordinary names.
    EXPECT_EQ(dos_is_device_name((prefix + "con").c_str()), n == 0) << n;
    EXPECT_TRUE(dos_is_device_name((prefix + "/con").c_str())) << n;
    EXPECT_TRUE(dos_is_device_name((prefix + "\\nul.txt").c_str())) << n;
    EXPECT_TRUE(dos_is_device_name((hyo + prefix + "/aux").c_str())) << n;
    // Here the bytes are 95 5C 5C: the first 5C completes the pair and the second separates.
    // Judging a backslash only by whether another one stands before it would get this wrong.
    EXPECT_TRUE(dos_is_device_name((prefix + hyo + "\\prn").c_str())) << n;
    // The trail byte of the pair separates nothing: "<pair>con" is one name.
    EXPECT_FALSE(dos_is_device_name((prefix + hyo + "con").c_str())) << n;
    // A device name in the middle of a path does not count; only the last component decides, here
    // "x" behind the prefix.
    EXPECT_FALSE(dos_is_device_name((prefix + "/con/" + prefix + "x").c_str())) << n;
    // The trailing separator is converted and kept, not dropped.
    EXPECT_EQ(to_slash_path((prefix + "\\x\\").c_str()), prefix + "/x/") << n;
    EXPECT_EQ(to_slash_path((prefix + hyo + "\\x").c_str()), prefix + hyo + "/x") << n;
    EXPECT_EQ(to_linux_path((prefix + "/x\\y").c_str()), prefix + "/x/y") << n;
  }
}

TEST(FileTimes, KeptToTwoSecondsRoundedDown) {
  scratch_dir dir;
  dir.write("f", "");
  std::string path = dir / "f";
  // An odd time, an even one, a negative one and the largest 32-bit value. Down means towards the
  // earlier time: -3 becomes -4, where dividing by two and doubling would give -2. 0x7FFFFFFF
  // becomes 0x7FFFFFFE without overflow.
  for (int32_t t : {1000001, 1000000, -3, 0x7FFFFFFF}) {
    ASSERT_EQ(dos_set_time(path.c_str(), t), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    int32_t even = t - (t & 1);
    EXPECT_EQ(st.st_mtime, even) << t;
    // One call sets the access time along with the modification time.
    EXPECT_EQ(st.st_atime, even) << t;
    file_status status;
    ASSERT_EQ(dos_stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.mtime, even) << t;
  }
  // A time set behind DOS's back shows rounded down too.
  struct timeval odd[2] = {{1001, 0}, {1001, 0}};
  // utimes bypasses dos_set_time, so the odd second really is on the disk and the rounding seen
  // below is done by dos_stat.
  ASSERT_EQ(::utimes(path.c_str(), odd), 0);
  file_status status;
  ASSERT_EQ(dos_stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.mtime, 1000);
  EXPECT_EQ(dos_set_time((dir / "missing").c_str(), 0), -1);
}

TEST(Attributes, ReadOnlyClearsEveryWriteBitAndSetsTheOwnersBack) {
  scratch_dir dir;
  dir.write("f", "");
  std::string path = dir / "f";
  ::chmod(path.c_str(), 0666);
  ASSERT_EQ(dos_set_readonly(path.c_str(), true), 0);
  EXPECT_EQ(linux_mode(path) & 07777, 0444u);
  ASSERT_EQ(dos_set_readonly(path.c_str(), false), 0);
  // Not the 0666 the file began with: the earlier bits are not remembered, and only the owner's
  // write bit returns.
  EXPECT_EQ(linux_mode(path) & 07777, 0644u);
  EXPECT_EQ(dos_set_readonly((dir / "missing").c_str(), true), -1);
}

TEST(MakeDirectory, CreatesOnceThenSaysFileExists) {
  scratch_dir dir;
  std::string path = dir / "new";
  ASSERT_EQ(dos_mkdir(path.c_str()), 0);
  EXPECT_TRUE(S_ISDIR(linux_mode(path)));
  EXPECT_EQ(dos_mkdir(path.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  // The check through the Linux path shows that the backslash was taken as a separator, not made
  // part of a directory name.
  EXPECT_EQ(dos_mkdir((dir.path() + "\\sub").c_str()), 0);
  EXPECT_TRUE(S_ISDIR(linux_mode(dir / "sub")));
}

namespace {

// name -> attributes of every entry a search returns.
std::map<std::string, int> search_all(const std::string& pattern, int mask) {
  std::map<std::string, int> found_entries;
  find_data found;
  for (int rc = dos_find_first(pattern.c_str(), mask, &found); rc == 0;
       rc = dos_find_next(&found)) {
    // Counted before the insertion, because the map would silently swallow an entry returned
    // twice.
    EXPECT_EQ(found_entries.count(found.name), 0u) << found.name;
    found_entries[found.name] = found.attributes;
  }
  // Running to the end closes the search by itself, so no dos_find_close is needed after the loop.
  EXPECT_EQ(found.search, nullptr);
  return found_entries;
}

}  // namespace

TEST(DirectorySearch, ReturnsEveryEntryWithItsAttributes) {
  scratch_dir dir;
  dir.write("Plain.TXT", "");
  dir.write("noext", "");
  dir.write(".hidden", "");
  dir.write("locked", "");
  ::chmod((dir / "locked").c_str(), 0444);
  dir.make_dir("Sub");
  ::symlink("Sub", (dir / "link").c_str());
  // "link" is reported as a directory because the symbolic link is followed to "Sub".
  std::map<std::string, int> expected = {
      {".", attr_directory},    {"..", attr_directory},
      {"Plain.TXT", 0},         {"noext", 0},
      {".hidden", attr_hidden}, {"locked", attr_read_only},
      {"Sub", attr_directory},  {"link", attr_directory},
  };
  // "*.*" also finds "noext", which has no dot, as DOS patterns do.
  EXPECT_EQ(search_all(dir.path() + "/*.*", 0x33), expected);
  EXPECT_EQ(search_all(dir.path() + "\\*.*", 0x33), expected);

  // Mask 0 drops hidden entries and directories, with them ".", ".." and the link to a directory,
  // but a read-only file is still returned.
  std::map<std::string, int> files_only = {{"Plain.TXT", 0}, {"noext", 0}, {"locked", 1}};
  EXPECT_EQ(search_all(dir.path() + "/*.*", 0), files_only);
  EXPECT_EQ(search_all(dir.path() + "/*.TXT", 0x33),
            (std::map<std::string, int>{{"Plain.TXT", 0}}));

  inside_dir inside(dir.path());
  EXPECT_EQ(search_all("*.*", 0x33), expected);
}

TEST(DirectorySearch, EachEntryCarriesTheStatusTheQueryByNameGives) {
  scratch_dir dir;
  dir.write("Plain.TXT", "four");
  dir.write("prog.EXE", "");
  dir.write("locked", "");
  ::chmod((dir / "locked").c_str(), 0444);
  dir.make_dir("Sub");
  ::symlink("Sub", (dir / "link").c_str());
  dir.write("con.txt", "");  // a device name, whatever stands on the disk
  // Names the query by name reads otherwise, and one it cannot reach: left to it.
  dir.write("back\\slash", "");
  dir.write("star*", "");
  ::symlink("nowhere", (dir / "gone").c_str());
  // With files_unasked the regular files among them are left to the open, which must tell
  // the same status.
  for (bool unasked : {false, true}) {
    SCOPED_TRACE(unasked ? "files unasked" : "all asked");
    std::map<std::string, bool> has_status;
    std::set<std::string> by_open;
    int opened_dir = dos_open_dir(dir.path().c_str());
    ASSERT_GE(opened_dir, 0);
    find_data found;
    // Set before the search starts, since dos_find_first already fills in the first entry.
    found.files_unasked = unasked;
    for (int rc = dos_find_first((dir / "*.*").c_str(), 0x33, &found); rc == 0;
         rc = dos_find_next(&found)) {
      has_status[found.name] = found.has_status;
      // A copy, because for a file left to the open the status is filled in by dos_open_file_at
      // below; both ways then share the same comparisons.
      file_status status = found.status;
      if (found.status_by_open) {
        by_open.insert(found.name);
        EXPECT_EQ(found.attributes, 0) << found.name;  // the read-only bit is not known
        int handle = dos_open_file_at(opened_dir, found.name, &status);
        ASSERT_GE(handle, 0) << found.name;
        dos_close(handle);
      } else if (!found.has_status) {
        // These names have neither a status nor the promise of one from the open. Asking dos_stat
        // would not help: it reads the backslash as a separator and the star as a wildcard, and
        // the dangling link has no target.
        continue;
      }
      file_status named;
      ASSERT_EQ(dos_stat((dir / found.name).c_str(), &named), 0) << found.name;
      EXPECT_EQ(status.mode, named.mode) << found.name;
      EXPECT_EQ(status.size, named.size) << found.name;
      EXPECT_EQ(status.nlink, named.nlink) << found.name;
      EXPECT_EQ(status.disk_device, named.disk_device) << found.name;
      EXPECT_EQ(status.disk_inode, named.disk_inode) << found.name;
      // A device's time is the time of asking.
      if ((named.mode & mode_type_mask) != mode_char_device) {
        EXPECT_EQ(status.mtime, named.mtime) << found.name;
      }
    }
    dos_close(opened_dir);
    const std::set<std::string> files = {"Plain.TXT", "prog.EXE", "locked"};
    EXPECT_EQ(by_open, unasked ? files : std::set<std::string>{});
    // files_unasked changes only the regular files. Directories, the link to one and the device
    // name keep their status in both passes.
    EXPECT_EQ(has_status, (std::map<std::string, bool>{{".", true},
                                                       {"..", true},
                                                       {"Plain.TXT", !unasked},
                                                       {"prog.EXE", !unasked},
                                                       {"locked", !unasked},
                                                       {"Sub", true},
                                                       {"link", true},
                                                       {"con.txt", true},
                                                       {"back\\slash", false},
                                                       {"star*", false},
                                                       {"gone", false}}));
  }
}

TEST(DirectorySearch, FailsForAMissingDirectoryOrAFile) {
  scratch_dir dir;
  dir.write("file", "");
  for (const std::string& pattern : {dir / "missing/*.*", dir / "file/*.*"}) {
    find_data found;
    errno = 0;
    EXPECT_EQ(dos_find_first(pattern.c_str(), 0x33, &found), -1) << pattern;
    // A file in the place of the directory gives ENOENT as well, not the ENOTDIR of Linux.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(found.search, nullptr);
    dos_find_close(&found);  // harmless on a closed search
  }
}

TEST(DirectorySearch, CanBeEndedEarly) {
  scratch_dir dir;
  dir.write("a", "");
  find_data found;
  ASSERT_EQ(dos_find_first((dir / "*.*").c_str(), 0x33, &found), 0);
  dos_find_close(&found);
  EXPECT_EQ(found.search, nullptr);
  dos_find_close(&found);
  // A closed search answers as an exhausted one does, so a loop on dos_find_next ends there.
  EXPECT_EQ(dos_find_next(&found), -1);
}

TEST(OpenForReading, RefusesADirectoryAsDosDoes) {
  scratch_dir dir;
  dir.make_dir("sub");
  dir.write("file", "x");
  errno = 0;
  // Linux lets a directory be opened for reading, so the refusal has to be made by dos_open_read
  // itself.
  EXPECT_EQ(dos_open_read((dir / "sub").c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  int handle = dos_open_read((dir / "file").c_str());
  EXPECT_GE(handle, 0);
  dos_close(handle);
}

// The file open behind the protected handle is never touched, whatever its attribute or the
// link it is reached through; any other file is removed and made anew (so a link of the name
// is never written through), unless it is read-only; a FIFO is never opened, and a file made
// new counts as made writable as the creation mask says.
TEST(CreateExcept, MakesAnythingAnewButTheProtectedFileNeverThroughALink) {
  scratch_dir dir;
  dir.write("guarded", "keep");
  dir.write("target", "target");
  dir.make_dir("sub");
  // Stays open through the whole table: protection goes by the file behind this handle, not by its
  // name, which is why "guardlink" and "guardhard" are recognised too.
  int guarded = dos_open_read((dir / "guarded").c_str());
  ASSERT_GE(guarded, 0);
  // The mask can only be read by setting another, so it is set to 0 and put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  bool new_writable = (mask & S_IWUSR) == 0;
  struct {
    const char* name;
    const char* setup;  // a shell line run in the folder first; empty: not there before
    int protect;
    int result;  // 0 for a handle
    int error;   // errno for -1
  } cases[] = {
      {"new", "", guarded, 0, 0},
      {"old", "echo data > old", guarded, 0, 0},
      {"other", "echo data > other", -1, 0, 0},
      {"symlink", "ln -s target symlink", guarded, 0, 0},
      {"dangling", "ln -s missing dangling", guarded, 0, 0},
      {"hardlink", "ln target hardlink", guarded, 0, 0},
      {"dirlink", "ln -s sub dirlink", guarded, 0, 0},
      {"ro", "echo data > ro && chmod 444 ro", guarded, -1, EACCES},
      {"rolink", "echo data > rofile && chmod 444 rofile && ln -s rofile rolink", guarded, -1,
       EACCES},
      {"sub", "", guarded, -1, EISDIR},
      {"fifo", "mkfifo fifo", guarded, dos_special_file, 0},
      {"guarded", "", guarded, dos_create_protected, 0},
      {"guardlink", "ln -s guarded guardlink", guarded, dos_create_protected, 0},
      {"guardhard", "ln guarded guardhard", guarded, dos_create_protected, 0},
  };
  for (const auto& c : cases) {
    std::string path = dir / c.name;
    if (c.setup[0] != '\0') {
      ASSERT_EQ(std::system(("cd '" + dir.path() + "' && " + c.setup).c_str()), 0) << c.name;
    }
    // Starts as the opposite of what a successful creation must report, so a call that leaves the
    // flag alone fails the check.
    bool made_writable = !new_writable;
    errno = 0;
    int handle = dos_create_except(path.c_str(), c.protect, &made_writable);
    // Handle numbers vary, so each valid one is folded to 0, while the negative results stay
    // distinct.
    EXPECT_EQ(handle >= 0 ? 0 : handle, c.result) << c.name;
    if (c.result == -1) {
      EXPECT_EQ(errno, c.error) << c.name;
    }
    EXPECT_EQ(made_writable, handle >= 0 && new_writable) << c.name;
    if (handle >= 0) {
      dos_close(handle);
      struct stat st;
      // lstat, because stat would look through a surviving link and find a regular file. A link
      // count of 1 shows that the name no longer shares its file with "target".
      ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.name;
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 0) << c.name;
    }
  }
  EXPECT_EQ(contents(dir / "guarded"), "keep");
  EXPECT_EQ(contents(dir / "target"), "target");
  EXPECT_EQ(contents(dir / "rofile"), "data\n");
  // Creating through the dangling link would have made this file.
  EXPECT_FALSE(std::ifstream(dir / "missing").good());
  EXPECT_TRUE(S_ISDIR(linux_mode(dir / "sub")));
  dos_close(guarded);
}

// Where the directory forbids removing (immutable here, which binds root too), a file of one
// link is still truncated where it is, as it always could be; a link is never written through.
TEST(CreateExcept, TruncatesInPlaceOnlyAFileOfOneLinkThatCannotBeRemoved) {
  scratch_dir dir;
  dir.make_dir("fixed");
  dir.write("fixed/file", "old");
  dir.write("target", "target");
  // The target is relative to the directory of the link, hence the "..".
  ASSERT_EQ(::symlink("../target", (dir / "fixed/link").c_str()), 0);
  std::string fixed = dir / "fixed";
  // Setting the attribute takes privilege and a file system that supports it; without them the
  // test is skipped.
  if (std::system(("chattr +i '" + fixed + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no immutable attribute here";
  // Begins as true, so the call has to clear it: a file truncated in place is not new. From here
  // until the attribute is removed only EXPECT is used, since an ASSERT would return and leave a
  // directory that cannot be cleaned up.
  bool made_writable = true;
  int handle = dos_create_except((fixed + "/file").c_str(), -1, &made_writable);
  EXPECT_GE(handle, 0);
  EXPECT_FALSE(made_writable);
  if (handle >= 0) dos_close(handle);
  errno = 0;
  EXPECT_EQ(dos_create_except((fixed + "/link").c_str(), -1, &made_writable), -1);
  // The removal is refused, and truncating instead would empty "target" through the link, so the
  // call fails.
  EXPECT_EQ(errno, EPERM);
  ASSERT_EQ(std::system(("chattr -i '" + fixed + "'").c_str()), 0);
  EXPECT_EQ(contents(fixed + "/file"), "");
  EXPECT_EQ(contents(dir / "target"), "target");
}

// A member file is opened for reading without waiting on a FIFO that has no writer.
TEST(OpenFile, RefusesSpecialFilesWithoutWaitingByPathOrInAnOpenDirectory) {
  scratch_dir dir;
  dir.write("file", "x");
  dir.make_dir("sub");
  ASSERT_EQ(std::system(("mkfifo '" + dir / "fifo" + "'").c_str()), 0);
  EXPECT_EQ(dos_open_file("/dev/null"), dos_special_file);
  int opened_dir = dos_open_dir(dir.path().c_str());
  ASSERT_GE(opened_dir, 0);
  struct {
    const char* name;
    int result;  // 0: opened
    int error;
  } cases[] = {
      {"fifo", dos_special_file, 0},
      {"sub", -1, EACCES},
      {"missing", -1, ENOENT},
      {"file", 0, 0},
  };
  // The same table goes through both ways of opening, by full path and by name within the open
  // directory, which must agree.
  for (bool in_directory : {false, true}) {
    for (const auto& c : cases) {
      errno = 0;
      file_status status;
      int handle = in_directory ? dos_open_file_at(opened_dir, c.name, &status)
                                : dos_open_file((dir / c.name).c_str(), &status);
      if (c.result != 0) {
        EXPECT_EQ(handle, c.result) << c.name << in_directory;
        if (c.error != 0) {
          EXPECT_EQ(errno, c.error) << c.name << in_directory;
        }
        continue;
      }
      ASSERT_GE(handle, 0) << c.name << in_directory;
      file_status asked;
      // The status filled in by the open has to match what the handle itself reports when asked
      // afterwards.
      ASSERT_EQ(dos_handle_status(handle, &asked), 0);
      EXPECT_EQ(status.mode, asked.mode);
      EXPECT_EQ(status.size, 1);
      EXPECT_EQ(status.disk_inode, asked.disk_inode);
      char byte = 0;
      EXPECT_EQ(dos_read(handle, &byte, 1), 1);
      EXPECT_EQ(byte, 'x');
      dos_close(handle);
    }
  }
  dos_close(opened_dir);
  EXPECT_EQ(dos_open_dir((dir / "file").c_str()), -1);
  EXPECT_EQ(dos_open_dir((dir / "missing").c_str()), -1);
}

TEST(HandleStatus, AnswersAsTheQueryByNameButForTheExecuteBits) {
  scratch_dir dir;
  dir.write("prog.exe", "12345");
  std::string path = dir / "prog.exe";
  // An odd time set behind DOS's back, which both answers round down.
  struct timeval odd[2] = {{1000001, 0}, {1000001, 0}};
  ASSERT_EQ(::utimes(path.c_str(), odd), 0);
  for (mode_t mode : {0644, 0444}) {
    ::chmod(path.c_str(), mode);
    file_status named, opened;
    ASSERT_EQ(dos_stat(path.c_str(), &named), 0);
    int handle = dos_open_read(path.c_str());
    ASSERT_GE(handle, 0);
    ASSERT_EQ(dos_handle_status(handle, &opened), 0);
    dos_close(handle);
    // The execute bits come from the extension, and a handle carries no name. So 0100755 by name
    // is 0100644 by handle, and 0100555 is 0100444.
    EXPECT_EQ(opened.mode, named.mode & ~0111) << mode;
    EXPECT_EQ(opened.size, 5);
    EXPECT_EQ(opened.mtime, 1000000);
    EXPECT_EQ(opened.mtime, named.mtime);
    EXPECT_EQ(opened.disk_device, named.disk_device);
    EXPECT_EQ(opened.disk_inode, named.disk_inode);
  }
  file_status none;
  EXPECT_EQ(dos_handle_status(-1, &none), -1);
}
