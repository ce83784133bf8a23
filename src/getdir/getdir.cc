// Reading one directory into a list: files first, then subdirectories, each group in
// ascending byte order of the small-letter names, which is the order of the members.
#include "getdir/getdir.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "main/diag.h"
#include "platform/dos/file.h"
#include "platform/dos/find.h"
#include "platform/dos/sjis.h"
#include "platform/dos/status.h"
#include "tardir/header.h"

namespace {

constexpr int pattern_buffer_size = 100;
constexpr char all_entries[] = "*.*";
static_assert(dir_path_limit == pattern_buffer_size - 1 - (sizeof all_entries - 1) - 1);
// Ordinary, read-only, hidden and archive files and directories; no system files, no label.
constexpr int search_mask = attr_read_only | attr_hidden | attr_directory | attr_archive;

// One block holds the entry, its small-letter name and, behind that, the on-disk name.
dir_entry* make_entry(const char* disk_name) {
  size_t length = std::strlen(disk_name) + 1;
  auto* entry = static_cast<dir_entry*>(std::malloc(offsetof(dir_entry, name) + 2 * length));
  if (entry == nullptr) fatal(nullptr, "Out of memory");
  entry->next = nullptr;
  entry->own_name = true;
  char* name = entry->name;
  char* kept = name + length;
  std::memcpy(name, disk_name, length);
  std::memcpy(kept, disk_name, length);
  entry->disk_name = kept;
  for (char* p = name; *p != '\0'; ++p) {
    if (is_sjis_pair(p)) {
      ++p;
    } else if (*p >= 'A' && *p <= 'Z') {
      *p = static_cast<char>(*p + ('a' - 'A'));
    }
  }
  return entry;
}

// Takes at most length entries from the front of list; returns the run, leaves the rest.
dir_entry* take_run(dir_entry** list, int length) {
  dir_entry* run = *list;
  dir_entry** tail = list;
  for (int i = 0; i < length && *tail != nullptr; ++i) tail = &(*tail)->next;
  *list = *tail;
  *tail = nullptr;
  return run;
}

// Whether a goes in front of b: by name, the entry whose name is its own first.
bool comes_first(const dir_entry* a, const dir_entry* b) {
  int order = std::strcmp(a->name, b->name);
  return order < 0 || (order == 0 && (a->own_name || !b->own_name));
}

// Merges two ordered runs; of two entries that compare equal, the one of a comes first.
// Appends the result at *tail and returns the new tail.
dir_entry** merge_runs(dir_entry* a, dir_entry* b, dir_entry** tail) {
  while (a != nullptr && b != nullptr) {
    dir_entry** from = comes_first(a, b) ? &a : &b;
    *tail = *from;
    tail = &(*from)->next;
    *from = (*from)->next;
  }
  *tail = a != nullptr ? a : b;
  while (*tail != nullptr) tail = &(*tail)->next;
  return tail;
}

// Names the regular files of the list, in its order, as the ones to be opened through the
// directory handle dir next.
void name_files_ahead(int dir, const dir_entry* files) {
  std::vector<dos_file_ahead> named;
  for (const dir_entry* entry = files; entry != nullptr; entry = entry->next) {
    if (entry->status_by_open && entry->own_name)
      named.push_back({entry->disk_name, entry->status.disk_inode});
  }
  dos_open_ahead(dir, named.data(), named.size());
}

}  // namespace

dir_entry* read_dir(const char* path, bool files_unasked, int* dir) {
  if (dir != nullptr) *dir = -1;
  if (std::strlen(path) > static_cast<size_t>(dir_path_limit)) return nullptr;
  char pattern[pattern_buffer_size];
  std::strcpy(pattern, path);
  std::strcat(append_slash(pattern), all_entries);

  dir_entry* files = nullptr;
  dir_entry* directories = nullptr;
  find_data found;
  found.files_unasked = files_unasked;
  for (int rc = dos_find_first(pattern, search_mask, &found); rc == 0; rc = dos_find_next(&found)) {
    dir_entry* entry = make_entry(found.name);
    entry->status = found.status;
    entry->has_status = found.has_status;
    entry->status_by_open = found.status_by_open;
    entry->own_name = found.own_name;
    dir_entry** list = (found.attributes & attr_directory) != 0 ? &directories : &files;
    entry->next = *list;
    *list = entry;
  }
  files = sort_entries(files);
  directories = sort_entries(directories);
  if (dir != nullptr && (files != nullptr || directories != nullptr)) {
    *dir = dos_open_dir(path);
    if (*dir >= 0 && files_unasked) name_files_ahead(*dir, files);
  }
  if (files == nullptr) return directories;
  dir_entry* last = files;
  while (last->next != nullptr) last = last->next;
  last->next = directories;
  return files;
}

dir_entry* sort_entries(dir_entry* list) {
  // Deal the entries alternately onto two lists, keeping their order.
  dir_entry* a = nullptr;
  dir_entry* b = nullptr;
  dir_entry** tails[2] = {&a, &b};
  for (int turn = 0; list != nullptr; turn ^= 1) {
    *tails[turn] = list;
    tails[turn] = &list->next;
    list = list->next;
  }
  *tails[0] = nullptr;
  *tails[1] = nullptr;

  for (int run_length = 1; b != nullptr; run_length *= 2) {
    dir_entry* out[2] = {nullptr, nullptr};
    dir_entry** out_tails[2] = {&out[0], &out[1]};
    int current = 0;
    while (b != nullptr) {
      dir_entry* run_a = take_run(&a, run_length);
      dir_entry* run_b = take_run(&b, run_length);
      out_tails[current] = merge_runs(run_a, run_b, out_tails[current]);
      current ^= 1;
    }
    *out_tails[current] = a;  // at most one run is left of A
    a = out[0];
    b = out[1];
  }
  return a;
}

void free_entries(dir_entry* list) {
  while (list != nullptr) {
    dir_entry* next = list->next;
    std::free(list);
    list = next;
  }
}
