// The archive stream: one record buffer between the medium and the commands, which work
// on pointers into it, and the volume state of the archive.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "archio/archio.h"
#include "archio/decompress.h"
#include "archio/progress.h"
#include "archio/volume.h"
#include "main/diag.h"
#include "main/options.h"
#include "platform/dos/environment.h"
#include "platform/dos/error.h"
#include "platform/dos/file.h"
#include "platform/dos/names.h"
#include "platform/dos/status.h"
#include "platform/dos/time.h"
#include "tapeio/tapeio.h"
#include "tardir/config.h"

namespace {

constexpr int default_blocking = 20;
constexpr int volume_name_size = 32;  // "tar Volume %d"
// The kernel copies a file a page at a time. Where the archive's offset and the member file's
// differ within the page, as they do for most members (a member's data starts wherever its
// header ends, 512 bytes into a page or 1,024), each page goes in two parts, and the copy
// takes longer than reading the runs and writing them out: 1 GiB from 1,024 bytes into the
// archive took 0.53 s, by 1 MiB reads and writes 0.36 s, cat of the archive 0.37 s.
constexpr int64_t page_bytes = 4096;
// A regular-file archive moves records in runs of about this many bytes per medium call:
// around the size that passes through memory fastest, and far fewer calls than one record
// each. The records handed out and the bytes on the disk stay those of one record a call.
constexpr long run_bytes = 128 * 1024;
// Once a piece of a whole run is asked for or written, a member's data larger than a run,
// the runs grow to about this size: the large files move with a tenth less of the kernel's
// time, and an archive of small files keeps the smaller buffer.
constexpr long large_run_bytes = 1024 * 1024;

arch_state state;

// The runs of a regular-file archive.
struct run_state {
  char* area = nullptr;       // the first record's place; the buffer moves along the run
  int area_records = 1;       // records the allocated block holds behind the reserve
  char* read_end = nullptr;   // reading: the end of what the medium has delivered
  long write_limit = 0;       // writing: the bytes the buffer takes before a write-out
  int64_t sure_room = 0;      // writing: bytes the disk surely takes before asking again
  bool record_calls = false;  // writing: the disk had no room for a run, one record a call
  bool wants_large = false;   // a large member was met: the runs grow once the buffer is empty
  bool recognised = false;    // the first volume's first bytes have been looked at
  bool copy_refused = false;  // reading: the system could not copy from the archive's file
  int64_t handed = 0;         // reading: bytes handed out or passed over since the open
  int unaligned_target = -1;  // reading: the file of the member that copy_arch last refused
  int64_t unaligned_end = 0;  // for its offsets within the page, and where its data ends
};
run_state run;
// The allocated block: the reserve, then the buffer. Held here so that an archive opened
// after a run that ended by an exit routine's throw frees its predecessor's block.
std::unique_ptr<char[]> block;

bool is_floppy_name(const char* name) {
  return has_prefix(name, ":") || has_prefix(name, "/dev/rfd");
}

// Multi-volume writing keeps up to two header blocks' worth of data back in the buffer at a
// change, so it needs a buffer of two blocks at least.
bool is_bad_blocking(int blocking, int mode) {
  if (blocking > max_blocking) return true;
  return blocking == 1 && options().multi_volume && (mode == 'w' || mode == 'a');
}

int close_medium() {
  if (!state.handle_open) return 0;
  state.handle_open = false;
  return state.on_floppy ? tape_close() : dos_close(state.handle);
}

char* allocate_block(size_t length) {
  char* bytes = new (std::nothrow) char[length];
  if (bytes == nullptr) fatal(nullptr, "Out of memory");
  return bytes;
}

// Allocates the block for the reserve and records records of the buffer, and points the
// buffer, empty, at its start.
void allocate_area(int records) {
  size_t length = static_cast<size_t>(state.buffer_size) * records + reserve_size;
  block.reset();
  block.reset(allocate_block(length));
  if (crosses_dma_boundary(block.get(), static_cast<long>(length))) {
    // Held while the second is taken, so that the second lies elsewhere.
    std::unique_ptr<char[]> first = std::move(block);
    block.reset(allocate_block(length));
    if (crosses_dma_boundary(block.get(), static_cast<long>(length))) {
      fatal("open_arch", "Can't happen.");
    }
  }
  run.area_records = records;
  state.buffer = block.get() + reserve_size;
  state.cursor = state.buffer;
  run.area = run.read_end = state.buffer;
}

// The bytes of a whole run.
long whole_run() {
  return static_cast<long>(run.area_records) * state.buffer_size;
}

// Grows the runs of a regular-file archive to large_run_bytes once a large member was met,
// when the buffer holds nothing.
void widen_runs() {
  if (!run.wants_large) return;
  run.wants_large = false;
  int records = static_cast<int>(large_run_bytes / state.buffer_size);
  if (run.area_records > 1 && records > run.area_records) allocate_area(records);
}

// A compressed archive is decoded into runs whatever its medium; only a regular file that
// is not compressed can be passed over by a seek.
bool reads_in_runs() {
  return state.regular || state.compressed;
}

// The first read of the archive, of count bytes into the buffer: an archive whose first
// bytes are those of compressed data is decoded from then on, and read as one volume; one
// on a diskette, and one to be appended to, are refused. Returns what read_medium returns.
long read_first(long count) {
  run.recognised = true;
  long got = read_medium(run.area, count);
  compression kind = got > 0 ? recognise_compression(run.area, got) : compression::none;
  if (kind == compression::none) return got;
  const char* name = options().archive_names[0] != nullptr ? options().archive_names[0] : "";
  if (state.on_floppy) fatal(name, "Can't read compressed data from diskette");
  if (state.open_mode != 'r') fatal(name, "Can't append to compressed archive");
  start_decoding(kind, state.handle, name, run.area, got);
  state.compressed = true;
  int records = static_cast<int>(run_bytes / state.buffer_size);
  if (records > run.area_records) allocate_area(records);
  return read_medium(run.area, whole_run());
}

// Bytes the medium has delivered behind the record being handed out.
long read_ahead() {
  return run.read_end - (state.cursor + state.available);
}

int fill_arch() {
  long ahead = read_ahead();
  if (ahead > 0) {
    // The next record of the run: the same bytes a read of one record would have brought.
    state.buffer = state.cursor + state.available;
    state.cursor = state.buffer;
    return static_cast<int>(ahead < state.buffer_size ? ahead : state.buffer_size);
  }
  widen_runs();
  for (;;) {
    long asked = static_cast<long>(reads_in_runs() ? run.area_records : 1) * state.buffer_size;
    state.buffer = state.cursor = run.area;
    long got = run.recognised ? read_medium(run.area, asked) : read_first(asked);
    if (got > 0) {
      run.read_end = run.area + got;
      return static_cast<int>(got < state.buffer_size ? got : state.buffer_size);
    }
    // Like standard input, a compressed archive has no volume behind it.
    if (state.compressed) fatal(nullptr, "Missing end mark");
    int count = read_next_volume();
    // The new volume's first record, read alone.
    run.read_end = state.cursor + count;
    // With two blocks per record the new volume's headers can fill the first record; a
    // count of 0 would read as the end of the archive, so read on.
    if (count > 0) return count;
  }
}

// Passes over the rest of the current record and as many whole records behind it as count
// covers, without handing anything out: those the last run brought, then, on a regular
// file, those the file holds by a seek. Never passes the end of the file, so that a
// volume change finds the member's remaining count as record-by-record reading leaves it.
// Returns the bytes passed, 0 when not a whole record could be.
int pass_over(int64_t count) {
  if (!state.regular || state.compressed) return 0;
  int64_t records = (count - state.available) / state.buffer_size;
  if (records <= 0) return 0;
  int64_t passed = state.available;
  state.cursor += state.available;
  state.available = 0;
  while (records > 0 && read_ahead() >= state.buffer_size) {
    state.buffer = state.cursor;
    state.cursor += state.buffer_size;
    passed += state.buffer_size;
    --records;
  }
  int64_t at = records > 0 && read_ahead() == 0 ? dos_seek(state.handle, 0, 1) : -1;
  // The length the file had when the volume was opened, asked again only when it would
  // stop the pass: a file that grows meanwhile is passed over as far as it reaches.
  if (at >= 0 && state.file_length - at < state.buffer_size) {
    file_status status;
    if (dos_handle_status(state.handle, &status) == 0) state.file_length = status.size;
  }
  if (at >= 0 && state.file_length > at) {
    // Counts are ints: a pass of more than a GiB is made in several.
    int64_t most = (int64_t{1} << 30) / state.buffer_size;
    int64_t whole = std::min({records, (state.file_length - at) / state.buffer_size, most});
    if (whole > 0 && dos_seek(state.handle, whole * state.buffer_size, 1) >= 0) {
      passed += whole * state.buffer_size;
      state.buffer = state.cursor = run.read_end = run.area;
    }
  }
  return static_cast<int>(passed);
}

// The bytes the next write-out may hold: one record, or on a regular file without -M a
// run of records while the disk surely has room for it.
long next_write_limit() {
  long record = state.buffer_size;
  if (!state.regular || options().multi_volume || run.area_records == 1 || run.record_calls)
    return record;
  if (run.sure_room < whole_run()) {
    // Half the room the disk is sure of, asked again when it is used up, so that what
    // others write meanwhile cannot take it all. A disk or a file-size limit about to run
    // out is written one record a call: it fails on the same record, after the same
    // messages, as it always has, and the room is not asked again for every record.
    run.sure_room = dos_write_room(state.handle) / 2;
    run.record_calls = run.sure_room < whole_run();
  }
  return run.record_calls ? record : whole_run();
}

void flush_arch() {
  long length = state.cursor - state.buffer;
  long written = write_medium(state.buffer, length);
  if (written == length) {
    note_flushed_member();
    state.cursor = state.buffer;
    run.sure_room -= length;
    widen_runs();
    run.write_limit = next_write_limit();
    return;
  }
  write_next_volume(length, written < 0 ? 0 : written);
}

}  // namespace

