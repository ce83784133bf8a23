// The header block: its octal and base-256 fields, its checksum and its two magics; and the
// reading of the blocks that other tar programs put in front of a member.
#include "tardir/header.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "main/diag.h"
#include "main/options.h"
#include "platform/dos/base.h"
#include "platform/dos/environment.h"
#include "platform/dos/names.h"
#include "platform/dos/sjis.h"

namespace {

block_source blocks = nullptr;

int take_blocks(int64_t count, char** piece) {
  return blocks != nullptr ? blocks(count, piece) : 0;
}

constexpr int mode_offset = 100;
constexpr int uid_offset = 108;
constexpr int gid_offset = 116;
constexpr int short_field_width = 8;
constexpr int size_offset = 124;
constexpr int mtime_offset = 136;
constexpr int long_field_width = 12;
constexpr int chksum_offset = 148;
constexpr int chksum_length = 8;
constexpr int magic_offset = 257;
constexpr int uname_length = 32;
constexpr int prefix_offset = 345;
constexpr int prefix_length = 155;
constexpr int64_t long_field_max = INT32_MAX;  // the numeric fields DOS reads as a 32-bit long
// Base-256 sizes may pass 8 GiB; this cap keeps every count of the commands far from overflow.
constexpr int64_t base256_size_max = int64_t{1} << 62;
// The GNU sparse header: the flag that extension blocks of its map follow (not counted in the
// size), the file's whole size, and the flag of each extension block.
constexpr int sparse_extended_offset = 482;
constexpr int sparse_size_offset = 483;
constexpr int sparse_next_offset = 504;
// Extended header records: the longest key and number kept; longer ones are no key we use.
constexpr size_t record_key_limit = 64;
constexpr size_t record_number_limit = 32;
constexpr int64_t record_length_max = INT64_MAX / 16;

const char too_long_message[] = "Name too long";
const char malformed_message[] = "Malformed extended header ignored";
const char unexpected_end_message[] = "Unexpected EOF";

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

// Every header's six numeric fields and its texts are looked at eight bytes at a time, as
// one word: the first byte of the eight is the word's lowest on every machine.
constexpr int word_bytes = 8;

uint64_t load_word(const unsigned char* p) {
  uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, sizeof word);
  } else {
    for (int i = word_bytes - 1; i >= 0; --i) word = word << 8 | p[i];
  }
  return word;
}

constexpr uint64_t every_byte(unsigned char c) {
  return 0x0101010101010101u * c;
}

// The high bit of each byte of word that is not zero, the others clear.
uint64_t nonzero_bytes(uint64_t word) {
  constexpr uint64_t low_bits = every_byte(0x7F);
  return (((word & low_bits) + low_bits) | word) & every_byte(0x80);
}

// How many of the word's bytes, from the first, have no mark (high bit) in marks.
int unmarked_bytes(uint64_t marks) {
  return marks == 0 ? word_bytes : std::countr_zero(marks) / 8;
}

// How many of the word's bytes, from the first, are blanks or tabs.
int leading_blanks(uint64_t word) {
  return unmarked_bytes(nonzero_bytes(word ^ every_byte(' ')) &
                        nonzero_bytes(word ^ every_byte('\t')));
}

// How many of the word's bytes, from the first, are octal digits: '0' to '7' are the bytes
// whose upper five bits read 00110.
int leading_octal_digits(uint64_t word) {
  return unmarked_bytes(nonzero_bytes((word & every_byte(0xF8)) ^ every_byte('0')));
}

// The value of the first count (1 to 8) bytes of word, octal digits. They move to the top of
// the word, the first digit the most significant, and are added up in pairs, fours and all
// eight: 3, 6, 12 and 24 bits, each sum in lanes that the next cannot overflow.
uint64_t octal_digits_value(uint64_t word, int count) {
  uint64_t digits = (word & every_byte(7)) << (8 * (word_bytes - count));
  digits = ((digits << 3) + (digits >> 8)) & 0x00FF00FF00FF00FFu;
  digits = ((digits << 6) + (digits >> 16)) & 0x00000FFF00000FFFu;
  return ((digits << 12) + (digits >> 32)) & 0xFFFFFFu;
}

// The fields that decode_header reads lie at the front of the block, a word's room behind
// every one of them, so that a word may be loaded from any byte of them.
constexpr int fields_end = chksum_offset + chksum_length;
static_assert(fields_end + word_bytes <= block_size);

