// File data between the disk and memory, with the -a text conversion. The conversion looks
// at each byte alone (a CR is dropped, a CR goes before an LF), so it does not matter where
// the data is cut into pieces; runs between line ends move with one block copy each.
#include "files/file_data.h"

#include <algorithm>
#include <cstring>

#include "main/options.h"
#include "platform/dos.h"

namespace {

// The own buffer of write_data under -a. DOS wrote 512 bytes at a time; here each write is a
// system call, and the file receives the same bytes whatever the size.
constexpr int piece_size = 32 * 1024;
// The own buffer of compare_data and text_size. DOS kept these to 512 bytes; here a read
// costs a system call, and 512-byte reads made -k and -a several times slower than the
// copy itself. The results do not depend on the size.
constexpr int read_piece_size = 32 * 1024;
constexpr char cr = '\r';
constexpr char lf = '\n';

// Drops every CR of the bytes in place; returns how many are kept.
int drop_crs(char* data, int count) {
  char* end = data + count;
  char* from = static_cast<char*>(std::memchr(data, cr, count));
  if (from == nullptr) return count;
  char* to = from;
  while (from < end) {
    ++from;  // over the CR in hand
    char* next = static_cast<char*>(std::memchr(from, cr, end - from));
    if (next == nullptr) next = end;
    std::memmove(to, from, next - from);
    to += next - from;
    from = next;
  }
  return static_cast<int>(to - data);
}

int count_bytes(const char* data, int count, char wanted) {
  int found = 0;
  const char* end = data + count;
  for (const char* at = data; (at = static_cast<const char*>(std::memchr(at, wanted, end - at)));
       ++at) {
    ++found;
  }
  return found;
}

// The output side of write_data under -a: fills its buffer, writes it, starts again.
struct text_output {
  int handle = -1;
  char buffer[piece_size];
  int filled = 0;
  int total = 0;

  void flush() {
    if (filled == 0) return;
    long written = dos_write(handle, buffer, filled);
    if (written > 0) total += static_cast<int>(written);  // a failed write took nothing
    filled = 0;
  }
  void put(const char* data, int count) {
    while (count > 0) {
      int room = std::min(count, piece_size - filled);
      std::memcpy(buffer + filled, data, room);
      filled += room;
      data += room;
      count -= room;
      if (filled == piece_size) flush();
    }
  }
};

}  // namespace

int read_data(int handle, char* buffer, int count) {
  for (;;) {
    long got = dos_read(handle, buffer, count);
    if (got <= 0) return static_cast<int>(got);
    if (!options().ascii) return static_cast<int>(got);
    int kept = drop_crs(buffer, static_cast<int>(got));
    if (kept > 0) return kept;
  }
}

int write_data(int handle, const char* buffer, int count) {
  if (count <= 0) return 0;
  if (!options().ascii) return static_cast<int>(dos_write(handle, buffer, count));
  static constexpr char line_end[] = {cr, lf};
  text_output out;
  out.handle = handle;
  const char* end = buffer + count;
  for (const char* at = buffer; at < end;) {
    const char* next = static_cast<const char*>(std::memchr(at, lf, end - at));
    if (next == nullptr) next = end;
    out.put(at, static_cast<int>(next - at));
    if (next == end) break;
    out.put(line_end, 2);
    at = next + 1;
  }
  out.flush();
  return out.total;
}

int64_t disk_size(const char* buffer, int count) {
  if (count <= 0) return 0;
  if (!options().ascii) return count;
  return int64_t{count} + count_bytes(buffer, count, lf);
}

int compare_data(int handle, const char* data, int count) {
  char piece[read_piece_size];
  while (count > 0) {
    int got = read_data(handle, piece, std::min(count, read_piece_size));
    if (got <= 0) return 1;
    if (std::memcmp(piece, data, got) != 0) return 1;
    count -= got;
    data += got;
  }
  return 0;
}

int compare_staged(staged_file* file, const char* data, int count) {
  while (count > 0) {
    if (file->start == file->end) {
      if (file->unread <= 0) return 1;
      long wanted = static_cast<long>(std::min<int64_t>(file->capacity, file->unread));
      long got = dos_read(file->handle, file->stage, wanted);
      if (got <= 0) return 1;
      file->start = 0;
      file->end = static_cast<int>(got);
      file->unread -= got;
    }
    const char* at = file->stage + file->start;
    int n = std::min(count, file->end - file->start);
    if (options().ascii) {
      if (*at == cr) {
        ++file->start;
        continue;
      }
      if (const void* next = std::memchr(at, cr, static_cast<size_t>(n)))
        n = static_cast<int>(static_cast<const char*>(next) - at);
    }
    if (std::memcmp(at, data, static_cast<size_t>(n)) != 0) return 1;
    file->start += n;
    data += n;
    count -= n;
  }
  return 0;
}

bool has_more_data(staged_file* file) {
  if (file->start < file->end) return true;
  // A plain read past the length the status gave: the file may have grown since.
  char extra;
  return dos_read(file->handle, &extra, 1) != 0;
}

int stage_data(int handle, char* stage, int capacity, bool* whole) {
  *whole = false;
  int held = 0;
  while (held < capacity) {
    long wanted = capacity - held;
    long got = dos_read(handle, stage + held, wanted);
    if (got < 0) return -1;
    held += options().ascii ? drop_crs(stage + held, static_cast<int>(got)) : static_cast<int>(got);
    // A read of a file gives less than asked only at its end.
    if (got < wanted) {
      *whole = true;
      break;
    }
  }
  return held;
}

int64_t text_size(int handle) {
  char piece[read_piece_size];
  int64_t total = 0;
  int64_t start = dos_seek(handle, 0, 1);
  for (;;) {
    long got = dos_read(handle, piece, read_piece_size);
    if (got <= 0) break;
    total += got - count_bytes(piece, static_cast<int>(got), cr);
  }
  dos_seek(handle, start > 0 ? start : 0, 0);
  return total;
}
