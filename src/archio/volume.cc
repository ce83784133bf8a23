// The volume layer of the archive stream: asking for the next volume, marking each volume
// with its header and carrying a member cut by the end of a volume over to the next one.
#include "archio/volume.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "archio/archio.h"
#include "archio/progress.h"
#include "main/diag.h"
#include "main/options.h"
#include "platform/dos/console.h"
#include "platform/dos/environment.h"
#include "platform/dos/file.h"
#include "platform/dos/names.h"
#include "platform/dos/status.h"
#include "tapeio/tapeio.h"
#include "tardir/header.h"

namespace {

constexpr int answer_limit = 80;  // the longest answer at the prompt, with its line end
constexpr int ends_of_input_allowed = 1;

// The member in progress at the last complete write-out.
struct flushed_state {
  char name[name_buffer_size] = {};
  int64_t size = 0;
  uint16_t mode = 0;
  int32_t mtime = 0;
  int64_t remaining = 0;  // its data not yet in the buffer then; 0 when none was in progress
};

flushed_state flushed;
// Ends of standard input met at the prompt during the current volume change. A script with
// nothing on standard input would otherwise be asked for the same volume forever.
int ends_of_input = 0;
// The last volume change wrote nothing but headers on its volume, and no write-out has gone
// there since. A volume too small for more than its headers would otherwise hand the same
// bytes on to one new volume after another, forever.
bool headers_only = false;
// The media that hold a volume this run has written, with its number: files by their Linux
// identity, diskette drives by number (a drive cannot tell one diskette from the next, so
// only the user's answer can).
std::map<std::pair<uint64_t, uint64_t>, int> written_files;
constexpr int drive_count = 4;         // the driver's units 0 to 3
int written_drives[drive_count] = {};  // the volume last written in each drive, 0 for none

[[noreturn]] void abort_run() {
  report(nullptr, "aborted");
  end_run(1);
}

void close_volume() {
  arch_state& a = arch();
  if (!a.on_floppy && (a.handle == stdin_handle || a.handle == stdout_handle)) {
    fatal(nullptr, "Missing end mark");
  }
  if (!a.handle_open) return;
  a.handle_open = false;
  if (a.on_floppy) {
    tape_close();
  } else {
    dos_close(a.handle);
  }
}

// Passes over the rest of an answer up to its line end; an answer behind it stays.
void skip_answer_line() {
  char rest[answer_limit];
  long got;
  while ((got = con_read_line(rest, answer_limit)) > 0 && rest[got - 1] != '\n') {
  }
}

// The number of the volume of this run that the medium at name holds, or 0 when it holds
// none (a file not yet written, or no longer there).
int written_volume_at(const char* name) {
  int drive = tape_drive(name);
  if (drive >= 0) return written_drives[drive];
  file_status status;
  if (std::strcmp(name, "-") == 0 || dos_stat(name, &status) != 0) return 0;
  auto found = written_files.find({status.disk_device, status.disk_inode});
  return found != written_files.end() ? found->second : 0;
}

// Asks until the user hits return (or the input ends once); runs "!" lines on the way. When
// writing and the medium at the name holds a volume of this run, an end of input gives up
// at once: nobody is there to change the medium.
void ask_volume(int number, const char* name, bool writing) {
  // A file finished in the background that the disk did not take would have ended the run
  // before the end of this volume was reached.
  if (report_lost_files(false)) end_run(1);
  for (;;) {
    con_printf(stderr_handle, "Insert volume %d in %s and hit return: ", number, name);
    char answer[answer_limit + 1];
    long got = con_read_line(answer, answer_limit);
    if (got <= 0) {  // a failed read counts as the end of the input
      if ((writing && written_volume_at(name) != 0) || ++ends_of_input > ends_of_input_allowed)
        abort_run();
      return;
    }
    answer[got] = '\0';
    // Cut short, a "!" line would run a command other than the one given.
    if (got == answer_limit && std::memchr(answer, '\n', answer_limit) == nullptr) {
      skip_answer_line();
      report(nullptr, "Answer too long");
      continue;
    }
    switch (answer[0]) {
      case '\n':
      case '\r':
      case '\0':
        return;
      case 'q':
        abort_run();
      case '!': {
        // The line end belongs to the answer, not to the command.
        size_t length = std::strlen(answer);
        while (length > 1 && (answer[length - 1] == '\n' || answer[length - 1] == '\r')) {
          answer[--length] = '\0';
        }
        dos_run_command(answer + 1);
        break;
      }
      default:
        break;
    }
  }
}

int count_archive_names() {
  int n = 0;
  while (n < archive_name_limit && options().archive_names[n] != nullptr) ++n;
  return n > 0 ? n : 1;
}

// The name the volume after count volume changes goes to: the names in turn.
const char* volume_name(int count) {
  const char* name = options().archive_names[count % count_archive_names()];
  return name != nullptr ? name : "";
}

// Takes note of the medium of the open volume, which this run has written.
void note_written_volume() {
  arch_state& a = arch();
  if (a.on_floppy) {
    int drive = tape_drive(volume_name(a.volume_count));
    if (drive >= 0) written_drives[drive] = a.volume_number;
    return;
  }
  file_status status;
  if (!a.handle_open || dos_handle_status(a.handle, &status) != 0) return;
  if (status.disk_device == 0 && status.disk_inode == 0) return;  // a DOS device
  written_files[{status.disk_device, status.disk_inode}] = a.volume_number;
}

// Closes the current volume and leaves volume number open; with answer_mode and several
// names, the next name is taken without asking. When writing, a medium that holds a volume
// of this run is never taken without asking, and a file that still holds one after the
// answer is asked for again: it is never written over.
void change_volume(int number, int count, bool answer_mode, bool writing) {
  close_volume();
  const tar_options& opts = options();
  const char* name = volume_name(count);
  bool ask =
      !(answer_mode && count_archive_names() > 1) || (writing && written_volume_at(name) != 0);
  if (!ask && opts.verbose) con_printf(stderr_handle, "\aVolume %d in %s\n", number, name);
  arch_state& a = arch();
  for (;;) {
    if (ask) {
      ask_volume(number, name, writing);
      int held = writing && tape_drive(name) < 0 ? written_volume_at(name) : 0;
      if (held != 0) {
        con_printf(stderr_handle, "%s holds volume %d\n", name, held);
        continue;
      }
    }
    a.handle = open_medium(name, a.open_mode);
    if (a.handle >= 0) {
      a.handle_open = true;
      a.identity_known = false;
      start_volume_progress();
      return;
    }
    report(name, nullptr);
    ask = true;
  }
}

void start_volume_change() {
  arch_state& a = arch();
  ++a.volume_number;
  ++a.volume_count;
  ends_of_input = 0;
}

void make_continuation_header(tar_block* header) {
  std::memset(header, 0, sizeof *header);
  char offset[32];
  std::snprintf(offset, sizeof offset, "%11llo ",
                static_cast<unsigned long long>(flushed.size - flushed.remaining));
  std::memcpy(reinterpret_cast<char*>(header) + offset_field, offset, 12);
  member_info info;
  info.mode = flushed.mode;
  info.size = flushed.remaining;
  info.mtime = flushed.mtime;
  make_header(header, flushed.name, &info, 'M');
}

// What is wrong with the block at the cursor as the continuation of the member being read
// (the end of a message behind the member's name), or null.
const char* check_continuation(const tar_block* header, int count) {
  const member_progress& member = current_member();
  if (count < block_size) return " doesn't continue\n";
  char name[name_buffer_size];
  member_info info;
  const char* expected = member.name != nullptr ? member.name : "";
  // The name as the member's own header gave it: in the archive's character set.
  if (decode_header(name, &info, header) != 'M' || dos_name_from_archive(name) != expected) {
    return " doesn't continue\n";
  }
  int64_t offset = read_octal(header, offset_field, size_field_max);
  if (info.size != member.remaining || offset + info.size != member.size) {
    return " file size different\n";
  }
  return nullptr;
}

}  // namespace

