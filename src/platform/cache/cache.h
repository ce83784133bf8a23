// The platform's disk cache, as a DOS disk cache worked behind its programs: threads of the
// platform finish files that the program has written (write the data, stamp the time, set
// the read-only attribute, close) and open the files that the program will open soon,
// reading the small ones.
// Only the platform's file services call it (file.cc, and the path conversion, which waits
// for a file still being finished); the program stays single-threaded and reaches it only
// through the DOS services.
//
// One pool of threads, started on first use; one queue of jobs; one error slot. Every thread
// of the programs starts in cache.cc. No thread waits by spinning or by a timeout: a thread
// sleeps until a job is queued for it, and the program sleeps until the job it waits for ends.
//
// The error contract:
// - A job never reports. A finish job whose data does not all land (its write falls short or
//   fails, or its close fails) keeps the file's name in the error slot, with the first such
//   job's error; a file cut short keeps neither its time nor its attribute. A stamp or an
//   attribute that fails on data that landed is not kept, as the program's own stamp is not.
// - cache_wait waits for every job and hands over every name kept, in the order the files
//   were handed over, and the first error; the slot is then empty. Nothing else empties it:
//   a failure pending when the run ends is told by the wait at the end. cache_wait_for_file
//   waits without emptying it.
// - From a failure on until cache_wait has told it, no finish job is taken: the caller
//   finishes the file itself and learns its failure at once.
// - A file handed over is, for every call by its name, what the program made of it: a call
//   on the path of a file still being finished waits for it first (cache_wait_for_file).
// - A file read ahead is used only when it is the file the program's own open would have
//   opened: opened through the same directory handle and name, a regular file of the inode
//   the directory search saw.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/file.h"

// A file the program has written and closes: the cache writes data, stamps time when stamp
// is set (as dos_set_handle_time), sets (1) or clears (0) the read-only attribute (-1:
// neither), and closes handle and held (the replaced file kept open until now, or -1).
struct finish_job {
  int handle = -1;
  int held = -1;
  std::vector<char> data;
  bool stamp = false;
  int32_t time = 0;
  int read_only = -1;
  uint64_t path_key = 0;  // of the file's path: calls by that path wait for the job
  std::string name;       // named when the data does not all land
};

// Bytes that one read fills: growing the buffer leaves the new bytes unset, so that making
// room for a file costs nothing before its read.
template <typename T>
struct unset_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = unset_allocator<U>;
  };
  unset_allocator() = default;
  template <typename U>
  unset_allocator(const unset_allocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};
using read_bytes = std::vector<char, unset_allocator<char>>;

// A regular file that the program will open for reading soon: name in the directory open
// behind dir. inode, when not 0, is what the directory search found for the entry, on the
// directory's device: another file at the name is not used.
struct read_job {
  int dir = -1;
  std::string name;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// What a read job delivered: the file's status and, with whole, all its bytes, the file
// closed again; else the file open for reading at its start (fd), or neither.
struct read_result {
  int fd = -1;
  struct stat st;
  bool whole = false;
  read_bytes data;
};

// Hands a job over, or tells the caller (false) to do it itself: a finish job is taken only
// when its data surely fits on the disk and under the file-size limit and no failure is
// pending; a read job only while fewer than a few dozen wait, a second processor is there
// and no give-back has stopped the reads. A job taken is emptied.
bool cache_hand_over(finish_job* job);
bool cache_hand_over(read_job* job);
// Takes the read of (dir, name) when one was handed over and a thread has read the file or
// holds it open: then true with its result, a descriptor in it the caller's. Otherwise false, and
// the caller opens the file itself. The reads handed over before it are dropped either way; when
// there is none of (dir, name), none is.
bool cache_take(int dir, const char* name, read_result* result);
// Drops every read, after the reads in progress have ended.
void cache_drop_reads();
// Drops every read as cache_drop_reads does, for reads of another directory to come, and lets
// reads be handed over again after a give-back. Returns whether reads are taken now: not on
// one processor, where a thread reading ahead would take the program's own time.
bool cache_begin_reads();
// Waits until every finish job handed over has ended. Returns 0, or the error of the first
// finish job whose data did not all land, with every such file's name appended to failed
// (when given). With only_when_failed it returns 0 at once, asking nothing, unless a job has
// failed.
int cache_wait(std::vector<std::string>* failed, bool only_when_failed = false);
// The key of a path as the platform gives it to Linux, for a finish job: never 0.
uint64_t cache_path_key(const std::string& path);
// Waits until no finish job of the file at path (as the platform gives it to Linux) is
// pending, so that a call by that name finds what the program made of the file. Leaves the
// error slot as it is. Costs a test of a counter or two when none of that path is pending.
void cache_wait_for_file(const std::string& path);
// Gives back the descriptors the cache holds, after an open found none free: finishes every
// file and drops every read; no read is handed over then until cache_begin_reads. True when
// it held some, so that the open may be tried again.
// Never on a thread of the cache (it would wait for itself).
bool cache_give_back();
