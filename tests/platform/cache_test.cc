// The disk cache through the DOS services: files made new that the platform finishes in the
// background and files opened ahead of the program, with faults put into the platform's calls.
// No test sleeps to wait for the cache: each waits on dos_disk_reset, on a call by a file's
// name, or on a gate its replaced calls open and close. The tests hold on one processor as on
// many (a replaced affinity query gives the cache a second one).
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

struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// What the replaced calls share with the test: a gate the cache's threads wait at.
struct gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = true;
  std::thread::id program = std::this_thread::get_id();
} shared;

void reset_gate(bool open) {
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.open = open;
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

// The opens of the program and of the cache's threads; a thread waits at the gate first.
int program_opens = 0;
int thread_opens = 0;

int watched_openat(int dir, const char* path, int flags, mode_t mode) {
  if (on_program_thread()) {
    ++program_opens;
    return ::openat(dir, path, flags, mode);
  }
  pass_gate();
  int fd = ::openat(dir, path, flags, mode);
  std::lock_guard<std::mutex> guard(shared.lock);
  ++thread_opens;
  shared.changed.notify_all();
  return fd;
}

int opens_by_threads() {
  std::lock_guard<std::mutex> guard(shared.lock);
  return thread_opens;
}

// The descriptor the program closed last itself: a file it closed that the cache did not take.
int program_closed = -1;

int noting_close(int fd) {
  // Under the lock: the threads close files too while the test resets the gate.
  bool by_program;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    by_program = std::this_thread::get_id() == shared.program;
  }
  if (by_program) program_closed = fd;
  return ::close(fd);
}

ssize_t gated_write(int fd, const void* buffer, size_t count) {
  if (!on_program_thread()) pass_gate();
  return ::write(fd, buffer, count);
}

// Names the files of folder to be opened next, with the inodes the search would have found
// (0: none).
void open_ahead(int folder, const std::vector<std::string>& names,
                const std::vector<uint64_t>& inodes = {}) {
  std::vector<dos_file_ahead> files;
  for (size_t i = 0; i < names.size(); ++i)
    files.push_back({names[i].c_str(), i < inodes.size() ? inodes[i] : 0});
  dos_open_ahead(folder, files.data(), files.size());
}

// The cache wakes a sleeping thread for a batch of this many files, and a thread once awake
// opens until none waits. So a test names at least this many (one file as many times, when it
// needs only one) while a thread waits at the gate for the first, then opens the gate and
// waits until the threads have opened count files.
constexpr int wake_batch = 8;
template <typename Naming>
void open_all_ahead(int count, Naming name) {
  reset_gate(false);
  os.openat = watched_openat;
  program_opens = 0;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    thread_opens = 0;
  }
  name();
  open_gate();
  std::unique_lock<std::mutex> guard(shared.lock);
  shared.changed.wait(guard, [count] { return thread_opens >= count; });
}

// Everything the handle delivers: a piece of first bytes, then the rest.
std::string read_through(int handle, long first) {
  std::string bytes(static_cast<size_t>(first), '\0');
  long got = dos_read(handle, bytes.data(), first);
  bytes.resize(static_cast<size_t>(got > 0 ? got : 0));
  char piece[4096];
  while ((got = dos_read(handle, piece, sizeof piece)) > 0)
    bytes.append(piece, static_cast<size_t>(got));
  return bytes;
}

int two_processors(pid_t, size_t, cpu_set_t* processors) {
  CPU_ZERO(processors);
  CPU_SET(0, processors);
  CPU_SET(1, processors);
  return 0;
}

// The cache as the tests drive it: real calls but for the program's closes noted and two
// processors.
class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_gate(true);
    os.close = noting_close;
    os.sched_getaffinity = two_processors;
    program_opens = 0;
    std::lock_guard<std::mutex> guard(shared.lock);
    thread_opens = 0;
  }
  void TearDown() override {
    std::vector<std::string> failed;
    dos_disk_reset(&failed);
  }
  os_faults faults;
  scratch_dir dir;
  inside_dir inside{dir.path()};
};

