// The name helpers of extraction: the relative name of a member and the test that keeps the
// DOS names of members inside the current directory.
#include "main/extract.h"

#include <gtest/gtest.h>

#include "main/commands.h"

TEST(RelativeName, PassesOverOneDrivePrefixAndOneSlash) {
  struct {
    const char* name;
    const char* relative;
  } cases[] = {
      {"x", "x"},         {"/x", "x"},      {"\\x", "x"},  {"A:/x", "x"},
      {"A:x", "x"},       {"A:\\x", "x"},   {"//x", "/x"}, {"A://x", "/x"},
      {"A:B:/x", "B:/x"}, {"", ""},         {"/", ""},     {"A:", ""},
      {"a/b:c", "a/b:c"}, {"../x", "../x"}, {":x", ":x"},  {"1:x", "x"},
  };
  for (const auto& c : cases) EXPECT_STREQ(relative_name(c.name), c.relative) << c.name;
}

TEST(RelativeName, ReturnsAPositionInsideTheName) {
  const char name[] = "A:/dir/file";
  EXPECT_EQ(relative_name(name), name + 3);
}

TEST(OutsidePath, AbsoluteDrivePrefixedAndParentComponentsAreOutside) {
  const char* outside[] = {
      "/etc/x", "\\x",  "b:/x",     "b:x",    "..",  "../x",    "..\\x",
      "a/../x", "a/..", "a\\..\\x", "a/..\\", "../", "a//../x", "a:",
  };
  for (const char* path : outside) EXPECT_TRUE(is_outside_path(path)) << path;
}

TEST(OutsidePath, NamesThatOnlyLookLikeParentsStayInside) {
  const char* inside[] = {
      "", "x", "./x", "a/./b", "_.", "..a", "a..", "...", "a/...", "x/_.", "a/b/c/", "._/x", "ab:",
  };
  for (const char* path : inside) EXPECT_FALSE(is_outside_path(path)) << path;
}

TEST(OutsidePath, AShiftJisTrailByteIsNoSeparator) {
  // 0x95 0x5C is one double-byte character; the 0x5C is no backslash.
  EXPECT_FALSE(is_outside_path("\x95\\.."));
  EXPECT_FALSE(is_outside_path("a\x95\\../x"));
  // A backslash behind a whole double-byte character separates.
  EXPECT_TRUE(is_outside_path("\x95\x40\\..\\x"));
}
