// DOS file handles over Linux file descriptors.
#include "platform/dos/file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>

#include "platform/cache/cache.h"
#include "platform/dos/disk_status.h"
#include "platform/dos/path.h"
#include "platform/dos/standard_handles.h"
#include "platform/host/host_name.h"
#include "platform/os_calls.h"

namespace {

// An open list of names on a UTF-8 host: whole lines are converted, so that the pieces a
// caller reads never cut a character.
struct name_list {
  std::string ready;  // converted lines not yet delivered
  size_t taken = 0;
  std::string rest;  // read, but its line has not ended yet
  bool ended = false;
};
std::unordered_map<int, name_list> name_lists;

// The program's path ("" or ending in "/") of each directory open on a UTF-8 host, since the
// host form of a name in it may depend on where it is.
std::unordered_map<int, std::string> open_directories;

// Moves count bytes with transfer (read or write) until they are all moved, the end comes
// or an error does: a pipe may take or deliver less than asked while more can go, where DOS
// moves a file's bytes whole. Returns the bytes moved, or -1 when an error came first.
template <typename Buffer, typename Transfer>
long transfer_fully(int handle, Buffer* at, long count, Transfer transfer) {
  long done = 0;
  while (done < count) {
    ssize_t n = transfer(handle, at + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

long read_fully(int handle, char* at, long count) {
  return transfer_fully(handle, at, count, os.read);
}

// Converts the next whole lines when everything converted so far is delivered. Returns
// false on a failed read.
bool fill_name_list(int handle, name_list* list) {
  constexpr long piece_size = 16 * 1024;
  char piece[piece_size];
  while (list->taken == list->ready.size() && !list->ended) {
    long got = read_fully(handle, piece, piece_size);
    if (got < 0) return false;
    list->ready.clear();
    list->taken = 0;
    if (got == 0) {
      list->ended = true;
      list->ready = from_host_text(list->rest);
      list->rest.clear();
      break;
    }
    const char* line_end =
        static_cast<const char*>(::memrchr(piece, '\n', static_cast<size_t>(got)));
    if (line_end == nullptr) {
      list->rest.append(piece, static_cast<size_t>(got));
      continue;
    }
    size_t whole = static_cast<size_t>(line_end - piece) + 1;
    list->rest.append(piece, whole);
    list->ready = from_host_text(list->rest);
    list->rest.assign(piece + whole, static_cast<size_t>(got) - whole);
  }
  return true;
}

long read_name_list(int handle, name_list* list, char* at, long count) {
  long done = 0;
  while (done < count) {
    if (!fill_name_list(handle, list)) return done > 0 ? done : -1;
    size_t left = list->ready.size() - list->taken;
    if (left == 0) break;
    size_t n = std::min(left, static_cast<size_t>(count - done));
    std::memcpy(at + done, list->ready.data() + list->taken, n);
    list->taken += n;
    done += static_cast<long>(n);
  }
  return done;
}

constexpr int standard_handles = 3;
// The standard handles that were closed when the run started (they hold the null device).
bool closed_at_start[standard_handles] = {};

bool is_closed_at_start(int handle) {
  if (handle < 0 || handle >= standard_handles || !closed_at_start[handle]) return false;
  errno = EBADF;
  return true;
}

// Whether a file made new has the owner write bit: the creation mask is the process's own,
// and nothing in the program changes it, so it is asked once.
bool new_files_are_writable() {
  static const bool writable = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return (mask & S_IWUSR) == 0;
  }();
  return writable;
}

// The identity of the file open behind the last handle asked about: extraction asks of the
// same archive handle for every file it replaces. Forgotten when the handle is closed.
struct handle_identity {
  int handle = -1;
  dev_t device = 0;
  ino_t inode = 0;
};
handle_identity known_identity;

bool is_same_file(int handle, const struct stat& named) {
  if (known_identity.handle != handle) {
    struct stat open_file;
    if (os.fstat(handle, &open_file) != 0) return false;
    known_identity = {handle, open_file.st_dev, open_file.st_ino};
  }
  return known_identity.device == named.st_dev && known_identity.inode == named.st_ino;
}

// Over an existing tree nearly every name that extraction creates is taken. Once an exclusive
// creation found its name taken, the next creations ask for the entry's status first: a
// name that is taken then costs no failed creation, and the removal that follows takes the
// status from here instead of asking again. A free name turns the creations back to trying
// the creation first.
struct taken_entry {
  bool expected = false;  // the last exclusive creation found its name taken
  bool known = false;     // status holds the entry at path, asked by dos_create_new just now
  std::string path;
  struct stat status;
};
taken_entry taken;

// The replaced file that a removal kept open, by the handle of the file made in its place.
std::unordered_map<int, int> held_files;

// The files that dos_open_ahead named, in order: their names lie one behind the other, each
// ending in a zero byte. next is the first not yet handed to the cache.
struct open_plan {
  int dir = -1;
  uint64_t device = 0;
  std::string names;
  std::vector<uint64_t> inodes;
  std::vector<size_t> starts;
  size_t next = 0;
};
open_plan plan;

// Files whose bytes were all read ahead, closed again: their handles are numbers from
// first_memory_handle on, which no descriptor takes (Linux gives none at or above 2^30, the
// ceiling of fs.nr_open), and their reads come from memory. By handle less
// first_memory_handle; a closed one is empty and free.
constexpr int first_memory_handle = 1 << 30;
struct memory_file {
  bool open = false;
  read_bytes data;
  size_t at = 0;
};
std::vector<memory_file> memory_files;

memory_file* find_memory_file(int handle) {
  if (handle < first_memory_handle) return nullptr;
  size_t slot = static_cast<size_t>(handle - first_memory_handle);
  if (slot >= memory_files.size() || !memory_files[slot].open) return nullptr;
  return &memory_files[slot];
}

// The most bytes a file made new holds back for the disk cache; one that grows past them is
// written out and goes on as any other file.
constexpr size_t behind_size = 64 * 1024;

// A file made new by an exclusive creation (dos_create_new, dos_create_except and
// dos_recreate_except, when they made the file anew): its writes, its stamp and its
// attribute are held back until its close hands them to the disk cache, which finishes the
// file while the program goes on. error, once set, is the failure of writing them out, which
// the handle's later writes and its close give again.
struct new_file {
  int handle = -1;   // -1: a free record
  std::string path;  // as Linux knows it
  std::string name;  // as the program named it: a file whose data did not land is told so
  std::vector<char> data;
  bool stamp = false;
  int32_t time = 0;
  int read_only = -1;  // 1 set, 0 cleared, -1 neither
  int error = 0;
};
// The files made new that are open: a few at a time (extraction writes one), so their records
// are kept for the next ones and looked through.
std::vector<new_file> new_files;
size_t new_files_open = 0;

void hold_back(int fd, std::string&& linux_path, const char* name) {
  auto free_record = std::find_if(new_files.begin(), new_files.end(),
                                  [](const new_file& file) { return file.handle < 0; });
  new_file& file = free_record != new_files.end() ? *free_record : new_files.emplace_back();
  file.handle = fd;
  file.path = std::move(linux_path);
  file.name = std::string(name);
  ++new_files_open;
}

new_file* new_file_of(int handle) {
  if (new_files_open == 0) return nullptr;
  for (new_file& file : new_files) {
    if (file.handle == handle) return &file;
  }
  return nullptr;
}

// Lets the record go: the handle goes on as any other.
void let_go(new_file* file) {
  file->handle = -1;
  file->data.clear();
  file->stamp = false;
  file->read_only = -1;
  file->error = 0;
  --new_files_open;
}

int open_path(const char* path, int flags) {
  return open_file(AT_FDCWD, path, flags, 0666);
}

int open_new(const std::string& linux_path, int flags) {
  return open_path(linux_path.c_str(), (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_CLOEXEC);
}

int open_existing(const std::string& linux_path, int flags) {
  return open_path(linux_path.c_str(), flags | O_CLOEXEC);
}

// Whether the file that a name leads to may be written at all. Returns 0,
// dos_create_protected, or -1 with EACCES for a read-only file.
int check_writable(const struct stat& named, int protect) {
  if (protect >= 0 && is_same_file(protect, named)) return dos_create_protected;
  // DOS's read-only attribute binds everyone, root included: test the owner write bit
  // rather than asking the kernel, which would let root write.
  if (S_ISREG(named.st_mode) && (named.st_mode & S_IWUSR) == 0) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

// Opens for writing, creating the file when missing; an existing one is opened with flags.
int open_for_writing(const char* path, int flags) {
  std::string linux_path = to_linux_path(path);
  // A file that did not exist cannot be read-only: creating it exclusively first spares the
  // status query for every new file.
  int fd = open_new(linux_path, flags);
  if (fd >= 0 || errno != EEXIST) return fd;
  struct stat named;
  int checked = os_stat(linux_path.c_str(), &named) == 0 ? check_writable(named, -1) : 0;
  return checked != 0 ? checked : open_existing(linux_path, flags);
}

// Removes what stands at the name so that the file can be made anew. The entry itself, not
// what a link there leads to, decides how; but the archive or a read-only file behind a link
// is refused as if named. Returns 0 when the name is free, dos_create_protected,
// dos_special_file, or -1 with the error set; *in_place is set when the entry may not be
// removed but may be truncated where it is. With devices_found a character device at the
// name, also behind a link, is dos_char_device, and nothing is removed. With held given, a
// file whose space the removal would free is kept open in *held (else -1), so that the
// space is freed when that is closed.
int remove_entry(const std::string& linux_path, int protect, bool* in_place,
                 bool devices_found = false, int* held = nullptr) {
  *in_place = false;
  if (held != nullptr) *held = -1;
  struct stat entry;
  if (taken.known && taken.path == linux_path) {
    entry = taken.status;
  } else if (os_lstat(linux_path.c_str(), &entry) != 0) {
    return errno == ENOENT ? 0 : -1;
  }
  taken.known = false;
  struct stat named = entry;
  bool followed = !S_ISLNK(entry.st_mode) || os_stat(linux_path.c_str(), &named) == 0;
  if (devices_found && followed && S_ISCHR(named.st_mode)) return dos_char_device;
  if (followed) {
    int checked = check_writable(named, protect);
    if (checked != 0) return checked;
  }
  if (S_ISDIR(entry.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  // Opening a FIFO for writing waits for a reader, and a device is not a DOS file.
  if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) return dos_special_file;
  // Freeing a file's blocks can wait for the disk (a discard); the close can be left to the
  // background when the new file goes there.
  if (held != nullptr && S_ISREG(entry.st_mode) && entry.st_nlink == 1 && entry.st_size > 0)
    *held = open_path(linux_path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (os.unlinkat(AT_FDCWD, linux_path.c_str(), 0) == 0 || errno == ENOENT) return 0;
  if (held != nullptr && *held >= 0) {
    os.close(*held);
    *held = -1;
  }
  // A directory that forbids removing may still let a file of one link be truncated, as
  // it always could; a link is never written through.
  if ((errno == EACCES || errno == EPERM) && S_ISREG(entry.st_mode) && entry.st_nlink == 1)
    *in_place = true;
  return -1;
}

// dos_open_file for a path relative to the directory behind dir (AT_FDCWD: the current one).
// status, when given, is filled as dos_stat fills it for a path whose last component is name.
int open_regular(int dir, const std::string& linux_path, file_status* status,
                 const std::string& name = std::string()) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never come.
  int fd = open_file(dir, linux_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A socket, or a device that has no driver or may not be read, fails the open itself:
    // it is a special file all the same.
    int error = errno;
    struct stat entry;
    if ((error == ENXIO || error == EACCES || error == EPERM) &&
        os.fstatat(dir, linux_path.c_str(), &entry, 0) == 0 && !S_ISREG(entry.st_mode) &&
        !S_ISDIR(entry.st_mode)) {
      return dos_special_file;
    }
    errno = error;
    return -1;
  }
  struct stat st;
  if (os.fstat(fd, &st) != 0) {
    os.close(fd);
    return -1;
  }
  // Linux ignores O_NONBLOCK for a regular file, so it can stay set.
  if (S_ISREG(st.st_mode)) {
    if (status != nullptr) fill_disk_status(name, st, status);
    return fd;
  }
  os.close(fd);
  if (S_ISDIR(st.st_mode)) {
    errno = EACCES;  // as dos_open_read: DOS opens no directory
    return -1;
  }
  return dos_special_file;
}

// The name of an entry of the directory open behind dir as Linux knows it.
std::string linux_entry(int dir, const char* name) {
  std::string entry = to_slash_path(name);
  if (needs_host_form(entry)) {
    auto directory = open_directories.find(dir);
    entry = to_host_entry(directory != open_directories.end() ? directory->second : "", entry);
  }
  return entry;
}

// Hands the next files of the plan to the cache while it takes them.
void hand_over_plan() {
  while (plan.next < plan.starts.size()) {
    const char* name = plan.names.data() + plan.starts[plan.next];
    read_job job{plan.dir, linux_entry(plan.dir, name), plan.device, plan.inodes[plan.next]};
    if (!cache_hand_over(&job)) return;
    ++plan.next;
  }
}

// Forgets the plan and drops the files opened ahead for it.
void end_plan() {
  if (plan.dir < 0) return;
  cache_drop_reads();
  plan = open_plan{};
}

// The file of (dir, entry) when a thread opened it ahead for the plan: its handle, with its
// status in *status when asked; a file read whole gets a handle of memory. Else -1.
int take_opened_ahead(int dir, const std::string& entry, const char* name, file_status* status) {
  if (dir != plan.dir || dir < 0) return -1;
  read_result result;
  bool taken = cache_take(dir, entry.c_str(), &result);
  hand_over_plan();
  if (!taken) return -1;
  if (status != nullptr) fill_disk_status(name, result.st, status);
  if (!result.whole) return result.fd;
  size_t slot = 0;
  while (slot < memory_files.size() && memory_files[slot].open) ++slot;
  if (slot == memory_files.size()) memory_files.emplace_back();
  memory_file& file = memory_files[slot];
  file.open = true;
  file.data.swap(result.data);
  file.at = 0;
  return first_memory_handle + static_cast<int>(slot);
}

// Delivers up to count bytes of a file of memory from where it stands.
long read_memory(memory_file* file, void* buffer, long count) {
  if (file->at >= file->data.size()) return 0;
  size_t n = std::min(static_cast<size_t>(count), file->data.size() - file->at);
  std::memcpy(buffer, file->data.data() + file->at, n);
  file->at += n;
  return static_cast<long>(n);
}

}  // namespace

void open_standard_handles() {
  for (int handle = 0; handle < standard_handles; ++handle) {
    if (os.fcntl(handle, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower handles are open by now, so the lowest free number is this one.
    int fd = open_file(AT_FDCWD, "/dev/null", O_RDWR);
    if (fd >= 0 && fd != handle) {
      os.dup2(fd, handle);
      os.close(fd);
    }
    closed_at_start[handle] = true;
  }
}

int dos_open_read(const char* path) {
  std::string linux_path = to_linux_path(path);
  int fd = open_file(AT_FDCWD, linux_path.c_str(), O_RDONLY | O_CLOEXEC);
  // Linux opens a directory for reading and DOS does not: the search for the configuration
  // file must go on past a directory of its name, and no directory may pass for a file.
  struct stat st;
  if (fd >= 0 && os.fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    os.close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

int dos_create(const char* path) {
  return open_for_writing(path, O_WRONLY | O_CREAT | O_TRUNC);
}

namespace {

// Writes count bytes of data to fd and closes it. Returns 0, or -1 with the error set (a write
// that stops short with no error of its own is a full disk).
int write_and_close(int fd, const void* data, long count) {
  errno = 0;
  long written = transfer_fully(fd, static_cast<const char*>(data), count, os.write);
  int error = written == count ? 0 : errno != 0 ? errno : ENOSPC;
  if (os.close(fd) != 0 && error == 0) error = errno;
  errno = error;
  return error == 0 ? 0 : -1;
}

}  // namespace

int dos_replace_file(const char* path, const void* data, long count) {
  std::string linux_path = to_linux_path(path);
  struct stat named;
  if (os_stat(linux_path.c_str(), &named) == 0 &&
      (S_ISBLK(named.st_mode) || S_ISCHR(named.st_mode))) {
    int fd = open_existing(linux_path, O_WRONLY);
    return fd < 0 ? -1 : write_and_close(fd, data, count);
  }
  struct stat entry;
  if (os_lstat(linux_path.c_str(), &entry) == 0) {
    if (S_ISDIR(entry.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    if (check_writable(entry, -1) != 0) return -1;
  }
  std::string made;
  int fd = create_beside(linux_path, O_WRONLY, 0666, &made);
  if (fd < 0) return -1;
  if (write_and_close(fd, data, count) == 0 &&
      os.renameat(AT_FDCWD, made.c_str(), AT_FDCWD, linux_path.c_str()) == 0) {
    return 0;
  }
  int error = errno;
  os.unlinkat(AT_FDCWD, made.c_str(), 0);
  errno = error;
  return -1;
}

int dos_create_new(const char* path, bool* made_writable) {
  *made_writable = false;
  taken.known = false;
  std::string linux_path = to_linux_path(path);
  if (taken.expected) {
    if (os_lstat(linux_path.c_str(), &taken.status) == 0) {
      taken.known = true;
      taken.path = linux_path;
      errno = EEXIST;
      return -1;
    }
    // Any other failure than a free name is the creation's to report.
    if (errno == ENOENT) taken.expected = false;
  }
  int fd = open_new(linux_path, O_WRONLY);
  if (fd < 0 && errno == EEXIST) taken.expected = true;
  *made_writable = fd >= 0 && new_files_are_writable();
  if (fd >= 0) hold_back(fd, std::move(linux_path), path);
  return fd;
}

// dos_recreate_except; with devices_found a character device is dos_char_device.
int recreate_except(const char* path, int protect, bool* made_writable, bool devices_found) {
  *made_writable = false;
  std::string linux_path = to_linux_path(path);
  // Removing the old file and making it anew never writes through a link of the name, and
  // spares the write-back of truncated data that a close would start.
  for (int tries = 0; tries < 2; ++tries) {
    bool in_place;
    // Only the deferred creation of extraction holds the removed file: its successors are
    // the ones finished in the background.
    int held = -1;
    int removed = remove_entry(linux_path, protect, &in_place, devices_found,
                               devices_found ? &held : nullptr);
    if (in_place) return open_existing(linux_path, O_WRONLY | O_TRUNC);
    if (removed != 0) return removed;
    int fd = open_new(linux_path, O_WRONLY);
    if (fd >= 0) {
      *made_writable = new_files_are_writable();
      if (held >= 0) held_files[fd] = held;
      hold_back(fd, std::move(linux_path), path);
      return fd;
    }
    int error = errno;
    if (held >= 0) os.close(held);
    errno = error;
    if (errno != EEXIST) return -1;
  }
  // Something made the name again between the removal and the creation.
  errno = EEXIST;
  return -1;
}

int dos_create_except(const char* path, int protect, bool* made_writable) {
  int fd = dos_create_new(path, made_writable);
  if (fd >= 0 || errno != EEXIST) return fd;
  return recreate_except(path, protect, made_writable, false);
}

int dos_recreate_except(const char* path, int protect, bool* made_writable) {
  return recreate_except(path, protect, made_writable, true);
}

int dos_open_update(const char* path) {
  return open_for_writing(path, O_RDWR | O_CREAT);
}

int dos_open_file(const char* path, file_status* status) {
  return open_regular(AT_FDCWD, to_linux_path(path), status);
}

int dos_open_file_at(int dir, const char* name, file_status* status) {
  std::string entry = linux_entry(dir, name);
  int taken = take_opened_ahead(dir, entry, name, status);
  return taken >= 0 ? taken : open_regular(dir, entry, status, name);
}

int dos_open_dir(const char* path) {
  std::string linux_path = to_linux_path(path);
  int fd = open_file(AT_FDCWD, linux_path.empty() ? "." : linux_path.c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && host_uses_utf8()) {
    std::string directory = to_slash_path(path);
    if (!directory.empty() && directory.back() != '/') directory += '/';
    open_directories[fd] = directory;
  }
  return fd;
}

int dos_open_name_list(const char* path) {
  int handle = dos_open_read(path);
  if (handle >= 0 && host_uses_utf8()) name_lists[handle] = name_list{};
  return handle;
}

long dos_read(int handle, void* buffer, long count) {
  if (is_closed_at_start(handle)) return -1;
  if (count <= 0) return 0;
  if (memory_file* file = find_memory_file(handle)) return read_memory(file, buffer, count);
  char* at = static_cast<char*>(buffer);
  if (!name_lists.empty()) {
    auto list = name_lists.find(handle);
    if (list != name_lists.end()) return read_name_list(handle, &list->second, at, count);
  }
  return read_fully(handle, at, count);
}

long dos_read_some(int handle, void* buffer, long count) {
  if (is_closed_at_start(handle)) return -1;
  if (count <= 0) return 0;
  if (memory_file* file = find_memory_file(handle)) return read_memory(file, buffer, count);
  ssize_t n;
  do {
    n = os.read(handle, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  return n;
}

namespace {

// Writes out what the file made new behind handle holds back, and stamps and marks it as
// the calls held back asked, so that the handle goes on as any other. Returns 0, or -1 with
// the error set when the data did not all land: then neither time nor attribute is set.
int write_out(int handle, new_file* file) {
  if (file->error != 0) {
    errno = file->error;
    return -1;
  }
  // Written as by a handle of no such record.
  file->handle = -1;
  long count = static_cast<long>(file->data.size());
  errno = 0;
  if (count > 0 && dos_write(handle, file->data.data(), count) != count) {
    // A write that stops short with no error of its own is a full disk.
    file->handle = handle;
    file->error = errno != 0 ? errno : ENOSPC;
    file->data.clear();
    errno = file->error;
    return -1;
  }
  if (file->stamp) dos_set_handle_time(handle, file->time);
  if (file->read_only >= 0) dos_set_handle_readonly(handle, file->read_only != 0);
  file->handle = handle;
  let_go(file);
  return 0;
}

// write_out for a handle that holds a file made new; 0 for any other.
int write_out(int handle) {
  new_file* file = new_file_of(handle);
  return file != nullptr ? write_out(handle, file) : 0;
}

// Hands the file made new behind handle to the disk cache, with the replaced file that its
// creation kept open. True when the cache took it: the handle is then the cache's to close.
bool hand_over(int handle, new_file* file) {
  auto held = held_files.find(handle);
  finish_job job;
  job.handle = handle;
  job.held = held != held_files.end() ? held->second : -1;
  job.data = std::move(file->data);
  job.stamp = file->stamp;
  job.time = file->time;
  job.read_only = file->read_only;
  job.path_key = cache_path_key(file->path);
  job.name = std::move(file->name);
  if (!cache_hand_over(&job)) {
    file->data = std::move(job.data);
    file->name = std::move(job.name);
    return false;
  }
  if (held != held_files.end()) held_files.erase(held);
  let_go(file);
  return true;
}

}  // namespace

long dos_write(int handle, const void* buffer, long count) {
  if (is_closed_at_start(handle)) return -1;
  if (count <= 0) return 0;
  if (new_file* file = new_file_of(handle)) {
    if (file->error == 0 && file->data.size() + static_cast<size_t>(count) <= behind_size) {
      const char* bytes = static_cast<const char*>(buffer);
      file->data.insert(file->data.end(), bytes, bytes + count);
      // A write behind the stamp moves the file's time on, as it does on the disk.
      file->stamp = false;
      return count;
    }
    if (write_out(handle, file) != 0) return -1;
  }
  if (handle <= stderr_handle) hide_progress_before(handle);
  return transfer_fully(handle, static_cast<const char*>(buffer), count, os.write);
}

long dos_copy_data(int from, int to, long count) {
  if (is_closed_at_start(from) || is_closed_at_start(to) || write_out(to) != 0) return 0;
  long done = 0;
  while (done < count) {
    ssize_t n =
        os.copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(count - done), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t dos_seek(int handle, int64_t offset, int whence) {
  if (write_out(handle) != 0) return -1;
  int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  if (memory_file* file = find_memory_file(handle)) {
    int64_t base = how == SEEK_SET   ? 0
                   : how == SEEK_CUR ? static_cast<int64_t>(file->at)
                                     : static_cast<int64_t>(file->data.size());
    if (offset < -base) {
      errno = EINVAL;
      return -1;
    }
    // Past the end, as a file's position may stand; the reads there deliver nothing.
    file->at = static_cast<size_t>(base + offset);
    return base + offset;
  }
  off_t at = os.lseek(handle, static_cast<off_t>(offset), how);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

int dos_truncate(int handle) {
  if (write_out(handle) != 0) return -1;
  off_t at = os.lseek(handle, 0, SEEK_CUR);
  if (at < 0) return -1;
  return os.ftruncate(handle, at) == 0 ? 0 : -1;
}

int dos_close(int handle) {
  if (memory_file* file = find_memory_file(handle)) {
    *file = memory_file{};
    return 0;
  }
  if (known_identity.handle == handle) known_identity = handle_identity{};
  int failure = 0;
  if (new_file* file = new_file_of(handle)) {
    // An empty file has only its stamp and its close left, which cost the thread as much as
    // here, and two threads at one folder wait for each other in the kernel; one that
    // replaced a file goes all the same, since closing that file waits for the disk.
    bool worth_it = !file->data.empty() || held_files.count(handle) != 0;
    if (file->error == 0 && worth_it && hand_over(handle, file)) return 0;
    // Refused: finished here, as the cache would have finished it.
    if (write_out(handle, file) != 0) {
      failure = errno;
      let_go(file);
    }
  }
  if (!held_files.empty()) {
    auto held = held_files.find(handle);
    if (held != held_files.end()) {
      os.close(held->second);
      held_files.erase(held);
    }
  }
  name_lists.erase(handle);
  open_directories.erase(handle);
  // No thread may open a file through the handle once its number can be another's.
  if (handle == plan.dir) end_plan();
  if (os.close(handle) != 0 && failure == 0) failure = errno;
  if (failure == 0) return 0;
  errno = failure;
  return -1;
}

int dos_set_handle_time(int handle, int32_t time) {
  if (new_file* file = new_file_of(handle)) {
    file->stamp = true;
    file->time = time;
    return 0;
  }
  // To the even second below, as dos_set_time stamps.
  struct timespec times[2] = {{time & ~int32_t{1}, 0}, {time & ~int32_t{1}, 0}};
  return os.futimens(handle, times) == 0 ? 0 : -1;
}

int dos_set_handle_readonly(int handle, bool read_only) {
  if (new_file* file = new_file_of(handle)) {
    file->read_only = read_only ? 1 : 0;
    return 0;
  }
  struct stat st;
  if (os.fstat(handle, &st) != 0) return -1;
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = read_only_mode(mode, read_only);
  if (wanted == mode) return 0;
  return os.fchmod(handle, wanted) == 0 ? 0 : -1;
}

int dos_handle_status(int handle, file_status* status) {
  struct stat st;
  if (write_out(handle) != 0 || os.fstat(handle, &st) != 0) return -1;
  fill_disk_status(std::string(), st, status);
  return 0;
}

int dos_disk_reset(std::vector<std::string>* failed, bool only_when_failed) {
  if (only_when_failed) {
    int error = cache_wait(failed, true);
    if (error == 0) return 0;
    errno = error;
    return -1;
  }
  // The files made new that are still open are written out first, as DOS writes out its
  // buffers: a failure there is named after the files handed over before.
  std::vector<std::string> cut;
  int cut_error = 0;
  if (new_files_open > 0) {
    for (new_file& file : new_files) {
      if (file.handle < 0 || file.error != 0) continue;
      std::string name = file.name;
      if (write_out(file.handle, &file) == 0) continue;
      if (cut_error == 0) cut_error = errno;
      cut.push_back(std::move(name));
    }
  }
  int error = cache_wait(failed);
  if (error == 0) error = cut_error;
  if (failed != nullptr) {
    for (std::string& name : cut) failed->push_back(std::move(name));
  }
  if (error == 0) return 0;
  errno = error;
  return -1;
}

void dos_open_ahead(int dir, const dos_file_ahead* files, size_t count) {
  end_plan();
  struct stat st;
  if (dir < 0 || count == 0 || !cache_begin_reads() || os.fstat(dir, &st) != 0) return;
  plan.dir = dir;
  plan.device = static_cast<uint64_t>(st.st_dev);
  for (size_t i = 0; i < count; ++i) {
    plan.starts.push_back(plan.names.size());
    plan.names.append(files[i].name);
    plan.names.push_back('\0');
    plan.inodes.push_back(files[i].inode);
  }
  hand_over_plan();
}

int64_t dos_write_room(int handle) {
  struct stat st;
  if (write_out(handle) != 0 || os.fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  off_t at = os.lseek(handle, 0, SEEK_CUR);
  if (at < 0) return 0;
  int64_t room = os_disk_room(handle);
  rlimit limit;
  if (os.getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    int64_t below_limit = static_cast<int64_t>(limit.rlim_cur) - static_cast<int64_t>(at);
    if (below_limit < room) room = below_limit;
  }
  return room > 0 ? room : 0;
}
