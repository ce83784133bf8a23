// The disk cache: one pool of threads, one queue, one error slot (see cache.h).
//
// Invariants, all under the one lock:
// - queue holds the jobs no thread has begun, oldest first; a thread takes the front, or
//   the back when that is a read.
// - reads holds every read job handed over and not yet taken or dropped, in the order they
//   came; its entries stay in place while it grows at the back and shrinks at the front, so
//   the queue and a thread may point at them. A read in the queue is at stage waiting; one
//   at stage read holds its file's bytes, or its descriptor, or neither when the file was
//   not the one named.
// - pending counts the finish jobs handed over and not yet ended; pending_cost their bytes
//   on the disk, which the disk's free room does not show yet.
// - failed_names and error make the error slot; error is 0 when failed_names is empty.
// - finishing holds the path key of every finish job handed over and not yet ended, in a
//   slot of its own (its bit set in slots_used), and 0 in every other slot; keys_seen counts
//   the keys by their low bits, files_finishing in all. Only the program adds to them, so
//   that it may look at them without the lock.
#include "platform/cache/cache.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/os_calls.h"

namespace {

// Finish jobs handed over and not yet ended; each holds one or two descriptors.
constexpr size_t pending_limit = 32;
// Reads handed over and not yet taken; each holds at most dos_read_ahead_most bytes, or the
// descriptor of a larger file.
constexpr size_t reads_limit = 32;
// A sleeping thread is woken when this many jobs wait, so that each waking pays for a batch
// of them rather than for one; and at once when the program is about to wait for them.
constexpr size_t wake_batch = 8;
// Threads of the pool. One keeps up with small files; more start while a batch waits and
// every thread is busy, which happens when closing removed files waits for the disk.
constexpr int thread_limit = 4;
// What a file takes on the disk beyond its data, at most: its last unit, its inode share and
// its directory entry. Counted generously; the room has a margin of its own.
constexpr int64_t file_overhead = 8192;
// Counters of the path keys of the files being finished, by their low bits: most paths that
// the program names meet a counter of 0 and need no look at the keys themselves.
constexpr size_t key_counters = 1024;
// The room is asked again after this much was handed over, so that another program filling
// the disk meanwhile is noticed within the room's margin.
constexpr int64_t room_reask = int64_t{16} << 20;

enum class stage { waiting, reading, read };

struct read_entry {
  read_job job;
  stage at = stage::waiting;
  read_result result;
};

// A job not yet begun: a finish job is held here, a read job points at its entry.
struct queued {
  finish_job finish;
  read_entry* read = nullptr;
  int64_t cost = 0;
  int slot = -1;  // of finishing
};

struct cache_state {
  std::mutex lock;
  std::condition_variable work_ready;  // for the threads, while they sleep
  std::condition_variable work_done;   // for the program, while it waits
  std::deque<queued> queue;
  std::deque<read_entry> reads;
  size_t pending = 0;
  int64_t pending_cost = 0;
  std::atomic<uint64_t> finishing[pending_limit] = {};
  uint32_t slots_used = 0;
  std::atomic<uint8_t> keys_seen[key_counters] = {};
  std::atomic<size_t> files_finishing{0};
  int64_t room_left = 0;
  int64_t handed_since_asked = room_reask;  // asks at the first handover
  int threads = 0;
  int idle = 0;
  bool program_waits = false;
  // While the program waits for finish jobs: how many may still be pending when it is woken.
  size_t wake_at_pending = SIZE_MAX;
  bool reads_stopped = false;  // after a give-back, until the reads of another directory
  bool reads_wanted = false;   // a second processor was there when those began
  int error = 0;
  std::vector<std::string> failed_names;
  std::atomic<bool> failed{false};  // error is set: read without the lock
};

// Never destroyed: the threads sleep on it until the process ends.
cache_state& state() {
  static cache_state* shared = new cache_state;
  return *shared;
}

thread_local bool on_cache_thread = false;

// Writes, stamps, marks and closes as the program would have, one call after the other.
// Returns 0, or the error that kept the data from landing: a write that falls short is
// ENOSPC, as the program's own short write is "No space".
int finish(finish_job& job) {
  const char* at = job.data.data();
  size_t left = job.data.size();
  int error = 0;
  while (left > 0) {
    ssize_t n = os.write(job.handle, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  if (error == 0) {
    // As the program's own stamp and attribute: their failure leaves the data as it is.
    struct timespec times[2] = {{job.time & ~int32_t{1}, 0}, {job.time & ~int32_t{1}, 0}};
    if (job.stamp) os.futimens(job.handle, times);
    struct stat st;
    if (job.read_only >= 0 && os.fstat(job.handle, &st) == 0) {
      mode_t mode = st.st_mode & 07777;
      mode_t wanted = job.read_only != 0 ? mode & ~mode_t{0222} : mode | S_IWUSR;
      if (wanted != mode) os.fchmod(job.handle, wanted);
    }
  }
  // A close can be where the disk says the data did not land (a network file system).
  if (os.close(job.handle) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (job.held >= 0) os.close(job.held);
  return error;
}

// Opens as the program's own open would, and reads as its reads would: a byte more than the
// status promises, so that a file that has grown shows, and a read that brings less than it
// asked for ends the file, as it does on a regular file. A small file read to its end is
// closed again; a large one, or one that has grown, stays open for the program, unread.
void read_ahead(read_entry& entry) {
  const read_job& job = entry.job;
  read_result& result = entry.result;
  int fd = open_file(job.dir, job.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat& st = result.st;
  if (os.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (job.inode != 0 && (job.inode != static_cast<uint64_t>(st.st_ino) ||
                          job.device != static_cast<uint64_t>(st.st_dev)))) {
    os.close(fd);
    return;
  }
  if (st.st_size <= dos_read_ahead_most) {
    read_bytes& data = result.data;
    data.resize(static_cast<size_t>(st.st_size) + 1);
    size_t held = 0;
    for (;;) {
      size_t wanted = data.size() - held;
      ssize_t got = os.read(fd, data.data() + held, wanted);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      held += static_cast<size_t>(got);
      if (static_cast<size_t>(got) < wanted) {
        data.resize(held);
        result.whole = true;
        os.close(fd);
        return;
      }
      if (held == data.size()) break;
    }
    // Grown, or a read failed: the program reads it itself, from the start.
    data.clear();
    if (os.lseek(fd, 0, SEEK_SET) != 0) {
      os.close(fd);
      return;
    }
  }
  result.fd = fd;
}

void keep_failure(cache_state& s, int error, std::string&& name) {
  if (s.error == 0) s.error = error;
  s.failed_names.push_back(std::move(name));
  s.failed.store(true, std::memory_order_relaxed);
}

void* work(void*) {
  on_cache_thread = true;
  cache_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  for (;;) {
    while (s.queue.empty()) {
      ++s.idle;
      s.work_ready.wait(guard);
      --s.idle;
    }
    // Files to finish go in the order they came; of the files to read the newest comes
    // first, so that the program, which opens the oldest itself when it comes to it first,
    // meets the threads only when none is left between them.
    bool newest = s.queue.back().read != nullptr;
    queued job = std::move(newest ? s.queue.back() : s.queue.front());
    if (newest) {
      s.queue.pop_back();
    } else {
      s.queue.pop_front();
    }
    if (job.read != nullptr) {
      read_entry& entry = *job.read;
      entry.at = stage::reading;
      guard.unlock();
      read_ahead(entry);
      guard.lock();
      entry.at = stage::read;
    } else {
      guard.unlock();
      int error = finish(job.finish);
      guard.lock();
      if (error != 0) keep_failure(s, error, std::move(job.finish.name));
      s.pending_cost -= job.cost;
      --s.pending;
      uint64_t key = s.finishing[job.slot].load(std::memory_order_relaxed);
      s.finishing[job.slot].store(0, std::memory_order_release);
      s.slots_used &= ~(uint32_t{1} << job.slot);
      s.keys_seen[key % key_counters].fetch_sub(1, std::memory_order_release);
      s.files_finishing.fetch_sub(1, std::memory_order_release);
    }
    // The program is woken when what it waits for may have come: every read's end, a finish
    // job's end once few enough are pending.
    if (s.program_waits && (job.read != nullptr || s.pending <= s.wake_at_pending))
      s.work_done.notify_all();
  }
}

// The one place where the programs start a thread: a detached one of the pool. False when
// the system has none to give.
bool start_thread(cache_state& s) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  bool started = os.pthread_create(&thread, &attributes, work, nullptr) == 0;
  ::pthread_attr_destroy(&attributes);
  if (started) ++s.threads;
  return started;
}

// Wakes a sleeping thread when a batch waits, or when the program is about to wait.
void wake(cache_state& s, bool now) {
  if (s.idle > 0 && (now || s.queue.size() >= wake_batch)) s.work_ready.notify_one();
}

// Sleeps until a job ends, every job queued handed to the threads first; a finish job's end
// wakes it only once at most pending_at_most of them are pending.
void wait_for_jobs(cache_state& s, std::unique_lock<std::mutex>& guard,
                   size_t pending_at_most = SIZE_MAX) {
  if (!s.queue.empty() && s.idle > 0) s.work_ready.notify_all();
  s.program_waits = true;
  s.wake_at_pending = pending_at_most;
  s.work_done.wait(guard);
  s.program_waits = false;
  s.wake_at_pending = SIZE_MAX;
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

bool has_second_processor() {
  cpu_set_t processors;
  return os.sched_getaffinity(0, sizeof processors, &processors) == 0 &&
         CPU_COUNT(&processors) >= 2;
}

// Drops the oldest read, after its read when a thread is reading it.
void drop_oldest_read(cache_state& s, std::unique_lock<std::mutex>& guard) {
  read_entry& entry = s.reads.front();
  while (entry.at == stage::reading) wait_for_jobs(s, guard);
  if (entry.result.fd >= 0) os.close(entry.result.fd);
  if (entry.at == stage::waiting) {
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
      if (it->read == &entry) {
        s.queue.erase(it);
        break;
      }
    }
  }
  s.reads.pop_front();
}

bool is_finishing(cache_state& s, uint64_t key) {
  if (s.keys_seen[key % key_counters].load(std::memory_order_acquire) == 0) return false;
  for (const std::atomic<uint64_t>& slot : s.finishing) {
    if (slot.load(std::memory_order_acquire) == key) return true;
  }
  return false;
}

void wait_for_finishing(cache_state& s, std::unique_lock<std::mutex>& guard) {
  while (s.pending > 0) wait_for_jobs(s, guard, 0);
}

}  // namespace

bool cache_hand_over(finish_job* job) {
  int64_t size = static_cast<int64_t>(job->data.size());
  if (size > file_size_limit()) return false;
  int64_t cost = (size + 4095) / 4096 * 4096 + file_overhead;
  cache_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  // Room for more: some of the files handed over must end first.
  if (s.pending >= pending_limit) {
    while (s.pending > pending_limit - wake_batch)
      wait_for_jobs(s, guard, pending_limit - wake_batch);
  }
  // Asked after the wait: a file that failed meanwhile stops the handing over.
  if (s.error != 0) return false;
  if (s.handed_since_asked >= room_reask || cost > s.room_left) {
    s.room_left = os_disk_room(job->handle) - s.pending_cost;
    s.handed_since_asked = 0;
  }
  if (cost > s.room_left) return false;
  if (s.threads == 0 && !start_thread(s)) return false;
  s.room_left -= cost;
  s.handed_since_asked += cost;
  s.pending_cost += cost;
  ++s.pending;
  bool replaces = job->held >= 0;
  // One slot for each finish job pending, of which there are at most pending_limit.
  static_assert(pending_limit <= 32);
  int slot = __builtin_ctz(~s.slots_used);
  s.slots_used |= uint32_t{1} << slot;
  s.finishing[slot].store(job->path_key, std::memory_order_relaxed);
  s.keys_seen[job->path_key % key_counters].fetch_add(1, std::memory_order_relaxed);
  s.files_finishing.fetch_add(1, std::memory_order_relaxed);
  s.queue.push_back(queued{std::move(*job), nullptr, cost, slot});
  *job = finish_job{};
  bool batch = s.queue.size() >= wake_batch;
  // Finishing new files in several threads at once only makes them wait for each other in
  // the file system; closing removed files waits for the disk, and those waits can overlap.
  if (batch && s.idle == 0 && s.threads < thread_limit && replaces) start_thread(s);
  wake(s, false);
  return true;
}

bool cache_hand_over(read_job* job) {
  cache_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  if (!s.reads_wanted || s.reads_stopped || s.reads.size() >= reads_limit) return false;
  if (s.threads == 0 && !start_thread(s)) return false;
  read_entry& entry = s.reads.emplace_back();
  entry.job = std::move(*job);
  s.queue.push_back(queued{finish_job{}, &entry, 0});
  wake(s, false);
  return true;
}

bool cache_take(int dir, const char* name, read_result* result) {
  cache_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  size_t at = 0;
  while (at < s.reads.size() && (s.reads[at].job.dir != dir || s.reads[at].job.name != name)) ++at;
  if (at == s.reads.size()) return false;
  for (; at > 0; --at) drop_oldest_read(s, guard);
  read_entry& entry = s.reads.front();
  // Not begun yet: the program opens it itself, sooner than a thread would get to it.
  bool taken = entry.at != stage::waiting;
  if (taken) {
    while (entry.at == stage::reading) wait_for_jobs(s, guard);
    taken = entry.result.fd >= 0 || entry.result.whole;
    if (taken) {
      *result = std::move(entry.result);
      entry.result.fd = -1;
    }
  }
  drop_oldest_read(s, guard);
  // The program came to a file no thread had begun: the threads are behind it.
  wake(s, !taken);
  return taken;
}

void cache_drop_reads() {
  cache_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  while (!s.reads.empty()) drop_oldest_read(s, guard);
}

bool cache_begin_reads() {
  cache_drop_reads();
  cache_state& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.reads_stopped = false;
  // On one processor a thread reading ahead would take the program's own time.
  s.reads_wanted = has_second_processor();
  return s.reads_wanted;
}

int cache_wait(std::vector<std::string>* failed, bool only_when_failed) {
  cache_state& s = state();
  if (only_when_failed && !s.failed.load(std::memory_order_relaxed)) return 0;
  std::unique_lock<std::mutex> guard(s.lock);
  wait_for_finishing(s, guard);
  int error = s.error;
  if (failed != nullptr) {
    for (std::string& name : s.failed_names) failed->push_back(std::move(name));
  }
  s.failed_names.clear();
  s.error = 0;
  s.failed.store(false, std::memory_order_relaxed);
  return error;
}

uint64_t cache_path_key(const std::string& path) {
  // Eight bytes at a time, each mixed in by a multiplication: paths are short, and a key that
  // two paths share only makes one of them wait longer.
  constexpr uint64_t multiplier = 0x9E3779B97F4A7C15;
  uint64_t key = path.size();
  const char* at = path.data();
  size_t left = path.size();
  auto mix = [&key](uint64_t word) {
    key = (key ^ word) * multiplier;
    key ^= key >> 29;
  };
  uint64_t word;
  for (; left > sizeof word; left -= sizeof word, at += sizeof word) {
    std::memcpy(&word, at, sizeof word);
    mix(word);
  }
  // The last eight bytes, some of them mixed in already, or the few bytes of a short path.
  if (path.size() >= sizeof word) {
    std::memcpy(&word, path.data() + path.size() - sizeof word, sizeof word);
  } else {
    word = 0;
    for (; left > 0; --left) word = word << 8 | static_cast<unsigned char>(*at++);
  }
  mix(word);
  return key != 0 ? key : 1;
}

void cache_wait_for_file(const std::string& path) {
  cache_state& s = state();
  // Only the program hands jobs over, so it sees every count and key it put there; one that a
  // thread has taken away but the program does not see yet only costs a look under the lock.
  if (s.files_finishing.load(std::memory_order_acquire) == 0) return;
  uint64_t key = cache_path_key(path);
  if (!is_finishing(s, key)) return;
  std::unique_lock<std::mutex> guard(s.lock);
  // Another path of the same key waits too: waiting is never wrong, only slower.
  while (is_finishing(s, key)) wait_for_jobs(s, guard);
}

bool cache_give_back() {
  if (on_cache_thread) return false;
  cache_state& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  bool held = s.pending > 0 || !s.reads.empty();
  wait_for_finishing(s, guard);
  while (!s.reads.empty()) drop_oldest_read(s, guard);
  if (held) s.reads_stopped = true;
  return held;
}