enum class number_form { octal, either };

// The numeric fields of a header in the order decode_header reads them.
struct numeric_field {
  int offset, width;
  int64_t cap;
  number_form form;
};
enum { mode_field, size_field, mtime_field, uid_field, gid_field, chksum_field, field_count };
// The octal form of the size keeps its cap of 11 digits; decode_header reads a base-256 size
// anew.
constexpr numeric_field numeric_fields[field_count] = {
    {mode_offset, short_field_width, long_field_max, number_form::octal},
    {size_offset, long_field_width, size_field_max, number_form::octal},
    {mtime_offset, long_field_width, long_field_max, number_form::either},
    {uid_offset, short_field_width, long_field_max, number_form::either},
    {gid_offset, short_field_width, long_field_max, number_form::either},
    {chksum_offset, chksum_length, long_field_max, number_form::octal},
};

// A numeric field of decode_header as read_octal (number_form::octal) or read_number
// (number_form::either) reads it. A field of blanks, octal digits and a byte that ends them,
// all inside the field, as the tar programs write them, is read a word at a time; any other
// (no digits, a sign, digits up to the field's end that run on into the next) by those
// readers.
int64_t read_field(const tar_block* block, const numeric_field& f) {
  const unsigned char* field = reinterpret_cast<const unsigned char*>(block) + f.offset;
  if (f.form == number_form::either && is_base256(field[0])) {
    return read_number(block, f.offset, f.width, f.cap);
  }
  int at = 0;
  if (field[0] == ' ' || field[0] == '\t') {
    for (int blanks = word_bytes; blanks == word_bytes && at < f.width; at += blanks) {
      blanks = leading_blanks(load_word(field + at));
    }
  }
  int start = at;
  uint64_t sum = 0;
  for (int count = word_bytes; count == word_bytes && at < f.width; at += count) {
    uint64_t word = load_word(field + at);
    count = leading_octal_digits(word);
    if (count > 0) sum = (sum << (3 * count)) + octal_digits_value(word, count);
  }
  if (at == start || at >= f.width) return read_octal(block, f.offset, f.cap);
  return sum > static_cast<uint64_t>(f.cap) ? f.cap : static_cast<int64_t>(sum);
}

// Whether a text holds only ASCII bytes.
bool is_ascii(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t length = text.size();
  size_t i = 0;
  for (; i + word_bytes <= length; i += word_bytes) {
    if ((load_word(p + i) & every_byte(0x80)) != 0) return false;
  }
  for (; i < length; ++i) {
    if (p[i] >= 0x80) return false;
  }
  return true;
}

// Values that extended headers give a member in place of its header's fields. An empty text
// gives the header's own field back.
struct header_values {
  bool has_path = false, has_linkpath = false, has_uname = false, has_gname = false;
  bool has_size = false, has_mtime = false, has_uid = false, has_gid = false;
  bool has_sparse_name = false, has_real_size = false, sparse = false;
  std::string path, linkpath, uname, gname, sparse_name;
  int64_t size = 0, real_size = 0, uid = 0, gid = 0;
  int32_t mtime = 0;
};

// What the blocks in front of one member gave it.
struct member_extras {
  header_values values;  // of an extended header for this member
  bool has_long_name = false, has_long_link = false;
  std::string long_name, long_link;
  bool name_too_long = false;
};

// Values of an extended header for every later member of the archive.
header_values global_values;
bool global_values_given = false;
// The name field of the block in hand, for messages and for current_member while the data of
// a block in front of a member is read.
char field_name[name_buffer_size];
// The texts of the member that read_header gave last.
std::string name_text, link_text, uname_text, gname_text;

