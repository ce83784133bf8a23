// The adding command: -c writes a new archive, -r appends behind the last member of an
// existing one. Each path becomes members (a directory its own member and everything in
// it), "@" arguments name list files of paths and aliases, and the end mark comes last.
#include "main/add.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "archio/archio.h"
#include "files/file_data.h"
#include "getdir/getdir.h"
#include "main/commands.h"
#include "main/diag.h"
#include "main/options.h"
#include "platform/dos/console.h"
#include "platform/dos/file.h"
#include "platform/dos/sjis.h"
#include "platform/dos/status.h"
#include "platform/dos/time.h"
#include "tardir/header.h"

namespace {

// A directory's path, its "/" and an entry name are built in buffers of this size, so a
// child path (and a child alias) holds at most path_limit bytes.
constexpr int path_buffer_size = 100;
constexpr int path_limit = path_buffer_size - 1;
constexpr int list_line_limit = 255;     // a longer list-file line is read as several
constexpr int list_buffer_size = 4096;   // list files are read in pieces of this size
constexpr int largest_grant = SHRT_MAX;  // the stream's byte counts are 16-bit
// The time of the made-up status of a directory that the query cannot find: older than any
// -N, and odd, so no status of the disk has it (DOS keeps even seconds).
constexpr int32_t made_up_time = -1;
const char special_file_message[] = "Special file not added.";
// A host name with no form of its own in the program's character set, beside the entry that
// has the form it would take (Shift-JIS bytes beside the same name in UTF-8).
const char taken_name_message[] = "Same name as another file, not added.";

// The directories open on the path being walked, outermost first, by their disk identity:
// a link back to one of them would make the walk go round for ever.
struct disk_identity {
  uint64_t device;
  uint64_t inode;
};
std::vector<disk_identity> open_directories;

bool is_open_directory(const file_status& status) {
  if (status.disk_device == 0 && status.disk_inode == 0) return false;  // not known
  for (const disk_identity& open : open_directories)
    if (open.device == status.disk_device && open.inode == status.disk_inode) return true;
  return false;
}

// Whether -N lets a member of this status in. Without -N no file is left out for its time,
// not even one dated before 1970; a made-up directory status never gets a member.
bool is_new_enough(const file_status& status) {
  if (status.mtime == made_up_time) return false;
  int32_t newer_than = options().newer_than;
  return newer_than == 0 || status.mtime >= newer_than;
}

// Under -a the size goes into the header before the data, and only reading the file tells
// it. A file that fits here is read once and its data taken from here; of a longer one only
// the rest is read twice. Untouched, and so costing nothing, in a run without -a.
constexpr int text_stage_size = 256 * 1024;
char text_stage[text_stage_size];

// Turns separating backslashes into "/" and, when asked, ASCII capitals into small letters.
// A Shift-JIS pair passes whole, so its trail byte is never taken for a backslash.
void fold_bytes(char* path, bool small_letters) {
  for (char* p = path; *p != '\0'; ++p) {
    if (is_sjis_pair(p)) {
      ++p;
    } else if (*p == '\\') {
      *p = '/';
    } else if (small_letters && *p >= 'A' && *p <= 'Z') {
      *p = static_cast<char>(*p - 'A' + 'a');
    }
  }
}

// The path with append_slash and name behind it, for a message about a path that does not
// fit the buffers.
std::string join_for_message(const char* dir, const char* name) {
  std::vector<char> joined(std::strlen(dir) + 2);
  std::strcpy(joined.data(), dir);
  append_slash(joined.data());
  return std::string(joined.data()) + name;
}

// Lays dir and its "/" into a path buffer. Returns the length laid, or -1 when not even a
// one-byte name would fit behind it.
int lay_prefix(char* buffer, const char* dir) {
  size_t length = std::strlen(dir);
  if (length >= static_cast<size_t>(path_limit)) return -1;
  std::memcpy(buffer, dir, length + 1);
  append_slash(buffer);
  return static_cast<int>(std::strlen(buffer));
}

// Puts name behind a prefix laid by lay_prefix. Returns false when the result would not fit.
bool put_name(char* buffer, int prefix, const char* name, size_t name_length) {
  if (prefix < 0 || prefix + name_length > static_cast<size_t>(path_limit)) return false;
  std::memcpy(buffer + prefix, name, name_length + 1);
  return true;
}

// Whether a member name, with the "/" that make_header gives a directory, fits the header.
bool name_fits(const char* name, bool is_dir) {
  size_t length = std::strlen(name);
  if (length > static_cast<size_t>(name_limit)) return false;
  if (!is_dir) return true;
  char with_slash[name_buffer_size + 1];
  std::memcpy(with_slash, name, length + 1);
  return std::strlen(append_slash(with_slash)) <= static_cast<size_t>(name_limit);
}

// Writes count zero bytes into the archive. While a member's data is in progress they
// count as its data, so that a volume change in the middle knows what is left.
void write_zeros(int64_t count, bool member_data) {
  while (count > 0) {
    char* room = nullptr;
    int granted = alloc_arch(static_cast<int>(std::min<int64_t>(count, largest_grant)), &room);
    if (granted <= 0) fatal("alloc_arch", "Can't happen.");
    std::memset(room, 0, static_cast<size_t>(granted));
    write_arch(granted);
    count -= granted;
    if (member_data) current_member().remaining -= granted;
  }
}

void write_header(const char* name, const file_status* status, int type) {
  char* room = nullptr;
  // Every member ends on a block boundary and the buffer is whole blocks, so the grant is
  // always a whole block; anything less would let the header run past the buffer.
  if (alloc_arch(block_size, &room) != block_size) fatal("alloc_arch", "Can't happen.");
  std::memset(room, 0, block_size);
  make_header(reinterpret_cast<tar_block*>(room), name, status, type);
  write_arch(block_size);
}

// The path's status; a directory that the query cannot find (a path ending in "/", the
// current directory as "") is found through the device "nul" that DOS shows in every
// existing directory, and gets a time older than any -N so that only its contents go in.
bool get_status(const char* disk, file_status* status) {
  if (dos_stat(disk, status) == 0) return true;
  std::vector<char> probe(std::strlen(disk) + 5);
  std::strcpy(probe.data(), disk);
  std::strcat(append_slash(probe.data()), "nul");
  if (dos_stat(probe.data(), status) != 0) return false;
  status->mode = mode_directory | 0755;
  status->size = 0;
  status->mtime = made_up_time;
  // The device's status has no identity; the directory's own entry "." has, which the walk
  // needs to tell a link back to it.
  std::strcpy(probe.data() + std::strlen(probe.data()) - 3, ".");
  file_status own;
  bool known = dos_stat(probe.data(), &own) == 0;
  status->disk_device = known ? own.disk_device : 0;
  status->disk_inode = known ? own.disk_inode : 0;
  return true;
}

// What the copy of a file's data saw of the file behind its size.
enum class file_end { unknown, reached, more };

// Copies size bytes into the archive buffer: the staged bytes first, then the rest of the
// open file read straight into the buffer. Returns the bytes copied:
// fewer than size when the file ended early or a read failed. Without -a the last read asks
// for one byte more when the buffer has room for it, never committed: a regular file reads
// short only at its end, so *end tells whether the file goes on behind the size, without a
// read of its own. Under -a a read's CRs drop out, and *end stays unknown.
int64_t copy_data(const char* staged, int64_t staged_count, int handle, int64_t size,
                  file_end* end) {
  member_progress& progress = current_member();
  int64_t copied = 0;
  *end = file_end::unknown;
  while (copied < size) {
    char* room = nullptr;
    int free_room = alloc_arch(-1, &room);
    int wanted = static_cast<int>(std::min<int64_t>(free_room, size - copied));
    int got;
    if (copied < staged_count) {
      got = static_cast<int>(std::min<int64_t>(wanted, staged_count - copied));
      std::memcpy(room, staged + copied, static_cast<size_t>(got));
    } else {
      bool last = !options().ascii && wanted == size - copied && wanted < free_room;
      got = last ? static_cast<int>(dos_read_some(handle, room, wanted + 1))
                 : read_data(handle, room, wanted);
      if (got <= 0) break;
      if (last) *end = got > wanted ? file_end::more : file_end::reached;
      got = std::min(got, wanted);
    }
    write_arch(got);
    progress.remaining -= got;
    copied += got;
  }
  return copied;
}

// Where the walk met a path: the directory it has open (-1: none) and the entry there, whose
// status the search had already. Without it the path is asked and opened by its name.
struct walk_place {
  int dir;
  const dir_entry* entry;
};

void add_walk(const char* disk, const char* path, const char* alias,
              const walk_place* place = nullptr);

// Whether the file of this status goes into the archive; reports those refused for their
// name or size.
bool may_add_file(const char* path, const char* member, const file_status& status) {
  if (!is_new_enough(status)) return false;
  if (is_open_archive_status(&status)) return false;
  if (!name_fits(member, false)) {
    report(path, "Name too long");
    return false;
  }
  if (status.size > size_field_max) {
    report(path, "File too large");
    return false;
  }
  return true;
}

// opened: the file's handle when the walk opened it to learn its status, else -1.
void add_file(const char* disk, const char* path, const char* alias, file_status status,
              const walk_place* place, int opened = -1) {
  const tar_options& opts = options();
  const char* member = relative_name(alias != nullptr ? alias : path);
  if (!may_add_file(path, member, status)) {
    if (opened >= 0) dos_close(opened);
    return;
  }
  // Refused again at the open: it may have become a FIFO since its status was had.
  int handle = opened >= 0 ? opened
               : place != nullptr && place->dir >= 0
                   ? dos_open_file_at(place->dir, place->entry->disk_name)
                   : dos_open_file(disk);
  if (handle < 0) {
    report(path, handle == dos_special_file ? special_file_message : nullptr);
    return;
  }
  const char* stage = text_stage;
  int staged = 0;
  bool whole = false;  // the stage holds all the file
  if (opts.ascii) {
    staged = stage_data(handle, text_stage, text_stage_size, &whole);
    if (staged < 0) {
      // Counted and read again from the start, as the file gives it.
      staged = 0;
      whole = false;
      dos_seek(handle, 0, 0);
    }
    status.size = staged + (whole ? 0 : text_size(handle));
  }
  if (opts.verbose) {
    long long size = status.size;
    if (alias != nullptr) {
      con_printf(stderr_handle, "add %s(%s), %lld bytes\n", path, alias, size);
    } else {
      con_printf(stderr_handle, "add %s, %lld bytes\n", path, size);
    }
  }
  write_header(member, &status, '0');
  member_progress& progress = current_member();
  progress.name = member;
  progress.size = status.size;
  progress.remaining = status.size;
  progress.mode = status.mode;
  progress.mtime = status.mtime;

  // The header has promised status.size bytes: a file that shrank or failed to read is
  // filled up with zero bytes, one that grew is cut there, and either is reported.
  file_end end;
  int64_t copied = copy_data(stage, staged, handle, status.size, &end);
  bool changed = copied < status.size || end == file_end::more;
  write_zeros(status.size - copied, true);
  char probe;
  if (!changed && !whole && end == file_end::unknown && read_data(handle, &probe, 1) > 0)
    changed = true;
  progress.remaining = 0;
  progress.name = nullptr;  // the name lives in the walk's buffers, which go away
  dos_close(handle);
  write_zeros((block_size - status.size % block_size) % block_size, false);
  if (changed) report(path, "File changed while being read");
}

void add_directory(const char* disk, const char* path, const char* alias,
                   const file_status& status) {
  if (is_open_directory(status)) {
    report(path, "Directory loop");
    return;
  }
  const tar_options& opts = options();
  if (is_new_enough(status)) {
    const char* member = relative_name(alias != nullptr ? alias : path);
    if (!name_fits(member, true)) {
      report(path, "Name too long");
      return;
    }
    if (opts.verbose) {
      if (alias != nullptr) {
        con_printf(stderr_handle, "add %s(%s)\n", path, alias);
      } else {
        con_printf(stderr_handle, "add %s\n", path);
      }
    }
    write_header(member, &status, '5');
  }
  // A path the search cannot take would leave only a stale error text to report.
  if (std::strlen(disk) > static_cast<size_t>(dir_path_limit)) {
    report(path, "Name too long");
    return;
  }
  // Without -N no file is left out for its time, so opening a file tells all about it that
  // the walk needs; with -N a file too old is never opened. Files are opened by their names
  // in the directory; when it cannot be opened, by path.
  walk_place place{-1, nullptr};
  dir_entry* list = read_dir(disk, options().newer_than == 0, &place.dir);
  if (list == nullptr) {
    report(path, nullptr);
    return;
  }
  char child_disk[path_buffer_size];
  char child_path[path_buffer_size];
  char child_alias[path_buffer_size];
  int disk_prefix = lay_prefix(child_disk, disk);
  int path_prefix = lay_prefix(child_path, path);
  int alias_prefix = alias != nullptr ? lay_prefix(child_alias, alias) : 0;
  open_directories.push_back({status.disk_device, status.disk_inode});
  for (dir_entry* entry = list; entry != nullptr; entry = entry->next) {
    if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
    if (!entry->own_name) {
      report(join_for_message(path, entry->name).c_str(), taken_name_message);
      continue;
    }
    size_t length = std::strlen(entry->name);
    if (!put_name(child_disk, disk_prefix, entry->disk_name, std::strlen(entry->disk_name)) ||
        !put_name(child_path, path_prefix, entry->name, length) ||
        (alias != nullptr && !put_name(child_alias, alias_prefix, entry->name, length))) {
      report(join_for_message(path, entry->name).c_str(), "Name too long");
      continue;
    }
    place.entry = entry;
    add_walk(child_disk, child_path, alias != nullptr ? child_alias : nullptr, &place);
  }
  if (place.dir >= 0) dos_close(place.dir);
  open_directories.pop_back();
  free_entries(list);
}

// disk is opened, path (folded) names the member and the messages.
void add_walk(const char* disk, const char* path, const char* alias, const walk_place* place) {
  file_status status;
  if (place != nullptr && place->entry->status_by_open && place->dir >= 0) {
    // A regular file by the directory's record: the open tells its status. Anything else
    // found there (it may have changed since) takes the way of a path asked by its name.
    int handle = dos_open_file_at(place->dir, place->entry->disk_name, &status);
    if (handle >= 0) {
      add_file(disk, path, alias, status, place, handle);
      return;
    }
  }
  if (place != nullptr && place->entry->has_status) {
    status = place->entry->status;
  } else if (!get_status(disk, &status)) {
    report(path, nullptr);
    return;
  }
  switch (status.mode & mode_type_mask) {
    case mode_directory:
      add_directory(disk, path, alias, status);
      break;
    case mode_regular:
      add_file(disk, path, alias, status, place);
      break;
    default:
      report(path, special_file_message);
      break;
  }
}

// List files: read as text in pieces of at most list_line_limit bytes, each ending after
// its line feed when one comes within the limit.
struct list_reader {
  int handle;
  char buffer[list_buffer_size];
  int start = 0;
  int end = 0;
};

// Fills line (list_line_limit + 1 bytes) with the next piece. Returns false at the end.
bool read_list_line(list_reader* reader, char* line) {
  int length = 0;
  while (length < list_line_limit) {
    if (reader->start == reader->end) {
      long got = dos_read(reader->handle, reader->buffer, list_buffer_size);
      if (got <= 0) break;
      reader->start = 0;
      reader->end = static_cast<int>(got);
    }
    const char* from = reader->buffer + reader->start;
    int span = std::min(reader->end - reader->start, list_line_limit - length);
    const void* line_feed = std::memchr(from, '\n', static_cast<size_t>(span));
    if (line_feed != nullptr)
      span = static_cast<int>(static_cast<const char*>(line_feed) - from) + 1;
    std::memcpy(line + length, from, static_cast<size_t>(span));
    length += span;
    reader->start += span;
    if (line_feed != nullptr) break;
  }
  line[length] = '\0';
  return length > 0;
}

bool is_separator(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// Ends the word at p in place; returns where the next word may begin.
char* end_word(char* p) {
  while (!is_separator(*p)) ++p;
  if (*p == '\0') return p;
  *p = '\0';
  return p + 1;
}

char* skip_separators(char* p) {
  while (*p != '\0' && is_separator(*p)) ++p;
  return p;
}

void add_list(int handle) {
  list_reader reader{handle, {}};
  char line[list_line_limit + 1];
  while (read_list_line(&reader, line)) {
    // The line is a C string: a zero byte ends it, as the bytes 0x20 and below end words.
    char* path = skip_separators(line);
    if (*path == '\0') continue;
    char* alias = skip_separators(end_word(path));
    end_word(alias);
    add_path(path, *alias != '\0' ? alias : nullptr);
  }
}

// -r: reads up to the end mark and steps back over its first block, so that the new
// members are written over it and the bytes in front of it go back unchanged.
void find_end() {
  static member_texts texts;  // current_member names it while its data is skipped
  member_progress& progress = current_member();
  for (;;) {
    char* where = nullptr;
    // A short rest behind the last member leaves nowhere sound to write.
    if (read_arch(block_size, &where) < block_size) fatal(nullptr, "Can't r");
    const tar_block* block = reinterpret_cast<const tar_block*>(where);
    if (is_end_block(block)) break;
    member_info info{};
    int type = read_header(&texts, &info, block);
    if (type == end_of_archive) break;
    // Members written behind blocks that announce a member would be taken for it.
    if (type == end_of_members) fatal(nullptr, "Can't r");
    if (type == 'V') note_volume(texts.name, &info);
    progress.name = texts.name;
    progress.mode = info.mode;
    progress.mtime = info.mtime;
    if (type != '2' && type != '1') {
      progress.size = info.size;
      progress.remaining = info.size;
      skip_member();
    }
    progress.remaining = 0;
  }
  progress.name = nullptr;
  if (seek_arch(block_size) != 0) fatal(nullptr, "Can't r");
}

void print_newer_than(int32_t newer_than) {
  std::tm local{};
  char text[64];
  if (!dos_local_time(newer_than, &local)) return;
  if (std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y\n", &local) == 0) return;
  con_printf(stderr_handle, "Add files created/modified after %s", text);
}

}  // namespace

char* fold_path(char* path) {
  fold_bytes(path, true);
  return path;
}

void add_path(const char* path, const char* alias) {
  // Opened as typed, named in small letters: the two stay the same length.
  std::string disk(path);
  fold_bytes(disk.data(), false);
  std::string folded(path);
  fold_path(folded.data());
  add_walk(disk.data(), folded.data(), alias);
}

void add_members(int letter, char** files) {
  const tar_options& opts = options();
  if (opts.verbose && opts.newer_than != 0) print_newer_than(opts.newer_than);
  open_archive(letter == 'r' ? "a" : "w");
  open_directories.clear();  // a run that ended half-way in a test may have left some
  if (letter == 'r') find_end();
  if (files[0] == nullptr) add_path("", nullptr);
  for (char** file = files; *file != nullptr; ++file) {
    if ((*file)[0] == '@') {
      int handle = dos_open_name_list(*file + 1);
      if (handle >= 0) {
        add_list(handle);
        dos_close(handle);
        continue;
      }
    }
    add_path(*file, nullptr);
  }
  write_zeros(block_size, false);
  write_zeros(block_size, false);
  close_arch();
}
