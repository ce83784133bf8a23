// The device configuration file: where it is found, how its lines read, how names compare.
#include "tardir/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Writes the bytes exactly as given, makes the folders above the file first and replaces an
// earlier file of that name. A bare "_tar" has an empty parent path, so "." stands in for it.
void write_all(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path().empty() ? "." : path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs in a fresh folder with TAR and PATH as each test sets them.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    char pattern[] = "/tmp/config-test-XXXXXX";
    // mkdtemp fills in the ending inside the array itself, so the pattern must be writable; dir_
    // takes a copy before the array goes out of scope.
    dir_ = mkdtemp(pattern);
    fs::current_path(dir_);
    for (const char* name : {"TAR", "PATH"}) {
      const char* value = getenv(name);
      // nullopt keeps an unset variable apart from one set to "", so TearDown can restore either.
      // The text is copied before unsetenv, after which the pointer from getenv may no longer
      // hold.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // The process leaves the test folder before it is deleted; otherwise later tests would start
    // without a valid current directory.
    fs::current_path(saved_cwd_);
    fs::remove_all(dir_);
  }
  // The lookup's value, or "(none)". The program keeps its values for the run; a test
  // releases them.
  static std::string lookup(const char* name) {
    const char* value = dev_lookup(name);
    // The text is copied before the value is released. A null result becomes "(none)", and
    // delete[] on null does nothing.
    std::string text = value ? value : "(none)";
    delete[] value;
    return text;
  }

 private:
  fs::path saved_cwd_;
  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ConfigTest, NoFileGivesNone) {
  EXPECT_EQ(lookup(nullptr), "(none)");
  EXPECT_EQ(lookup(".DEFAULT"), "(none)");
  // open_config reports a failed search with a negative number, not a descriptor.
  EXPECT_LT(open_config("_tar"), 0);
}

TEST_F(ConfigTest, TarDirectoryComesBeforeTheCurrentDirectory) {
  write_all("_tar", "where cwd\n");
  write_all("etc/_tar", "where tar\n");
  setenv("TAR", "etc", 1);
  EXPECT_EQ(lookup("where"), "tar");
  // With or without the closing slash the file found is etc/_tar.
  setenv("TAR", "etc/", 1);
  EXPECT_EQ(lookup("where"), "tar");
  setenv("TAR", "", 1);  // the current directory
  EXPECT_EQ(lookup("where"), "cwd");
  setenv("TAR", "nothing-here", 1);  // does not stop the search
  EXPECT_EQ(lookup("where"), "cwd");
}

TEST_F(ConfigTest, DirectoryNamedLikeTheFileDoesNotEndTheSearch) {
  // Both folders hold a directory called "_tar". The search must pass over the one under TAR and
  // the one in p1 before it reaches the file in p2.
  fs::create_directories("etc/_tar");
  fs::create_directories("p1/_tar");
  write_all("p2/_tar", "where p2\n");
  setenv("TAR", "etc", 1);
  setenv("PATH", "p1;p2", 1);
  EXPECT_EQ(lookup("where"), "p2");
  write_all("_tar", "where cwd\n");
  EXPECT_EQ(lookup("where"), "cwd");
}

TEST_F(ConfigTest, TarValueIsJoinedWithASlashUnlessItEndsInOneOrAColon) {
  // On Linux "a:_tar" is a plain file name with a colon in it, so finding it shows that nothing
  // was put between "a:" and "_tar".
  write_all("a:_tar", "where drive\n");
  write_all("c:/etc/_tar", "where etc\n");
  setenv("TAR", "a:", 1);
  EXPECT_EQ(lookup("where"), "drive");
  setenv("TAR", "c:/etc/", 1);
  EXPECT_EQ(lookup("where"), "etc");
}