arch_state& arch() {
  return state;
}

long read_medium(char* at, long count) {
  long got = state.compressed  ? read_decoded(at, count)
             : state.on_floppy ? tape_read(at, count)
                               : dos_read(state.handle, at, count);
  note_medium_bytes(got);
  return got;
}

long write_medium(const char* at, long count) {
  if (count <= 0) return 0;  // nothing to write never truncates a DOS file
  long written = state.on_floppy ? tape_write(at, count) : dos_write(state.handle, at, count);
  note_medium_bytes(written);
  return written;
}

int open_medium(const char* name, int mode) {
  state.on_floppy = false;
  state.regular = false;
  if (is_floppy_name(name)) {
    state.on_floppy = true;
    return tape_open(name);
  }
  if (std::strcmp(name, "-") == 0) {
    if (mode == 'r') return stdin_handle;
    if (mode == 'w') return stdout_handle;
    dos_set_error(EINVAL);
    return -1;
  }
  // A later volume is named as the first was, where the run started (-C changes directory).
  std::string path = dos_start_path(name);
  int handle = mode == 'r'   ? dos_open_read(path.c_str())
               : mode == 'w' ? dos_create(path.c_str())
                             : dos_open_update(path.c_str());
  file_status status;
  state.regular = handle >= 0 && dos_handle_status(handle, &status) == 0 &&
                  (status.mode & mode_type_mask) == mode_regular;
  state.file_length = state.regular ? status.size : 0;
  return handle;
}

