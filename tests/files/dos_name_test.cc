// Member names to DOS names: the pure transformation, the 8.3 cuts, and the run's
// uniqueness against a real directory. The table of mappings lives for the process, so
// every test uses member names of its own.
#include "files/dos_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/file.h"
#include "platform/dos/sjis.h"
#include "platform/dos/status.h"
#include "support/scratch_dir.h"

namespace {

std::string formed(const std::string& name, int is_dir = 0) {
  std::string out(name.size() + 1, '\0');
  form_dos_name(out.data(), name.c_str(), is_dir);
  EXPECT_LE(std::strlen(out.c_str()), name.size()) << name;
  return out.c_str();
}

std::string mapped(const std::string& member, int is_dir = 0) {
  std::string buffer(member.size() + 6, '\x7f');
  map_name(buffer.data(), member.c_str(), is_dir);
  EXPECT_LE(std::strlen(buffer.c_str()), member.size() + 5) << member;
  return buffer.c_str();
}

void create_file(const std::string& path) {
  int handle = dos_create(path.c_str());
  ASSERT_GE(handle, 0) << path;
  dos_close(handle);
}

const std::string seven_and_kanji = std::string("abcdefg") + "\x88\x9f" + ".c";

}  // namespace

TEST(FormDosName, WorkedExamples) {
  struct {
    std::string name;
    int is_dir;
    std::string dos;
  } cases[] = {
      {"README", 0, "readme"},
      {"src/Makefile", 0, "src/makefile"},
      {"foo.bar.baz", 0, "foo_bar.baz"},
      {"VeryLongFileName.text", 0, "verylong.tex"},
      {"verylongname", 0, "verylong"},
      {"long.directory.name/file", 0, "long_dir.nam/file"},
      {".profile", 0, "_profile"},
      {"a+b=c d.txt", 0, "a_b_c_d.txt"},
      {"file.tar.Z", 0, "file.taZ"},
      {"x.c.z", 0, "x.cz"},
      {"x.tar.Z.bak", 0, "x_tar_z.bak"},
      {"./foo", 0, "./foo"},
      {"../foo", 0, "../foo"},
      {"dir//sub\\f", 0, "dir/sub\\f"},
      {"x/.", 0, "x/_"},
      {"x/..", 0, "x/_."},
      {"x/..", 1, "x/.."},
      {seven_and_kanji, 0, "abcdefg.c"},
  };
  for (const auto& c : cases) EXPECT_EQ(formed(c.name, c.is_dir), c.dos) << c.name;
}

TEST(FormDosName, CharacterClassesPrefixesAndCuts) {
  const std::string hyo = "\x95\x5c";  // its trail byte is a backslash
  const std::string kana9 = "\xb1\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9";
  struct {
    std::string name;
    int is_dir;
    std::string dos;
  } cases[] = {
      {"", 0, ""},
      {"A:Dir/F", 0, "a:dir/f"},
      {"/abs//x", 0, "/abs/x"},
      {"\\\\net\\x", 0, "\\net\\x"},
      {"SRC/", 1, "src/"},
      {".", 1, "."},
      {"abc.", 0, "abc."},  // an empty extension keeps its dot
      {"!#$&'()-", 0, "!#$&'()-"},
      {"@^_{}~.az", 0, "@^_{}~.az"},
      {"\x01\x1f \"%*+,", 0, "________"},
      {":;<=>?[]", 0, "________"},
      {"`|\x7f\x80\xa0\xfd\xfe\xff", 0, "________"},
      {"a\x81", 0, "a_"},  // a lead byte without a trail byte is a character of its own
      {"\x81!x", 0, "_!x"},
      {"\x83\x41"
       "B",
       0,
       "\x83\x41"
       "b"},                                  // a trail byte "A" is never folded
      {kana9, 0, kana9.substr(0, 8)},         // half-width katakana are one byte each
      {hyo + "abcdefgh", 0, hyo + "abcdef"},  // the pair does not end the component
      {hyo + "\\\\" + hyo + ".TXT", 0, hyo + "\\" + hyo + ".txt"},
      {"abcdefgh" + hyo + ".c", 0, "abcdefgh.c"},
      {"a.b" + hyo, 0, "a.b" + hyo},
      {"a.bcd" + hyo, 0, "a.bcd"},
      // Before a final ".Z" a double-byte character that would be split is dropped whole.
      {"a.b\x88\x9f.Z", 0, "a.bZ"},
      {"verylongname.tar.Z", 0, "verylong.taZ"},
      {"a.b.z", 0, "a.bz"},
      {"file.Z", 0, "file.z"},  // the first dot of a component is an ordinary dot
      {"_verylong.tex", 0, "_verylon.tex"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formed(c.name, c.is_dir), c.dos) << testing::PrintToString(c.name);
  }
}