// Writes data to the file made new behind handle, stamps it and sets (read_only 1) or clears
// (0) its attribute, as extraction does, and closes it. Returns dos_close's result, and in
// *taken whether the cache took the file (the program did not close it itself).
int finish_file(int handle, const std::string& data, int32_t time, int read_only,
                bool* taken = nullptr) {
  EXPECT_EQ(dos_write(handle, data.data(), static_cast<long>(data.size())),
            static_cast<long>(data.size()));
  dos_set_handle_time(handle, time);
  if (read_only >= 0) dos_set_handle_readonly(handle, read_only != 0);
  program_closed = -1;
  int closed = dos_close(handle);
  if (taken != nullptr) *taken = program_closed != handle;
  return closed;
}

// Makes name anew and finishes it with data; true when the cache took it.
bool hand_over(const std::string& name, const std::string& data, int32_t time, int read_only) {
  bool made_writable;
  int handle = dos_create_new(name.c_str(), &made_writable);
  EXPECT_GE(handle, 0) << name;
  bool taken;
  EXPECT_EQ(finish_file(handle, data, time, read_only, &taken), 0) << name;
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
    std::string data(static_cast<size_t>(i) * 100, 'a' + i % 26);
    int read_only = i % 4 == 1 ? 1 : i % 4 == 2 ? 0 : -1;
    bool taken;
    EXPECT_EQ(finish_file(handle, data, 1600000001 + 2 * i, read_only, &taken), 0);
    EXPECT_TRUE(taken) << name;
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
  int closed = noting_close(fd);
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
    os.close = call == "close" ? failing_close : noting_close;
    os.futimens = call == "futimens" ? failing_futimens : ::futimens;
    os.fchmod = call == "fchmod" ? failing_fchmod : ::fchmod;
    // Two files that fail, each waited for alone, and one after them that does not.
    std::vector<std::string> names = {"bad1", "bad2", "good"};
    for (const std::string& name : names) std::filesystem::remove(dir / name);
    // Both bad files share the fault by their descriptors: the first one's, then the other's.
    bool made_writable;
    std::vector<std::string> failed;
    for (const std::string& name : names) {
      if (name == "good") continue;
      bad_fd = dos_create_new(name.c_str(), &made_writable);
      bool taken;
      EXPECT_EQ(finish_file(bad_fd, std::string(4000, 'x'), 1600000000, 1, &taken), 0);
      ASSERT_TRUE(taken);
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
    bool taken;
    int good = dos_create_new("good", &made_writable);
    EXPECT_EQ(finish_file(good, "good", 1600000000, 1, &taken), 0);
    ASSERT_TRUE(taken);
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
    os.sched_getaffinity = two_processors;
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
    // The program's own write (of the file refused) may get the failed file's number.
    if (fd == bad_fd && !on_program_thread()) {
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
  bool first_taken;
  EXPECT_EQ(finish_file(bad_fd, "data", 1600000000, -1, &first_taken), 0);
  ASSERT_TRUE(first_taken);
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

TEST_F(Cache, ACallByNameFindsTheFileAsTheProgramLeftIt) {
  // The thread waits at the gate with the file's data; the program opens the gate and asks at
  // once: its query must wait for the file's end, attribute and time included.
  reset_gate(false);
  os.write = gated_write;
  ASSERT_TRUE(hand_over("ro", "data", 1600000001, 1));
  ASSERT_TRUE(hand_over("rw", "more", 1600000003, -1));
  open_gate();
  file_status status;
  ASSERT_EQ(dos_stat("ro", &status), 0);
  EXPECT_EQ(status.mode & 0222, 0);
  EXPECT_EQ(status.mtime, 1600000000);
  EXPECT_EQ(status.size, 4);
  // A creation by the name meets the read-only file, as it would had the program written it.
  bool made_writable;
  EXPECT_EQ(dos_create_except("ro", -1, &made_writable), -1);
  EXPECT_EQ(dos_last_error(), EACCES);
  std::vector<std::string> failed;
  EXPECT_EQ(dos_disk_reset(&failed), 0);
  EXPECT_EQ(contents(dir / "rw"), "more");
  ::chmod((dir / "ro").c_str(), 0644);
}

TEST_F(Cache, AFileOfMoreThanTheCacheHoldsAndAnyOtherCallWriteItOut) {
  struct write_case {
    const char* what;
    std::vector<size_t> writes;
    bool out_before_close;  // on the disk once the writes and the extra call are done
    bool seek;              // a seek comes after the writes
  };
  const write_case cases[] = {
      {"64 KiB in pieces", {40000, 25536}, false, false},
      {"one byte more", {40000, 25537}, true, false},
      {"one large write", {100000}, true, false},
      {"a seek", {10}, true, true},
  };
  for (const write_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "f");
    bool made_writable;
    int handle = dos_create_new("f", &made_writable);
    ASSERT_GE(handle, 0);
    std::string data;
    for (size_t count : c.writes) {
      std::string piece(count, static_cast<char>('a' + data.size() % 26));
      ASSERT_EQ(dos_write(handle, piece.data(), static_cast<long>(count)),
                static_cast<long>(count));
      data += piece;
    }
    if (c.seek) {
      EXPECT_EQ(dos_seek(handle, 0, 1), static_cast<int64_t>(data.size()));
    }
    EXPECT_EQ(contents(dir / "f").size(), c.out_before_close ? data.size() : 0);
    dos_set_handle_time(handle, 1600000000);
    ASSERT_EQ(dos_close(handle), 0);
    std::vector<std::string> failed;
    EXPECT_EQ(dos_disk_reset(&failed), 0);
    EXPECT_EQ(contents(dir / "f"), data);
    EXPECT_EQ(status_of(dir / "f").st_mtime, 1600000000);
  }
  // A disk reset writes out what an open file holds back; the handle goes on as any other.
  bool made_writable;
  int handle = dos_create_new("open", &made_writable);
  ASSERT_EQ(dos_write(handle, "abc", 3), 3);
  std::vector<std::string> failed;
  EXPECT_EQ(dos_disk_reset(&failed), 0);
  EXPECT_EQ(contents(dir / "open"), "abc");
  ASSERT_EQ(dos_write(handle, "def", 3), 3);
  EXPECT_EQ(contents(dir / "open"), "abcdef");
  EXPECT_EQ(dos_close(handle), 0);
}

TEST_F(Cache, AFileTheCacheRefusesIsFinishedByItsCloseWhichTellsAShortWrite) {
  // While the failure of "lost" is not yet told, the cache takes no file: the closes of the
  // next ones finish them, one with a write that falls short, one whole.
  static int lost_fd;
  static int short_fd;
  os.write = [](int fd, const void* buffer, size_t count) -> ssize_t {
    if (fd == lost_fd) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, buffer, fd == short_fd ? count / 2 : count);
  };
  bool made_writable;
  lost_fd = dos_create_new("lost", &made_writable);
  bool taken;
  EXPECT_EQ(finish_file(lost_fd, "data", 1600000000, 1, &taken), 0);
  ASSERT_TRUE(taken);
  // Waits for "lost" without telling its failure; its descriptor may be another's then.
  file_status status;
  ASSERT_EQ(dos_stat("lost", &status), 0);
  lost_fd = -1;
  short_fd = dos_create_new("short", &made_writable);
  errno = 0;
  EXPECT_EQ(finish_file(short_fd, "data", 1600000000, 1, &taken), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(taken);
  short_fd = -1;
  int whole = dos_create_new("whole", &made_writable);
  EXPECT_EQ(finish_file(whole, "data", 1600000000, 1, &taken), 0);
  EXPECT_FALSE(taken);
  std::vector<std::string> failed;
  EXPECT_EQ(dos_disk_reset(&failed), -1);
  EXPECT_EQ(failed, std::vector<std::string>{"lost"});
  // Cut short: neither the member's time nor the read-only attribute.
  struct stat cut = status_of(dir / "short");
  EXPECT_LT(cut.st_size, 4);
  EXPECT_NE(cut.st_mtime, 1600000000);
  EXPECT_NE(cut.st_mode & 0200, 0u);
  struct stat st = status_of(dir / "whole");
  EXPECT_EQ(contents(dir / "whole"), "data");
  EXPECT_EQ(st.st_mtime, 1600000000);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ::chmod((dir / "whole").c_str(), 0644);
  ::chmod((dir / "lost").c_str(), 0644);
}

TEST_F(Cache, AnOpenThatFindsNoDescriptorFreeGetsTheCachesBack) {
  // The files handed over stay unwritten behind the gate until the open runs out, and the
  // files opened ahead hold their descriptors until taken.
  for (int i = 0; i < wake_batch; ++i) dir.write("w" + std::to_string(i), "w");
  std::vector<std::string> names;
  for (int i = 0; i < wake_batch; ++i) names.push_back("w" + std::to_string(i));
  size_t descriptors = open_descriptors();
  int folder = dos_open_dir("");
  ASSERT_GE(folder, 0);
  open_all_ahead(wake_batch, [&] { open_ahead(folder, names); });
  reset_gate(false);
  os.write = gated_write;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(hand_over("f" + std::to_string(i), "data", 0, -1));
  static bool refused;
  refused = false;
  os.openat = [](int dir_fd, const char* path, int flags, mode_t mode) {
    if (on_program_thread() && std::string(path) == "other" && !refused) {
      refused = true;
      open_gate();
      errno = EMFILE;
      return -1;
    }
    return watched_openat(dir_fd, path, flags, mode);
  };
  dir.write("other", "o");
  int handle = dos_open_read("other");
  EXPECT_GE(handle, 0);
  dos_close(handle);
  // The open waited for the files: they are on the disk. The files opened ahead were given
  // back, and no more are opened ahead for the directory in hand.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(contents(dir / ("f" + std::to_string(i))), "data");
  EXPECT_EQ(open_descriptors(), descriptors + 1);
  int by_threads = opens_by_threads();
  program_opens = 0;
  for (const std::string& name : names) {
    handle = dos_open_file_at(folder, name.c_str());
    ASSERT_GE(handle, 0);
    EXPECT_EQ(read_through(handle, 1), "w");
    dos_close(handle);
  }
  EXPECT_EQ(program_opens, wake_batch);
  EXPECT_EQ(opens_by_threads(), by_threads);
  // The next directory's files are opened ahead again.
  open_all_ahead(wake_batch, [&] { open_ahead(folder, names); });
  dos_close(folder);
  EXPECT_EQ(open_descriptors(), descriptors);

  // With nothing held, no descriptor is given back and the open fails.
  os.openat = [](int, const char*, int, mode_t) {
    errno = EMFILE;
    return -1;
  };
  EXPECT_EQ(dos_open_read("other"), -1);
  EXPECT_EQ(dos_last_error(), EMFILE);
}

TEST_F(Cache, AFileOpenedAheadGivesWhatTheProgramsOwnOpenGives) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    // A program's extension gives the execute bits, as the status query gives them.
    names.push_back("f" + std::to_string(i) + (i % 4 == 1 ? ".exe" : ".txt"));
    dir.write(names.back(), std::string(static_cast<size_t>(i) * 411, static_cast<char>('a' + i)));
  }
  // Too large for its bytes to be read ahead, but opened all the same.
  names.insert(names.begin() + 3, "big.dat");
  dir.write("big.dat", std::string(dos_read_ahead_most + 1, 'b'));
  std::filesystem::create_directory(dir / "sub");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  names.insert(names.begin() + 5, {"sub", "pipe", "missing"});
  size_t descriptors = open_descriptors();
  int folder = dos_open_dir("");
  ASSERT_GE(folder, 0);
  open_all_ahead(static_cast<int>(names.size()), [&] { open_ahead(folder, names); });
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    program_opens = 0;
    file_status status;
    int handle = dos_open_file_at(folder, name.c_str(), &status);
    bool opened_ahead = program_opens == 0;
    int plain_handle = dos_open_file(name.c_str());
    if (plain_handle < 0) {
      // Not used: the program's own open says why, as it would have.
      EXPECT_EQ(handle, plain_handle);
      EXPECT_FALSE(opened_ahead);
      continue;
    }
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(opened_ahead);
    // All but the access time, which the reads themselves may move.
    auto fields = [](const file_status& s) {
      return std::make_tuple(s.dev, s.ino, s.mode, s.nlink, s.uid, s.gid, s.rdev, s.size, s.mtime,
                             s.ctime, s.disk_device, s.disk_inode);
    };
    file_status plain;
    ASSERT_EQ(dos_stat(name.c_str(), &plain), 0);
    EXPECT_EQ(fields(status), fields(plain));
    std::string expected = read_through(plain_handle, 1);
    dos_close(plain_handle);
    // A position asked in the middle counts the bytes delivered; a seek back reads anew.
    std::string first(3, '\0');
    long got = dos_read_some(handle, first.data(), 3);
    first.resize(static_cast<size_t>(got));
    EXPECT_EQ(dos_seek(handle, 0, 1), got);
    EXPECT_EQ(first + read_through(handle, 5), expected);
    EXPECT_EQ(dos_seek(handle, 0, 0), 0);
    EXPECT_EQ(read_through(handle, 100000), expected);
    if (!expected.empty()) {
      EXPECT_EQ(dos_seek(handle, -1, 2), static_cast<int64_t>(expected.size()) - 1);
      EXPECT_EQ(read_through(handle, 5), expected.substr(expected.size() - 1));
    }
    dos_close(handle);
  }
  EXPECT_EQ(open_descriptors(), descriptors + 1);
  dos_close(folder);
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(Cache, OnlyTheFileOfTheNameOpenedIsTakenAndTheOnesBeforeItAreDropped) {
  std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (const std::string& name : names) dir.write(name, name);
  dir.write("other", "other");
  size_t descriptors = open_descriptors();
  int folder = dos_open_dir("");
  open_all_ahead(wake_batch, [&] { open_ahead(folder, names); });
  struct step {
    const char* name;
    bool opened_ahead;
  } steps[] = {
      {"c", true},       // ahead of the order: taken
      {"a", false},      // passed by: dropped, opened by the program
      {"b", false},      //
      {"other", false},  // never named: drops nothing
      {"d", true},      {"h", true},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.name);
    program_opens = 0;
    int handle = dos_open_file_at(folder, s.name);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(program_opens == 0, s.opened_ahead);
    EXPECT_EQ(read_through(handle, 1), s.name);
    dos_close(handle);
  }
  // Another directory's handle takes nothing of these.
  int again = dos_open_dir("");
  program_opens = 0;
  dos_close(dos_open_file_at(again, "e"));
  EXPECT_EQ(program_opens, 1);
  dos_close(again);
  // Closing the directory gives back what was opened ahead for it.
  dos_close(folder);
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(Cache, AFewDozenFilesAreOpenedAheadAtMostAndEveryOneIsRight) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    names.push_back("n" + std::to_string(i));
    dir.write(names.back(),
              std::string(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26)));
  }
  size_t descriptors = open_descriptors();
  size_t most = 0;
  int folder = dos_open_dir("");
  os.openat = watched_openat;
  open_ahead(folder, names);
  for (int i = 0; i < 300; ++i) {
    most = std::max(most, open_descriptors());
    int handle = dos_open_file_at(folder, names[static_cast<size_t>(i)].c_str());
    ASSERT_GE(handle, 0);
    EXPECT_EQ(read_through(handle, 7),
              std::string(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26)));
    dos_close(handle);
  }
  dos_close(folder);
  EXPECT_LE(most, descriptors + 1 + 40);
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(Cache, OnOneProcessorNothingIsOpenedAhead) {
  os.sched_getaffinity = [](pid_t, size_t, cpu_set_t* processors) {
    CPU_ZERO(processors);
    CPU_SET(0, processors);
    return 0;
  };
  std::vector<std::string> names;
  for (int i = 0; i < wake_batch; ++i) {
    names.push_back("a" + std::to_string(i));
    dir.write(names.back(), "a");
  }
  int folder = dos_open_dir("");
  os.openat = watched_openat;
  program_opens = 0;
  open_ahead(folder, names);
  for (const std::string& name : names) dos_close(dos_open_file_at(folder, name.c_str()));
  EXPECT_EQ(program_opens, wake_batch);
  EXPECT_EQ(opens_by_threads(), 0);
  dos_close(folder);
  // Files are still finished in the background.
  EXPECT_TRUE(hand_over("b", "b", 0, -1));
  std::vector<std::string> failed;
  EXPECT_EQ(dos_disk_reset(&failed), 0);
  EXPECT_EQ(contents(dir / "b"), "b");
}

