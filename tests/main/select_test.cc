// Member selection: the pattern language, the prefix rule, the matched flags, and the
// indexed selection against the plain rule of trying every argument in order.
#include "main/select.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "main/diag.h"
#include "main/options.h"
#include "platform/dos/console.h"
#include "support/run_ended.h"

namespace {

// Holds name matching and argument selection against plain reference versions of both. A table of
// patterns, names and results drives match_name, and random patterns then go through both
// match_name and match_recursively. For selected, select_plainly tries the arguments in order and
// sets the winner's flag; report_for turns those flags into the text that unmatched_report
// captures from the program. The flags build up from one name to the next, so each report depends
// on the begin_selection before it and on every name tried since.
struct match_case {
  const char* pattern;
  const char* name;
  // 1 is a match, 0 is none, and -1 says that the walk met a class or brace that is malformed. A
  // mismatch found earlier hides the fault and gives 0.
  int result;
};

// Shift-JIS characters used below: 0x82A0 and 0x82A4 (hiragana), 0x955C (its trail byte
// is a backslash), 0x8140 and 0x9FFC (ends of the first lead range).
const match_case match_cases[] = {
    // the consequences of the rules
    {"*.c", "main.c", 1},
    {"*.c", "src/main.c", 0},
    {"*/*.c", "src/main.c", 1},
    {"*", "readme", 1},
    {"*", "readme.txt", 0},
    {"*.*", "readme", 1},
    {"*.*", "a.b.c", 0},
    {"*.*", "src/main.c", 1},
    {"src", "src/main.c", 1},
    {"{a,ab}c", "abc", 1},
    {"{ab,a}b", "ab", 0},
    {"[a-c]x", "bx", 1},
    {"[^a-c]x", "bx", 0},
    {"[a", "x", -1},
    {"[a", "", 0},  // at a stop the class is never read
    // literal characters and the end rule
    {"README", "readme", 0},
    {"dir/", "dir/x", 0},
    {"dir/", "dir/", 1},
    {"x", "x.y", 0},
    {"", "", 1},
    {"", "/etc", 1},
    {"", "x", 0},
    // "?" and "[" never take a stop
    {"?", ".", 0},
    {"?", "/x", 0},
    {"?", "", 0},
    {"a?", "a", 0},
    {"[a]", ".", 0},
    {"[a]", "", 0},
    // "." matches a missing extension, and a "." of the name
    {"readme.", "readme", 1},
    {"a./b", "a/b", 1},
    {"a.c", "a", 0},
    {"a.c", "a.c", 1},
    {".", ".", 1},
    {"*.c", "a.b.c", 0},
    // classes
    {"[]]", "]", 1},
    {"[a-]", "-", 1},
    {"[a-]", "a", 1},
    {"[a-]", "b", 0},
    {"[]", "x", -1},
    {"[!a]", "!", 1},
    {"[!a]", "b", 0},
    {"[^!a]", "b", 1},
    {"[a.]", "a", -1},
    {"[a/b]", "a", -1},
    {"[a-", "a", -1},
    {"[a-.]", "a", -1},
    {"[0-9][0-9]", "42", 1},
    // braces
    {"{a,b}", "b", 1},
    {"{,a}", ",a", 1},
    {"{,a}", "a", 0},
    {"{}}", "}", 1},
    {"{a", "a", -1},
    {"{}", "}", -1},
    {"{a.b}", "a", -1},
    {"{a*,b}", "a*", 1},
    {"{a*,b}", "ab", 0},
    {"{abc,x}", "ab", 0},  // an alternative longer than the name is no candidate
    {"{a,b}", "", 0},
    // escapes
    {"\\*", "*", 1},
    {"\\*", "*/x", 1},
    {"\\*", "a", 0},
    {"\\*", "**", 0},
    {"a\\", "a\\", 1},
    {"a\\", "a", 0},
    {"\\[a", "[a", 1},
    // "*" takes the fewest characters and stops at a malformed rest
    {"*[a", "xyz", -1},
    {"*[a", "", 0},
    {"a*b", "axxb", 1},
    {"a*", "a/b", 1},
    {"**.c", "x.c", 1},
    {"*{b,bc}", "abc", 1},
    {"*x*", "ab", 0},
    {"*{abc,b}*cx", "abcx", 1},  // the inner search fails from 3, then is reached at 2
    // Shift-JIS characters are compared whole
    {"\x82\xa0", "\x82\xa0", 1},
    {"?", "\x82\xa0", 1},
    {"??", "\x82\xa0", 0},
    {"[\x82\xa0-\x82\xa4]", "\x82\xa2", 1},
    {"[\x82\xa0-\x82\xa4]", "\x82\xa5", 0},
    {"[\x82\xa0]", "\x82", 0},
    {"[\x82\xa0]", "\xa0", 0},
    {"[a-\x82\xa0]", "z", 1},  // 0x7A lies between 0x61 and 0x82A0
    {"[\x81\x40-\x9f\xfc]", "\x88\x9f", 1},
    {"[\x81\x40-\x9f\xfc]", "a", 0},
    {"\x95\x5c", "\x95\x5c", 1},  // the trail byte is no escape
    {"\x95\x5c*",
     "\x95\x5c"
     "abc",
     1},
    {"*\x82\xa0", "x\x82\xa0", 1},
    {"{\x82\xa0,\x82\xa4}", "\x82\xa4", 1},
    {"\x82", "\x82", 1},  // a lead byte at the end is a character of its own
};

TEST(MatchName, FollowsThePatternRules) {
  for (const match_case& c : match_cases) {
    EXPECT_EQ(match_name(c.name, c.pattern), c.result)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

TEST(MatchName, ManyStarsNeitherRetryNorRecurseWithoutBound) {
  // Tried the plain way, the first pattern takes about C(99, 10) attempts.
  std::string pattern;
  for (int i = 0; i < 10; ++i) pattern += "*a";
  pattern += "*b";
  EXPECT_EQ(match_name(std::string(99, 'a').c_str(), pattern.c_str()), 0);

  // Each "*?" needs at least one character, so 500 of them match 500 or 800 characters (the stars
  // take up the other 300) but not 499.
  std::string nested;
  for (int i = 0; i < 500; ++i) nested += "*?";
  EXPECT_EQ(match_name(std::string(500, 'x').c_str(), nested.c_str()), 1);
  EXPECT_EQ(match_name(std::string(800, 'x').c_str(), nested.c_str()), 1);
  EXPECT_EQ(match_name(std::string(499, 'x').c_str(), nested.c_str()), 0);

  // One level of recursion for each star would go 100000 deep here.
  EXPECT_EQ(match_name("abc", std::string(100000, '*').c_str()), 1);
}

// The pattern walk as the rules word it, recursion and all: the reference for the walk
// that remembers its failed "*" searches.
int width_of(const char* p) {
  auto lead = [](unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); };
  auto trail = [](unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); };
  // The second byte is read only after a lead byte, so never beyond the terminator. A terminator
  // is no trail byte, which makes a lead byte at the end one character wide.
  return lead(static_cast<unsigned char>(p[0])) && trail(static_cast<unsigned char>(p[1])) ? 2 : 1;
}
// Puts the lead byte in the high half, so 0x82 0xA0 becomes 0x82A0 and ranges compare as numbers,
// with every two-byte character above every single byte.
unsigned value_of(const char* p) {
  return width_of(p) == 2
             ? static_cast<unsigned char>(p[0]) * 256u + static_cast<unsigned char>(p[1])
             : static_cast<unsigned char>(p[0]);
}
bool stop(const char* n) {
  return *n == 0 || *n == '.' || *n == '/';
}
// The same three characters as in stop, but asked of the pattern: inside a class or brace they
// make it malformed.
bool bad(const char* p) {
  return *p == 0 || *p == '.' || *p == '/';
}

// Returns 1, 0 or -1 as match_name does. Both pointers move by whole characters, so a trail byte
// that looks like a backslash is never read as an escape.
int match_recursively(const char* n, const char* p) {
  while (*p) {
    if (*p == '*') {
      for (;;) {
        // The rest is tried before the star takes anything, then again after each character taken.
        // Any result but 0 ends the search, so a malformed rest gives -1 at once: "*[a" on "xyz"
        // fails at "x".
        int r = match_recursively(n, p + 1);
        if (r != 0) return r;
        // Comes after the try, because a star may match nothing right at a stop: "a*" on "a/b"
        // leaves the "/" to the end rule.
        if (stop(n)) return 0;
        n += width_of(n);
      }
    } else if (*p == '?') {
      if (stop(n)) return 0;
      n += width_of(n);
      ++p;
    } else if (*p == '[') {
      if (stop(n)) return 0;
      ++p;
      // Only "^" negates; a "!" here is an ordinary member.
      bool neg = *p == '^';
      if (neg) ++p;
      unsigned k = value_of(n);
      n += width_of(n);
      bool in = false;
      for (;;) {
        // The member is read before "]" is looked for, so a "]" in first place is a member: "[]]"
        // matches "]", while "[]" runs into the end and gives -1.
        if (bad(p)) return -1;
        unsigned x = value_of(p), y = x;
        p += width_of(p);
        // A "-" right before the closing "]" is a member, not a range: "[a-]" holds "a" and "-".
        if (p[0] == '-' && p[1] != ']') {
          ++p;
          if (bad(p)) return -1;
          y = value_of(p);
          p += width_of(p);
        }
        // A hit does not leave the loop. The class is read to its end, so "[a.]" on "a" gives -1
        // although "a" was found.
        if (x <= k && k <= y) in = true;
        if (*p == ']') break;
      }
      if (in == neg) return 0;
      ++p;
    } else if (*p == '{') {
      if (stop(n)) return 0;
      ++p;
      int best = -1;
      for (;;) {
        const char* m = n;
        bool same = true;
        bool first = true;
        // The first character of an alternative is literal even when it is "," or "}", so "{,a}"
        // has the single alternative ",a" and no alternative is empty.
        while (first || (*p != ',' && *p != '}')) {
          first = false;
          if (bad(p)) return -1;
          if (same && *m != 0 && value_of(m) == value_of(p)) {
            m += width_of(m);
          } else {
            // After a mismatch p still walks through the alternative, both to reach the next one
            // and to find a malformed brace.
            same = false;
          }
          p += width_of(p);
        }
        // The longest alternative wins and is never given back: "{a,ab}c" matches "abc" by taking
        // "ab", but "{ab,a}b" fails on "ab", as nothing is left for the last "b".
        if (same && m - n > best) best = static_cast<int>(m - n);
        if (*p == '}') break;
        ++p;
      }
      if (best < 0) return 0;
      ++p;
      n += best;
    } else if (*p == '.') {
      if (!stop(n)) return 0;
      // Only a real "." is consumed. In "a./b" on "a/b" the "." matches in front of the "/", which
      // stays for the pattern's own "/".
      if (*n == '.') ++n;
      ++p;
    } else {
      // A backslash that ends the pattern stands for itself.
      if (*p == '\\' && p[1] != 0) ++p;
      // At the end of the name value_of gives 0, which no pattern character equals here, so n
      // cannot step past the terminator.
      if (value_of(p) != value_of(n)) return 0;
      p += width_of(p);
      n += width_of(n);
    }
  }
  // A name may go on with "/" after the pattern ends: "src" matches "src/main.c", but "dir/" does
  // not match "dir/x".
  return *n == 0 || *n == '/';
}

TEST(MatchName, AgreesWithTheRecursiveWalkOnRandomPatterns) {
  struct alphabet {
    std::vector<const char*> pattern, name;
    // Exclusive bound on the number of pieces drawn: 10 allows 0 to 9. A piece such as "{a,ab}"
    // counts once.
    unsigned longest;
  };
  const alphabet alphabets[] = {
      // the whole language
      {{"a", "b", ".", "/", "*", "*", "?", "[", "]", "-", "^", "{", "}", ",", "\\", "!", "\x82\xa0",
        "\x95\x5c", "\x82"},
       {"a", "b", ".", "/", "]", "-", ",", "\\", "\x82\xa0", "\x95\x5c", "\x82", "{"},
       10},
      // many stars, nested searches that fail in many places
      {{"*", "*", "*", "a", "b", "?", ".", "/", "{a,ab}", "{ab,b}", "[ab]"},
       {"a", "a", "b", ".", "/"},
       14},
  };
  // The fixed seed makes every run draw the same patterns, so a failure can be repeated.
  unsigned seed = 12345;
  auto next = [&](std::size_t bound) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so they are dropped.
    return (seed >> 8) % bound;
  };
  for (const alphabet& letters : alphabets) {
    for (int round = 0; round < 30000; ++round) {
      std::string pattern, name;
      for (auto i = next(letters.longest); i > 0; --i)
        pattern += letters.pattern[next(letters.pattern.size())];
      for (auto i = next(letters.longest); i > 0; --i)
        name += letters.name[next(letters.name.size())];
      ASSERT_EQ(match_name(name.c_str(), pattern.c_str()),
                match_recursively(name.c_str(), pattern.c_str()))
          << "pattern \"" << pattern << "\" name \"" << name << "\"";
    }
  }
}