TEST(FormDosName, RandomNamesGiveValidComponents) {
  std::mt19937 random(5);
  const char alphabet[] = "aZ./\\._-+ \x81\x95\x5c\x9f\xe0\xb1\xfd.zZ";
  for (int round = 0; round < 3000; ++round) {
    std::string name;
    for (int i = random() % 30; i > 0; --i) name += alphabet[random() % (sizeof alphabet - 1)];
    std::string dos = formed(name, round % 2);
    // Every component: at most 8 bytes before its only dot, 3 behind it, no pair split.
    size_t start = 0;
    for (size_t i = 0; i <= dos.size(); ++i) {
      if (i < dos.size() && is_sjis_pair(dos.c_str() + i)) {
        ++i;
        continue;
      }
      if (i < dos.size() && dos[i] != '/' && dos[i] != '\\') continue;
      std::string component = dos.substr(start, i - start);
      start = i + 1;
      if (component == "." || component == "..") continue;
      size_t dot = component.find('.');
      ASSERT_EQ(component.find('.', dot == std::string::npos ? dot : dot + 1), std::string::npos)
          << testing::PrintToString(name);
      ASSERT_LE(dot == std::string::npos ? component.size() : dot, 8u) << name;
      if (dot != std::string::npos) {
        ASSERT_LE(component.size() - dot - 1, 3u) << name;
      }
      for (size_t k = 0; k < component.size(); ++k) {
        if (is_sjis_lead(static_cast<unsigned char>(component[k]))) {
          ASSERT_LT(k + 1, component.size()) << testing::PrintToString(name);
          ++k;
        }
      }
    }
  }
}

TEST(SjisCut, NeverSplitsADoubleByteCharacter) {
  struct {
    std::string text;
    int limit;
    int cut;  // -1: no cut
  } cases[] = {
      {"abc", 3, -1},
      {"", 0, -1},
      {"abcd", 3, 3},
      {"ab\x88\x9f", 3, 2},
      {"a\x88\x9f"
       "b",
       3, 3},
      {"\x88\x9f\x88\x9f", 3, 2},
      {"\x88\x9f\x88\x9f", 4, -1},
      {"ab\x88", 2, 2},
  };
  for (const auto& c : cases) {
    const char* start = c.text.data();
    const char* cut = sjis_cut(start, start + c.text.size(), c.limit);
    if (c.cut < 0) {
      EXPECT_EQ(cut, nullptr) << testing::PrintToString(c.text);
    } else {
      EXPECT_EQ(cut, start + c.cut) << testing::PrintToString(c.text);
    }
  }
}

TEST(MapName, WorkedExampleOfUniqueness) {
  scratch_dir dir;
  inside_dir inside(dir.path());
  struct {
    const char* member;
    int is_dir;
    const char* dos;
  } rows[] = {
      {"LongFileName1.c", 0, "longfile.c"},
      {"LongFileName2.c", 0, "longfile.000"},
      {"LongFileName1.c", 0, "longfile.c"},
      {"Makefile", 0, "makefile"},
      {"makefile", 0, "makefile.000"},
      {"MAKEFILE", 0, "makefile.001"},
      {"con.c", 0, "_con.c"},
      {"CON.C", 0, "_con.000"},
      {"aux", 0, "_aux"},
      {"SRC/", 1, "src/"},
  };
  for (const auto& row : rows) {
    std::string dos = mapped(row.member, row.is_dir);
    EXPECT_EQ(dos, row.dos) << row.member;
    if (row.is_dir) {
      dos_mkdir(dos.c_str());
    } else {
      create_file(dos);
    }
  }
}

TEST(MapName, OneMemberNameKeepsItsNameForEachFlag) {
  scratch_dir dir;
  inside_dir inside(dir.path());
  EXPECT_EQ(mapped("Thing"), "thing");
  create_file("thing");
  EXPECT_EQ(mapped("Thing"), "thing");  // from the table, though the file exists now
  EXPECT_EQ(find_mapping("Thing", 0), std::string("thing"));
  EXPECT_EQ(find_mapping("Thing", 1), nullptr);
  EXPECT_EQ(mapped("Thing", 1), "thing");  // mapped anew; directories are not varied
  EXPECT_EQ(mapped("THING"), "thing.000");
}

