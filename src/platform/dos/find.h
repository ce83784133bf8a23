// The directory search of DOS (find first, find next).
#pragma once

#include "platform/dos/base.h"

// One entry of a directory search.
struct find_data {
  char name[256];  // the entry's name as it is on the disk
  int attributes;  // attr_* bits
  void* search;    // the platform's own state; null when no search is open
  // What dos_stat would give for the directory's path with name behind it, from the query
  // the search makes anyway; has_status is false when the search could not tell it.
  file_status status;
  bool has_status;
  // Set by the caller before dos_find_first: an entry that the directory itself records as a
  // regular file is then not asked about. It comes back with has_status false and
  // status_by_open set, and its read-only bit is not known: opening it tells its status.
  // Of its status only disk_inode is set then, as the directory records it.
  bool files_unasked = false;
  bool status_by_open = false;
  // False when the name is another entry's too: the host's name of this one has no form in
  // the program's character set that leads back to it, and converting the form it would have
  // leads to the other entry (on a UTF-8 host, Shift-JIS bytes beside the same name in
  // UTF-8). Opening the name reaches the other entry.
  bool own_name = true;
};
// Starts a search for a pattern "dir/*.*" (or "*.*"); every entry of the directory, "." and
// ".." included, comes back. Returns 0 with the first entry in found, or -1.
int dos_find_first(const char* pattern, int attribute_mask, find_data* found);
// Returns 0 with the next entry, or -1 when there is none (the search is then closed).
int dos_find_next(find_data* found);
// Ends a search early; harmless on a closed one.
void dos_find_close(find_data* found);
