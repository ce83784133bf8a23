// Reading a directory into a list in a fixed order: the files, then the subdirectories,
// each group in ascending byte order of the small-letter names. Used by the adding command.
#pragma once

#include <cstdint>

#include "platform/dos/base.h"

// One allocated block per entry.
struct dir_entry {
  dir_entry* next;
  file_status status;  // the entry's status, as the search found it, when has_status
  bool has_status;
  bool status_by_open;    // a regular file whose status opening it tells (files_unasked)
  bool own_name;          // false: the name is another entry's too (find_data::own_name);
                          // such an entry comes behind the one of the same name
  const char* disk_name;  // the name as it is on the disk (what the walk opens)
  char name[1];           // the name in small letters (orders the list, names members);
                          // the block is allocated as long as both names need
};

// The longest directory path that read_dir can search: its pattern, the path with "/*.*"
// behind it, is built in a buffer of 100 bytes.
constexpr int dir_path_limit = 95;

// The entries of the directory at path ("" the current directory, "a:", "dir/"), or null
// when it cannot be searched (also when it is longer than dir_path_limit) or the search finds
// nothing. The caller frees the list.
// With files_unasked the search asks nothing about the regular files: their status is had
// by opening them (status_by_open).
// With dir, the directory is opened too, for dos_open_file_at, and *dir receives its handle
// (-1: it could not be opened; the caller closes it); with files_unasked as well, its
// regular files are named to the platform as the ones to be opened next through it, in the
// list's order (dos_open_ahead), but those whose name is another's too.
dir_entry* read_dir(const char* path, bool files_unasked = false, int* dir = nullptr);
// The same entries relinked in ascending order of name.
dir_entry* sort_entries(dir_entry* list);
void free_entries(dir_entry* list);