void reset_volumes() {
  flushed = flushed_state{};
  ends_of_input = 0;
  headers_only = false;
  written_files.clear();
  for (int& volume : written_drives) volume = 0;
}

void note_flushed_member() {
  const member_progress& member = current_member();
  if (member.name != nullptr) {
    std::strncpy(flushed.name, member.name, name_limit);
    flushed.name[name_limit] = '\0';
  }
  flushed.size = member.size;
  flushed.mode = member.mode;
  flushed.mtime = member.mtime;
  flushed.remaining = member.remaining;
  headers_only = false;
}

void write_next_volume(long length, long written) {
  if (!options().multi_volume) fatal(nullptr, "Out of tape (Use -m)");
  arch_state& a = arch();
  // The next volume gets this write whole: a DOS file keeps nothing of it, so that the
  // volume ends where its continuation begins.
  if (!a.on_floppy && a.handle != stdout_handle && written > 0) {
    if (dos_seek(a.handle, -written, 1) >= 0) dos_truncate(a.handle);
  }
  if (headers_only) fatal(nullptr, "can't write");
  note_written_volume();
  start_volume_change();
  change_volume(a.volume_number, a.volume_count, options().no_wait, true);

  char* start = a.buffer;
  if (flushed.remaining != 0) {
    start -= block_size;
    if (length + block_size <= a.buffer_size) length += block_size;
    make_continuation_header(reinterpret_cast<tar_block*>(start));
  }
  start -= block_size;
  if (length + block_size <= a.buffer_size) length += block_size;
  make_volume_header(reinterpret_cast<tar_block*>(start));
  if (write_medium(start, length) != length) fatal(nullptr, "can't write");

  // What did not fit behind the headers waits at the start of the buffer.
  char* rest = start + length;
  headers_only = rest <= a.buffer;
  if (rest < a.cursor) {
    long left = a.cursor - rest;
    std::memmove(a.buffer, rest, static_cast<size_t>(left));
    a.cursor = a.buffer + left;
  } else {
    a.cursor = a.buffer;
  }
}

