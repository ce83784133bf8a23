// The disk cache through the DOS services: files finished in the background and small files
// read ahead, with faults put into the platform's calls. No test sleeps to wait for the cache:
// each waits on dos_disk_reset, or on a gate its replaced calls open and close. The tests hold
// on one processor as on many (a replaced affinity query gives the cache a second one).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/dos/error.h"
#include "platform/dos/file.h"
#include "platform/dos/status.h"
#include "support/descriptors.h"
#include "support/os_faults.h"
#include "support/scratch_dir.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<char> bytes_of(const std::string& text) {
  return std::vector<char>(text.begin(), text.end());
}

struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// What the replaced calls share with the test: a gate the cache's threads wait at, and the
// closes they have made.
struct gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = true;
  int thread_closes = 0;
  std::thread::id program = std::this_thread::get_id();
} shared;

void reset_gate(bool open) {
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.open = open;
  shared.thread_closes = 0;
  shared.program = std::this_thread::get_id();
}

void open_gate() {
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.open = true;
  shared.changed.notify_all();
}

bool on_program_thread() {
  return std::this_thread::get_id() == shared.program;
}

void pass_gate() {
  std::unique_lock<std::mutex> guard(shared.lock);
  shared.changed.wait(guard, [] { return shared.open; });
}

// Waits until the cache's threads have closed count files (each read ahead ends so).
void wait_thread_closes(int count) {
  std::unique_lock<std::mutex> guard(shared.lock);
  shared.changed.wait(guard, [count] { return shared.thread_closes >= count; });
}

int counting_close(int fd) {
  int closed = ::close(fd);
  if (!on_program_thread()) {
    std::lock_guard<std::mutex> guard(shared.lock);
    ++shared.thread_closes;
    shared.changed.notify_all();
  }
  return closed;
}

int gated_openat(int dir, const char* path, int flags, mode_t mode) {
  if (!on_program_thread()) pass_gate();
  return ::openat(dir, path, flags, mode);
}

ssize_t gated_write(int fd, const void* buffer, size_t count) {
  if (!on_program_thread()) pass_gate();
  return ::write(fd, buffer, count);
}

// The cache wakes a sleeping thread for a batch of this many files, and a thread once awake
// reads until none waits. So a test names at least this many (one file under as many keys
// from key on, when it needs only one) while a thread waits at the gate for the first, then
// opens the gate and waits for count reads.
constexpr int wake_batch = 8;
void name_batch(int dir, const char* name, uint64_t inode, int64_t key) {
  for (int i = 0; i < wake_batch; ++i) ASSERT_TRUE(dos_read_ahead(dir, name, inode, key + i));
}

int gated_openat(int dir, const char* path, int flags, mode_t mode);

template <typename Naming>
void read_all(int count, Naming name) {
  reset_gate(false);
  os.openat = gated_openat;
  name();
  open_gate();
  wait_thread_closes(count);
}

int two_processors(pid_t, size_t, cpu_set_t* processors) {
  CPU_ZERO(processors);
  CPU_SET(0, processors);
  CPU_SET(1, processors);
  return 0;
}

// The cache as the tests drive it: real calls but for the closes counted and two processors.
class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_gate(true);
    os.close = counting_close;
    os.sched_getaffinity = two_processors;
    dos_end_read_ahead();
  }
  void TearDown() override {
    std::vector<std::string> failed;
    dos_disk_reset(&failed);
    dos_end_read_ahead();
  }
  os_faults faults;
  scratch_dir dir;
  inside_dir inside{dir.path()};
};

// Makes name anew for writing and hands it over with data.
bool hand_over(const std::string& name, const std::string& data, int32_t time, int read_only) {
  bool made_writable;
  int handle = dos_create_new(name.c_str(), &made_writable);
  EXPECT_GE(handle, 0) << name;
  std::vector<char> bytes = bytes_of(data);
  bool taken = dos_write_behind(handle, &bytes, time, read_only, name.c_str());
  if (!taken) dos_close(handle);
  return taken;
}

}  // namespace