TEST_F(Cache, AFileOpenedAheadIsTheOneTheProgramsOpenWouldOpen) {
  dir.make_dir("one");
  dir.make_dir("two");
  dir.write("one/f", "one");
  dir.write("two/f", "two");
  std::filesystem::create_directory_symlink("one", dir / "link");
  const std::vector<std::string> f(wake_batch, "f");
  // Through the walk's directory handle: the directory that the link named when the walk
  // opened it, whatever the link names by the time the file is read; the program's own open
  // through the handle finds the same.
  int folder = dos_open_dir("link");
  ASSERT_GE(folder, 0);
  open_all_ahead(wake_batch, [&] {
    open_ahead(folder, f);
    std::filesystem::remove(dir / "link");
    std::filesystem::create_directory_symlink("two", dir / "link");
  });
  program_opens = 0;
  int handle = dos_open_file_at(folder, "f");
  EXPECT_EQ(program_opens, 0);
  EXPECT_EQ(read_through(handle, 10), "one");
  dos_close(handle);
  dos_close(folder);

  // Another file put at the entry's name after the directory search saw it is not used: the
  // program opens the new one itself.
  struct stat seen = status_of(dir / "one/f");
  folder = dos_open_dir("one");
  open_all_ahead(wake_batch, [&] {
    open_ahead(folder, f, std::vector<uint64_t>(wake_batch, static_cast<uint64_t>(seen.st_ino)));
    dir.write("one/g", "new");
    std::filesystem::rename(dir / "one/g", dir / "one/f");
  });
  program_opens = 0;
  handle = dos_open_file_at(folder, "f");
  EXPECT_EQ(program_opens, 1);
  EXPECT_EQ(read_through(handle, 10), "new");
  dos_close(handle);
  dos_close(folder);
}

