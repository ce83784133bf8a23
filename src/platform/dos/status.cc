// The file-status query, the character-device test, directories, times and the read-only
// attribute, answered as DOS answers them.
#include "platform/dos/status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/dos/disk_status.h"
#include "platform/dos/path.h"
#include "platform/dos/sjis.h"
#include "platform/dos/time.h"
#include "platform/os_calls.h"

namespace {

// DOS knows these names in every directory and with any extension.
const char* const device_names[] = {"con",  "aux",  "prn",  "nul",  "clock$", "com1",
                                    "com2", "com3", "com4", "lpt1", "lpt2",   "lpt3"};

char fold_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

// A DOS device name whose directory exists (or which has no directory part).
bool is_dos_device_path(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t component = slash == std::string::npos ? 0 : slash + 1;
  if (!is_device_component(path, component)) return false;
  if (slash == std::string::npos) return true;
  std::string directory = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st;
  return os_stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int32_t clamp_time(time_t t) {
  if (t > INT32_MAX) return INT32_MAX;
  if (t < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(t);
}

// DOS keeps a file's time to two seconds; rounding down also for times before 1970.
int32_t even_time(int32_t t) {
  return static_cast<int32_t>(static_cast<int64_t>(t) & ~int64_t{1});
}

bool has_program_extension(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string extension;
  for (size_t i = dot; i < path.size(); ++i) extension += fold_ascii(path[i]);
  return extension == ".exe" || extension == ".com" || extension == ".bat";
}

// Behind the last separator of path[0, end), which is ASCII; 0 without one. Eight bytes at a
// time from the end.
size_t ascii_component_start(const char* path, size_t end) {
  for (; end >= sizeof(uint64_t); end -= sizeof(uint64_t)) {
    uint64_t word = load_word(path + end - sizeof(uint64_t));
    uint64_t separators = bytes_equal_to(word, '/') | bytes_equal_to(word, '\\');
    if (separators != 0) return end - sizeof(uint64_t) + (63 - __builtin_clzll(separators)) / 8 + 1;
  }
  while (end > 0 && path[end - 1] != '/' && path[end - 1] != '\\') --end;
  return end;
}

}  // namespace

void fill_device_status(file_status* status) {
  *status = file_status{};
  status->mode = mode_char_device | 0644;
  status->nlink = 1;
  status->atime = status->mtime = status->ctime = dos_time_now();
}

// The last component's part before its first dot, compared without regard to ASCII case.
bool is_device_component(std::string_view path, size_t component) {
  std::string_view name = path.substr(component);
  // Every device name has 3, 4 or 6 letters: a stem that ends there, at a dot or the end,
  // and not before. Most names end no stem at those places and are answered at once.
  auto may_end_stem = [name](size_t at) {
    return at == name.size() || (at < name.size() && name[at] == '.');
  };
  if (!may_end_stem(3) && !may_end_stem(4) && !may_end_stem(6)) return false;
  size_t length = std::min(name.find('.'), name.size());
  if (length != 3 && length != 4 && length != 6) return false;
  for (const char* device : device_names) {
    if (std::strlen(device) != length) continue;
    size_t i = 0;
    while (i < length && fold_ascii(name[i]) == device[i]) ++i;
    if (i == length) return true;
  }
  return false;
}

void fill_disk_status(const std::string& path, const struct stat& st, file_status* status) {
  *status = file_status{};
  bool writable = (st.st_mode & S_IWUSR) != 0;
  if (S_ISDIR(st.st_mode)) {
    status->mode = mode_directory | (writable ? 0755 : 0555);
  } else if (S_ISREG(st.st_mode)) {
    status->mode = mode_regular | (writable ? 0644 : 0444);
    if (has_program_extension(path)) status->mode |= 0111;
    status->size = st.st_size;
  } else {
    // Its own type bits, so that the callers refuse it as a special file.
    status->mode = static_cast<uint16_t>((st.st_mode & S_IFMT) | 0644);
  }
  status->nlink = 1;
  // A DOS directory entry holds one time.
  status->atime = status->mtime = status->ctime = even_time(clamp_time(st.st_mtime));
  status->disk_device = static_cast<uint64_t>(st.st_dev);
  status->disk_inode = static_cast<uint64_t>(st.st_ino);
}

int dos_stat(const char* path, file_status* status) {
  std::string linux_path = to_linux_path(path);
  if (linux_path.empty() || linux_path.back() == '/' ||
      linux_path.find_first_of("?*") != std::string::npos) {
    errno = ENOENT;
    return -1;
  }
  if (is_dos_device_path(linux_path)) {
    fill_device_status(status);
    return 0;
  }
  struct stat st;
  if (os_stat(linux_path.c_str(), &st) != 0) {
    // DOS says "not found" for a path through a file as for any other missing path.
    if (errno == ENOTDIR) errno = ENOENT;
    return -1;
  }
  fill_disk_status(linux_path, st, status);
  return 0;
}

bool dos_is_device_name(const char* path) {
  // Device names are ASCII, which no conversion changes: the name as written answers.
  size_t length = std::strlen(path);
  size_t run = ascii_run(path, length, false);
  // No byte of the leading ASCII run is a trail byte: its last separator is one.
  size_t component = ascii_component_start(path, run);
  for (size_t i = run; i < length; ++i) {
    if (is_sjis_pair(path + i)) {
      ++i;
    } else if (path[i] == '/' || path[i] == '\\') {
      component = i + 1;
    }
  }
  return is_device_component(std::string_view(path, length), component);
}

bool dos_is_device(const char* path) {
  std::string linux_path = to_linux_path(path);
  if (linux_path.empty()) return false;
  if (is_dos_device_path(linux_path)) return true;
  struct stat st;
  return os_stat(linux_path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

int dos_mkdir(const char* path) {
  return os.mkdirat(AT_FDCWD, to_linux_path(path).c_str(), 0777) == 0 ? 0 : -1;
}

int dos_set_time(const char* path, int32_t time) {
  struct timespec times[2];
  times[0].tv_sec = even_time(time);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return os.utimensat(AT_FDCWD, to_linux_path(path).c_str(), times, 0) == 0 ? 0 : -1;
}

mode_t read_only_mode(mode_t mode, bool read_only) {
  return read_only ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
}

int dos_set_readonly(const char* path, bool read_only) {
  std::string linux_path = to_linux_path(path);
  struct stat st;
  if (os_stat(linux_path.c_str(), &st) != 0) return -1;
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = read_only_mode(mode, read_only);
  if (wanted == mode) return 0;  // extraction asks this for every file it makes
  return os.fchmodat(AT_FDCWD, linux_path.c_str(), wanted, 0) == 0 ? 0 : -1;
}