// Puts source's values over target's. For every later member, an empty text takes the value
// back; for the next member it gives the header's own field back.
void merge_values(header_values* target, const header_values& source, bool global) {
  auto take_text = [global](bool has, const std::string& text, bool* target_has,
                            std::string* target_text) {
    if (!has) return;
    *target_has = !(global && text.empty());
    *target_text = text;
  };
  take_text(source.has_path, source.path, &target->has_path, &target->path);
  take_text(source.has_linkpath, source.linkpath, &target->has_linkpath, &target->linkpath);
  take_text(source.has_uname, source.uname, &target->has_uname, &target->uname);
  take_text(source.has_gname, source.gname, &target->has_gname, &target->gname);
  take_text(source.has_sparse_name, source.sparse_name, &target->has_sparse_name,
            &target->sparse_name);
  if (source.has_size) target->has_size = true, target->size = source.size;
  if (source.has_real_size) target->has_real_size = true, target->real_size = source.real_size;
  if (source.has_mtime) target->has_mtime = true, target->mtime = source.mtime;
  if (source.has_uid) target->has_uid = true, target->uid = source.uid;
  if (source.has_gid) target->has_gid = true, target->gid = source.gid;
  if (source.sparse) target->sparse = true;
}

// A decimal number of an extended header record: digits only, or with fraction set, an
// optional "-" and a fraction that is cut off. False when the text is none.
bool parse_decimal(const std::string& text, bool fraction, int64_t* value) {
  size_t i = 0;
  bool negative = fraction && i < text.size() && text[i] == '-';
  if (negative) ++i;
  size_t digits_start = i;
  int64_t result = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    result = result > (INT64_MAX - 9) / 10 ? INT64_MAX : result * 10 + (text[i] - '0');
  }
  if (i == digits_start) return false;
  if (fraction && i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9';) ++i;
  }
  if (i != text.size()) return false;
  *value = negative ? -result : result;
  return true;
}

int32_t clamp_time(int64_t t) {
  return static_cast<int32_t>(t < INT32_MIN ? INT32_MIN : t > INT32_MAX ? INT32_MAX : t);
}

bool is_name_key(const std::string& key) {
  return key == "path" || key == "linkpath" || key == "GNU.sparse.name";
}

bool is_kept_key(const std::string& key) {
  return is_name_key(key) || key == "uname" || key == "gname" || key == "size" || key == "mtime" ||
         key == "uid" || key == "gid" || key == "GNU.sparse.realsize" || key == "GNU.sparse.size";
}

// Reads the records "LENGTH KEY=VALUE\n" of an extended header piece by piece, keeping only
// the values of the keys in use, so that any length takes bounded memory.
struct record_reader {
  header_values values;
  bool malformed = false;
  bool name_too_long = false;
  bool at_padding = false;  // zero bytes behind the last record
  enum { length, key, value } state = length;
  int64_t record_length = 0;
  int digits = 0;
  int64_t left = 0;  // bytes of the record still to come, its line end included
  std::string key_text, value_text;
  bool value_over = false;
};

// One whole record: into the values, or the set is malformed.
void take_record(record_reader* r) {
  const std::string& key = r->key_text;
  std::string& text = r->value_text;
  header_values& v = r->values;
  if (r->value_over) {
    if (is_name_key(key)) {
      r->name_too_long = true;
    } else {
      r->malformed = true;
    }
    return;
  }
  int64_t number = 0;
  if (key == "path") {
    v.has_path = true, v.path = text;
  } else if (key == "linkpath") {
    v.has_linkpath = true, v.linkpath = text;
  } else if (key == "GNU.sparse.name") {
    v.has_sparse_name = true, v.sparse_name = text;
  } else if (key == "uname") {
    v.has_uname = true, v.uname = text;
  } else if (key == "gname") {
    v.has_gname = true, v.gname = text;
  } else if (key == "size" || key == "uid" || key == "gid" || key == "mtime" ||
             key == "GNU.sparse.realsize" || key == "GNU.sparse.size") {
    if (!parse_decimal(text, key == "mtime", &number)) {
      r->malformed = true;
      return;
    }
    if (key == "size") v.has_size = true, v.size = number;
    if (key == "uid") v.has_uid = true, v.uid = number;
    if (key == "gid") v.has_gid = true, v.gid = number;
    if (key == "mtime") v.has_mtime = true, v.mtime = clamp_time(number);
    if (key != "size" && key != "uid" && key != "gid" && key != "mtime") {
      v.has_real_size = true, v.real_size = number;
    }
  }
  if (key.compare(0, 11, "GNU.sparse.") == 0) v.sparse = true;
}

size_t value_limit(const std::string& key) {
  if (is_name_key(key) || key == "uname" || key == "gname") return long_name_limit;
  return record_number_limit;
}

