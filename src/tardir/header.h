// The 512-byte header block: layout, checksum, encoding and decoding of member headers.
// Used by every command, by the archive stream (volume headers) and by the volume code
// (continuation headers).
#pragma once

#include <cstdint>

#include "platform/dos.h"

constexpr int block_size = 512;
constexpr int name_field_size = 100;
constexpr int name_limit = 99;        // the longest member name a header keeps
constexpr int name_buffer_size = 100;  // the callers' name buffers
constexpr int64_t size_field_max = 077777777777LL;  // 8 GiB - 1: all that 11 octal digits hold
constexpr int offset_field = 369;  // continuation header: bytes of the member on earlier volumes

// One block of the archive, in the POSIX ustar header layout.
struct tar_block {
  char name[100];
  char mode[8];
  char uid[8];
  char gid[8];
  char size[12];
  char mtime[12];
  char chksum[8];
  char typeflag;
  char linkname[100];
  char magic[6];
  char version[2];
  char uname[32];
  char gname[32];
  char devmajor[8];
  char devminor[8];
  char rest[167];  // GNU atime, ctime and offset (at 369); never read as a prefix
};
static_assert(sizeof(tar_block) == block_size);

// The decoded status of one member, in the layout of the platform's file-status record.
using member_info = file_status;

// The checksum: all bytes as unsigned, the chksum field counted as eight blanks, 16 bits.
uint16_t header_sum(const tar_block* block);
// Reads the octal number at a byte offset of the block as the header code does (blanks and
// tabs skipped, optional sign, octal digits), never past the end of the block; values above
// cap give cap.
int64_t read_octal(const tar_block* block, int offset, int64_t cap);
// Fills name (100 bytes, at most 99 kept) and mode, uid, gid, size, mtime of info. Returns the
// typeflag byte, or 'e' when the stored checksum differs from the computed one.
int decode_header(char* name, member_info* info, const tar_block* block);
// As decode_header; a checksum error ends the run with "Check sum error".
int read_header(char* name, member_info* info, const tar_block* block);
// Fills an all-zero block from the name (at most 99 bytes with a directory's "/"), the status
// and the type letter; the magic follows -g, the owner name USER.
void make_header(tar_block* block, const char* name, const member_info* info, int type);
// 1 when all 512 bytes are zero, else 0.
int is_end_block(const tar_block* block);
// Appends "/" unless the path is empty or ends in "/" or ":" (Shift-JIS aware). The buffer
// has room for one more character. Returns path.
char* append_slash(char* path);
