// Reading a directory into its fixed order, and the merge sort behind it.
#include "getdir/getdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

struct listed {
  std::vector<std::string> names;
  std::vector<std::string> disk_names;
};

listed take_list(dir_entry* list) {
  listed out;
  for (dir_entry* e = list; e != nullptr; e = e->next) {
    out.names.push_back(e->name);
    out.disk_names.push_back(e->disk_name);
  }
  free_entries(list);
  return out;
}

std::vector<std::string> names_of(const std::string& path) {
  return take_list(read_dir(path.c_str())).names;
}

// A list built by hand, as read_dir allocates it (one block each, released with free).
dir_entry* make_list(const std::vector<std::string>& names) {
  dir_entry* list = nullptr;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    auto* e = static_cast<dir_entry*>(std::malloc(offsetof(dir_entry, name) + it->size() + 1));
    std::memcpy(e->name, it->c_str(), it->size() + 1);
    e->disk_name = e->name;
    e->own_name = true;
    e->next = list;
    list = e;
  }
  return list;
}

using names = std::vector<std::string>;

}  // namespace

TEST(ReadDir, FilesFirstThenDirectoriesInSmallLetters) {
  scratch_dir dir;
  dir.write("B.TXT", "");
  dir.write("a.c", "");
  dir.make_dir("SUB");
  listed got = take_list(read_dir(dir.path().c_str()));
  EXPECT_EQ(got.names, (names{"a.c", "b.txt", ".", "..", "sub"}));
  // The walk opens entries by the name they have on the disk.
  EXPECT_EQ(got.disk_names, (names{"a.c", "B.TXT", ".", "..", "SUB"}));
}

TEST(ReadDir, EveryFormOfThePathSearchesTheSameDirectory) {
  scratch_dir dir;
  dir.make_dir("d");
  dir.write("d/F", "");
  dir.write("d/.hidden", "");  // hidden files are listed
  dir.write("d/locked", "");
  ::chmod((dir / "d/locked").c_str(), 0444);
  names expected{".hidden", "f", "locked", ".", ".."};
  inside_dir inside(dir.path());
  EXPECT_EQ(names_of("d"), expected);
  EXPECT_EQ(names_of("d/"), expected);
  EXPECT_EQ(names_of("d\\"), expected);
  EXPECT_EQ(names_of(dir.path() + "//d"), expected);
  inside_dir deeper("d");
  EXPECT_EQ(names_of(""), expected);
}

TEST(ReadDir, NamesSortAsUnsignedBytes) {
  scratch_dir dir;
  const std::string a_kana = "\x83\x41";  // full-width katakana A: its trail byte is "A"
  for (const std::string& name :
       {std::string("b.c"), std::string("a"), std::string("_x"), std::string("ab"),
        std::string("a\xb1"), "a" + a_kana, a_kana + "B", std::string("Z")}) {
    dir.write(name, "");
  }
  // "_" (0x5F) before the small letters; katakana and Shift-JIS after every ASCII name at
  // the same place; a trail byte is never folded.
  EXPECT_EQ(names_of(dir.path()),
            (names{"_x", "a", "ab", "a" + a_kana, "a\xb1", "b.c", "z", a_kana + "b", ".", ".."}));
}

TEST(ReadDir, NothingToSearchGivesTheEmptyList) {
  scratch_dir dir;
  dir.write("file", "");
  EXPECT_EQ(read_dir((dir / "file").c_str()), nullptr);
  EXPECT_EQ(read_dir((dir / "missing").c_str()), nullptr);
  // The pattern is built in 100 bytes: 95 bytes of path still fit, 96 do not.
  std::string longest = dir.path() + "/";
  longest += std::string(95 - longest.size(), 'x');
  ASSERT_EQ(::mkdir(longest.c_str(), 0755), 0);
  EXPECT_EQ(names_of(longest), (names{".", ".."}));
  EXPECT_EQ(read_dir((longest + "/").c_str()), nullptr);
}

TEST(SortEntries, ShortListsComeBackUnchanged) {
  EXPECT_EQ(sort_entries(nullptr), nullptr);
  dir_entry* one = make_list({"only"});
  EXPECT_EQ(sort_entries(one), one);
  EXPECT_EQ(one->next, nullptr);
  free_entries(one);
}

TEST(SortEntries, RelinksIntoAscendingOrderForEveryLength) {
  std::mt19937 random(7);
  for (int count = 2; count <= 40; ++count) {
    names input;
    for (int i = 0; i < count; ++i)
      input.push_back(std::to_string(random() % 100000) + "." + std::to_string(i));
    input.push_back("\xe0\x40");
    input.push_back("a");
    input.push_back("ab");
    std::shuffle(input.begin(), input.end(), random);
    dir_entry* list = make_list(input);
    std::vector<dir_entry*> blocks;
    for (dir_entry* e = list; e != nullptr; e = e->next) blocks.push_back(e);

    dir_entry* sorted = sort_entries(list);
    names expected = input;
    std::sort(expected.begin(), expected.end());  // std::string compares bytes as unsigned
    std::vector<dir_entry*> sorted_blocks;
    for (dir_entry* e = sorted; e != nullptr; e = e->next) sorted_blocks.push_back(e);
    // The same blocks, only relinked.
    std::sort(blocks.begin(), blocks.end());
    std::sort(sorted_blocks.begin(), sorted_blocks.end());
    EXPECT_EQ(blocks, sorted_blocks);
    EXPECT_EQ(take_list(sorted).names, expected) << count;
  }
}