void read_records(record_reader* r, const char* p, size_t count) {
  const char* end = p + count;
  while (p < end && !r->malformed && !r->at_padding) {
    switch (r->state) {
      case record_reader::length: {
        char c = *p++;
        if (c >= '0' && c <= '9') {
          r->record_length = r->record_length * 10 + (c - '0');
          if (++r->digits > 18 || r->record_length > record_length_max) r->malformed = true;
        } else if (c == ' ' && r->digits > 0) {
          // The length counts its own digits and blank; "k=" and the line end must follow.
          r->left = r->record_length - r->digits - 1;
          if (r->left < 3) r->malformed = true;
          r->state = record_reader::key;
          r->key_text.clear();
        } else if (c == '\0' && r->digits == 0) {
          r->at_padding = true;
        } else {
          r->malformed = true;
        }
        break;
      }
      case record_reader::key: {
        char c = *p++;
        --r->left;
        if (c == '=') {
          if (r->left < 1) r->malformed = true;
          r->state = record_reader::value;
          r->value_text.clear();
          r->value_over = false;
        } else if (r->left == 0 || c == '\n') {
          r->malformed = true;
        } else if (r->key_text.size() <= record_key_limit) {
          r->key_text += c;  // a longer key is no key in use, whatever follows
        }
        break;
      }
      case record_reader::value: {
        size_t take = static_cast<size_t>(std::min<int64_t>(end - p, r->left));
        r->left -= static_cast<int64_t>(take);
        bool last = r->left == 0;
        if (is_kept_key(r->key_text) && r->key_text.size() <= record_key_limit) {
          size_t text = last ? take - 1 : take;
          size_t room =
              value_limit(r->key_text) - std::min(r->value_text.size(), value_limit(r->key_text));
          if (text > room) r->value_over = true;
          r->value_text.append(p, std::min(text, room));
        }
        p += take;
        if (!last) break;
        if (p[-1] != '\n') {
          r->malformed = true;
          break;
        }
        take_record(r);
        r->state = record_reader::length;
        r->record_length = 0;
        r->digits = 0;
        break;
      }
    }
  }
}

// Reads size data bytes and the filling of their last block, handing each piece of the data
// to take (when given) with its count. current_member follows, so that a volume change in the
// middle checks the continuation. Returns false when the archive ended first.
template <typename Take>
bool pass_data(const char* name, int64_t size, Take take) {
  member_progress& progress = current_member();
  progress.name = name;
  progress.size = size;
  progress.remaining = size;
  int64_t filling = (block_size - size % block_size) % block_size;
  bool whole = true;
  while (progress.remaining > 0) {
    char* piece = nullptr;
    int got = take_blocks(progress.remaining, &piece);
    if (got <= 0) {
      whole = false;
      break;
    }
    if constexpr (!std::is_same_v<Take, std::nullptr_t>) take(piece, got);
    progress.remaining -= got;
  }
  progress.remaining = 0;
  while (whole && filling > 0) {
    int got = take_blocks(filling, nullptr);
    if (got <= 0) return false;
    filling -= got;
  }
  return whole;
}

// A GNU long name ('L') or link name ('K'): the data runs to its first zero byte; more than
// the limit is not kept. False when the archive ended.
bool read_long_name(int type, int64_t size, member_extras* extras) {
  std::string text;
  bool whole = pass_data(field_name, size, [&text](const char* piece, int count) {
    size_t room = long_name_limit + 1 - std::min<size_t>(text.size(), long_name_limit + 1);
    text.append(piece, std::min<size_t>(static_cast<size_t>(count), room));
  });
  text.resize(strnlen(text.data(), text.size()));
  if (text.size() > static_cast<size_t>(long_name_limit)) {
    extras->name_too_long = true;
    return whole;
  }
  if (type == 'L') extras->has_long_name = true, extras->long_name = text;
  if (type == 'K') extras->has_long_link = true, extras->long_link = text;
  return whole;
}

// An extended header for the next member (pax 'x', or Solaris's older 'X') or for every
// later one ('g'). A malformed one is reported and the member keeps its header's own fields.
// False when the archive ended.
bool read_extended(bool global, int64_t size, member_extras* extras) {
  record_reader reader;
  bool whole = pass_data(field_name, size, [&reader](const char* piece, int count) {
    read_records(&reader, piece, static_cast<size_t>(count));
  });
  if (!whole) return false;
  if (reader.state != record_reader::length || reader.digits != 0) reader.malformed = true;
  if (reader.malformed) {
    report(field_name, malformed_message);
    return true;
  }
  if (!global) {
    merge_values(&extras->values, reader.values, false);
    if (reader.name_too_long) extras->name_too_long = true;
  } else {
    if (reader.name_too_long) report(field_name, too_long_message);
    // A sparse map describes one member's data, never every later member's.
    header_values& v = reader.values;
    v.sparse = v.has_sparse_name = v.has_real_size = false;
    merge_values(&global_values, v, true);
    global_values_given = true;
  }
  return true;
}