TEST(MapName, AnExistingFileTheRunDidNotHandOutIsOverwritten) {
  scratch_dir dir;
  dir.write("readme.txt", "old");
  dir.make_dir("docs");
  inside_dir inside(dir.path());
  EXPECT_EQ(mapped("ReadMe.TXT"), "readme.txt");
  EXPECT_EQ(mapped("readme.txt"), "readme.000");  // the extension is replaced
  EXPECT_EQ(mapped("docs/a"), "docs/a");
}

TEST(MapName, HandedOutComparesWholeTexts) {
  scratch_dir dir;
  dir.make_dir("foo");
  dir.make_dir("bar");
  inside_dir inside(dir.path());
  EXPECT_EQ(mapped("foo", 1), "foo");
  EXPECT_EQ(mapped("foo"), "foo.000");
  EXPECT_EQ(mapped("bar/", 1), "bar/");
  EXPECT_TRUE(name_handed_out("bar/"));
  EXPECT_FALSE(name_handed_out("bar"));
  EXPECT_EQ(mapped("bar"), "bar");
}

TEST(MapName, DeviceNamesAreNeverHandedOut) {
  scratch_dir dir;
  dir.make_dir("sub");
  inside_dir inside(dir.path());
  struct {
    const char* member;
    const char* dos;
  } cases[] = {
      {"nul", "_nul"},
      {"PRN", "_prn"},
      {"aux.c", "_aux.c"},
      {"Con.Txt", "_con.txt"},
      {"lpt1.doc", "_lpt1.doc"},
      {"sub/COM2", "sub/_com2"},
      {"clock$", "_clock$"},
      // new does not exist yet: extraction makes it, then the name would open the device.
      {"new/con.c", "new/_con.c"},
      {"new/Aux", "new/_aux"},
  };
  for (const auto& c : cases) EXPECT_EQ(mapped(c.member), c.dos) << c.member;
  EXPECT_TRUE(dos_is_device("nul"));
  EXPECT_TRUE(dos_is_device("sub/aux.x"));
  EXPECT_FALSE(dos_is_device("sub"));
  EXPECT_FALSE(dos_is_device("missing"));
  EXPECT_EQ(mapped(""), "");
}

TEST(MapName, UsedUpVariantsFallBackToTheMemberName) {
  scratch_dir dir;
  inside_dir inside(dir.path());
  // Every numbered name of "q" and of "_q" exists and is handed out already.
  auto hand_out = [](const std::string& dos) {
    create_file(dos);
    remember_mapping(("other/" + dos).c_str(), dos.c_str(), 0);
  };
  hand_out("q");
  char number[8];
  for (int n = 0; n < 1000; ++n) {
    std::snprintf(number, sizeof number, ".%03d", n);
    hand_out(std::string("q") + number);
  }
  EXPECT_EQ(mapped("q"), "_q");  // a leading "_" and a numbered extension both fit
  create_file("_q");
  char buffer[16];
  ASSERT_TRUE(unique_dos_name(buffer, "q", 0));
  EXPECT_STREQ(buffer, "_q.000");
  for (int n = 0; n < 1000; ++n) {
    std::snprintf(number, sizeof number, ".%03d", n);
    hand_out(std::string("_q") + number);
  }
  EXPECT_FALSE(unique_dos_name(buffer, "q", 0));
  EXPECT_EQ(mapped("Q"), "Q");  // the member name itself, as nothing else has it
  // "q.000" itself went to an earlier member: handing it out again would overwrite that file.
  std::string refused(11, '\x7f');
  EXPECT_FALSE(map_name(refused.data(), "q.000", 0));
  EXPECT_EQ(find_mapping("q.000", 0), nullptr);
}

TEST(Mappings, NewestRecordAnswersForItsMemberAndFlag) {
  EXPECT_EQ(find_mapping("table/x", 0), nullptr);
  remember_mapping("table/x", "table/x", 0);
  remember_mapping("table/x", "table/x.000", 0);
  remember_mapping("table/x", "table/x_dir", 1);
  EXPECT_EQ(find_mapping("table/x", 0), std::string("table/x.000"));
  EXPECT_EQ(find_mapping("table/x", 1), std::string("table/x_dir"));
  EXPECT_TRUE(name_handed_out("table/x"));
  EXPECT_TRUE(name_handed_out("table/x_dir"));
  EXPECT_FALSE(name_handed_out("table/"));
  EXPECT_FALSE(name_handed_out("table/x.0"));
}

