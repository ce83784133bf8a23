// Small files read ahead, as a disk cache reads ahead: a command that is about to read many
// small files in an order it knows (comparison) names them first, and a thread of the
// platform opens, reads and closes some of them while the program is busy with others. The
// program then takes what was read in place of opening the file. Whatever the thread did not
// get to, or found to be no regular file of its size, the program opens itself, so that every
// refusal and message stays the program's own.
#include "platform/ahead.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/behind.h"
#include "platform/dos.h"
#include "platform/os_calls.h"
#include "platform/path.h"
#include "platform/status.h"

namespace {

// Files named and not yet taken. Each read holds one descriptor while it lasts, and at most
// dos_read_ahead_most bytes of data afterwards.
constexpr size_t window_limit = 32;
// A thread without files keeps looking for new ones this long before it sleeps until it is
// woken: the program names files one by one, and waking a sleeper for each would cost the
// program more than the read it saves.
constexpr std::chrono::microseconds look_time{100};

enum class stage { waiting, reading, read };

struct ahead_file {
  int64_t key = 0;
  std::string path;        // as the program named it
  std::string linux_path;  // as the thread opens it
  stage at = stage::waiting;
  bool whole = false;  // a regular file of at most dos_read_ahead_most bytes, read to its end
  struct stat st {};
  read_bytes data;
};

struct ahead_state {
  std::mutex lock;
  std::condition_variable work_ready;  // for the thread, while it sleeps
  std::condition_variable work_done;   // for the program, while it waits for a read
  // In the order the files were named. The thread reads the newest that waits, the program
  // opens the oldest itself when it comes to it first: the two meet only when none is left
  // between them.
  std::deque<ahead_file> window;
  size_t waiting = 0;
  std::atomic<size_t> waiting_seen{0};  // waiting, for the thread's look without the lock
  bool started = false;
  bool sleeping = false;
  bool program_waits = false;
  bool stopped = false;  // no descriptor was free: the program reads every file itself
};

// Never destroyed: the thread waits on it until the process ends.
ahead_state& state() {
  static ahead_state* shared = new ahead_state;
  return *shared;
}

// Opens, reads and closes as the program's own open and reads would: a byte more than the
// status promises, so that a file that has grown shows, and a read that brings less than it
// asked for ends the file, as it does on a regular file.
void read_file(ahead_file& file) {
  int fd =
      open_file(AT_FDCWD, file.linux_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (os.fstat(fd, &file.st) == 0 && S_ISREG(file.st.st_mode) &&
      file.st.st_size <= dos_read_ahead_most) {
    file.data.resize(static_cast<size_t>(file.st.st_size) + 1);
    size_t held = 0;
    for (;;) {
      size_t wanted = file.data.size() - held;
      ssize_t got = os.read(fd, file.data.data() + held, wanted);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      held += static_cast<size_t>(got);
      if (static_cast<size_t>(got) < wanted || held == file.data.size()) {
        file.data.resize(held);
        file.whole = true;
        break;
      }
    }
  }
  os.close(fd);
}

ahead_file* newest_waiting(ahead_state& s) {
  for (auto it = s.window.rbegin(); it != s.window.rend(); ++it) {
    if (it->at == stage::waiting) return &*it;
  }
  return nullptr;
}

void* work(void*) {
  ahead_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  for (;;) {
    if (s.waiting == 0) {
      // Looking costs no call, so that naming a file costs the program none either.
      guard.unlock();
      auto until = std::chrono::steady_clock::now() + look_time;
      while (s.waiting_seen.load(std::memory_order_relaxed) == 0 &&
             std::chrono::steady_clock::now() < until) {
      }
      guard.lock();
    }
    while (s.waiting == 0) {
      s.sleeping = true;
      s.work_ready.wait(guard);
      s.sleeping = false;
    }
    ahead_file* file = newest_waiting(s);
    file->at = stage::reading;
    s.waiting_seen.store(--s.waiting, std::memory_order_relaxed);
    // The entry stays where it is: the program takes no entry that is being read, and the
    // deque keeps its other entries in place as it grows and shrinks at the ends.
    guard.unlock();
    read_file(*file);
    guard.lock();
    file->at = stage::read;
    if (s.program_waits) s.work_done.notify_one();
  }
}

// The thread runs beside the program only where the process has a second processor: on one,
// it would take the program's own time.
bool start_thread() {
  cpu_set_t processors;
  if (::sched_getaffinity(0, sizeof processors, &processors) != 0 || CPU_COUNT(&processors) < 2)
    return false;
  return start_platform_thread(work);
}

// Returns once the file is not being read.
void wait_for_read(ahead_state& s, std::unique_lock<std::mutex>& guard, const ahead_file& file) {
  if (file.at != stage::reading) return;
  s.program_waits = true;
  s.work_done.wait(guard, [&file] { return file.at != stage::reading; });
  s.program_waits = false;
}

// Removes the oldest entry, after its read when it is being read.
void drop_oldest(ahead_state& s, std::unique_lock<std::mutex>& guard) {
  ahead_file& file = s.window.front();
  wait_for_read(s, guard, file);
  if (file.at == stage::waiting) s.waiting_seen.store(--s.waiting, std::memory_order_relaxed);
  s.window.pop_front();
}

void drop_all(ahead_state& s, std::unique_lock<std::mutex>& guard) {
  while (!s.window.empty()) drop_oldest(s, guard);
}

// Ends reading ahead until the next dos_end_read_ahead, once the thread holds no descriptor.
// Returns false when nothing was reading ahead.
bool stop_read_ahead() {
  ahead_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  if (s.stopped || !s.started) return false;
  s.stopped = true;
  drop_all(s, guard);
  return true;
}

}  // namespace

bool dos_read_ahead(const char* path, int64_t key) {
  ahead_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  if (s.stopped || s.window.size() >= window_limit) return false;
  if (!s.started) {
    if (!start_thread()) {
      s.stopped = true;
      return false;
    }
    s.started = true;
  }
  ahead_file& file = s.window.emplace_back();
  file.key = key;
  file.path = path;
  file.linux_path = to_linux_path(path);
  s.waiting_seen.store(++s.waiting, std::memory_order_relaxed);
  bool wake = s.sleeping;
  guard.unlock();
  if (wake) s.work_ready.notify_one();
  return true;
}

bool dos_take_read_ahead(const char* path, int64_t key, file_status* status, read_bytes* data) {
  ahead_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  while (!s.window.empty() && s.window.front().key < key) drop_oldest(s, guard);
  if (s.window.empty() || s.window.front().key != key) return false;
  ahead_file& file = s.window.front();
  if (file.path != path || file.at == stage::waiting) {
    // Not the file the program opens, or not read yet: the program opens it itself.
    drop_oldest(s, guard);
    return false;
  }
  wait_for_read(s, guard, file);
  bool taken = file.whole;
  if (taken) {
    fill_disk_status(file.path, file.st, status);
    data->swap(file.data);
  }
  s.window.pop_front();
  return taken;
}

void dos_end_read_ahead() {
  ahead_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  drop_all(s, guard);
  s.stopped = false;
}

bool is_descriptor_given_back() {
  // The threads' own opens wait for nothing: they would wait for themselves.
  if (on_platform_thread || (errno != EMFILE && errno != ENFILE)) return false;
  bool waited = wait_behind_files();
  bool stopped = stop_read_ahead();
  return waited || stopped;
}
