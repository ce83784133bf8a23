// The archive stream: one record buffer between the medium and the commands, which work
// on pointers into it, and the volume state of the archive.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "archio/archio.h"
#include "archio/volume.h"
#include "main/diag.h"
#include "main/options.h"
#include "platform/dos.h"
#include "tapeio/tapeio.h"
#include "tardir/config.h"

namespace {

constexpr int default_blocking = 20;
constexpr int volume_name_size = 32;  // "tar Volume %d"

arch_state state;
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

int fill_arch() {
  for (;;) {
    state.cursor = state.buffer;
    long got = read_medium(state.buffer, state.buffer_size);
    if (got > 0) return static_cast<int>(got);
    int count = read_next_volume();
    // With two blocks per record the new volume's headers can fill the first record; a
    // count of 0 would read as the end of the archive, so read on.
    if (count > 0) return count;
  }
}

void flush_arch() {
  long length = state.cursor - state.buffer;
  long written = write_medium(state.buffer, length);
  if (written == length) {
    note_flushed_member();
    state.cursor = state.buffer;
    return;
  }
  write_next_volume(length, written < 0 ? 0 : written);
}

}  // namespace

arch_state& arch() {
  return state;
}

long read_medium(char* at, long count) {
  if (state.on_floppy) return tape_read(at, count);
  return dos_read(state.handle, at, count);
}

long write_medium(const char* at, long count) {
  if (count <= 0) return 0;  // nothing to write never truncates a DOS file
  if (state.on_floppy) return tape_write(at, count);
  return dos_write(state.handle, at, count);
}

int open_medium(const char* name, int mode) {
  state.on_floppy = false;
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
  if (mode == 'r') return dos_open_read(name);
  if (mode == 'w') return dos_create(name);
  return dos_open_update(name);
}

int open_arch(const char* mode) {
  // A run that ended by a throw may have left its archive open; standard input and output
  // stay with the process.
  if (state.on_floppy || state.handle > stdout_handle) close_medium();
  block.reset();
  state = arch_state{};
  reset_volumes();
  reset_headers();
  state.open_mode = mode[0];

  tar_options& opts = options();
  const char* name = opts.archive_names[0] != nullptr ? opts.archive_names[0] : "";
  // Refused before the medium is opened, so that a bad factor never truncates an archive.
  if (is_bad_blocking(opts.blocking, state.open_mode)) fatal(nullptr, "Bad blocking factor");
  state.handle = open_medium(name, state.open_mode);
  if (state.handle >= 0) state.handle_open = true;
  state.identity_known = false;
  // A floppy's geometry may have supplied the factor.
  if (opts.blocking <= 0) opts.blocking = default_blocking;
  if (is_bad_blocking(opts.blocking, state.open_mode)) fatal(nullptr, "Bad blocking factor");
  state.buffer_size = opts.blocking * block_size;
  if (state.handle < 0) fatal(name, nullptr);

  size_t length = static_cast<size_t>(state.buffer_size) + reserve_size;
  block.reset(allocate_block(length));
  if (crosses_dma_boundary(block.get(), static_cast<long>(length))) {
    // Held while the second is taken, so that the second lies elsewhere.
    std::unique_ptr<char[]> first = std::move(block);
    block.reset(allocate_block(length));
    if (crosses_dma_boundary(block.get(), static_cast<long>(length))) {
      fatal("open_arch", "Can't happen.");
    }
  }
  state.buffer = block.get() + reserve_size;
  state.cursor = state.buffer;
  state.available = 0;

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
  if (state.available == 0) state.available = fill_arch();
  if (count < 0 || count > state.available) count = state.available;
  if (where != nullptr) *where = state.cursor;
  state.cursor += count;
  state.available -= static_cast<int>(count);
  return static_cast<int>(count);
}

int alloc_arch(int count, char** where) {
  long room = state.buffer + state.buffer_size - state.cursor;
  // With two blocks per record a volume change can leave the buffer full again.
  while (room <= 0) {
    flush_arch();
    room = state.buffer + state.buffer_size - state.cursor;
  }
  if (count < 0 || count > room) count = static_cast<int>(room);
  if (where != nullptr) *where = state.cursor;
  return count;
}

int write_arch(int count) {
  if (count < 0 || count > state.buffer + state.buffer_size - state.cursor) {
    fatal("write_arch", "Can't happen.");
  }
  state.cursor += count;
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
    moved = dos_seek(state.handle, -span, 1) >= 0;
  }
  state.available += count;
  state.cursor -= count;
  return moved ? 0 : -1;
}

int close_arch() {
  if (state.open_mode != 'r' && state.buffer != nullptr) {
    // A volume change during a write-out leaves what did not fit behind its headers in the
    // buffer: write until nothing is left.
    flush_arch();
    while (state.cursor != state.buffer) flush_arch();
  }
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