// Selecting the way the rules say: every argument in order, the first that selects wins.
int select_plainly(const char* name, const std::vector<const char*>& arguments,
                   std::vector<bool>& flags) {
  // No flag is set here, as there is no argument to own one.
  if (arguments.empty()) return 1;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const char* p = arguments[i];
    size_t length = std::strlen(p);
    // Equal first bytes prove that the name has at least length characters, so name[length] can be
    // read. An empty argument passes for "" and for names that begin with "/".
    bool prefix =
        std::strncmp(name, p, length) == 0 && (name[length] == '\0' || name[length] == '/');
    // The comparison with 1 matters: a malformed pattern gives -1, which would otherwise count as
    // true.
    if (prefix || match_name(name, p) == 1) {
      flags[i] = true;
      return 1;
    }
  }
  return 0;
}

// What report_unmatched says of the arguments: the matched flags as the program shows them.
std::string unmatched_report(char** files) {
  testing::internal::CaptureStderr();
  report_unmatched(files);
  // Comes before the capture is read, since text still held back would be missing from the result.
  con_flush();
  set_exit_status(0);
  return testing::internal::GetCapturedStderr();
}

// The report for the arguments whose flag is clear.
std::string report_for(const std::vector<std::string>& texts, const std::vector<bool>& flags) {
  std::string lines;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!flags[i]) lines += "tar: " + texts[i] + ": not in archive\n";
  }
  return lines;
}

