// The file-status record filled from a Linux status, shared by the platform's queries by
// name, by handle and by directory entry, so that all of them answer alike.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/dos.h"

// name: the path or entry name, whose extension gives the execute bits (empty: none).
void fill_disk_status(const std::string& name, const struct stat& st, file_status* status);