int open_arch(const char* mode) {
  // A run that ended by a throw may have left its archive open; standard input and output
  // stay with the process.
  if (state.on_floppy || state.handle > stdout_handle) close_medium();
  stop_decoding();
  block.reset();
  state = arch_state{};
  reset_volumes();
  reset_headers();
  set_block_source(read_arch);
  state.open_mode = mode[0];

  tar_options& opts = options();
  const char* name = opts.archive_names[0] != nullptr ? opts.archive_names[0] : "";
  // Refused before the medium is opened, so that a bad factor never truncates an archive.
  if (is_bad_blocking(opts.blocking, state.open_mode)) fatal(nullptr, "Bad blocking factor");
  state.handle = open_medium(name, state.open_mode);
  if (state.handle >= 0) state.handle_open = true;
  start_volume_progress();
  state.identity_known = false;
  // A floppy's geometry may have supplied the factor.
  if (opts.blocking <= 0) opts.blocking = default_blocking;
  if (is_bad_blocking(opts.blocking, state.open_mode)) fatal(nullptr, "Bad blocking factor");
  state.buffer_size = opts.blocking * block_size;
  if (state.handle < 0) fatal(name, nullptr);

  run = run_state{};
  int records = 1;
  if (state.regular && state.buffer_size < run_bytes) {
    records = static_cast<int>(run_bytes / state.buffer_size);
  }
  allocate_area(records);
  state.available = 0;
  // Appending sets its own when it turns from reading to writing.
  run.write_limit = state.open_mode == 'w' ? next_write_limit() : state.buffer_size;

  if (opts.multi_volume && state.open_mode == 'w') {
    state.volume_time = dos_time_now();
    char* room;
    alloc_arch(block_size, &room);
    make_volume_header(reinterpret_cast<tar_block*>(room));
    write_arch(block_size);
  }
  return state.handle;
}

