// The 512-byte header block: layout, checksum, encoding and decoding of member headers, the
// latter in the dialects of other tar programs too. Used by every command, by the archive
// stream (volume headers) and by the volume code (continuation headers).
#pragma once

#include <cstdint>

#include "platform/dos/base.h"

constexpr int block_size = 512;
constexpr int name_field_size = 100;
constexpr int name_limit = 99;                      // the longest member name a header keeps
constexpr int name_buffer_size = 100;               // the callers' name buffers
constexpr int64_t size_field_max = 077777777777LL;  // 8 GiB - 1: all that 11 octal digits hold
constexpr int offset_field = 369;  // continuation header: bytes of the member on earlier volumes
// The longest whole member name or link name that other tools' headers may give a member.
constexpr int long_name_limit = 65535;
// read_header: the archive ended before the member that the blocks in front of it announced.
constexpr int end_of_members = -1;
// read_header: the end mark came behind global extended headers, which announce no member:
// the archive ends there, as at an end mark in place of a header.
constexpr int end_of_archive = -2;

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
  char rest[167];  // POSIX: the prefix (155 bytes); GNU: atime, ctime, offset (at 369) and
                   // the sparse map
};
static_assert(sizeof(tar_block) == block_size);

// The decoded status of one member, in the layout of the platform's file-status record.
using member_info = file_status;

// The texts of a member that read_header decoded, whole: beside its member_info, what the
// listing shows. They live in the header module until the next read_header.
struct member_texts {
  const char* name = "";
  const char* linkname = "";
  const char* uname = "";  // "" when the header names no owner (no ustar magic, or empty)
  const char* gname = "";
  int64_t file_size = 0;  // the size of the file: info's size, or the whole size of a sparse
                          // member, whose stored data are shorter
};

// The checksum: all bytes as unsigned, the chksum field counted as eight blanks, 16 bits.
uint16_t header_sum(const tar_block* block);
// Reads the octal number at a byte offset of the block as the header code does (blanks and
// tabs skipped, optional sign, octal digits), never past the end of the block; values above
// cap give cap (below -cap - 1 give -cap - 1), however many digits follow. cap is below
// INT64_MAX.
int64_t read_octal(const tar_block* block, int offset, int64_t cap);
// Base-256 numbers: a first byte of 0x80 marks a positive number in the rest of the field,
// 0xFF a negative one in two's complement over the whole field.
constexpr unsigned char base256_positive = 0x80;
constexpr unsigned char base256_negative = 0xFF;
inline bool is_base256(unsigned char first) {
  return first == base256_positive || first == base256_negative;
}
// Reads the numeric field of width bytes at offset: base-256 by its first byte, else octal as
// read_octal does. Values beyond cap give cap (below -cap - 1 give -cap - 1).
int64_t read_number(const tar_block* block, int offset, int width, int64_t cap);
// Fills name (100 bytes, at most 99 kept) and mode, uid, gid, size, mtime of info, from octal
// or base-256 fields. Reads this one block only (volume and continuation headers). Returns
// the typeflag byte, or 'e' when the stored checksum differs from the computed one.
int decode_header(char* name, member_info* info, const tar_block* block);
// Where read_header takes the blocks behind a header that belong to it (the data of a long
// name or an extended header, the extension blocks of a sparse map): at most count bytes,
// *piece pointing at them (passed over when piece is null), as the stream's read_arch hands
// them out; returns the bytes given, 0 or less when the archive ended. The stream names
// itself when it opens an archive; before that no blocks come.
using block_source = int (*)(int64_t count, char** piece);
void set_block_source(block_source source);
// Decodes the header block that the block source handed out. A block that other tools put in front
// of a member (a long name or link name, an extended header for the next member or for every
// later one) is read with its data, and so on up to the member itself, which comes back with
// its whole name and with the values those blocks gave in place of its own fields; the prefix
// field of a POSIX header goes in front of its name. A sparse member comes back as type 'S'
// with the stored data (all that the commands pass over) as its size. A member whose name is
// too long to keep is reported and passed over. Solaris tar's ACL header ('A') is passed over
// with its data, and its extended header ('X') read as pax 'x' is. Returns the typeflag,
// end_of_archive when the end mark follows global headers only, or end_of_members when the
// archive ends before the member; a checksum error ends the run with "Check sum error".
int read_header(member_texts* texts, member_info* info, const tar_block* block);
// Forgets the values that an extended header gave every later member; open_arch calls it.
void reset_headers();
// Fills an all-zero block from the name (at most 99 bytes with a directory's "/"), the status
// and the type letter; the magic follows -g, the owner name USER. A time before 1970 is
// written as 0.
void make_header(tar_block* block, const char* name, const member_info* info, int type);
// 1 when all 512 bytes are zero, else 0.
int is_end_block(const tar_block* block);
// Appends "/" unless the path is empty or ends in "/" or ":" (Shift-JIS aware). The buffer
// has room for one more character. Returns path.
char* append_slash(char* path);