// Owns the strings and offers them as a null-terminated array, like the arguments of main. A
// copy's words would still point into the original's texts.
struct argument_list {
  std::vector<std::string> texts;
  std::vector<char*> words;
  explicit argument_list(std::vector<std::string> given) : texts(std::move(given)) {
    // The pointers are taken from the strings in their final place, and by reference; a loop copy
    // would leave them dangling.
    for (std::string& t : texts) words.push_back(t.data());
    words.push_back(nullptr);
  }
  char** files() { return words.data(); }
};

TEST(Selected, IndexedSelectionEqualsTryingEveryArgument) {
  // Order and overlap matter here: "a." comes before "a" and wins the names "a" and "a/b", and the
  // second "src/main.c" always loses to the first, so its flag stays clear.
  argument_list args({"src/main.c", "*.c", "src",        "doc",    "doc/",     "a.b",
                      "a.",         "a",   "src/main.c", "[a-c]*", "b",        "x/y/z",
                      "{x,xy}",     "x",   "",           "\\d",    "\x82\xa0", "\x82\xa0/\x95\x5c",
                      "t?",         "..x", "readme"});
  const char* names[] = {"src/main.c", "src/util.c", "src/",  "src",        "srcx",
                         "main.c",     "doc",        "doc/",  "doc/a",      "a.b",
                         "a",          "a/b",        "a.b/c", "ab",         "b",
                         "b/c",        "x/y/z/w",    "x/y",   "xy",         "x",
                         "/abs",       "d",          "d/e",   "\x82\xa0/q", "\x82\xa0/\x95\x5c/r",
                         "t1",         "tx.y",       "a.x",   "..x",        "readme",
                         "README",     "c.c/d",      "",      "zzz"};
  std::vector<const char*> plain_args(args.texts.size());
  for (size_t i = 0; i < args.texts.size(); ++i) plain_args[i] = args.texts[i].c_str();
  std::vector<bool> flags(args.texts.size(), false);

  // Called once, outside the loop, so that the flags of both sides gather over all the names and
  // are compared after each.
  begin_selection(args.files());
  for (const char* name : names) {
    EXPECT_EQ(selected(name, args.files()), select_plainly(name, plain_args, flags))
        << "name \"" << name << "\"";
    EXPECT_EQ(unmatched_report(args.files()), report_for(args.texts, flags))
        << "after name \"" << name << "\"";
  }
}