TEST(Mappings, ALookUpNeverReadsPastAShorterKeyAtTheEndOfAnArenaChunk) {
  // "jam" and "long0002.769" share every hash bit a slot keeps, so the look-up of the longer
  // name meets the shorter key. Names that map to themselves take their length and a zero
  // byte of the arena's 65,536-byte chunks: 7280 * 9 + 12 bytes put "jam" at its very end,
  // where a comparison of 12 bytes runs out of the chunk (the sanitizer build sees it).
  reset_mappings();
  char name[16];
  for (int i = 0; i < 7280; ++i) {
    std::snprintf(name, sizeof name, "f%07d", i);
    remember_mapping(name, name, 0);
  }
  remember_mapping("filler00.12", "filler00.12", 0);
  remember_mapping("jam", "jam", 0);
  EXPECT_EQ(find_mapping("long0002.769", 0), nullptr);
  EXPECT_FALSE(name_handed_out("long0002.769"));
  EXPECT_EQ(find_mapping("jam", 0), std::string("jam"));
  remember_mapping("long0002.769", "long0002.769", 0);
  EXPECT_EQ(find_mapping("long0002.769", 0), std::string("long0002.769"));
  EXPECT_EQ(find_mapping("f0000000", 0), std::string("f0000000"));
  reset_mappings();
  EXPECT_EQ(find_mapping("jam", 0), nullptr);
}

namespace {

// The numbered search as it was before it remembered where each base's search ended: every
// search probes from ".000" again. Kept to show that the remembered start gives the same
// names; it only looks at the disk and the table, it remembers nothing.
namespace reference {

enum class presence { absent, device, present };

presence probe(const char* path) {
  file_status status;
  if (dos_stat(path, &status) != 0)
    return dos_is_device_name(path) ? presence::device : presence::absent;
  return (status.mode & mode_type_mask) == mode_char_device ? presence::device : presence::present;
}

bool is_taken(const char* candidate) {
  presence found = probe(candidate);
  return found == presence::absent || (found == presence::present && !name_handed_out(candidate));
}

// 0 found, 1 device, 2 used up.
int try_numbered(const char* candidate, char* place) {
  for (int n = 0; n < 1000; ++n) {
    std::snprintf(place, 5, ".%03d", n);
    presence found = probe(candidate);
    if (found == presence::absent) return 0;
    if (found == presence::device) return 1;
    if (!name_handed_out(candidate)) return 0;
  }
  return 2;
}

char* last_component(char* path) {
  char* component = path;
  for (char* p = path; *p != '\0';) {
    if (is_sjis_pair(p)) {
      p += 2;
    } else if (*p++ == '/') {
      component = p;
    }
  }
  return component;
}

char* end_or_last_dot(char* component) {
  char* dot = std::strrchr(component, '.');
  return dot != nullptr ? dot : component + std::strlen(component);
}

bool unique_name(char* buffer, const char* member) {
  form_dos_name(buffer, member, 0);
  char* component = last_component(buffer);
  std::string underscored = std::string("_") + component;
  if (is_taken(buffer)) return true;
  if (try_numbered(buffer, end_or_last_dot(component)) == 0) return true;
  form_dos_name(component, underscored.c_str(), 0);
  if (is_taken(buffer)) return true;
  return try_numbered(buffer, end_or_last_dot(component)) == 0;
}

// What map_name gave for a file member: the name, or "" when it refused the member.
std::string map_file(const std::string& member) {
  if (const char* dos = find_mapping(member.c_str(), 0)) return dos;
  std::string buffer(member.size() + 6, '\0');
  if (!unique_name(buffer.data(), member.c_str())) {
    std::strcpy(buffer.data(), member.c_str());
    if (!is_taken(buffer.c_str())) return "";
  }
  return buffer.c_str();
}

}  // namespace reference

}  // namespace