TEST_F(Cache, FilesHandedOverAreWrittenStampedMarkedAndClosed) {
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
  std::vector<std::string> failed;
  EXPECT_EQ(dos_disk_reset(&failed), 0);
  EXPECT_TRUE(failed.empty());
  EXPECT_EQ(open_descriptors(), descriptors);
  for (int i = 0; i < 60; ++i) {
    std::string path = dir / ("f" + std::to_string(i));
    SCOPED_TRACE(path);
    EXPECT_EQ(contents(path), std::string(static_cast<size_t>(i) * 100, 'a' + i % 26));
    struct stat st = status_of(path);
    EXPECT_EQ(st.st_mtime, 1600000000 + 2 * i);  // the even second below, as DOS keeps it
    EXPECT_EQ((st.st_mode & 0222) == 0, i % 4 == 1);
  }
}

namespace {

// The fault of a case: the background's calls on file "bad" fail with error; a short write
// takes half and says nothing.
int fault_error = 0;
bool short_write = false;
int bad_fd = -1;

ssize_t failing_write(int fd, const void* buffer, size_t count) {
  if (fd != bad_fd) return ::write(fd, buffer, count);
  if (short_write) return ::write(fd, buffer, count / 2);
  errno = fault_error;
  return -1;
}

int failing_close(int fd) {
  int closed = ::close(fd);
  if (fd != bad_fd) return closed;
  errno = fault_error;
  return -1;
}

int failing_futimens(int fd, const struct timespec times[2]) {
  if (fd != bad_fd) return ::futimens(fd, times);
  errno = fault_error;
  return -1;
}

int failing_fchmod(int fd, mode_t mode) {
  if (fd != bad_fd) return ::fchmod(fd, mode);
  errno = fault_error;
  return -1;
}

}  // namespace

TEST_F(Cache, EveryFileWhoseDataDidNotLandIsNamedOnceWithTheFirstError) {
  struct fault_case {
    const char* call;
    int error;
    bool lost;  // the data did not all land
  };
  const fault_case cases[] = {
      {"write", ENOSPC, true},  {"write", EIO, true},     {"write", EFBIG, true},
      {"short write", 0, true}, {"close", EIO, true},     {"close", ENOSPC, true},
      {"futimens", EIO, false}, {"fchmod", EPERM, false},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.error));
    std::string call = c.call;
    fault_error = c.error;
    short_write = call == "short write";
    os.write = call == "write" || short_write ? failing_write : ::write;
    os.close = call == "close" ? failing_close : ::close;
    os.futimens = call == "futimens" ? failing_futimens : ::futimens;
    os.fchmod = call == "fchmod" ? failing_fchmod : ::fchmod;
    // Two files that fail and one between them; the threads meet them in that order.
    std::vector<std::string> names = {"bad1", "good", "bad2"};
    for (const std::string& name : names) std::filesystem::remove(dir / name);
    // The writes of the files wait until all are handed over, so that none has failed yet.
    bool made_writable;
    std::vector<int> handles;
    for (const std::string& name : names)
      handles.push_back(dos_create_new(name.c_str(), &made_writable));
    // Both bad files share the fault by their descriptors: the first one's, then the other's.
    std::vector<std::string> failed;
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == "good") continue;
      bad_fd = handles[i];
      std::vector<char> data = bytes_of(std::string(4000, 'x'));
      ASSERT_TRUE(dos_write_behind(handles[i], &data, 1600000000, 1, names[i].c_str()));
      // Each bad file is waited for alone, so that bad_fd is the one in hand.
      errno = 0;
      int reset = dos_disk_reset(&failed);
      if (c.lost) {
        EXPECT_EQ(reset, -1);
        EXPECT_EQ(errno, c.error == 0 ? ENOSPC : c.error);
      } else {
        EXPECT_EQ(reset, 0);
      }
    }
    bad_fd = -1;
    std::vector<char> data = bytes_of("good");
    ASSERT_TRUE(dos_write_behind(handles[1], &data, 1600000000, 1, "good"));
    EXPECT_EQ(dos_disk_reset(&failed), 0);  // told once
    if (c.lost) {
      EXPECT_EQ(failed, (std::vector<std::string>{"bad1", "bad2"}));
    } else {
      EXPECT_TRUE(failed.empty());
    }
    EXPECT_EQ(contents(dir / "good"), "good");
    for (const char* name : {"bad1", "bad2"}) {
      struct stat st = status_of(dir / name);
      if (call == "write" || short_write) {
        // Cut short: neither the member's time nor the read-only attribute.
        EXPECT_NE(st.st_mtime, 1600000000);
        EXPECT_NE(st.st_mode & 0200, 0u);
        EXPECT_LT(st.st_size, 4000);
      } else {
        EXPECT_EQ(st.st_size, 4000);
      }
    }
    for (const std::string& name : names) ::chmod((dir / name).c_str(), 0644);
    os_calls_restore();
    os.close = counting_close;
  }
}

