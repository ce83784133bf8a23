// The platform's calls to the operating system, named once in one table. Every file, directory
// and descriptor call of src/platform goes through an entry of os, so that a reader finds here
// all the ways the programs touch Linux, and a test can replace an entry to make a call fail
// (a write that runs the disk full, a close that reports EIO, descriptors that run out).
// A test replaces entries only while no thread of the platform works (after the disk cache
// has been waited for), and puts them back with os_calls_restore.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <string>

struct os_calls {
  int (*openat)(int dir, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
  ssize_t (*preadv)(int fd, const struct iovec* pieces, int count, off_t offset);
  ssize_t (*pwritev)(int fd, const struct iovec* pieces, int count, off_t offset);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*fcntl)(int fd, int command);
  int (*dup2)(int fd, int to);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int dir, const char* path, struct stat* st, int flags);
  int (*fstatvfs)(int fd, struct statvfs* disk);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchmodat)(int dir, const char* path, mode_t mode, int flags);
  int (*futimens)(int fd, const struct timespec times[2]);
  int (*utimensat)(int dir, const char* path, const struct timespec times[2], int flags);
  int (*unlinkat)(int dir, const char* path, int flags);
  int (*mkdirat)(int dir, const char* path, mode_t mode);
  int (*chdir)(const char* path);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  DIR* (*fdopendir)(int fd);
  struct dirent* (*readdir)(DIR* stream);
  int (*closedir)(DIR* stream);
  int (*getrlimit)(__rlimit_resource_t resource, struct rlimit* limit);
  int (*sched_getaffinity)(pid_t pid, size_t size, cpu_set_t* processors);
  int (*pthread_create)(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                        void* argument);
  // The terminal behind a descriptor: whether there is one, and its size (TIOCGWINSZ).
  int (*isatty)(int fd);
  int (*window_size)(int fd, struct winsize* size);
  // The path of the file that path leads to, links followed, in memory of malloc's.
  char* (*realpath)(const char* path, char* resolved);
  // Bytes from one file to another inside the system, both positions moving on.
  ssize_t (*copy_file_range)(int from, off_t* from_at, int to, off_t* to_at, size_t count,
                             unsigned flags);
};

// The table in use; the real calls unless a test replaced some.
extern os_calls os;
// Puts every entry back to the real call.
void os_calls_restore();

// stat(2) and lstat(2) by path, through the table's fstatat.
inline int os_stat(const char* path, struct stat* st) {
  return os.fstatat(AT_FDCWD, path, st, 0);
}
inline int os_lstat(const char* path, struct stat* st) {
  return os.fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}

// The bytes that the disk of fd can surely take: what it has free for everyone, less a
// margin for the file system's own units beside the data. 0 when it cannot be had.
int64_t os_disk_room(int fd);

// The one open of the platform: openat(2) relative to dir (AT_FDCWD: the current directory),
// again after an interruption, and again after the disk cache has given its descriptors back
// when none was free (not on a thread of the cache itself). Returns the descriptor, or -1 with
// errno set.
int open_file(int dir, const char* path, int flags, mode_t mode = 0);
// Creates a file of a name that nothing has, in the folder of path (up to its last '/'; the
// current folder when there is none), exclusively, with mode as the umask allows: the file
// that is written beside path and then renamed over it. Returns the descriptor, opened with
// flags and O_CLOEXEC, with the new file's path in *made; or -1 with errno set.
int create_beside(const std::string& path, int flags, mode_t mode, std::string* made);
