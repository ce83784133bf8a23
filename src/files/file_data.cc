// File data between the disk and memory, with the -a text conversion. The conversion looks
// at each byte alone (a CR is dropped, a CR goes before an LF), so it does not matter where
// the data is cut into pieces; runs between line ends move with one block copy each.
#include "files/file_data.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "main/options.h"
#include "platform/dos/file.h"

namespace {

// The most input bytes that write_data under -a converts for one write. DOS wrote 512 bytes
// at a time; here each write is a system call, so a piece that a caller hands in goes out in
// writes of this size: slices of 1 MiB cost twice the kernel time of these, whose converted
// text the write still finds in the processor's cache. The file receives the same bytes
// whatever the size.
constexpr int text_slice_limit = 256 * 1024;
// Slices up to this size convert in a buffer on the stack.
constexpr int small_slice = 16 * 1024;
// The own buffer of text_size. DOS kept it to 512 bytes; here a read costs a system call,
// and 512-byte reads made -a several times slower than the copy itself. The results do not
// depend on the size.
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

// The converted text of one slice: twice the slice, so that it fits whatever its LFs. Kept
// for the run once grown, so that a large member does not map and unmap it for every piece.
std::unique_ptr<char[]> text_piece;
int text_piece_size = 0;

// The room for the conversion of a slice of count bytes, or null when memory cannot be had.
char* text_room(int count) {
  if (2 * count <= text_piece_size) return text_piece.get();
  text_piece.reset(new (std::nothrow) char[2 * static_cast<size_t>(count)]);
  text_piece_size = text_piece ? 2 * count : 0;
  return text_piece.get();
}

// Writes the bytes under -a, a CR before every LF, in slices of at most text_slice_limit
// bytes, each converted whole and written at once; the runs between LFs move with one block
// copy each. Returns the bytes the file took; wanted gets the bytes it should have taken.
int write_text(int handle, const char* data, int count, int64_t* wanted) {
  // A small piece converts on the stack; without memory for a large one, in small slices.
  char small[small_slice * 2];
  int slice = std::min(count, text_slice_limit);
  char* piece = slice > small_slice ? text_room(slice) : nullptr;
  if (piece == nullptr) {
    piece = small;
    slice = std::min(slice, small_slice);
  }
  int total = 0;
  *wanted = 0;
  const char* end = data + count;
  for (const char* at = data; at < end;) {
    const char* slice_end = at + std::min<ptrdiff_t>(end - at, slice);
    char* to = piece;
    for (;;) {
      const char* next = static_cast<const char*>(std::memchr(at, lf, slice_end - at));
      if (next == nullptr) next = slice_end;
      std::memcpy(to, at, static_cast<size_t>(next - at));
      to += next - at;
      at = next;
      if (at == slice_end) break;
      to[0] = cr;
      to[1] = lf;
      to += 2;
      ++at;
    }
    long filled = to - piece;
    *wanted += filled;
    long written = dos_write(handle, piece, filled);
    if (written > 0) total += static_cast<int>(written);  // a failed write took nothing
  }
  return total;
}

// The file that compare_data compares: its bytes in the stage not yet compared are
// [start, end), and unread of its length are still to be read.
struct compared_file {
  int handle = -1;
  int64_t unread = 0;
  int start = 0;
  int end = 0;
};
compared_file compared;
char compare_stage[compare_stage_size];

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

int write_data(int handle, const char* buffer, int count, int64_t* wanted) {
  int64_t text_wanted;
  if (wanted == nullptr) wanted = &text_wanted;
  *wanted = count > 0 ? count : 0;
  if (count <= 0) return 0;
  if (!options().ascii) return static_cast<int>(dos_write(handle, buffer, count));
  return write_text(handle, buffer, count, wanted);
}

void begin_compare(int handle, int64_t length) {
  compared = compared_file{handle, length < 0 ? INT64_MAX : length};
}

int compare_data(int handle, const char* data, int count) {
  if (compared.handle != handle) begin_compare(handle, -1);
  compared_file& file = compared;
  bool ascii = options().ascii;
  while (count > 0) {
    if (file.start == file.end) {
      if (file.unread <= 0) return 1;
      long wanted = static_cast<long>(std::min<int64_t>(compare_stage_size, file.unread));
      // One read: of a regular file, fewer bytes than asked only at its end.
      long got = dos_read_some(handle, compare_stage, wanted);
      if (got <= 0) return 1;
      file.start = 0;
      file.end = static_cast<int>(got);
      file.unread -= got;
    }
    const char* at = compare_stage + file.start;
    const char* held_end = compare_stage + file.end;
    if (!ascii) {
      int n = std::min(count, file.end - file.start);
      if (std::memcmp(at, data, static_cast<size_t>(n)) != 0) return 1;
      file.start += n;
      data += n;
      count -= n;
      continue;
    }
    // The runs between CRs of the bytes in hand, each compared at once. A CR is passed
    // over only while data is wanted, so that one behind the data still counts as more.
    while (count > 0 && at < held_end) {
      if (*at == cr) {
        ++at;
        continue;
      }
      size_t n = std::min<size_t>(static_cast<size_t>(count), static_cast<size_t>(held_end - at));
      if (const void* next = std::memchr(at, cr, n))
        n = static_cast<size_t>(static_cast<const char*>(next) - at);
      if (std::memcmp(at, data, n) != 0) return 1;
      at += n;
      data += n;
      count -= static_cast<int>(n);
    }
    file.start = static_cast<int>(at - compare_stage);
  }
  return 0;
}

bool has_more_data(int handle) {
  if (compared.handle == handle && compared.start < compared.end) return true;
  // A plain read past the length the status gave: the file may have grown since.
  char extra;
  return dos_read(handle, &extra, 1) != 0;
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