// Solaris tar's ACL of the next member ('A'), its text as the data: DOS files have no ACL,
// so it is passed over. False when the archive ended.
bool pass_acl(int64_t size) {
  return pass_data(field_name, size, nullptr);
}

bool is_extension(int type) {
  return type == 'L' || type == 'K' || type == 'x' || type == 'X' || type == 'g' || type == 'A';
}

// The data of a block in front of a member, into extras. False when the archive ended.
bool read_extension(int type, int64_t size, member_extras* extras) {
  switch (type) {
    case 'L':
    case 'K':
      return read_long_name(type, size, extras);
    case 'A':
      return pass_acl(size);
    default:
      return read_extended(type == 'g', size, extras);
  }
}

// What next_header found.
enum class next_block { header, end_mark, end_of_data };

// The next block, as the header of the member that the blocks so far announced.
next_block next_header(const tar_block** block) {
  char* place = nullptr;
  if (take_blocks(block_size, &place) < block_size) return next_block::end_of_data;
  *block = reinterpret_cast<const tar_block*>(place);
  return is_end_block(*block) ? next_block::end_mark : next_block::header;
}

// The extension blocks of a GNU sparse map, each with the flag whether another follows.
bool pass_sparse_map() {
  for (;;) {
    char* place = nullptr;
    if (take_blocks(block_size, &place) < block_size) return false;
    if (place[sparse_next_offset] == 0) return true;
  }
}

bool has_posix_magic(const tar_block* block) {
  return std::memcmp(block->magic, posix_magic, 6) == 0;
}

bool has_ustar_magic(const tar_block* block) {
  return has_posix_magic(block) || std::memcmp(block->magic, gnu_magic, sizeof gnu_magic) == 0;
}

// Puts a text field, up to its first zero byte and never beyond its width, into text.
void take_field(std::string* text, const char* field, size_t width) {
  // Into the room the text already has: the texts of every member come through here.
  text->clear();
  text->append(field, strnlen(field, width));
}

// A text of the archive in the DOS form (Shift-JIS from the machines, UTF-8 from Linux
// programs, neither said). ASCII reads alike in every one, so it is kept as it is, without
// the copy that the conversion makes of every text of every member.
void take_archive_text(std::string* text) {
  if (!is_ascii(*text)) *text = dos_name_from_archive(*text);
}

