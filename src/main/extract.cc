// The -x command: restores the selected members under their DOS names, with their data, time
// and read-only attribute; and the walk and the path helpers that comparison shares.
#include "main/extract.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>

#include "archio/archio.h"
#include "files/dos_name.h"
#include "files/file_data.h"
#include "main/commands.h"
#include "main/diag.h"
#include "main/options.h"
#include "main/select.h"
#include "platform/dos/console.h"
#include "platform/dos/error.h"
#include "platform/dos/file.h"
#include "platform/dos/sjis.h"
#include "platform/dos/status.h"
#include "tardir/header.h"

namespace {

// The member in hand. Kept here rather than on the stack, because current_member() points
// into its name and the volume code may read it whenever the stream changes volumes.
member_texts texts;
member_info member;

char dos_name[dos_name_size];

// The file being written, so that a run that ended in the middle of a member (a fatal stop
// caught by a test's exit routine) leaves nothing open for the next run.
int output_handle = -1;

void close_output() {
  if (output_handle >= 0) dos_close(output_handle);
  output_handle = -1;
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Tries to make every leading part of path in turn, ignoring the results: the part before
// each "/" (the empty part of an absolute path and a drive prefix included).
void make_parents(const char* path) {
  std::string part;
  for (const char* p = std::strchr(path, '/'); p != nullptr; p = std::strchr(p + 1, '/')) {
    part.assign(path, static_cast<size_t>(p - path));
    dos_mkdir(part.c_str());
  }
}

const char archive_itself_message[] = "Can't overwrite the archive being read";
const char special_file_message[] = "Special file not extracted.";

// The diagnostic for a file that create_file refused, null for the platform's error text.
const char* create_failure_message(int result) {
  // Creating the archive's own file would truncate the archive while it is being read.
  if (result == dos_create_protected) return archive_itself_message;
  // A FIFO would hold the run for ever in the open, and a device is not a DOS file.
  if (result == dos_special_file) return special_file_message;
  return nullptr;
}

// Refuses the member in hand: reports it under name and passes its data over.
void refuse_member(const char* name, const char* message, const member_info* info) {
  report(name, message);
  current_member().remaining = info->size;
  skip_member();
}

// Waits for the files the platform finishes in the background. One whose data did not all
// land ends the run as its write would have ended it in the foreground; with
// only_when_failed, only when one is known to have failed, asking nothing otherwise.
void finish_behind(bool only_when_failed = false) {
  if (report_lost_files(only_when_failed)) end_run(1);
}

// Writes a piece of the member's data to the file being written; a disk that takes less ends
// the run. Under -a the file takes a CR more for every LF: fewer than that is a short write too.
void write_piece(const char* piece, int count) {
  int64_t wanted;
  if (write_data(output_handle, piece, count, &wanted) != wanted) {
    close_output();
    fatal(dos_name, "No space");
  }
}

// Closes the file written. A close that says its data did not all land (the platform may
// write it only then) ends the run as a write that fell short does.
void end_output() {
  int handle = output_handle;
  output_handle = -1;
  if (dos_close(handle) != 0) fatal(dos_name, "No space");
}

// Copies the member's data from the archive to the file being written.
void write_member(const member_info* info) {
  member_progress& progress = current_member();
  progress.remaining = info->size;
  while (progress.remaining > 0) {
    // Whole runs of a large member go from the archive's file into the member's inside the
    // system: one copy of each byte instead of two.
    if (!options().ascii) {
      int copied = copy_arch(progress.remaining, output_handle);
      progress.remaining -= copied;
      if (copied > 0) continue;
    }
    char* piece;
    int count = read_arch(progress.remaining, &piece);
    if (count <= 0) {
      close_output();
      fatal(dos_name, "Unexpected EOF");
    }
    write_piece(piece, count);
    progress.remaining -= count;
  }
}

// -l: the names the run has made files at (or tried to).
std::unordered_set<std::string> long_names_made;

// Creates the file of a member whose DOS name map_member deferred: exclusively first, which
// settles that nothing stood at the name, else made anew as create_file makes it; but a
// device at the name settles it as mapping would have, and the member goes on to the name
// settled. Returns member_refused when it was refused while settling, else as create_file.
constexpr int member_refused = -5;
int create_deferred(const member_info* info, bool* made_writable) {
  int handle = dos_create_new(dos_name, made_writable);
  if (handle < 0 && dos_last_error() != EEXIST) {
    make_parents(dos_name);
    handle = dos_create_new(dos_name, made_writable);
  }
  if (handle >= 0 || dos_last_error() != EEXIST) return handle;
  // Something stands at the name, so its directories exist: nothing to make for a retry.
  handle = dos_recreate_except(dos_name, open_archive_handle(), made_writable);
  if (handle != dos_char_device) return handle;
  // A member's own name has no other: the device is left alone, as create_file leaves it.
  if (options().long_names) return dos_special_file;
  if (settle_deferred(dos_name, info) < 0) return member_refused;
  return create_file(dos_name, all_permissions, made_writable);
}

// -O: the member's data to standard output, under -a with a CR before every LF; nothing is
// made on the disk, so no name is mapped and none is refused.
void send_member(int type, const member_info* info) {
  const char* name = current_member().name;
  if (options().verbose)
    con_printf(stderr_handle, "extract %s, %ld bytes\n", name, static_cast<long>(info->size));
  size_t length = std::strlen(name);
  if (type == '5' || (length > 0 && name[length - 1] == '/')) return;
  member_progress& progress = current_member();
  progress.remaining = info->size;
  while (progress.remaining > 0) {
    char* piece;
    int count = read_arch(progress.remaining, &piece);
    if (count <= 0) fatal(name, "Unexpected EOF");
    dos_set_error(0);
    int64_t wanted;
    if (write_data(stdout_handle, piece, count, &wanted) != wanted)
      fatal(name, dos_last_error() != 0 ? nullptr : "No space");
    progress.remaining -= count;
  }
  skip_padding(info->size);
}

void restore_member(int type, const member_info* info) {
  if (options().to_stdout) {
    send_member(type, info);
    return;
  }
  // A file finished in the background that the disk did not take ends the run before the
  // next member, as far as it can be known by then.
  finish_behind(true);
  bool deferred;
  type = map_member(dos_name, type, info, "extract", "extract", &deferred);
  if (type < 0) return;
  if (type == '5') {
    if (make_dirs(dos_name) != 0) report(dos_name, nullptr);
    return;
  }

  // Under -l a name the run has not made a file at is as new as a deferred DOS name.
  if (options().long_names) deferred = long_names_made.insert(dos_name).second;
  close_output();
  bool made_writable;
  output_handle = deferred ? create_deferred(info, &made_writable)
                           : create_file(dos_name, all_permissions, &made_writable);
  if (output_handle == member_refused) {
    output_handle = -1;
    return;
  }
  if (output_handle < 0) {
    int failure = output_handle;
    output_handle = -1;
    refuse_member(dos_name, create_failure_message(failure), info);
    return;
  }
  write_member(info);
  // The stamp and the attribute go on the open file after its last write, which is the same
  // as setting them by name after the close, without a second lookup of the name. Failures
  // here are not reported: the data is there, only the stamp or the attribute is missing.
  dos_set_handle_time(output_handle, info->mtime);
  bool read_only = (info->mode & owner_write) == 0;
  // A file made new is writable already when the creation mask left it the owner write bit.
  if (read_only || !made_writable) dos_set_handle_readonly(output_handle, read_only);
  end_output();
  skip_padding(info->size);
}

}  // namespace

const char outside_path_message[] = "Path outside the current directory";
const char no_dos_name_message[] = "No free DOS name";
const char name_too_long_message[] = "Name too long";
const char device_name_message[] = "Device name";
const char unsafe_name_message[] = "Unsafe name";

const char* long_name_refusal(const char* path) {
  if (is_outside_path(path)) return outside_path_message;
  std::string component_path;
  const char* p = path;
  for (;; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\0' || is_separator(*p)) {
      // Every part of the path up to here: DOS takes a device name in any directory.
      component_path.assign(path, static_cast<size_t>(p - path));
      if (!component_path.empty() && dos_is_device_name(component_path.c_str()))
        return device_name_message;
      if (c == '\0') return nullptr;
    } else if (is_sjis_pair(p)) {
      ++p;
    } else if (c < 0x20 || c == 0x7F || c == '*' || c == '?') {
      return unsafe_name_message;
    }
  }
}

