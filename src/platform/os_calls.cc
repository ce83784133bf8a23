// The table of the platform's calls to the operating system, and its one open.
#include "platform/os_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ahead.h"

namespace {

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

constexpr os_calls real_calls = {
    real_openat, ::close,          ::read,     ::write,           ::pread,     ::pwrite,
    ::preadv,    ::pwritev,        ::lseek,    ::ftruncate,       ::fsync,     real_fcntl,
    ::dup2,      ::fstat,          ::fstatat,  ::fstatvfs,        ::fchmod,    ::fchmodat,
    ::futimens,  ::utimensat,      ::unlinkat, ::mkdirat,         ::chdir,     ::renameat,
    ::mkostemp,  ::fdopendir,      ::readdir,  ::closedir,        ::getrlimit, ::pthread_create,
    ::isatty,    real_window_size, ::realpath, ::copy_file_range,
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
  } while (fd < 0 && (errno == EINTR || is_descriptor_given_back()));
  return fd;
}
