// Names between the program's Shift-JIS and a UTF-8 host: converted where both sides have the
// character, kept as bytes elsewhere, and always leading back to the same name.
#include "platform/host/host_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/path.h"

namespace {

// Conversion on for one test, off again after it (the other tests run as in the C locale).
class utf8_host {
 public:
  utf8_host() { use_host_utf8(true); }
  ~utf8_host() {
    use_host_utf8(false);
    forget_host_names();
  }
};

struct name_pair {
  const char* sjis;
  const char* utf8;
};

}  // namespace

TEST(HostName, ConvertsTheMachinesCharactersBothWays) {
  utf8_host on;
  const name_pair pairs[] = {
      {"\x93\xfa\x96\x7b\x8c\xea\x83\x81\x83\x82.txt", "日本語メモ.txt"},
      {"\x82\xa9\x82\xc8", "かな"},
      {"\xb6\xc5.TXT", "ｶﾅ.TXT"},      // half-width katakana
      {"\x87\x40\x87\x54", "①Ⅰ"},      // NEC row 13
      {"\xfa\x5c", "纊"},              // IBM extension
      {"\x83\x5c/\x95\x5c", "ソ/表"},  // a trail byte 0x5C is no separator
      {"dir/\x8e\x71/a b", "dir/子/a b"},
  };
  for (const name_pair& pair : pairs) {
    EXPECT_EQ(to_host_name(pair.sjis), pair.utf8) << pair.utf8;
    EXPECT_EQ(from_host_name(pair.utf8), pair.sjis) << pair.utf8;
    EXPECT_EQ(to_host_text(pair.sjis), pair.utf8) << pair.utf8;
  }
}

TEST(HostName, KeepsBytesThatAreNoCharacterAndComesBackToThem) {
  utf8_host on;
  // Each is a Shift-JIS name as an archive may hold it; what is no character (or would not
  // come back as the same code) reaches Linux as its bytes, the rest converted.
  const name_pair pairs[] = {
      {"\x80\xa0\xfd\xfe\xff", "\x80\xa0\xfd\xfe\xff"},
      {"a\x93", "a\x93"},                  // a lead byte at the end
      {"\x93 b", "\x93 b"},                // a lead byte before a blank
      {"\x85\x40\x82\xa0", "\x85\x40あ"},  // an unassigned pair, then a character
      {"\x87\x90\x81\xe0", "\x87\x90≒"},   // NEC's duplicate of a row-2 character
      {"\xed\x40\xfa\x5c", "\xed\x40纊"},  // NEC's code of an IBM extension
      {"\xeb\x80\x80", "\xeb\x80\x80"},    // no character, though it reads as UTF-8
  };
  for (const name_pair& pair : pairs) {
    EXPECT_EQ(to_host_name(pair.sjis), pair.utf8) << pair.sjis;
    EXPECT_EQ(from_host_name(to_host_name(pair.sjis)), pair.sjis) << pair.sjis;
  }
}

TEST(HostName, KeepsHostNamesShiftJisLacksAsTheirBytes) {
  utf8_host on;
  // "¥" and "〜" convert to Shift-JIS but not back: "¥" would become a backslash, a separator.
  for (const char* host : {"café.txt", "😀", "a¥b", "〜", "café日本", "한국어", "\xc0\xaf"}) {
    std::string inside = from_host_name(host);
    EXPECT_EQ(inside, host);
    EXPECT_EQ(to_host_name(inside), host);
  }
  // The characters Shift-JIS has convert beside those kept as bytes in other components.
  EXPECT_EQ(from_host_name("日本/café"), "\x93\xfa\x96\x7b/café");
}

TEST(HostName, NeverMakesASeparatorOfACharacter) {
  utf8_host on;
  // "ソ" is 0x83 0x5C: behind a stray byte 0x81 its lead byte would pair with that one and
  // leave the 0x5C a backslash, a separator the host's name never had.
  const std::pair<const char*, long> cases[] = {
      {"\x81ソ", 0}, {"a\x81ソ.txt", 0}, {"\xe3ソ", 0}, {"ソ\\x", 1}};
  for (const auto& [host, separators] : cases) {
    std::string inside = from_host_name(host);
    std::string slashed = to_slash_path(inside.c_str());
    EXPECT_EQ(std::count(slashed.begin(), slashed.end(), '/'), separators)
        << testing::PrintToString(inside);
    EXPECT_EQ(to_host_name(inside), host);
  }
}