// The member of block with what the blocks in front of it gave; fills texts. Returns the type
// to hand out.
int apply_extras(int type, member_info* info, const tar_block* block, const member_extras& extras,
                 member_texts* texts) {
  // Archives without extended headers for every member take no copy here.
  header_values merged;
  const header_values* values = &extras.values;
  if (global_values_given) {
    merged = global_values;
    merge_values(&merged, extras.values, false);
    values = &merged;
  }
  const header_values& v = *values;
  // Tar programs on Linux put the disk's names into extended headers, as UTF-8 or as the
  // bytes the disk had: they take the form that names found on the disk take.
  if (v.has_sparse_name && !v.sparse_name.empty()) {
    name_text = dos_name_from_host(v.sparse_name);
  } else if (v.has_path && !v.path.empty()) {
    name_text = dos_name_from_host(v.path);
  } else {
    if (extras.has_long_name) {
      name_text = extras.long_name;
    } else if (has_posix_magic(block) && block->rest[0] != '\0') {
      take_field(&name_text, block->rest, prefix_length);
      name_text += '/';
      name_text.append(block->name, strnlen(block->name, name_field_size));
    } else {
      take_field(&name_text, block->name, name_field_size);
    }
    take_archive_text(&name_text);
  }
  if (v.has_linkpath && !v.linkpath.empty()) {
    link_text = dos_name_from_host(v.linkpath);
  } else {
    if (extras.has_long_link) {
      link_text = extras.long_link;
    } else {
      take_field(&link_text, block->linkname, sizeof block->linkname);
    }
    take_archive_text(&link_text);
  }
  bool names = has_ustar_magic(block);
  if (v.has_uname && !v.uname.empty()) {
    uname_text = dos_name_from_host(v.uname);
  } else {
    take_field(&uname_text, block->uname, names ? sizeof block->uname : 0);
    take_archive_text(&uname_text);
  }
  if (v.has_gname && !v.gname.empty()) {
    gname_text = dos_name_from_host(v.gname);
  } else {
    take_field(&gname_text, block->gname, names ? sizeof block->gname : 0);
    take_archive_text(&gname_text);
  }
  if (v.has_size) info->size = v.size > base256_size_max ? base256_size_max : v.size;
  if (v.has_mtime) info->mtime = v.mtime;
  if (v.has_uid) info->uid = static_cast<int16_t>(v.uid);
  if (v.has_gid) info->gid = static_cast<int16_t>(v.gid);
  texts->file_size = info->size;
  if (v.sparse && (type == '0' || type == '\0')) type = 'S';
  if (type == 'S') {
    if (v.has_real_size) {
      texts->file_size = v.real_size;
    } else if (!v.sparse) {
      int64_t whole = read_number(block, sparse_size_offset, long_field_width, base256_size_max);
      if (whole > 0) texts->file_size = whole;
    }
  }
  texts->name = name_text.c_str();
  texts->linkname = link_text.c_str();
  texts->uname = uname_text.c_str();
  texts->gname = gname_text.c_str();
  return type;
}

}  // namespace

uint16_t header_sum(const tar_block* block) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(block);
  unsigned sum = ' ' * chksum_length;
#if defined(__SSE2__)
  // Every header read is summed: sixteen bytes at a time, each piece's bytes added up in
  // two 64-bit lanes by one instruction, four pieces a turn.
  const __m128i* pieces = reinterpret_cast<const __m128i*>(bytes);
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes = zero;
  for (int i = 0; i < block_size / 16; i += 4) {
    __m128i first = _mm_add_epi64(_mm_sad_epu8(_mm_loadu_si128(pieces + i), zero),
                                  _mm_sad_epu8(_mm_loadu_si128(pieces + i + 1), zero));
    __m128i second = _mm_add_epi64(_mm_sad_epu8(_mm_loadu_si128(pieces + i + 2), zero),
                                   _mm_sad_epu8(_mm_loadu_si128(pieces + i + 3), zero));
    lanes = _mm_add_epi64(lanes, _mm_add_epi64(first, second));
  }
  sum += static_cast<unsigned>(_mm_cvtsi128_si32(lanes)) +
         static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(lanes, 8)));
#else
  // Every header read is summed: the bytes are added eight at a time, in four 16-bit lanes
  // of the even and four of the odd bytes, which 64 words of 8 bytes cannot overflow.
  constexpr uint64_t low_bytes = 0x00FF00FF00FF00FFu;
  uint64_t lanes = 0;
  for (int i = 0; i < block_size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    lanes += (word & low_bytes) + ((word >> 8) & low_bytes);
  }
  for (int shift = 0; shift < 64; shift += 16) sum += (lanes >> shift) & 0xFFFFu;
#endif
  for (int i = chksum_offset; i < chksum_offset + chksum_length; ++i) sum -= bytes[i];
  return static_cast<uint16_t>(sum);
}

// Octal digits that add up to less than 2^60, so that no check is needed while they do.
constexpr int unchecked_digits = 20;

int64_t read_octal(const tar_block* block, int offset, int64_t cap) {
  if (offset < 0 || offset >= block_size) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(block) + offset;
  const unsigned char* end = reinterpret_cast<const unsigned char*>(block) + block_size;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // Saturate like the C library's strtol: cap, or -cap - 1 for a negative number. The test
  // comes before the multiplication, which would overflow past about 2^60.
  int64_t limit = negative ? cap + 1 : cap;
  // The first digits cannot overflow, so they are added up unchecked and the sum is held to
  // the limit after them: what saturating digit by digit gives, at a third of the work on
  // the six fields of every header.
  uint64_t sum = 0;
  const unsigned char* unchecked_end = end - p > unchecked_digits ? p + unchecked_digits : end;
  for (; p < unchecked_end && is_octal_digit(*p); ++p) sum = sum * 8 + (*p - '0');
  int64_t value = sum > static_cast<uint64_t>(limit) ? limit : static_cast<int64_t>(sum);
  for (; p < end && is_octal_digit(*p); ++p) {
    int digit = *p - '0';
    value = digit > limit || value > (limit - digit) / 8 ? limit : value * 8 + digit;
  }
  return negative ? -value : value;
}