TEST_F(Cache, NoFileIsTakenAfterAFailureNotYetTold) {
  // The threads wait at the gate until the program has handed over as many files as may wait,
  // so that the first one, which fails, fails while the next hand-over waits for room. The
  // other files wait until the thread that failed it goes on to its next file, which it does
  // once the failure is kept.
  reset_gate(false);
  static bool failure_kept;
  failure_kept = false;
  os.write = [](int fd, const void* buffer, size_t count) -> ssize_t {
    static thread_local bool failed_one = false;
    pass_gate();
    if (fd == bad_fd) {
      failed_one = true;
      errno = ENOSPC;
      return -1;
    }
    std::unique_lock<std::mutex> guard(shared.lock);
    if (failed_one) {
      failed_one = false;
      failure_kept = true;
      shared.changed.notify_all();
    }
    shared.changed.wait(guard, [] { return failure_kept; });
    guard.unlock();
    return ::write(fd, buffer, count);
  };
  os.openat = [](int dir_fd, const char* path, int flags, mode_t mode) {
    if (on_program_thread() && std::string(path) == "n32") open_gate();
    return ::openat(dir_fd, path, flags, mode);
  };
  bool made_writable;
  bad_fd = dos_create_new("first", &made_writable);
  std::vector<char> data = bytes_of("data");
  ASSERT_TRUE(dos_write_behind(bad_fd, &data, 1600000000, -1, "first"));
  int taken = 1;
  while (taken < 40 && hand_over("n" + std::to_string(taken), "data", 1600000000, -1)) ++taken;
  open_gate();  // should a hand-over have been refused before
  // The 32nd waited for room, which took the failed file's end: it is refused.
  EXPECT_EQ(taken, 32);
  std::vector<std::string> failed;
  EXPECT_EQ(dos_disk_reset(&failed), -1);
  EXPECT_EQ(failed, std::vector<std::string>{"first"});
  bad_fd = -1;
  EXPECT_TRUE(hand_over("later", "data", 1600000000, -1));
  EXPECT_EQ(dos_disk_reset(&failed), 0);
}

