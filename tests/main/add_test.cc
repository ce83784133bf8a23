// How a disk path becomes the text that member names are made of.
#include "main/add.h"

#include <gtest/gtest.h>

#include <string>

TEST(FoldPath, BackslashesBecomeSlashesAndCapitalsSmallLetters) {
  struct {
    const char* path;
    const char* folded;
  } cases[] = {
      {"", ""},
      {"C:\\DATA\\X.TXT", "c:/data/x.txt"},
      {"\\AUTOEXEC.BAT", "/autoexec.bat"},
      {"..\\Up/Mixed\\", "../up/mixed/"},
      {"already/small", "already/small"},
      {"@[Z]^_`{", "@[z]^_`{"},
      // Half-width katakana and other high bytes outside a pair stay as they are.
      {"\xB1\xB2.TXT", "\xB1\xB2.txt"},
  };
  for (const auto& c : cases) {
    std::string text = c.path;
    EXPECT_EQ(fold_path(text.data()), text.data());
    EXPECT_EQ(text, c.folded) << c.path;
  }
}

TEST(FoldPath, AShiftJisPairPassesWhole) {
  struct {
    const char* path;
    const char* folded;
  } cases[] = {
      // 0x95 0x5C is one double-byte character: its trail byte is no backslash.
      {"DIR\\\x95\\\\X", "dir/\x95\\/x"},
      // A trail byte in the capital range is no capital.
      {"\x82\x41\x82\x5A", "\x82\x41\x82\x5A"},
      // A lead byte at the end has no trail byte and stands alone.
      {"A\x95", "a\x95"},
      // A lead byte followed by a byte that cannot trail: the next byte is folded.
      {"\x81:A", "\x81:a"},
  };
  for (const auto& c : cases) {
    std::string text = c.path;
    fold_path(text.data());
    EXPECT_EQ(text, c.folded);
  }
}