int read_arch(int64_t count, char** where) {
  if (where == nullptr) {
    int passed = pass_over(count);
    run.handed += passed;
    if (passed > 0) return passed;
  }
  if (where != nullptr && count >= whole_run()) run.wants_large = true;
  if (state.available == 0) state.available = fill_arch();
  int64_t handed = count < 0 || count > state.available ? state.available : count;
  if (where != nullptr) *where = state.cursor;
  state.cursor += handed;
  state.available -= static_cast<int>(handed);
  // On a regular file the records behind this one that the run brought lie right behind
  // it: as much of them as count asks for goes out in the same piece, and the buffer stands
  // at the record of its last byte, as if they had been handed out one by one.
  while (reads_in_runs() && handed < count && state.available == 0 && read_ahead() > 0) {
    int record = fill_arch();
    int taken = static_cast<int>(std::min<int64_t>(count - handed, record));
    state.cursor += taken;
    state.available = record - taken;
    handed += taken;
  }
  run.handed += handed;
  return static_cast<int>(handed);
}

int64_t arch_buffered() {
  return state.available + read_ahead();
}

int copy_arch(int64_t count, int target) {
  if (!state.regular || state.compressed || !run.recognised || run.copy_refused ||
      options().multi_volume || state.available != 0 || read_ahead() != 0 || count < whole_run())
    return 0;
  // A member refused for its offsets is read to its end without asking them again.
  int64_t member_end = run.handed + count;
  if (target == run.unaligned_target && member_end == run.unaligned_end) return 0;
  int64_t at = dos_seek(state.handle, 0, 1);
  int64_t target_at = dos_seek(target, 0, 1);
  if (at < 0 || target_at < 0) return 0;
  if ((at - target_at) % page_bytes != 0) {
    run.unaligned_target = target;
    run.unaligned_end = member_end;
    return 0;
  }
  // The length asked again only when it would cut the copy: a file that grows meanwhile is
  // copied as far as it reaches.
  if (state.file_length - at < count) {
    file_status status;
    if (dos_handle_status(state.handle, &status) == 0) state.file_length = status.size;
  }
  // Counts are ints: a copy of more than a GiB is made in several.
  int64_t most = (int64_t{1} << 30) / state.buffer_size;
  int64_t records =
      std::min({count / state.buffer_size, (state.file_length - at) / state.buffer_size, most});
  long wanted = static_cast<long>(records * state.buffer_size);
  if (wanted < whole_run()) return 0;
  long copied = dos_copy_data(state.handle, target, wanted);
  if (copied <= 0) {
    run.copy_refused = copied == 0 && dos_last_error() != ENOSPC && dos_last_error() != EFBIG;
    return 0;
  }
  long part = copied % state.buffer_size;
  if (part > 0) {
    // Both files go back to the end of the last whole record copied.
    dos_seek(state.handle, -part, 1);
    dos_seek(target, -part, 1);
    copied -= part;
  }
  state.buffer = state.cursor = run.read_end = run.area;
  run.handed += copied;
  return static_cast<int>(copied);
}