TEST(HostName, ReachesAShiftJisNameLeftAsBytesOnTheDisk) {
  utf8_host on;
  // Another program wrote the Shift-JIS bytes as they are: the directory search gives the
  // Shift-JIS name, and handing it back reaches that entry, not a UTF-8 one. The same name
  // elsewhere is an ordinary name.
  const std::string legacy = "\x93\xfa\x96\x7b.txt";
  EXPECT_EQ(from_host_entry("dir/", legacy), legacy);
  EXPECT_EQ(to_host_name("dir/" + legacy), "dir/" + legacy);
  EXPECT_EQ(to_host_name("other/" + legacy), "other/日本.txt");
  EXPECT_EQ(from_host_entry("other/", "日本.txt"), legacy);
  EXPECT_EQ(to_host_name("dir/" + legacy), "dir/" + legacy);
}

// A directory listing faked by a set of host names.
bool is_listed(const std::string& host, void* listing) {
  return static_cast<std::set<std::string>*>(listing)->count(host) != 0;
}

TEST(HostName, TwoEntriesOfADirectoryNeverShareAName) {
  // "表d" is 0x95 0x5C 0x64 in Shift-JIS: as bytes on the disk (another program wrote them)
  // beside the same name in UTF-8, only the UTF-8 entry has a name that leads back to it,
  // whichever the search finds first.
  const std::string bytes = "\x95\\d";
  const std::string utf8 = "表d";
  for (bool bytes_first : {true, false}) {
    SCOPED_TRACE(bytes_first ? "the bytes first" : "UTF-8 first");
    utf8_host on;
    std::set<std::string> listing{bytes, utf8};
    host_entry_test other_entry{is_listed, &listing};
    std::vector<std::string> order =
        bytes_first ? std::vector{bytes, utf8} : std::vector{utf8, bytes};
    for (const std::string& host : order) {
      bool own = false;
      EXPECT_EQ(from_host_entry("s/", host, &other_entry, &own), bytes);
      EXPECT_EQ(own, host == utf8);
    }
    EXPECT_EQ(to_host_name("s/" + bytes), "s/" + utf8);
  }
  // Alone, the bytes keep their name, and it leads back to them.
  utf8_host on;
  std::set<std::string> alone{bytes};
  host_entry_test other_entry{is_listed, &alone};
  bool own = false;
  EXPECT_EQ(from_host_entry("s/", bytes, &other_entry, &own), bytes);
  EXPECT_TRUE(own);
  EXPECT_EQ(to_host_name("s/" + bytes), "s/" + bytes);
}

TEST(HostName, EveryHostNameLeadsBackToItself) {
  utf8_host on;
  std::mt19937 random(14);
  // Bytes drawn mostly from the ranges where UTF-8 and Shift-JIS meet.
  const std::string alphabet =
      "a.\x80\x81\x82\x87\x93\xa0\xa5\xa9\xb1\xc3\xca\xde\xe3\xe6\xeb\xed\xef\xf0\xfa\xfd\x9f"
      "\x40\x5c\x7e\xbc\xbd";
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 8);
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    for (int n = length(random); n > 0; --n) name += alphabet[pick(random)];
    EXPECT_EQ(to_host_name(from_host_name(name)), name) << testing::PrintToString(name);
  }
}

TEST(HostName, PassesEveryByteWhenTheHostIsNotUtf8) {
  const char name[] = "\x93\xfa\x96\x7b/café";
  EXPECT_FALSE(needs_host_form(name));
  EXPECT_EQ(to_host_name(name), name);
  EXPECT_EQ(from_host_name(name), name);
  EXPECT_EQ(to_host_text(name), name);
}