TEST(Selected, NoArgumentsSelectEverythingAndSetNoFlag) {
  argument_list none({});
  begin_selection(none.files());
  EXPECT_EQ(selected("anything", none.files()), 1);
  EXPECT_EQ(unmatched_report(none.files()), "");
}

TEST(Selected, DirectoryArgumentSelectsWhatLiesBelowIt) {
  argument_list args({"dir"});
  begin_selection(args.files());
  // The text after the prefix decides: "x" is neither the end nor a "/".
  EXPECT_EQ(selected("dirx", args.files()), 0);
  EXPECT_EQ(unmatched_report(args.files()), "tar: dir: not in archive\n");
  EXPECT_EQ(selected("dir/x", args.files()), 1);
  EXPECT_EQ(selected("dir/", args.files()), 1);
  EXPECT_EQ(selected("dir", args.files()), 1);
  EXPECT_EQ(unmatched_report(args.files()), "");
}

TEST(Selected, EveryArgumentHasAFlagHoweverMany) {
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) texts.push_back("m" + std::to_string(i));
  argument_list args(texts);
  begin_selection(args.files());
  EXPECT_EQ(selected("m4999/x", args.files()), 1);
  // "m120" is also a prefix of this name but is followed by "0", so only flag 1200 may be set.
  EXPECT_EQ(selected("m1200", args.files()), 1);
  std::vector<bool> flags(texts.size(), false);
  flags[4999] = true;
  flags[1200] = true;
  EXPECT_EQ(unmatched_report(args.files()), report_for(texts, flags));
}

TEST(Selected, NewListStartsWithClearFlags) {
  argument_list first({"a", "b"});
  begin_selection(first.files());
  selected("a", first.files());
  EXPECT_EQ(unmatched_report(first.files()), "tar: b: not in archive\n");
  argument_list second({"a", "b"});
  // No begin_selection comes before this call, yet the flag set for "a" in the first list must not
  // carry over. Both lists are alive, so their arrays have different addresses.
  EXPECT_EQ(selected("b", second.files()), 1);
  EXPECT_EQ(unmatched_report(second.files()), "tar: a: not in archive\n");
  // Starting again with the same list clears its flags too, so "b" is reported once more.
  begin_selection(second.files());
  EXPECT_EQ(unmatched_report(second.files()), "tar: a: not in archive\ntar: b: not in archive\n");
}

}  // namespace
