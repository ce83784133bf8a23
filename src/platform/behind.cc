// Files finished in the background, as a disk cache's write-behind finishes them: the
// program goes on with the next file while threads of the platform write, stamp and close
// the ones handed over. Only a write that surely fits is taken, so that a file that could
// run the disk full is written by the program itself, at the point where it would fail.
#include "platform/behind.h"

#include <pthread.h>
#include <sys/resource.h>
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

#include "platform/dos.h"
#include "platform/os_calls.h"
#include "platform/status.h"

namespace {

// Files handed over and not yet closed; each holds one or two descriptors.
constexpr size_t pending_limit = 32;
// A sleeping thread is woken when this many files wait, so that each waking pays for a
// batch of them rather than for one.
constexpr size_t wake_batch = 8;
// Threads that finish files. One keeps up with the creation of new files; more are started
// while a batch waits and every thread is busy, which happens when closing the removed
// predecessors waits for the disk.
constexpr int worker_limit = 4;
// A thread without files looks for new ones this often, this many times, before it sleeps
// until it is woken.
constexpr std::chrono::milliseconds look_interval{5};
constexpr int looks_limit = 100;
// What a file takes on the disk beyond its data, at most: its last unit, its inode share
// and its directory entry. Counted generously; the room has a margin of its own.
constexpr int64_t file_overhead = 8192;
// The room is asked again after this much was handed over, so that another program filling
// the disk meanwhile is noticed within the room's margin.
constexpr int64_t room_reask = int64_t{16} << 20;

struct finishing {
  int handle;
  int held;  // the replaced file kept until now, or -1
  std::vector<char> data;
  int32_t time;
  int read_only;  // as dos_write_behind takes it
  int64_t cost;
  std::string name;
};

struct behind_state {
  std::mutex lock;
  std::condition_variable work_ready;
  std::condition_variable work_done;
  std::deque<finishing> queue;
  size_t pending = 0;  // queued or being finished
  int workers = 0;
  int idle = 0;
  int dozing = 0;  // of the idle ones, those that no longer look by themselves
  int64_t pending_cost = 0;
  int64_t room_left = 0;
  int64_t handed_since_asked = room_reask;  // asks at the first handover
  int error = 0;
  std::string failed_name;
  std::atomic<bool> failed{false};  // error is set: read without the lock
};

// Never destroyed: the threads wait on it until the process ends.
behind_state& state() {
  static behind_state* shared = new behind_state;
  return *shared;
}

// Writes, stamps and closes as the program would have, one call after the other. Returns 0
// or the error of the write, which then stops the file there, as the program stops.
int finish(finishing& file) {
  long size = static_cast<long>(file.data.size());
  long written = dos_write(file.handle, file.data.data(), size);
  int error = written == size ? 0 : written < 0 ? errno : ENOSPC;
  if (error == 0) {
    dos_set_handle_time(file.handle, file.time);
    struct stat st;
    if (file.read_only >= 0 && os.fstat(file.handle, &st) == 0) {
      mode_t mode = st.st_mode & 07777;
      mode_t wanted = read_only_mode(mode, file.read_only != 0);
      if (wanted != mode) os.fchmod(file.handle, wanted);
    }
  }
  os.close(file.handle);
  if (file.held >= 0) os.close(file.held);
  return error;
}

void* work(void*) {
  behind_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  for (;;) {
    // Files that wait for a batch that does not come (the program is writing a large file,
    // or asks for the next volume) are looked for now and then, for a while.
    int looks = 0;
    while (s.queue.empty()) {
      ++s.idle;
      if (looks < looks_limit) {
        s.work_ready.wait_for(guard, look_interval);
        ++looks;
      } else {
        ++s.dozing;
        s.work_ready.wait(guard);
        --s.dozing;
      }
      --s.idle;
    }
    finishing file = std::move(s.queue.front());
    s.queue.pop_front();
    guard.unlock();
    int error = finish(file);
    guard.lock();
    if (error != 0 && s.error == 0) {
      s.error = error;
      s.failed_name = file.name;
      s.failed.store(true, std::memory_order_relaxed);
    }
    s.pending_cost -= file.cost;
    --s.pending;
    // The program waits for all of them, or for room for a batch.
    if (s.pending == 0 || s.pending == pending_limit - wake_batch) s.work_done.notify_all();
  }
}

// The largest file the process may write (RLIMIT_FSIZE), asked once: nothing in the program
// changes it.
int64_t file_size_limit() {
  static const int64_t limit = [] {
    rlimit l;
    if (os.getrlimit(RLIMIT_FSIZE, &l) != 0) return int64_t{0};
    return l.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(l.rlim_cur);
  }();
  return limit;
}

// Waits until a file is finished, with every sleeping thread woken to the files waiting.
void wait_for_workers(behind_state& s, std::unique_lock<std::mutex>& guard) {
  if (!s.queue.empty() && s.idle > 0) s.work_ready.notify_all();
  s.work_done.wait(guard);
}

// Starts one more thread; false when the system has none to give.
bool start_worker(behind_state& s) {
  bool started = start_platform_thread(work);
  if (started) ++s.workers;
  return started;
}

}  // namespace