int read_next_volume() {
  arch_state& a = arch();
  start_volume_change();
  bool answer_mode = options().no_wait;
  for (;;) {
    change_volume(a.volume_number, a.volume_count, answer_mode, false);
    answer_mode = false;
    long got = read_medium(a.buffer, a.buffer_size);
    if (got <= 0) fatal(nullptr, "can't read");

    const tar_block* header = reinterpret_cast<const tar_block*>(a.buffer);
    char name[name_buffer_size];
    member_info info;
    // A read shorter than a block holds no header, whatever the buffer held before.
    if (got < block_size || decode_header(name, &info, header) != 'V') {
      con_printf(stderr_handle, "No volume header\n");
      continue;
    }
    if (info.mtime != a.volume_time) {
      con_printf(stderr_handle, "Volume timestamp doesn't match\n");
      continue;
    }
    int found = volume_label_number(name);
    if (found != a.volume_number) {
      con_printf(stderr_handle, "Expecting #%d, but #%d\n", a.volume_number, found);
      continue;
    }
    a.cursor = a.buffer + block_size;
    int count = static_cast<int>(got) - block_size;
    if (current_member().remaining != 0) {
      const char* wrong = check_continuation(reinterpret_cast<tar_block*>(a.cursor), count);
      if (wrong != nullptr) {
        const char* member = current_member().name;
        con_printf(stderr_handle, "%s%s", member != nullptr ? member : "", wrong);
        continue;
      }
      a.cursor += block_size;
      count -= block_size;
    }
    return count;
  }
}