void end_reading_arch() {
  if (!state.compressed) return;
  while (read_decoded(run.area, whole_run()) > 0) {
  }
  state.buffer = state.cursor = run.read_end = run.area;
  state.available = 0;
}

int alloc_arch(int count, char** where) {
  long room = state.buffer + run.write_limit - state.cursor;
  // With two blocks per record a volume change can leave the buffer full again.
  while (room <= 0) {
    flush_arch();
    room = state.buffer + run.write_limit - state.cursor;
  }
  if (count < 0 || count > room) count = static_cast<int>(room);
  if (where != nullptr) *where = state.cursor;
  return count;
}

int write_arch(int count) {
  if (count < 0 || count > state.buffer + run.write_limit - state.cursor) {
    fatal("write_arch", "Can't happen.");
  }
  state.cursor += count;
  if (count >= whole_run()) run.wants_large = true;
  return count;
}

int seek_arch(int count) {
  long handed_out = state.cursor - state.buffer;
  if (count < 0 || handed_out < count) return -1;
  long span = handed_out + state.available;
  bool moved;
  if (state.on_floppy) {
    moved = tape_seek(span) >= 0;
  } else {
    // The medium stands behind the whole run.
    moved = dos_seek(state.handle, -(span + read_ahead()), 1) >= 0;
  }
  state.available += count;
  state.cursor -= count;
  run.handed -= count;
  // The record goes to the front of the block, where writing starts its write-outs; the
  // medium stands at its start, as after reading it alone.
  if (state.buffer != run.area) {
    std::memmove(run.area, state.buffer, static_cast<size_t>(span));
    state.cursor = run.area + (state.cursor - state.buffer);
    state.buffer = run.area;
  }
  run.read_end = state.buffer + span;
  run.write_limit = next_write_limit();
  return moved ? 0 : -1;
}

int close_arch() {
  if (state.open_mode != 'r' && state.buffer != nullptr) {
    // A volume change during a write-out leaves what did not fit behind its headers in the
    // buffer: write until nothing is left.
    flush_arch();
    while (state.cursor != state.buffer) flush_arch();
  }
  stop_decoding();
  block.reset();
  state.buffer = state.cursor = nullptr;
  state.available = 0;
  return close_medium();
}

int open_archive_handle() {
  // Standard input or output counts too: redirected from or to a file, it is that file.
  if (!state.handle_open || state.on_floppy) return -1;
  return state.handle;
}

bool is_open_archive_status(const file_status* status) {
  if (open_archive_handle() < 0) return false;
  if (status->disk_device == 0 && status->disk_inode == 0) return false;  // a DOS device
  if (!state.identity_known) {
    file_status archive;
    if (dos_handle_status(state.handle, &archive) != 0) return false;
    state.disk_device = archive.disk_device;
    state.disk_inode = archive.disk_inode;
    state.identity_known = true;
  }
  return status->disk_device == state.disk_device && status->disk_inode == state.disk_inode;
}

bool crosses_dma_boundary(const void*, long) {
  return false;
}

void make_volume_header(tar_block* header) {
  std::memset(header, 0, sizeof *header);
  char name[volume_name_size];
  std::snprintf(name, sizeof name, "tar Volume %d", state.volume_number);
  member_info info;
  info.mtime = state.volume_time;
  make_header(header, name, &info, 'V');
}

int volume_label_number(const char* text) {
  const char* found = std::strstr(text, "Volume");
  if (found == nullptr) return -1;
  const char* p = found + 6;
  if (*p != '\0') ++p;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (value <= INT16_MAX) value = value * 10 + (*p - '0');
  }
  if (value > INT16_MAX) value = INT16_MAX;  // a volume number is 16-bit
  return negative ? -value : value;
}

void note_volume(const char* name, const member_info* info) {
  int number = volume_label_number(name);
  // Once a volume change has happened, a volume header that would take the count back
  // is a stray one: following it would ask for volumes already read, for ever.
  if (number < 0 || (state.volume_count > 0 && number < state.volume_number)) {
    report(name, "Bad volume ID");
    return;
  }
  state.volume_number = number;
  state.volume_time = info->mtime;
}