TEST_F(ConfigTest, PathElementsAreTriedInOrderAfterTheCurrentDirectory) {
  write_all("p1/_tar", "where p1\n");
  write_all("p2/_tar", "where p2\n");
  setenv("PATH", "none;p2;p1", 1);
  EXPECT_EQ(lookup("where"), "p2");
  setenv("PATH", "none;;p1", 1);  // no current-directory file: on to p1
  EXPECT_EQ(lookup("where"), "p1");
  write_all("_tar", "where cwd\n");
  EXPECT_EQ(lookup("where"), "cwd");
  // The current directory has a file by now, yet p1 answers, because TAR is tried ahead of both it
  // and PATH.
  setenv("TAR", "p1", 1);
  EXPECT_EQ(lookup("where"), "p1");
}

TEST_F(ConfigTest, PathWithoutSemicolonIsSplitAtColonsAsOnLinux) {
  write_all("p1/_tar", "where p1\n");
  write_all("p2/_tar", "where p2\n");
  setenv("PATH", "none:p2:p1", 1);
  EXPECT_EQ(lookup("where"), "p2");
  setenv("PATH", ("/nowhere/bin:" + fs::current_path().string() + "/p1").c_str(), 1);
  EXPECT_EQ(lookup("where"), "p1");
  // With a ";" anywhere, or a leading drive prefix, the colons belong to the names.
  write_all("a:p1/_tar", "where drive\n");
  // One letter and a colon at the start read as a drive, so the whole value is one element and
  // gives a:p1/_tar. Split at the colon it would give "a" and "p1", and p1/_tar would answer "p1".
  setenv("PATH", "a:p1", 1);
  EXPECT_EQ(lookup("where"), "drive");
  setenv("PATH", "none;a:p1", 1);
  EXPECT_EQ(lookup("where"), "drive");
}

TEST_F(ConfigTest, EmptyPathGivesNoCandidate) {
  write_all("p1/_tar", "where p1\n");
  setenv("PATH", "", 1);
  EXPECT_EQ(lookup("where"), "(none)");
  // The empty elements on either side of p1 do not keep it from being found.
  setenv("PATH", ";p1;", 1);
  EXPECT_EQ(lookup("where"), "p1");
}

TEST_F(ConfigTest, CandidateLongerThanNinetyNineBytesIsSkipped) {
  std::string fits(94, 'd');    // 94 + "/" + "_tar" = 99 bytes
  std::string longer(95, 'e');  // 100 bytes: no room in the buffer
  write_all(fits + "/_tar", "where fits\n");
  write_all(longer + "/_tar", "where longer\n");
  write_all("_tar", "where cwd\n");
  setenv("TAR", fits.c_str(), 1);
  EXPECT_EQ(lookup("where"), "fits");
  setenv("TAR", longer.c_str(), 1);
  EXPECT_EQ(lookup("where"), "cwd");
  // With neither a current-directory file nor TAR, the search gets as far as PATH, where the
  // 100-byte candidate is passed over and the next element answers.
  fs::remove("_tar");
  unsetenv("TAR");
  setenv("PATH", (longer + ";" + fits).c_str(), 1);
  EXPECT_EQ(lookup("where"), "fits");
}

TEST_F(ConfigTest, LineKinds) {
  // A value ends at the next blank, so "further words" is dropped, and a carriage return does not
  // become part of one. The second 2hd line never answers, as the first match wins. The last line
  // has no newline but does have a value, so it counts.
  write_all("_tar",
            "   # a comment with words\n"
            "\n"
            " \t \n"
            "  2hd   :L:1024:16:154:0:0   further words # ignored\n"
            "empty\n"
            "cut  \r\n"
            "2hd :S:first:one:wins\n"
            "last value");
  struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"2hd", ":L:1024:16:154:0:0"},
      {"2HD", ":L:1024:16:154:0:0"},
      {"empty", ""},
      {"cut", ""},
      {"last", "value"},
      {"#", "(none)"},
      {"a", "(none)"},
      {"2h", "(none)"},
      {"2hdd", "(none)"},
  };
  // "#" and "a" show that comment lines supply no names; "2h" and "2hdd" show that a name must
  // match over its full length, neither shorter nor longer.
  for (const auto& c : cases) EXPECT_EQ(lookup(c.name), c.value) << c.name;
}

