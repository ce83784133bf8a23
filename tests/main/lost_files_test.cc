// Extraction with files finished in the background that the disk does not take, and with a
// file whose close fails: the run names every file whose data did not all land, the first
// first, with "No space", and ends with status 1, as a run that wrote each file itself would. The
// faults go into the platform's writes; the threads wait at a gate until the program has created
// the last file, so that what the program has done by the time the failures come is always the
// same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/dos_name.h"
#include "main/commands.h"
#include "main/options.h"
#include "support/os_faults.h"
#include "support/run_words.h"
#include "support/scratch_dir.h"

namespace {

std::mutex lock;
std::condition_variable opened;
bool gate_open = false;
std::thread::id program;
const char* last_file = nullptr;

// A write of a file whose data begins with "LOSE" fails as a full disk does; a thread's write
// waits until the program has created the last file.
ssize_t losing_write(int fd, const void* buffer, size_t count) {
  if (std::this_thread::get_id() != program) {
    std::unique_lock<std::mutex> guard(lock);
    opened.wait(guard, [] { return gate_open; });
  }
  if (count >= 4 && std::memcmp(buffer, "LOSE", 4) == 0) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, buffer, count);
}

int watching_openat(int dir, const char* path, int flags, mode_t mode) {
  if (std::this_thread::get_id() == program && std::strcmp(path, last_file) == 0) {
    std::lock_guard<std::mutex> guard(lock);
    gate_open = true;
    opened.notify_all();
  }
  return ::openat(dir, path, flags, mode);
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct lost_case {
  const char* what;
  char letter;     // that the names begin with
  bool last_lost;  // f09's write fails too
  int last_size;   // f09's bytes
  bool cut;        // the archive ends inside f09's data, at the end of a record
  const char* err;
};

}  // namespace

TEST(LostFiles, EveryFileTheDiskDidNotTakeIsNamedAndTheRunEndsAsItsWriteWouldHaveEnded) {
  const lost_case cases[] = {
      // f08 fails behind the program, f09 behind it or in its own write.
      {"two files lost at the end", 'f', true, 190, false,
       "tar: f08: No space\ntar: f09: No space\n"},
      // The run comes to the end of the volume while g08's failure is pending: g08 is named
      // before the next volume is asked for, and the run ends there.
      {"the archive ends early", 'g', false, 30000, true, "tar: g08: No space\n"},
  };
  for (const lost_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    inside_dir inside(dir.path());
    dir.make_dir("tree");
    // Fewer files than may wait for the threads, which wait at the gate, and all but the last
    // in the first record of 10,240 bytes, so that the stream holds them whole.
    for (int i = 0; i < 10; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "%c%02d", c.letter, i);
      bool lost = i == 8 || (i == 9 && c.last_lost);
      std::string data = lost ? "LOSE" : "keep";
      size_t size = i == 9 ? static_cast<size_t>(c.last_size) : 100 + 10 * i;
      data += std::string(size - 4, static_cast<char>('a' + i % 26));
      dir.write(std::string("tree/") + name, data);
    }
    std::string make = "cd tree && /usr/bin/tar --format=ustar --mtime=@1600000000 -cf ../a.tar *";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // Cut at the end of the second record of 10,240 bytes, inside f09's data: what the
    // stream has read of it by then goes to the file.
    int last_kept = 0;
    if (c.cut) {
      std::string bytes = contents(dir / "a.tar");
      size_t header = bytes.find(std::string(1, c.letter) + "09" + '\0');
      ASSERT_EQ(header % 512, 0u);
      last_kept = static_cast<int>(20480 - (header + 512));
      ASSERT_EQ(::truncate("a.tar", 20480), 0);
    }
    {
      os_faults faults;
      program = std::this_thread::get_id();
      gate_open = false;
      std::string last = std::string(1, c.letter) + "09";
      last_file = last.c_str();
      os.write = losing_write;
      os.openat = watching_openat;
      // No answer comes to a prompt for the next volume.
      int saved_input = ::dup(0);
      int nothing = ::open("/dev/null", O_RDONLY);
      ::dup2(nothing, 0);
      ::close(nothing);
      auto [status, err] = run_words({"tar", "xf", "a.tar"});
      ::dup2(saved_input, 0);
      ::close(saved_input);
      {
        std::lock_guard<std::mutex> guard(lock);
        gate_open = true;  // should the program have ended before creating the last file
        opened.notify_all();
      }
      EXPECT_EQ(status, 1);
      EXPECT_EQ(err, c.err);
    }
    // The files before are whole; the lost ones carry neither the member's time nor data.
    struct stat st;
    std::string name = std::string(1, c.letter) + "07";
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    EXPECT_EQ(st.st_size, 170);
    for (const char* lost : {"08", "09"}) {
      name = std::string(1, c.letter) + lost;
      ASSERT_EQ(::stat(name.c_str(), &st), 0) << name;
      EXPECT_NE(st.st_mtime, 1600000000) << name;
      EXPECT_EQ(st.st_size, lost[1] == '8' ? 0 : last_kept) << name;
    }
  }
}

namespace {

int failing_fd = -1;

// The program's open of big.dat is the one whose close fails.
int noting_openat(int dir, const char* path, int flags, mode_t mode) {
  int fd = ::openat(dir, path, flags, mode);
  if (std::this_thread::get_id() == program && std::strcmp(path, "big.dat") == 0) failing_fd = fd;
  return fd;
}

int failing_close(int fd) {
  int closed = ::close(fd);
  if (fd != failing_fd || closed != 0) return closed;
  failing_fd = -1;
  errno = EIO;
  return -1;
}

}  // namespace

TEST(LostFiles, AFileWhoseCloseFailsIsNamedAndEndsTheRunAsAShortWrite) {
  // Too large to be held back, so the program closes it itself; a close can be where a file
  // system says the data did not land.
  scratch_dir dir;
  inside_dir inside(dir.path());
  dir.make_dir("tree");
  dir.write("tree/big.dat", std::string(100000, 'b'));
  dir.write("tree/later.txt", "later");
  std::string make =
      "cd tree && /usr/bin/tar --format=ustar --mtime=@1600000000 -cf ../a.tar big.dat later.txt";
  ASSERT_EQ(std::system(make.c_str()), 0);
  {
    os_faults faults;
    program = std::this_thread::get_id();
    os.openat = noting_openat;
    os.close = failing_close;
    auto [status, err] = run_words({"tar", "xf", "a.tar"});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "tar: big.dat: No space\n");
  }
  struct stat st;
  EXPECT_NE(::stat("later.txt", &st), 0);
}