const char* relative_name(const char* name) {
  if (name[0] != '\0' && name[1] == ':') name += 2;
  if (is_separator(*name)) ++name;
  return name;
}

int map_member(char* dos, int type, const member_info* info, const char* verb,
               const char* renamed_verb, bool* deferred) {
  if (deferred != nullptr) *deferred = false;
  const char* name = current_member().name;
  size_t length = std::strlen(name);
  int is_dir = type == '5' || (length > 0 && name[length - 1] == '/');
  // The DOS name of a long member name may still fit: map it in a room of its own.
  std::string room;
  char* mapped = dos;
  if (length + dos_name_growth >= static_cast<size_t>(dos_name_size)) {
    room.resize(length + dos_name_growth + 1);
    mapped = room.data();
  }
  // The -v line names the file for good, so a name to be printed is never deferred.
  bool* may_defer = deferred != nullptr && mapped == dos && !options().verbose ? deferred : nullptr;
  const char* refused = nullptr;
  bool long_names = options().long_names;
  if (long_names) {
    // The member's own name, as the long names of later DOS versions keep it.
    if (length > static_cast<size_t>(dos_path_limit))
      refused = name_too_long_message;
    else
      std::memcpy(mapped, name, length + 1);
  } else if (!map_name(mapped, name, is_dir, may_defer)) {
    refused = no_dos_name_message;
  } else if (mapped != dos && std::strlen(mapped) > static_cast<size_t>(dos_path_limit)) {
    refused = name_too_long_message;
  }
  if (refused != nullptr) {
    refuse_member(name, refused, info);
    return -1;
  }
  if (mapped != dos) std::strcpy(dos, mapped);
  if (options().verbose) {
    long size = static_cast<long>(info->size);
    if (std::strcmp(dos, name) == 0)
      con_printf(stderr_handle, "%s %s, %ld bytes\n", verb, dos, size);
    else
      con_printf(stderr_handle, "%s %s(%s), %ld bytes\n", renamed_verb, dos, name, size);
  }
  const char* unfit = long_names             ? long_name_refusal(dos)
                      : is_outside_path(dos) ? outside_path_message
                                             : nullptr;
  if (unfit != nullptr) {
    // Reported under the name that mapping would have settled on.
    if (deferred != nullptr && *deferred && settle_deferred(dos, info) < 0) return -1;
    refuse_member(dos, unfit, info);
    return -1;
  }
  size_t dos_length = std::strlen(dos);
  if (dos_length > 0 && dos[dos_length - 1] == '/') {
    dos[dos_length - 1] = '\0';
    return '5';
  }
  return type;
}