TEST(MapName, RememberedSearchStartsGiveTheNamesOfAFullSearch) {
  scratch_dir dir;
  inside_dir inside(dir.path());
  ASSERT_EQ(dos_mkdir("set"), 0);
  // One base all but used up beforehand, so that the random members reach the underscored
  // names and their numbers too.
  char number[8];
  for (int n = 0; n < 990; ++n) {
    std::snprintf(number, sizeof number, ".%03d", n);
    std::string dos = std::string("set/fullname") + number;
    create_file(dos);
    remember_mapping(("set/earlier" + std::to_string(n)).c_str(), dos.c_str(), 0);
  }
  create_file("set/fullname.txt");
  remember_mapping("set/earlier", "set/fullname.txt", 0);

  // Families of member names that share an 8.3 base, one with "_" in front that meets the
  // underscored names of another, and device names that go to the underscored base at once.
  const char* const families[] = {
      "set/Screenshot-%d.png", "set/SCREENSHOT%d.PNG", "set/_screenshot-%d.png",
      "set/FullName%d.txt",    "set/con.%d",           "set/screens.%d"};
  std::mt19937 random(20241212);
  int underscored_numbers = 0;
  for (int i = 0; i < 700; ++i) {
    int family = static_cast<int>(random() % (sizeof families / sizeof families[0]));
    char member[48];
    std::snprintf(member, sizeof member, families[family], static_cast<int>(random() % 400));
    std::string expected = reference::map_file(member);
    if (expected.rfind("set/_fullnam.", 0) == 0) ++underscored_numbers;
    std::string buffer(std::strlen(member) + 6, '\x7f');
    bool mapped_ok = map_name(buffer.data(), member, 0);
    ASSERT_EQ(mapped_ok ? std::string(buffer.c_str()) : std::string(), expected) << member;
    // Extraction makes most names; comparison or a failed creation leaves some out, and
    // now and then a file the run did not hand out stands on a numbered name already.
    unsigned fate = random() % 10;
    if (mapped_ok && fate < 8) create_file(buffer.c_str());
    if (fate == 9) {
      std::snprintf(number, sizeof number, ".%03d", static_cast<int>(random() % 1000));
      create_file(std::string("set/screensh") + number);
    }
  }
  EXPECT_GT(underscored_numbers, 0);
}

TEST(Mappings, EveryAnswerSurvivesTheTableGrowingAndTheTextsPacking) {
  // Members whose names pack six bits a character and members whose names do not (capitals,
  // Shift-JIS, other bytes), files and directories, own and other DOS names, a few mapped
  // again and a few forgotten: enough of them to grow the table many times over.
  std::mt19937 random(28);
  const std::string letters = "abcxyz019./_-~";
  const std::string others = "ABC\x88\x9f:*\x7f";
  std::map<std::pair<std::string, int>, std::string> mappings;
  std::set<std::string> handed_out;
  std::vector<std::pair<std::string, int>> members;
  for (int i = 0; i < 40000; ++i) {
    std::string member = "grow/" + std::to_string(i) + "/";
    int extra = static_cast<int>(random() % 40);
    bool packs = random() % 4 != 0;
    for (int k = 0; k < extra; ++k) {
      member += packs || k != extra / 2 ? letters[random() % letters.size()]
                                        : others[random() % others.size()];
    }
    int is_dir = random() % 8 == 0;
    std::string dos = random() % 3 == 0 ? "dos/" + std::to_string(random() % 50000) : member;
    if (random() % 10 == 0 && !members.empty()) {
      auto again = members[random() % members.size()];
      member = again.first;
      is_dir = again.second;
    }
    remember_mapping(member.c_str(), dos.c_str(), is_dir);
    mappings[{member, is_dir}] = dos;
    handed_out.insert(dos);
    members.push_back({member, is_dir});
    if (random() % 50 == 0) {
      forget_member(member.c_str(), is_dir);
      mappings.erase({member, is_dir});
    }
  }
  for (const auto& [member, is_dir] : members) {
    auto known = mappings.find({member, is_dir});
    const char* found = find_mapping(member.c_str(), is_dir);
    if (known == mappings.end()) {
      EXPECT_EQ(found, nullptr) << member;
    } else {
      ASSERT_NE(found, nullptr) << member;
      EXPECT_EQ(found, known->second) << member;
    }
    // A member name is handed out only when some mapping gave it as a DOS name.
    EXPECT_EQ(name_handed_out(member.c_str()), handed_out.count(member) == 1) << member;
  }
  for (const std::string& dos : handed_out) EXPECT_TRUE(name_handed_out(dos.c_str())) << dos;
}