thread_local bool on_platform_thread = false;

namespace {

struct thread_start {
  void* (*body)(void*);
};

void* run_platform_thread(void* start) {
  on_platform_thread = true;
  void* (*body)(void*) = static_cast<thread_start*>(start)->body;
  delete static_cast<thread_start*>(start);
  return body(nullptr);
}

}  // namespace

bool start_platform_thread(void* (*body)(void*)) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  auto* start = new thread_start{body};
  bool started = os.pthread_create(&thread, &attributes, run_platform_thread, start) == 0;
  if (!started) delete start;
  ::pthread_attr_destroy(&attributes);
  return started;
}

bool dos_write_behind(int handle, std::vector<char>* data, int32_t time, int read_only,
                      const char* name) {
  int64_t size = static_cast<int64_t>(data->size());
  if (size > file_size_limit()) return false;
  int64_t cost = (size + 4095) / 4096 * 4096 + file_overhead;
  behind_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  if (s.error != 0) return false;
  if (s.handed_since_asked >= room_reask || cost > s.room_left) {
    // What the files still waiting will take is not yet gone from the disk's free room.
    s.room_left = disk_room(handle) - s.pending_cost;
    s.handed_since_asked = 0;
  }
  if (cost > s.room_left) return false;
  if (s.workers == 0 && !start_worker(s)) return false;
  if (s.pending >= pending_limit) {
    while (s.pending > pending_limit - wake_batch) wait_for_workers(s, guard);
  }
  s.room_left -= cost;
  s.handed_since_asked += cost;
  s.pending_cost += cost;
  ++s.pending;
  s.queue.push_back(
      finishing{handle, take_held_file(handle), std::move(*data), time, read_only, cost, name});
  bool batch = s.queue.size() >= wake_batch;
  bool wake = s.idle > 0 && (batch || s.dozing > 0);
  // Finishing new files in several threads at once only makes them wait for each other in
  // the file system; closing removed files waits for the disk, and those waits can overlap.
  if (batch && !wake && s.workers < worker_limit && s.queue.back().held >= 0) start_worker(s);
  guard.unlock();
  if (wake) s.work_ready.notify_one();
  return true;
}

int dos_wait_behind(std::string* failed_name) {
  behind_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  while (s.pending > 0) wait_for_workers(s, guard);
  if (s.error == 0) return 0;
  if (failed_name != nullptr) *failed_name = s.failed_name;
  int error = s.error;
  s.error = 0;
  s.failed.store(false, std::memory_order_relaxed);
  errno = error;
  return -1;
}

bool wait_behind_files() {
  behind_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  if (s.pending == 0) return false;
  while (s.pending > 0) wait_for_workers(s, guard);
  return true;
}

bool dos_behind_failed() {
  return state().failed.load(std::memory_order_relaxed);
}
