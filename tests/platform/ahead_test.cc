// Small files read ahead: what a take hands over is what the status query and reading the
// file give, and everything else is left for the program to open itself.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/dos.h"
#include "support/descriptors.h"
#include "support/scratch_dir.h"

namespace {

bool has_second_processor() {
  cpu_set_t processors;
  return ::sched_getaffinity(0, sizeof processors, &processors) == 0 && CPU_COUNT(&processors) >= 2;
}

// Names the files for keys 1, 2, ... and gives the thread time to read them all.
void name_all(const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i)
    ASSERT_TRUE(dos_read_ahead(names[i].c_str(), static_cast<int64_t>(i + 1))) << names[i];
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace

TEST(ReadAhead, ATakeGivesWhatTheQueryAndTheReadGiveAndLeavesTheRestToTheProgram) {
  if (!has_second_processor()) GTEST_SKIP() << "reading ahead needs a second processor";
  scratch_dir dir;
  inside_dir inside(dir.path());
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    // A program's extension gives the execute bits, as the status query gives them.
    names.push_back("f" + std::to_string(i) + (i % 4 == 1 ? ".exe" : ".txt"));
    dir.write(names.back(), std::string(static_cast<size_t>(i) * 411, static_cast<char>('a' + i)));
  }
  dir.write("big.dat", std::string(dos_read_ahead_most + 1, 'b'));
  std::filesystem::create_directory(dir / "sub");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  std::vector<std::string> refused = {"big.dat", "sub", "pipe", "none.txt"};
  names.insert(names.begin() + 5, refused.begin(), refused.end());
  size_t descriptors = open_descriptors();

  dos_end_read_ahead();
  name_all(names);
  EXPECT_EQ(open_descriptors(), descriptors);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    SCOPED_TRACE(name);
    file_status status;
    read_bytes data;
    bool taken = dos_take_read_ahead(name.c_str(), static_cast<int64_t>(i + 1), &status, &data);
    if (name[0] != 'f') {
      EXPECT_FALSE(taken);
      continue;
    }
    ASSERT_TRUE(taken);
    file_status opened;
    int handle = dos_open_file(name.c_str());
    ASSERT_GE(handle, 0);
    ASSERT_EQ(dos_stat(name.c_str(), &opened), 0);
    std::vector<char> read(static_cast<size_t>(opened.size) + 1);
    long got = dos_read_file(handle, read.data(), static_cast<long>(read.size()));
    dos_close(handle);
    read.resize(static_cast<size_t>(got));
    EXPECT_EQ(std::vector<char>(data.begin(), data.end()), read);
    // All but the access time, which the reads themselves may move.
    auto fields = [](const file_status& s) {
      return std::make_tuple(s.dev, s.ino, s.mode, s.nlink, s.uid, s.gid, s.rdev, s.size, s.mtime,
                             s.ctime, s.disk_device, s.disk_inode);
    };
    EXPECT_EQ(fields(status), fields(opened));
  }
  dos_end_read_ahead();
}

TEST(ReadAhead, OnlyTheFileNamedForTheKeyAsThatPathIsTaken) {
  if (!has_second_processor()) GTEST_SKIP() << "reading ahead needs a second processor";
  scratch_dir dir;
  inside_dir inside(dir.path());
  for (const char* name : {"a", "b", "c", "d"}) dir.write(name, name);
  dos_end_read_ahead();
  name_all({"a", "b", "c", "d"});
  file_status status;
  read_bytes data;
  // Another path for key 1, then key 3 passing key 2 by: neither comes back later.
  EXPECT_FALSE(dos_take_read_ahead("b", 1, &status, &data));
  EXPECT_FALSE(dos_take_read_ahead("a", 1, &status, &data));
  EXPECT_TRUE(dos_take_read_ahead("c", 3, &status, &data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "c");
  EXPECT_FALSE(dos_take_read_ahead("b", 2, &status, &data));
  // What the end forgets is not taken either.
  dos_end_read_ahead();
  EXPECT_FALSE(dos_take_read_ahead("d", 4, &status, &data));

  // A few dozen wait at most; the end makes room again.
  int named = 0;
  while (named < 1000 && dos_read_ahead("a", named + 1)) ++named;
  EXPECT_GT(named, 0);
  EXPECT_LT(named, 1000);
  dos_end_read_ahead();
  EXPECT_TRUE(dos_read_ahead("a", 1));
  dos_end_read_ahead();
}

TEST(ReadAhead, AFileThatGrewOrShrankShowsItInItsBytes) {
  if (!has_second_processor()) GTEST_SKIP() << "reading ahead needs a second processor";
  // Kernel files: one claims no bytes and delivers a line, one claims a page and delivers a
  // line. The program's own reads would find the same.
  const std::string grower = "/proc/version";
  const std::string shrinker = "/sys/devices/system/cpu/online";
  struct stat grown;
  struct stat shrunk;
  if (::stat(grower.c_str(), &grown) != 0 || grown.st_size != 0 ||
      ::stat(shrinker.c_str(), &shrunk) != 0 || shrunk.st_size != 4096)
    GTEST_SKIP() << "no kernel files of those sizes";
  dos_end_read_ahead();
  name_all({grower, shrinker});
  file_status status;
  read_bytes data;
  ASSERT_TRUE(dos_take_read_ahead(grower.c_str(), 1, &status, &data));
  EXPECT_EQ(status.size, 0);
  EXPECT_EQ(data.size(), 1u);  // one byte more than the status promised
  ASSERT_TRUE(dos_take_read_ahead(shrinker.c_str(), 2, &status, &data));
  EXPECT_EQ(status.size, 4096);
  EXPECT_GT(data.size(), 0u);
  EXPECT_LT(data.size(), 4096u);
  dos_end_read_ahead();
}
