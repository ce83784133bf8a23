// The table of the platform's calls to the operating system, and its one open.
#include "platform/os_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/cache/cache.h"

namespace {

// Names tried for a new file beside another before giving up, should each be taken already.
constexpr int beside_name_tries = 100;

// openat and fcntl take a variable argument list, which a table entry cannot point at.
int real_openat(int dir, const char* path, int flags, mode_t mode) {
  return ::openat(dir, path, flags, mode);
}

int real_fcntl(int fd, int command) {
  return ::fcntl(fd, command);
}

int real_window_size(int fd, struct winsize* size) {
  return ::ioctl(fd, TIOCGWINSZ, size);
}

int real_getrlimit(__rlimit_resource_t resource, struct rlimit* limit) {
  return ::getrlimit(resource, limit);
}

constexpr os_calls real_calls = {
    .openat = real_openat,
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .pread = ::pread,
    .pwrite = ::pwrite,
    .preadv = ::preadv,
    .pwritev = ::pwritev,
    .lseek = ::lseek,
    .ftruncate = ::ftruncate,
    .fsync = ::fsync,
    .fcntl = real_fcntl,
    .dup2 = ::dup2,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .fstatvfs = ::fstatvfs,
    .fchmod = ::fchmod,
    .fchmodat = ::fchmodat,
    .futimens = ::futimens,
    .utimensat = ::utimensat,
    .unlinkat = ::unlinkat,
    .mkdirat = ::mkdirat,
    .chdir = ::chdir,
    .renameat = ::renameat,
    .fdopendir = ::fdopendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .getrlimit = real_getrlimit,
    .sched_getaffinity = ::sched_getaffinity,
    .pthread_create = ::pthread_create,
    .isatty = ::isatty,
    .window_size = real_window_size,
    .realpath = ::realpath,
    .copy_file_range = ::copy_file_range,
};

}  // namespace

os_calls os = real_calls;

void os_calls_restore() {
  os = real_calls;
}

int open_file(int dir, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = os.openat(dir, path, flags, mode);
  } while (fd < 0 &&
           (errno == EINTR || ((errno == EMFILE || errno == ENFILE) && cache_give_back())));
  return fd;
}

int64_t os_disk_room(int fd) {
  struct statvfs disk;
  if (os.fstatvfs(fd, &disk) != 0) return 0;
  // A file system keeps reserves and allocates in its own units beside the data: what it
  // reports free is taken less a margin, so that it runs full within the margin, never
  // before it.
  constexpr int64_t disk_margin = int64_t{64} << 20;
  int64_t room =
      static_cast<int64_t>(disk.f_bavail) * static_cast<int64_t>(disk.f_frsize) - disk_margin;
  return room > 0 ? room : 0;
}

int create_beside(const std::string& path, int flags, mode_t mode, std::string* made) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  for (int tries = 0; tries < beside_name_tries; ++tries) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char name[64];
    std::snprintf(name, sizeof name, ".new-%ld-%lx%x", static_cast<long>(::getpid()),
                  static_cast<unsigned long>(now.tv_nsec), static_cast<unsigned>(tries));
    *made = folder + name;
    int fd = open_file(AT_FDCWD, made->c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}
