// Files finished in the background: what the platform's threads make of the files handed
// to them, and how a write of theirs that fails comes back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "support/descriptors.h"
#include "support/scratch_dir.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<char> bytes_of(const std::string& text) {
  return std::vector<char>(text.begin(), text.end());
}

}  // namespace

TEST(WriteBehind, FilesHandedOverAreWrittenStampedMarkedAndClosed) {
  scratch_dir dir;
  inside_dir inside(dir.path());
  // Every third file replaces one of data, whose removal the background finishes.
  for (int i = 0; i < 60; i += 3) dir.write("f" + std::to_string(i), std::string(5000, 'o'));
  size_t descriptors = open_descriptors();
  for (int i = 0; i < 60; ++i) {
    std::string name = "f" + std::to_string(i);
    bool made_writable;
    int handle = i % 3 == 0 ? dos_recreate_except(name.c_str(), -1, &made_writable)
                            : dos_create_new(name.c_str(), &made_writable);
    ASSERT_GE(handle, 0) << name;
    std::vector<char> data = bytes_of(std::string(static_cast<size_t>(i) * 100, 'a' + i % 26));
    int read_only = i % 4 == 1 ? 1 : i % 4 == 2 ? 0 : -1;
    ASSERT_TRUE(dos_write_behind(handle, &data, 1600000001 + 2 * i, read_only, name.c_str()));
    EXPECT_TRUE(data.empty());
  }
  std::string failed;
  EXPECT_EQ(dos_wait_behind(&failed), 0);
  EXPECT_EQ(open_descriptors(), descriptors);
  for (int i = 0; i < 60; ++i) {
    std::string path = dir / ("f" + std::to_string(i));
    SCOPED_TRACE(path);
    EXPECT_EQ(contents(path), std::string(static_cast<size_t>(i) * 100, 'a' + i % 26));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000 + 2 * i);  // the even second below, as DOS keeps it
    EXPECT_EQ((st.st_mode & 0222) == 0, i % 4 == 1);
  }
}

TEST(WriteBehind, AFailedWriteComesBackOnceWithItsName) {
  scratch_dir dir;
  inside_dir inside(dir.path());
  dir.write("kept.txt", "old");
  // A handle open for reading only: the write fails for real.
  int handle = dos_open_read("kept.txt");
  ASSERT_GE(handle, 0);
  std::vector<char> data = bytes_of("new");
  ASSERT_TRUE(dos_write_behind(handle, &data, 1600000000, 1, "kept.txt"));
  // Told without waiting, once the thread has met it.
  for (int tries = 0; tries < 2000 && !dos_behind_failed(); ++tries) ::usleep(1000);
  EXPECT_TRUE(dos_behind_failed());
  std::string failed;
  errno = 0;
  EXPECT_EQ(dos_wait_behind(&failed), -1);
  EXPECT_FALSE(dos_behind_failed());
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(failed, "kept.txt");
  // The file stays as the failed write left it: unstamped, and without the attribute.
  EXPECT_EQ(contents(dir / "kept.txt"), "old");
  struct stat st;
  ASSERT_EQ(::stat((dir / "kept.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
  EXPECT_NE(st.st_mtime, 1600000000);
  // Reported once; the next files are taken again.
  EXPECT_EQ(dos_wait_behind(&failed), 0);
  bool made_writable;
  handle = dos_create_new("next.txt", &made_writable);
  ASSERT_GE(handle, 0);
  data = bytes_of("next");
  EXPECT_TRUE(dos_write_behind(handle, &data, 1600000000, -1, "next.txt"));
  EXPECT_EQ(dos_wait_behind(&failed), 0);
  EXPECT_EQ(contents(dir / "next.txt"), "next");
}
