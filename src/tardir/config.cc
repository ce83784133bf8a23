// The device configuration file "_tar": finding it, reading its name-value lines.
#include "tardir/config.h"

#include <cstring>
#include <new>

#include "main/diag.h"
#include "platform/dos/environment.h"
#include "platform/dos/file.h"
#include "platform/dos/sjis.h"
#include "tardir/header.h"

namespace {

const char config_file_name[] = "_tar";
constexpr int path_limit = 99;    // a candidate path is built in a 100-byte buffer
constexpr int piece_limit = 199;  // a line is read in pieces of at most this many bytes
constexpr int read_chunk = 512;

// The file, read in chunks and handed out a line piece at a time as the C library's fgets
// would: up to and with the line end, or piece_limit bytes, whichever comes first.
struct line_reader {
  int handle = -1;
  char chunk[read_chunk];
  int length = 0;
  int next = 0;
  bool ended = false;
};

// Fills piece (piece_limit + 1 bytes) with the next piece, zero-ended. False at the end of
// the file; a read failure counts as the end.
bool read_piece(line_reader& file, char* piece) {
  int taken = 0;
  while (taken < piece_limit) {
    if (file.next == file.length) {
      if (file.ended) break;
      long got = dos_read(file.handle, file.chunk, read_chunk);
      if (got <= 0) {
        file.ended = true;
        break;
      }
      file.length = static_cast<int>(got);
      file.next = 0;
    }
    char c = file.chunk[file.next++];
    piece[taken++] = c;
    if (c == '\n') break;
  }
  piece[taken] = '\0';
  return taken > 0;
}

bool is_white(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

char* skip_white(char* p) {
  while (*p != '\0' && is_white(static_cast<unsigned char>(*p))) ++p;
  return p;
}

char* skip_word(char* p) {
  while (*p != '\0' && !is_white(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Opens directory + "/" (where append_slash puts one) + file_name; a path that does not fit
// the buffer is no candidate.
int open_candidate(const char* directory, size_t directory_length, const char* file_name) {
  if (directory_length > static_cast<size_t>(path_limit)) return -1;
  char path[path_limit + 2];  // the directory, a "/" and the zero byte
  std::memcpy(path, directory, directory_length);
  path[directory_length] = '\0';
  append_slash(path);
  size_t length = std::strlen(path);
  if (length + std::strlen(file_name) > static_cast<size_t>(path_limit)) return -1;
  std::strcpy(path + length, file_name);
  // The file of the directory the run started in, also once -C has changed it.
  return dos_open_read(dos_start_path(path).c_str());
}

}  // namespace

int open_config(const char* file_name) {
  if (const char* tar = dos_getenv("TAR")) {
    int handle = open_candidate(tar, std::strlen(tar), file_name);
    if (handle >= 0) return handle;
  }
  int handle = open_candidate("", 0, file_name);
  if (handle >= 0) return handle;
  const char* path = dos_getenv("PATH");
  if (path == nullptr) return -1;
  // DOS separates the directories with ";". A PATH without one that does not begin with a
  // drive prefix ("A:") is in the Linux form, with ":" between them.
  bool dos_form = std::strchr(path, ';') != nullptr ||
                  (((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':');
  char separator = dos_form ? ';' : ':';
  const char* element = path;
  while (*element != '\0') {
    const char* end = std::strchr(element, separator);
    size_t length = end ? static_cast<size_t>(end - element) : std::strlen(element);
    handle = open_candidate(element, length, file_name);
    if (handle >= 0) return handle;
    if (end == nullptr) break;
    element = end + 1;
  }
  return -1;
}

const char* dev_lookup(const char* name) {
  int handle = open_config(config_file_name);
  if (handle < 0) return nullptr;
  line_reader file;
  file.handle = handle;
  char piece[piece_limit + 1];
  while (read_piece(file, piece)) {
    char* entry = skip_white(piece);
    if (*entry == '#' || *entry == '\0') continue;
    char* end = skip_word(entry);
    if (*end == '\0') continue;  // a bare name: nothing behind it, not even a line end
    *end = '\0';
    if (name != nullptr && !config_name_equal(entry, name)) continue;
    char* value = skip_white(end + 1);
    *skip_word(value) = '\0';
    size_t length = std::strlen(value);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr) fatal(nullptr, "Out of memory");
    std::memcpy(copy, value, length + 1);
    dos_close(handle);
    return copy;
  }
  dos_close(handle);
  return nullptr;
}

bool config_name_equal(const char* entry_name, const char* name) {
  const unsigned char* e = reinterpret_cast<const unsigned char*>(entry_name);
  const unsigned char* n = reinterpret_cast<const unsigned char*>(name);
  while (*e != '\0') {
    bool entry_pair = is_sjis_pair(reinterpret_cast<const char*>(e));
    bool name_pair = is_sjis_pair(reinterpret_cast<const char*>(n));
    if (entry_pair != name_pair) return false;
    if (entry_pair) {
      if (e[0] != n[0] || e[1] != n[1]) return false;
      e += 2;
      n += 2;
      continue;
    }
    unsigned char a = *e, b = *n;
    if (a < 0x80 && b < 0x80) {
      if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    }
    if (a != b) return false;
    ++e;
    ++n;
  }
  return *n == '\0';
}

bool has_prefix(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