TEST_F(Cache, AFileThatGrewOrShrankShowsItInItsBytes) {
  // Kernel files: one claims no bytes and delivers a line, one claims a page and delivers a
  // line. Their reads through the handle deliver what a plain read does.
  struct kernel_file {
    const char* folder;
    const char* name;
    off_t size;
  } files[] = {{"/proc", "version", 0}, {"/sys/devices/system/cpu", "online", 4096}};
  for (const kernel_file& k : files) {
    SCOPED_TRACE(k.name);
    std::string path = std::string(k.folder) + "/" + k.name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || st.st_size != k.size)
      GTEST_SKIP() << "no kernel files of those sizes";
    int plain = dos_open_file(path.c_str());
    std::string expected = read_through(plain, 1);
    dos_close(plain);
    int folder = dos_open_dir(k.folder);
    ASSERT_GE(folder, 0);
    open_all_ahead(wake_batch,
                   [&] { open_ahead(folder, std::vector<std::string>(wake_batch, k.name)); });
    program_opens = 0;
    file_status status;
    int handle = dos_open_file_at(folder, k.name, &status);
    EXPECT_EQ(program_opens, 0);
    EXPECT_EQ(status.size, k.size);
    // The first read asks a byte more than the size, as the walk's copy does.
    EXPECT_EQ(read_through(handle, static_cast<long>(k.size) + 1), expected);
    dos_close(handle);
    dos_close(folder);
  }
}
