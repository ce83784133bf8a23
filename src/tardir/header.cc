// The header block: its octal fields, its checksum and its two magics.
#include "tardir/header.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "main/diag.h"
#include "main/options.h"
#include "platform/dos.h"
#include "platform/sjis.h"

namespace {

constexpr int mode_offset = 100;
constexpr int uid_offset = 108;
constexpr int gid_offset = 116;
constexpr int size_offset = 124;
constexpr int mtime_offset = 136;
constexpr int chksum_offset = 148;
constexpr int chksum_length = 8;
constexpr int magic_offset = 257;
constexpr int uname_length = 32;
constexpr int64_t long_field_max = INT32_MAX;  // the numeric fields DOS reads as a 32-bit long

const char default_owner[] = "root";
const char posix_magic[8] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};
const char gnu_magic[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', '\0'};

// "%6o " and its zero byte: 8 bytes.
void put_short_field(char* field, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%6o ", value & 0xFFFFu);
  std::memcpy(field, text, 8);
}

// "%11lo ": 12 bytes; the zero byte behind falls on the next field, which overwrites it.
void put_long_field(char* field, uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%11llo ", static_cast<unsigned long long>(value));
  std::memcpy(field, text, 12);
}

bool is_octal_digit(unsigned char c) {
  return c >= '0' && c <= '7';
}

}  // namespace

uint16_t header_sum(const tar_block* block) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(block);
  unsigned sum = ' ' * chksum_length;
  for (int i = 0; i < chksum_offset; ++i) sum += bytes[i];
  for (int i = chksum_offset + chksum_length; i < block_size; ++i) sum += bytes[i];
  return static_cast<uint16_t>(sum);
}

int64_t read_octal(const tar_block* block, int offset, int64_t cap) {
  if (offset < 0 || offset >= block_size) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(block) + offset;
  const unsigned char* end = reinterpret_cast<const unsigned char*>(block) + block_size;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // Saturate like the C library's strtol: cap, or -cap - 1 for a negative number.
  int64_t limit = negative ? cap + 1 : cap;
  int64_t value = 0;
  for (; p < end && is_octal_digit(*p); ++p) {
    if (value <= limit) value = value * 8 + (*p - '0');
  }
  if (value > limit) value = limit;
  return negative ? -value : value;
}

int decode_header(char* name, member_info* info, const tar_block* block) {
  info->mode = static_cast<uint16_t>(read_octal(block, mode_offset, long_field_max));
  info->size = read_octal(block, size_offset, size_field_max);
  info->mtime = static_cast<int32_t>(read_octal(block, mtime_offset, long_field_max));
  info->uid = static_cast<int16_t>(read_octal(block, uid_offset, long_field_max));
  info->gid = static_cast<int16_t>(read_octal(block, gid_offset, long_field_max));
  uint16_t stored = static_cast<uint16_t>(read_octal(block, chksum_offset, long_field_max));

  size_t length = strnlen(block->name, name_field_size);
  std::memcpy(name, block->name, length);
  std::memset(name + length, 0, name_buffer_size - length);
  name[name_limit] = '\0';

  if (stored != header_sum(block)) return 'e';
  return static_cast<unsigned char>(block->typeflag);
}

int read_header(char* name, member_info* info, const tar_block* block) {
  int type = decode_header(name, info, block);
  if (type == 'e') fatal(nullptr, "Check sum error");
  return type;
}

void make_header(tar_block* block, const char* name, const member_info* info, int type) {
  // Room for a full field, the "/" of a directory and the zero byte.
  char text[name_field_size + 2];
  size_t length = strnlen(name, name_field_size);
  std::memcpy(text, name, length);
  text[length] = '\0';
  if ((info->mode & mode_type_mask) == mode_directory) append_slash(text);
  std::memcpy(block->name, text, strnlen(text, name_field_size));

  put_short_field(block->mode, info->mode);
  std::memcpy(block->uid, "000000 ", 8);
  std::memcpy(block->gid, "000000 ", 8);
  int64_t size = info->size < 0 ? 0 : info->size > size_field_max ? size_field_max : info->size;
  put_long_field(block->size, static_cast<uint64_t>(size));
  // DOS writes the time as a 32-bit long: a negative time is its two's complement.
  put_long_field(block->mtime, static_cast<uint32_t>(info->mtime));
  block->typeflag = static_cast<char>(type);
  std::memset(block->linkname, 0, sizeof block->linkname);
  // The magic and the version make one 8-byte piece.
  char* magic = reinterpret_cast<char*>(block) + magic_offset;
  std::memcpy(magic, options().gnu ? gnu_magic : posix_magic, sizeof posix_magic);
  const char* owner = dos_getenv("USER");
  if (owner == nullptr) owner = default_owner;
  std::memset(block->uname, 0, uname_length);
  std::memcpy(block->uname, owner, strnlen(owner, uname_length));
  put_short_field(block->chksum, header_sum(block));
}

int is_end_block(const tar_block* block) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(block);
  for (int i = 0; i < block_size; ++i) {
    if (bytes[i] != 0) return 0;
  }
  return 1;
}

char* append_slash(char* path) {
  if (*path == '\0') return path;
  char* last = path;
  char* p = path;
  while (*p != '\0') {
    last = p;
    p += is_sjis_pair(p) ? 2 : 1;
  }
  if (*last != '/' && *last != ':') {
    p[0] = '/';
    p[1] = '\0';
  }
  return path;
}