int64_t read_number(const tar_block* block, int offset, int width, int64_t cap) {
  if (offset < 0 || width <= 0 || offset + width > block_size) return 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(block) + offset;
  if (!is_base256(bytes[0])) return read_octal(block, offset, cap);
  // Big-endian two's complement over the field; the first byte of a positive number is its
  // mark only. A negative one is added up inverted, for -(inverted + 1).
  bool negative = bytes[0] == base256_negative;
  uint64_t limit = static_cast<uint64_t>(cap);
  uint64_t value = 0;
  for (int i = negative ? 0 : 1; i < width; ++i) {
    unsigned byte = negative ? bytes[i] ^ 0xFFu : bytes[i];
    if (value > (limit >> 8)) return negative ? -cap - 1 : cap;
    value = value << 8 | byte;
  }
  if (value > limit) return negative ? -cap - 1 : cap;
  return negative ? -static_cast<int64_t>(value) - 1 : static_cast<int64_t>(value);
}

int decode_header(char* name, member_info* info, const tar_block* block) {
  int64_t values[field_count];
  for (int i = 0; i < field_count; ++i) values[i] = read_field(block, numeric_fields[i]);
  info->mode = static_cast<uint16_t>(values[mode_field]);
  info->size = values[size_field];
  // A negative base-256 size describes no data.
  if (is_base256(static_cast<unsigned char>(block->size[0]))) {
    int64_t size = read_number(block, size_offset, long_field_width, base256_size_max);
    info->size = size < 0 ? 0 : size;
  }
  info->mtime = static_cast<int32_t>(values[mtime_field]);
  info->uid = static_cast<int16_t>(values[uid_field]);
  info->gid = static_cast<int16_t>(values[gid_field]);
  uint16_t stored = static_cast<uint16_t>(values[chksum_field]);

  size_t length = strnlen(block->name, name_field_size);
  std::memcpy(name, block->name, length);
  std::memset(name + length, 0, name_buffer_size - length);
  name[name_limit] = '\0';

  if (stored != header_sum(block)) return 'e';
  return static_cast<unsigned char>(block->typeflag);
}

int read_header(member_texts* texts, member_info* info, const tar_block* block) {
  member_extras extras;
  bool announced = false;  // a block in hand is for the next member
  for (;;) {
    int type = decode_header(field_name, info, block);
    if (type == 'e') fatal(nullptr, "Check sum error");
    if (is_extension(type)) {
      if (type != 'g') announced = true;
      next_block next = next_block::end_of_data;
      if (read_extension(type, info->size, &extras)) next = next_header(&block);
      // A global header announces no member: the end mark may follow it (as for an empty
      // tree of git archive).
      if (next == next_block::end_mark && !announced) return end_of_archive;
      if (next != next_block::header) {
        report(field_name, unexpected_end_message);
        return end_of_members;
      }
      continue;
    }
    int stored_type = type;
    type = apply_extras(type, info, block, extras, texts);
    // The map of a GNU sparse member goes on in blocks that its size does not count.
    if (stored_type == 'S' && block->rest[sparse_extended_offset - prefix_offset] != 0 &&
        !pass_sparse_map()) {
      return end_of_members;
    }
    if (!extras.name_too_long) return type;
    // Cut to fit, its name would be another member's: pass it over.
    report(texts->name, too_long_message);
    // Links have no data, whatever their size field says, as everywhere else.
    if (type != '1' && type != '2') pass_data(field_name, info->size, nullptr);
    if (next_header(&block) != next_block::header) return end_of_members;
    extras = member_extras{};
    announced = false;
  }
}

void reset_headers() {
  global_values = header_values{};
  global_values_given = false;
  dos_begin_archive_names();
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
  // A time before 1970 is written as the earliest the field holds: its 32-bit two's
  // complement would read as a time after 2038.
  put_long_field(block->mtime, static_cast<uint32_t>(std::max(info->mtime, int32_t{0})));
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

void set_block_source(block_source source) {
  blocks = source;
}