TEST_F(Cache, AnOpenThatFindsNoDescriptorFreeGetsTheCachesBack) {
  // The files handed over stay unwritten behind the gate until the open runs out, and a file
  // named to be read ahead waits to be taken.
  reset_gate(false);
  os.write = gated_write;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(hand_over("f" + std::to_string(i), "data", 0, -1));
  dir.write("wanted", "w");
  ASSERT_TRUE(dos_read_ahead(-1, "wanted", 0, 1));
  static bool refused;
  refused = false;
  os.openat = [](int dir_fd, const char* path, int flags, mode_t mode) {
    if (on_program_thread() && std::string(path) == "wanted" && !refused) {
      refused = true;
      open_gate();
      errno = EMFILE;
      return -1;
    }
    return ::openat(dir_fd, path, flags, mode);
  };
  int handle = dos_open_read("wanted");
  EXPECT_GE(handle, 0);
  dos_close(handle);
  // The open waited for the files: they are on the disk. Reading ahead has stopped until
  // the reads end.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(contents(dir / ("f" + std::to_string(i))), "data");
  EXPECT_FALSE(dos_read_ahead(-1, "wanted", 0, 2));
  dos_end_read_ahead();
  EXPECT_TRUE(dos_read_ahead(-1, "wanted", 0, 3));
  dos_end_read_ahead();
  // With nothing held, no descriptor is given back and the open fails.
  os.openat = [](int, const char*, int, mode_t) {
    errno = EMFILE;
    return -1;
  };
  EXPECT_EQ(dos_open_read("wanted"), -1);
  EXPECT_EQ(dos_last_error(), EMFILE);
}

TEST_F(Cache, ATakeGivesWhatTheQueryAndTheReadGiveAndLeavesTheRestToTheProgram) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    // A program's extension gives the execute bits, as the status query gives them.
    names.push_back("f" + std::to_string(i) + (i % 4 == 1 ? ".exe" : ".txt"));
    dir.write(names.back(), std::string(static_cast<size_t>(i) * 411, static_cast<char>('a' + i)));
  }
  dir.write("big.dat", std::string(dos_read_ahead_most + 1, 'b'));
  std::filesystem::create_directory(dir / "sub");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  std::vector<std::string> refused = {"big.dat", "sub", "pipe"};
  names.insert(names.begin() + 5, refused.begin(), refused.end());
  size_t descriptors = open_descriptors();
  int folder = dos_open_dir("");
  ASSERT_GE(folder, 0);
  read_all(static_cast<int>(names.size()), [&] {
    for (size_t i = 0; i < names.size(); ++i)
      ASSERT_TRUE(dos_read_ahead(folder, names[i].c_str(), 0, static_cast<int64_t>(i + 1)));
  });
  EXPECT_EQ(open_descriptors(), descriptors + 1);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    SCOPED_TRACE(name);
    file_status status;
    read_bytes data;
    bool taken =
        dos_take_read_ahead(folder, name.c_str(), static_cast<int64_t>(i + 1), &status, &data);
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
    long got = dos_read(handle, read.data(), static_cast<long>(read.size()));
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
  dos_close(folder);
}

