// The status and attributes of files by name, and the making of directories.
#pragma once

#include <cstdint>

#include "platform/dos/base.h"

// The file-status query, answered as a DOS directory search would: fails (ENOENT) for the
// empty path, a path holding "?" or "*" and a path ending in a separator; DOS device names
// exist in every existing directory. Returns 0 or -1.
int dos_stat(const char* path, file_status* status);
// True for a DOS device name (nothing is opened) or a Linux character device.
bool dos_is_device(const char* path);
// True when the last component of path is a DOS device name (CON, NUL.TXT, ...), whether or
// not its directory exists; asks nothing of the disk.
bool dos_is_device_name(const char* path);
// Make directory, mode 0777 as the umask allows; an existing directory fails with EEXIST.
int dos_mkdir(const char* path);
// Sets access and modification time, rounded down to an even second. Returns 0 or -1.
int dos_set_time(const char* path, int32_t time);
// Sets (clears every write bit) or clears (sets the owner write bit) the read-only attribute.
// dos_handle_status, dos_set_handle_time and dos_set_handle_readonly do as these for an open
// file (file.h).
int dos_set_readonly(const char* path, bool read_only);

constexpr int attr_read_only = 0x01;
constexpr int attr_hidden = 0x02;
constexpr int attr_system = 0x04;
constexpr int attr_label = 0x08;
constexpr int attr_directory = 0x10;
constexpr int attr_archive = 0x20;
