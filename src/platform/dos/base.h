// The DOS machine's records that every service shares: the file-status record, the
// standard handles and the longest path. Included by the service headers.
#pragma once

#include <cstddef>
#include <cstdint>

// The platform's file-status record. The header code decodes members into the same layout
// (member_info), so a disk file's status can go to a header unchanged and back.
struct file_status {
  int16_t dev = 0;
  int16_t ino = 0;
  uint16_t mode = 0;  // Unix encoding: type mask 0170000, 0100000 file, 040000 directory
  int16_t nlink = 0;
  int16_t uid = 0;
  int16_t gid = 0;
  int16_t rdev = 0;
  int64_t size = 0;  // 64-bit, so that files of 2 GiB and more are neither cut nor misread
  int32_t atime = 0;
  int32_t mtime = 0;  // seconds since 1970-01-01 00:00 UTC, even on the disk (DOS keeps 2 s)
  int32_t ctime = 0;
  // The Linux identity of the file behind the status (0 and 0 for a DOS device name), so
  // that a status in hand tells whether it is the open archive without a second query. No
  // header holds them.
  uint64_t disk_device = 0;
  uint64_t disk_inode = 0;
};

constexpr uint16_t mode_type_mask = 0170000;
constexpr uint16_t mode_regular = 0100000;
constexpr uint16_t mode_directory = 040000;
constexpr uint16_t mode_char_device = 020000;

// The longest path that the platform's calls take: Linux's PATH_MAX less its zero byte.
constexpr int dos_path_limit = 4095;

// Handles 0, 1 and 2 are standard input, output and error.
constexpr int stdin_handle = 0;
constexpr int stdout_handle = 1;
constexpr int stderr_handle = 2;
