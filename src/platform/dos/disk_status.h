// The file-status record filled from a Linux status, shared by the platform's queries by
// name, by handle and by directory entry, so that all of them answer alike.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/dos/base.h"

// name: the path or entry name, whose extension gives the execute bits (empty: none).
void fill_disk_status(const std::string& name, const struct stat& st, file_status* status);
// The status DOS gives a device name.
void fill_device_status(file_status* status);
// True when the path's component that begins at component is a DOS device name (CON,
// NUL.TXT, ...): the part before its first dot, without regard to ASCII case.
bool is_device_component(std::string_view path, size_t component);
// The permission bits that give (clear every write bit) or take away (set the owner write
// bit) the read-only attribute.
mode_t read_only_mode(mode_t mode, bool read_only);