TEST_F(ConfigTest, LastLineHoldingOnlyANameIsIgnored) {
  // Without a newline behind it, "alone" is no entry, whereas "empty" followed by a newline in
  // LineKinds gives an empty value.
  write_all("_tar", "first one\nalone");
  EXPECT_EQ(lookup("alone"), "(none)");
  EXPECT_EQ(lookup("first"), "one");
}

TEST_F(ConfigTest, FirstEntryAnswersALookupWithoutAName) {
  write_all("_tar", "# site\n.DEFAULT /dev/rfd0\n2dd :S:512:9:160:0:0\n");
  EXPECT_EQ(lookup(nullptr), "/dev/rfd0");
  EXPECT_EQ(lookup(".default"), "/dev/rfd0");
  EXPECT_EQ(lookup(".Default"), "/dev/rfd0");
}

TEST_F(ConfigTest, LongLinesAreReadInPiecesOf199Bytes) {
  // The value is cut where the first piece ends; the rest goes on as a line of its own.
  std::string value(300, 'v');
  // "long " takes 5 of the first 199 bytes, which leaves 194 for the value. The other 106 bytes
  // and the newline form an entry with an empty value. The 199 "#" fill a piece exactly, so "next
  // hidden" starts a new one and is not part of the comment.
  write_all("_tar", "long " + value + "\n" + std::string(199, '#') + "next hidden\n");
  EXPECT_EQ(lookup("long"), std::string(194, 'v'));
  EXPECT_EQ(lookup(std::string(106, 'v').c_str()), "");
  EXPECT_EQ(lookup("next"), "hidden");
}

TEST_F(ConfigTest, EachLookupIsAFreshCopy) {
  // Each result belongs to its caller and is released on its own with delete[]; a shared pointer
  // would be freed twice here.
  write_all("_tar", "a b\n");
  const char* first = dev_lookup("a");
  const char* second = dev_lookup("a");
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  EXPECT_STREQ(second, "b");
  delete[] first;
  delete[] second;
}

TEST(ConfigNameEqual, AsciiLettersWithoutRegardToCaseAndShiftJisExactly) {
  // Folding works on characters, not bytes: 0x41 is "A" when alone but must stay as it is behind
  // the lead byte 0x83, or two different characters would compare equal.
  struct {
    const char* entry;
    const char* name;
    bool equal;
  } cases[] = {
      {".DEFAULT", ".default", true},
      {"2hd", "2HD", true},
      {"2hd", "2hd0", false},
      {"2hd0", "2hd", false},
      {"", "", true},
      {"", "a", false},
      {"\x83\x41", "\x83\x41", true},   // a pair whose trail byte is "A"
      {"\x83\x41", "\x83\x61", false},  // ... is not folded to "a"
      {"\x83\x41", "\x83", false},      // a pair against a lone lead byte
      {"\xA6x", "\xA6X", true},         // a katakana byte, then a letter
      {"\xA6", "\xA7", false},
      {"\x83\x40\x82\x60", "\x83\x40\x82\x60", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config_name_equal(c.entry, c.name), c.equal) << c.entry << " / " << c.name;
  }
}

TEST(HasPrefix, ComparesEveryByteOfThePrefixExactly) {
  EXPECT_TRUE(has_prefix("/dev/rfd0", "/dev/rfd"));
  EXPECT_TRUE(has_prefix("/dev/rfd", "/dev/rfd"));
  EXPECT_FALSE(has_prefix("/DEV/RFD0", "/dev/rfd"));
  EXPECT_FALSE(has_prefix(":0", "/dev/rfd"));
  // A text shorter than the prefix does not match, even when all its bytes agree.
  EXPECT_FALSE(has_prefix("/dev", "/dev/rfd"));
  EXPECT_TRUE(has_prefix(":0", ":"));
  EXPECT_TRUE(has_prefix("", ""));
}

}  // namespace