int settle_deferred(char* dos, const member_info* info) {
  const char* name = current_member().name;
  int remapped = remap_if_device(dos, name, 0);
  if (remapped < 0) refuse_member(name, no_dos_name_message, info);
  return remapped;
}

void skip_padding(int64_t size) {
  int64_t padding = (block_size - size % block_size) % block_size;
  while (padding > 0) {
    int count = read_arch(padding, nullptr);
    if (count <= 0) break;
    padding -= count;
  }
}

bool is_outside_path(const char* path) {
  if (is_separator(path[0])) return true;
  if (path[0] != '\0' && path[1] == ':') return true;
  // Only a ".." component leads out.
  if (std::strstr(path, "..") == nullptr) return false;
  const char* component = path;
  for (const char* p = path;; ++p) {
    if (*p == '\0' || is_separator(*p)) {
      if (p - component == 2 && component[0] == '.' && component[1] == '.') return true;
      if (*p == '\0') return false;
      component = p + 1;
    } else if (is_sjis_pair(p)) {
      ++p;  // a trail byte 0x5C is part of the character, not a separator
    }
  }
}

int make_dirs(const char* path) {
  if (dos_mkdir(path) == 0) return 0;
  make_parents(path);
  return dos_mkdir(path) == 0 ? 0 : -1;
}

// The platform's create call makes every file writable, which is all that the permission
// word of extraction asks for.
int create_file(const char* path, int permission, bool* made_writable) {
  (void)permission;
  int archive = open_archive_handle();
  int handle = dos_create_except(path, archive, made_writable);
  if (handle >= 0 || handle == dos_create_protected || handle == dos_special_file) return handle;
  make_parents(path);
  return dos_create_except(path, archive, made_writable);
}

void walk_members(char** files, member_action action) {
  begin_selection(files);
  open_archive("r");
  member_progress& progress = current_member();
  for (;;) {
    char* block;
    if (read_arch(block_size, &block) < block_size) break;
    const tar_block* header = reinterpret_cast<const tar_block*>(block);
    if (is_end_block(header)) break;
    int type = read_header(&texts, &member, header);
    if (type == end_of_members || type == end_of_archive) break;
    progress.name = relative_name(texts.name);
    progress.mode = member.mode;
    progress.mtime = member.mtime;
    progress.size = member.size;
    progress.remaining = 0;
    if (type == '1' || type == '2') {
      // Links carry no data: the next block is the next header.
      report(progress.name, "Can't handle linked file");
      continue;
    }
    if (type == 'V') note_volume(progress.name, &member);
    if (type == 'M' || type == 'V' || !selected(progress.name, files)) {
      progress.remaining = member.size;
      skip_member();
    } else if (type == 'S') {
      report(progress.name, "Can't handle sparse file");
      progress.remaining = member.size;
      skip_member();
    } else {
      action(type, &member);
    }
    progress.remaining = 0;
  }
  end_reading_arch();
  // The archive stays open, as for a run that ends here; the next open_arch closes it.
  report_unmatched(files);
}

void extract_members(char** files) {
  close_output();
  long_names_made.clear();
  walk_members(files, restore_member);
  finish_behind();
}