TEST_F(Cache, OnlyTheFileNamedForTheKeyAsThatNameIsTaken) {
  for (const char* name : {"a", "b", "c", "d", "e"}) dir.write(name, name);
  int key = 0;
  read_all(wake_batch, [&] {
    for (const char* name : {"a", "b", "c", "d", "e", "e", "e", "e"})
      ASSERT_TRUE(dos_read_ahead(-1, name, 0, ++key));
  });
  file_status status;
  read_bytes data;
  // Another name for key 1, then key 3 passing key 2 by: neither comes back later.
  EXPECT_FALSE(dos_take_read_ahead(-1, "b", 1, &status, &data));
  EXPECT_FALSE(dos_take_read_ahead(-1, "a", 1, &status, &data));
  EXPECT_TRUE(dos_take_read_ahead(-1, "c", 3, &status, &data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "c");
  EXPECT_FALSE(dos_take_read_ahead(-1, "b", 2, &status, &data));
  // What the end forgets is not taken either.
  dos_end_read_ahead();
  EXPECT_FALSE(dos_take_read_ahead(-1, "d", 4, &status, &data));

  // A few dozen wait at most; the end makes room again.
  int named = 0;
  while (named < 1000 && dos_read_ahead(-1, "a", 0, named + 1)) ++named;
  EXPECT_GT(named, 0);
  EXPECT_LT(named, 1000);
  dos_end_read_ahead();
  EXPECT_TRUE(dos_read_ahead(-1, "a", 0, 1));
}

TEST_F(Cache, OnOneProcessorNothingIsReadAhead) {
  os.sched_getaffinity = [](pid_t, size_t, cpu_set_t* processors) {
    CPU_ZERO(processors);
    CPU_SET(0, processors);
    return 0;
  };
  dos_end_read_ahead();
  dir.write("a", "a");
  EXPECT_FALSE(dos_read_ahead(-1, "a", 0, 1));
  // Files are still finished in the background.
  EXPECT_TRUE(hand_over("b", "b", 0, -1));
  std::vector<std::string> failed;
  EXPECT_EQ(dos_disk_reset(&failed), 0);
  EXPECT_EQ(contents(dir / "b"), "b");
}

TEST_F(Cache, AFileReadAheadIsTheOneTheProgramsOpenWouldOpen) {
  dir.make_dir("one");
  dir.make_dir("two");
  dir.write("one/f", "one");
  dir.write("two/f", "two");
  std::filesystem::create_directory_symlink("one", dir / "link");
  // Through the walk's directory handle: the directory that the link named when the walk
  // opened it, whatever the link names by the time the file is read.
  int folder = dos_open_dir("link");
  ASSERT_GE(folder, 0);
  read_all(wake_batch, [&] {
    name_batch(folder, "f", 0, 1);
    std::filesystem::remove(dir / "link");
    std::filesystem::create_directory_symlink("two", dir / "link");
  });
  file_status status;
  read_bytes data;
  ASSERT_TRUE(dos_take_read_ahead(folder, "f", 1, &status, &data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "one");
  dos_close(folder);

  // By path: read before the link changed, so not the file the program's open finds now.
  std::filesystem::remove(dir / "link");
  std::filesystem::create_directory_symlink("one", dir / "link");
  read_all(wake_batch, [&] { name_batch(-1, "link/f", 0, 10); });
  std::filesystem::remove(dir / "link");
  std::filesystem::create_directory_symlink("two", dir / "link");
  EXPECT_FALSE(dos_take_read_ahead(-1, "link/f", 10, &status, &data));

  // Another file put at the entry's name after the directory search saw it is not used.
  struct stat seen = status_of(dir / "one/f");
  folder = dos_open_dir("one");
  read_all(wake_batch, [&] {
    name_batch(folder, "f", static_cast<uint64_t>(seen.st_ino), 20);
    dir.write("one/g", "new");
    std::filesystem::rename(dir / "one/g", dir / "one/f");
  });
  EXPECT_FALSE(dos_take_read_ahead(folder, "f", 20, &status, &data));
  dos_close(folder);
}

TEST_F(Cache, AFileThatGrewOrShrankShowsItInItsBytes) {
  // Kernel files: one claims no bytes and delivers a line, one claims a page and delivers a
  // line. The program's own reads would find the same.
  const std::string grower = "/proc/version";
  const std::string shrinker = "/sys/devices/system/cpu/online";
  struct stat grown;
  struct stat shrunk;
  if (::stat(grower.c_str(), &grown) != 0 || grown.st_size != 0 ||
      ::stat(shrinker.c_str(), &shrunk) != 0 || shrunk.st_size != 4096)
    GTEST_SKIP() << "no kernel files of those sizes";
  read_all(2 * wake_batch, [&] {
    name_batch(-1, grower.c_str(), 0, 1);
    name_batch(-1, shrinker.c_str(), 0, 1 + wake_batch);
  });
  file_status status;
  read_bytes data;
  ASSERT_TRUE(dos_take_read_ahead(-1, grower.c_str(), 1, &status, &data));
  EXPECT_EQ(status.size, 0);
  EXPECT_EQ(data.size(), 1u);  // one byte more than the status promised
  ASSERT_TRUE(dos_take_read_ahead(-1, shrinker.c_str(), 1 + wake_batch, &status, &data));
  EXPECT_EQ(status.size, 4096);
  EXPECT_GT(data.size(), 0u);
  EXPECT_LT(data.size(), 4096u);
}
