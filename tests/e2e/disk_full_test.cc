// A second program fills a small file system while -x writes 3,000 small members, the ones
// the disk cache finishes behind the program among them: every file that did not get all its
// bytes is named with "No space", and the run ends with status 1, in each of 20 runs, the
// second writer starting at another member each time. The program runs on one processor,
// where the files handed to the cache wait longest, so that the disk fills under several.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace {

constexpr int member_count = 3000;
constexpr int member_size = 8000;
constexpr int run_count = 20;

std::string member_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "t/d%d/f%04d.dat", i / 1000, i % 1000);
  return name;
}

// Fills the file system at folder once the file of member start exists: writes until the
// disk takes no more.
void fill_disk(const std::string& folder, const std::string& started) {
  struct stat st;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::stat(started.c_str(), &st) != 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::vector<char> piece(1 << 20, 'z');
  while (::write(fd, piece.data(), piece.size()) > 0) {
  }
  ::close(fd);
}

}  // namespace

TEST(DiskFull, EveryFileLeftShortByASecondWriterIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  temp_dir dir;
  std::string disk = dir / "disk";
  ::mkdir(disk.c_str(), 0755);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=100m") != 0)
    GTEST_SKIP() << "no tmpfs of 100 MiB could be mounted: " << std::strerror(errno);
  struct unmount {
    std::string at;
    ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } mounted{disk};
  ::mkdir((dir / "t").c_str(), 0755);
  for (int i = 0; i < member_count; ++i) {
    if (i % 1000 == 0) ::mkdir((dir / ("t/d" + std::to_string(i / 1000))).c_str(), 0755);
    write_file(dir / member_name(i), patterned(member_size, i));
  }
  run_setup in_dir;
  in_dir.cwd = dir.path();
  run_result made = run_program(pc98_program(), {"cf", "a.tar", "t"}, in_dir);
  ASSERT_EQ(made.status, 0) << made.err;
  int runs_with_losses = 0;
  for (int run = 0; run < run_count; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::string out = disk + "/x";
    std::system(("rm -rf " + out + " " + disk + "/filler").c_str());
    ::mkdir(out.c_str(), 0755);
    std::thread writer(fill_disk, disk, out + "/" + member_name(50 + run * 97));
    run_setup setup;
    setup.input_is_null = true;
    setup.one_processor = true;
    setup.cwd = out;
    run_result r = run_program(pc98_program(), {"xf", dir / "a.tar"}, setup);
    writer.join();
    std::set<std::string> named;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      const std::string suffix = ": No space";
      if (line.rfind("tar: ", 0) == 0 && line.size() > suffix.size() &&
          line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
        named.insert(line.substr(5, line.size() - 5 - suffix.size()));
    }
    int short_files = 0;
    for (int i = 0; i < member_count; ++i) {
      struct stat st;
      std::string name = member_name(i);
      if (::stat((out + "/" + name).c_str(), &st) != 0 || st.st_size == member_size) continue;
      ++short_files;
      EXPECT_TRUE(named.count(name)) << name << " has " << st.st_size << " bytes, unnamed";
    }
    if (short_files > 0) {
      ++runs_with_losses;
      EXPECT_EQ(r.status, 1);
    }
  }
  // The writer came in time in most runs; say so when it never did.
  if (runs_with_losses == 0) GTEST_SKIP() << "the second writer never met the extraction";
}
