// Member names to DOS names. Every component becomes a valid 8.3 name with its Shift-JIS
// characters whole; a file's name is also kept unique within the run and off the devices.
// The run's mappings live in one flat open-addressing table whose slots point into an arena
// of name texts: a member name (per directory flag) and a DOS name are each one key, so a
// look-up is one probe sequence and the whole table costs a few dozen bytes per member.
// The same table remembers, per numbered base, where its last search ended.
#include "files/dos_name.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/sjis.h"

namespace {

constexpr int base_limit = 8;        // bytes before the dot
constexpr int extension_limit = 3;   // bytes behind it
constexpr int z_keep = 2;            // extension bytes kept before a folded ".Z"
constexpr int variant_count = 1000;  // ".000" to ".999"
constexpr int variant_size = 5;      // ".%03d" and its NUL
constexpr char kept_punctuation[] = "!#$&'()-@^_{}~";

// --- The arena: texts that live for the run, reached by 32-bit references ----------------
constexpr int chunk_bits = 16;
constexpr uint32_t chunk_size = uint32_t{1} << chunk_bits;

char** chunks = nullptr;
uint32_t chunk_count = 0;
uint32_t chunk_capacity = 0;
uint32_t chunk_used = chunk_size;  // the first take opens a chunk

char* arena_at(uint32_t ref) {
  return chunks[ref >> chunk_bits] + (ref & (chunk_size - 1));
}

// Room for size bytes in one piece. Returns false when memory cannot be had.
bool arena_take(size_t size, uint32_t* ref) {
  if (size > chunk_size) return false;
  if (chunk_used + size > chunk_size) {
    if (chunk_count == (uint32_t{1} << (32 - chunk_bits)) - 1) return false;
    if (chunk_count == chunk_capacity) {
      uint32_t capacity = chunk_capacity == 0 ? 64 : chunk_capacity * 2;
      auto* grown = static_cast<char**>(std::realloc(chunks, capacity * sizeof(char*)));
      if (grown == nullptr) return false;
      chunks = grown;
      chunk_capacity = capacity;
    }
    auto* chunk = static_cast<char*>(std::malloc(chunk_size));
    if (chunk == nullptr) return false;
    chunks[chunk_count++] = chunk;
    chunk_used = 0;
  }
  *ref = ((chunk_count - 1) << chunk_bits) | chunk_used;
  chunk_used += static_cast<uint32_t>(size);
  return true;
}

// --- The table ---------------------------------------------------------------------------
// Keys live in three spaces, told apart by the low bits of a slot's hash. In the space of
// names, one slot stands for a text that is a file member's name, a DOS name handed out, or
// both (as most are: a name that is a valid 8.3 name maps to itself); directory members and
// the searches' records have spaces of their own. A member's record in the arena is its name
// and, unless the DOS name is the same text, the DOS name, each with its NUL; a search record
// is the base and the number to go on from.
enum key_space : uint32_t { names_space = 0, dirs_space = 1, search_space = 2 };
constexpr uint32_t space_mask = 3;
constexpr uint32_t member_role = 4;  // the text is a member's name; ref is its record
constexpr uint32_t dos_role = 8;     // the text was handed out as a DOS name
constexpr uint32_t same_dos = 16;    // the member's DOS name is its own name
constexpr uint32_t flag_mask = member_role | dos_role | same_dos;

struct table_slot {
  uint32_t hash;  // the key's hash with its space and flags in the low bits
  uint32_t ref;   // arena reference of the key text plus 1; 0 for an empty slot
};

constexpr uint32_t first_capacity = 1024;  // a power of two
table_slot* table = nullptr;
uint32_t table_capacity = 0;
uint32_t table_used = 0;

uint32_t hash_key(key_space space, const char* text, size_t length) {
  uint64_t h = 0xcbf29ce484222325u ^ space;
  for (size_t i = 0; i < length; ++i) {
    h ^= static_cast<unsigned char>(text[i]);
    h *= 0x100000001b3u;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdu;
  h ^= h >> 33;
  return (static_cast<uint32_t>(h) & ~(space_mask | flag_mask)) | space;
}

// The slot holding the key, or the empty slot where it would go. The table has one.
table_slot* find_slot(uint32_t hash, const char* text, size_t length) {
  uint32_t mask = table_capacity - 1;
  for (uint32_t at = (hash >> 5) & mask;; at = (at + 1) & mask) {
    table_slot* slot = &table[at];
    if (slot->ref == 0) return slot;
    if ((slot->hash & ~flag_mask) != hash) continue;
    // A stored key may be shorter than the text and end where its arena chunk ends: its
    // length is known only at its zero byte, so nothing is read past that.
    const char* key = arena_at(slot->ref - 1);
    if (strnlen(key, length + 1) == length && std::memcmp(key, text, length) == 0) return slot;
  }
}

const table_slot* look_up(key_space space, const char* text, size_t length) {
  if (table == nullptr) return nullptr;
  const table_slot* slot = find_slot(hash_key(space, text, length), text, length);
  return slot->ref != 0 ? slot : nullptr;
}

// Makes room for count more keys, keeping the table at most three quarters full when memory
// allows and never full. Returns false when the keys cannot be added.
bool make_room(uint32_t count) {
  if (table == nullptr) {
    table = static_cast<table_slot*>(std::calloc(first_capacity, sizeof(table_slot)));
    if (table == nullptr) return false;
    table_capacity = first_capacity;
  }
  if (uint64_t{table_used + count} * 4 <= uint64_t{table_capacity} * 3) return true;
  uint32_t capacity = table_capacity * 2;
  auto* grown =
      capacity != 0 ? static_cast<table_slot*>(std::calloc(capacity, sizeof(table_slot))) : nullptr;
  if (grown == nullptr) return table_used + count < table_capacity;
  table_slot* old = table;
  uint32_t old_capacity = table_capacity;
  table = grown;
  table_capacity = capacity;
  for (uint32_t i = 0; i < old_capacity; ++i) {
    if (old[i].ref == 0) continue;
    uint32_t mask = capacity - 1;
    uint32_t at = (old[i].hash >> 5) & mask;
    while (table[at].ref != 0) at = (at + 1) & mask;
    table[at] = old[i];
  }
  std::free(old);
  return true;
}

// Puts the key with its flags into slot (found empty or holding the same text).
void fill_slot(table_slot* slot, uint32_t hash, uint32_t ref) {
  if (slot->ref == 0) ++table_used;
  slot->hash = hash;
  slot->ref = ref + 1;
}

// Where the last numbered search of a base ended: every number below it was found on the
// disk, no device, and handed out. Those stay so for the run (names handed out are never
// taken back), so a search may start there and give the name a search from 0 would give.
uint16_t search_start(const char* base, size_t length) {
  const table_slot* slot = look_up(search_space, base, length);
  if (slot == nullptr) return 0;
  uint16_t next;
  std::memcpy(&next, arena_at(slot->ref - 1) + length + 1, sizeof next);
  return next;
}

void note_search_end(const char* base, size_t length, int end) {
  auto next = static_cast<uint16_t>(end);
  if (const table_slot* slot = look_up(search_space, base, length)) {
    std::memcpy(arena_at(slot->ref - 1) + length + 1, &next, sizeof next);
    return;
  }
  uint32_t ref;
  if (!make_room(1) || !arena_take(length + 1 + sizeof next, &ref)) return;  // searched anew
  char* record = arena_at(ref);
  std::memcpy(record, base, length);
  record[length] = '\0';
  std::memcpy(record + length + 1, &next, sizeof next);
  uint32_t hash = hash_key(search_space, base, length);
  fill_slot(find_slot(hash, base, length), hash, ref);
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char fold_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Characters that DOS allows in a file name and that pass unchanged.
bool is_kept(char c) {
  auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (u >= 0xA1 && u <= 0xDF) ||
         (c != '\0' && std::strchr(kept_punctuation, c) != nullptr);
}

// The rest of the name is ".Z" or ".z".
bool is_final_z(const char* p) {
  return p[0] == '.' && (p[1] == 'Z' || p[1] == 'z') && p[2] == '\0';
}

// Cuts the component [start, end) with its dot (or null) to 8.3; returns its new end.
char* cut_component(char* start, char* dot, char* end) {
  if (dot == nullptr) {
    const char* cut = sjis_cut(start, end, base_limit);
    return cut != nullptr ? const_cast<char*>(cut) : end;
  }
  if (const char* cut = sjis_cut(start, dot, base_limit)) {
    size_t moved = end - dot;
    std::memmove(const_cast<char*>(cut), dot, moved);
    end -= dot - cut;
    dot = const_cast<char*>(cut);
  }
  const char* cut = sjis_cut(dot + 1, end, extension_limit);
  return cut != nullptr ? const_cast<char*>(cut) : end;
}

// Writes one component of name at out; returns the new end of the output and moves name
// behind what it used. Sets name_ended when a final ".Z" ended the whole name.
char* form_component(char* out, const char** name, bool* name_ended) {
  const char* p = *name;
  char* start = out;
  char* dot = nullptr;
  if (*p == '.') {
    *out++ = '_';  // a leading dot is no extension
    ++p;
  }
  while (*p != '\0' && !is_separator(*p)) {
    if (is_sjis_pair(p)) {
      *out++ = *p++;
      *out++ = *p++;
    } else if (*p == '.') {
      if (dot == nullptr) {
        dot = out;
        *out++ = *p++;
      } else if (is_final_z(p)) {
        // A compressed name keeps its "Z" as the last letter of the extension.
        if (const char* cut = sjis_cut(dot + 1, out, z_keep)) out = const_cast<char*>(cut);
        *out++ = p[1];
        p += 2;
        *name_ended = true;
        break;
      } else {
        *dot = '_';
        dot = out;
        *out++ = *p++;
      }
    } else if (*p >= 'A' && *p <= 'Z') {
      *out++ = fold_ascii(*p++);
    } else if (is_kept(*p)) {
      *out++ = *p++;
    } else {
      *out++ = '_';
      ++p;
    }
  }
  *name = p;
  return cut_component(start, dot, out);
}

// The start of the last component: behind the last separator or the drive prefix.
char* last_component(char* path) {
  char* component = path;
  char* p = path;
  if (is_ascii_letter(p[0]) && p[1] == ':') component = p += 2;
  while (*p != '\0') {
    if (is_sjis_pair(p)) {
      p += 2;
    } else if (is_separator(*p++)) {
      component = p;
    }
  }
  return component;
}

enum class presence { absent, device, present };

// Set while a member is mapped again whose first name turned out to be a device.
bool first_is_device = false;

// One status query answers both whether the name exists and whether it is a character
// device: the query reports devices (DOS names and Linux ones) with the device type.
presence probe(const char* path) {
  file_status status;
  if (dos_stat(path, &status) != 0) {
    // The query knows a device name only in a directory that exists, but extraction makes
    // the missing directories first and then opens the device: the name alone decides.
    return dos_is_device_name(path) ? presence::device : presence::absent;
  }
  return (status.mode & mode_type_mask) == mode_char_device ? presence::device : presence::present;
}

bool is_taken(const char* candidate) {
  presence found = probe(candidate);
  return found == presence::absent || (found == presence::present && !name_handed_out(candidate));
}

enum class variant_result { found, device, used_up };

// Puts ".000" to ".999" at place until one is free, beginning where the last search of the
// same base ended.
variant_result try_numbered(const char* candidate, char* place) {
  size_t base_length = static_cast<size_t>(place - candidate);
  int n = search_start(candidate, base_length);
  variant_result result = variant_result::used_up;
  for (; n < variant_count; ++n) {
    std::snprintf(place, variant_size, ".%03d", n);
    presence found = probe(candidate);
    if (found == presence::absent) {
      result = variant_result::found;
      break;
    }
    // Every extension of a device name names the device.
    if (found == presence::device) {
      result = variant_result::device;
      break;
    }
    if (!name_handed_out(candidate)) {
      result = variant_result::found;
      break;
    }
  }
  note_search_end(candidate, base_length, n);
  return result;
}

char* end_or_last_dot(char* component) {
  char* dot = std::strrchr(component, '.');
  return dot != nullptr ? dot : component + std::strlen(component);
}

}  // namespace

bool map_name(char* buffer, const char* member, int is_dir, bool* deferred) {
  if (deferred != nullptr) *deferred = false;
  if (const char* dos = find_mapping(member, is_dir)) {
    std::strcpy(buffer, dos);
    return true;
  }
  if (!unique_dos_name(buffer, member, is_dir, deferred)) {
    // The member name itself is the last resort, but only on the terms of any other
    // candidate: handing out a name again would let this member overwrite an earlier one.
    std::strcpy(buffer, member);
    if (!is_taken(buffer)) return false;
  }
  remember_mapping(member, buffer, is_dir);
  return true;
}

int remap_if_device(char* buffer, const char* member, int is_dir) {
  if (probe(buffer) != presence::device) return 0;
  first_is_device = true;
  bool found = unique_dos_name(buffer, member, is_dir);
  first_is_device = false;
  if (!found) {
    std::strcpy(buffer, member);
    if (!is_taken(buffer)) {
      // As if never mapped: the member's next appearance is refused again, not handed the
      // device's name.
      forget_member(member, is_dir);
      return -1;
    }
  }
  remember_mapping(member, buffer, is_dir);
  return 1;
}

void form_dos_name(char* out, const char* name, int is_dir) {
  const char* p = name;
  if (is_ascii_letter(p[0]) && p[1] == ':') {
    *out++ = fold_ascii(p[0]);
    *out++ = ':';
    p += 2;
  }
  bool name_ended = false;
  while (*p != '\0' && !name_ended) {
    if (is_separator(*p)) {
      *out++ = *p++;
      while (is_separator(*p)) ++p;
    } else if (p[0] == '.' && p[1] == '.' && (is_separator(p[2]) || (p[2] == '\0' && is_dir))) {
      *out++ = '.';
      *out++ = '.';
      p += 2;
    } else if (p[0] == '.' && (is_separator(p[1]) || (p[1] == '\0' && is_dir))) {
      *out++ = '.';
      p += 1;
    } else {
      out = form_component(out, &p, &name_ended);
    }
  }
  *out = '\0';
}

const char* sjis_cut(const char* start, const char* end, int limit) {
  if (end - start <= limit) return nullptr;
  const char* p = start;
  for (;;) {
    int width = is_sjis_lead(static_cast<unsigned char>(*p)) ? 2 : 1;
    if ((p - start) + width > limit) return p;
    p += width;
  }
}

bool unique_dos_name(char* buffer, const char* member, int is_dir, bool* deferred) {
  form_dos_name(buffer, member, is_dir);
  if (is_dir) return true;  // directories are neither tested nor varied
  // A name nobody was handed and no DOS device name is refused by the disk only when a
  // character device stands there, which the caller's open finds out anyway.
  if (deferred != nullptr && !name_handed_out(buffer) && !dos_is_device_name(buffer)) {
    *deferred = true;
    return true;
  }

  char* component = last_component(buffer);
  std::string underscored = "_";
  underscored += component;

  if (!first_is_device && is_taken(buffer)) return true;
  switch (try_numbered(buffer, end_or_last_dot(component))) {
    case variant_result::found:
      return true;
    case variant_result::device:
    case variant_result::used_up:
      break;
  }

  form_dos_name(component, underscored.c_str(), 0);
  if (is_taken(buffer)) return true;
  return try_numbered(buffer, end_or_last_dot(component)) == variant_result::found;
}

const char* find_mapping(const char* member, int is_dir) {
  size_t length = std::strlen(member);
  const table_slot* slot = look_up(is_dir ? dirs_space : names_space, member, length);
  if (slot == nullptr || (!is_dir && (slot->hash & member_role) == 0)) return nullptr;
  const char* record = arena_at(slot->ref - 1);
  return (slot->hash & same_dos) != 0 ? record : record + length + 1;
}

bool name_handed_out(const char* dos_name) {
  const table_slot* slot = look_up(names_space, dos_name, std::strlen(dos_name));
  return slot != nullptr && (slot->hash & dos_role) != 0;
}

void remember_mapping(const char* member, const char* dos_name, int is_dir) {
  size_t member_length = std::strlen(member);
  size_t dos_length = std::strlen(dos_name);
  bool same = member_length == dos_length && std::memcmp(member, dos_name, dos_length) == 0;
  uint32_t ref;
  // Not remembered when memory cannot be had; the name is still handed out.
  if (!make_room(2) || !arena_take(member_length + 1 + (same ? 0 : dos_length + 1), &ref)) return;
  char* record = arena_at(ref);
  std::memcpy(record, member, member_length + 1);
  uint32_t dos_ref = ref;
  if (!same) {
    dos_ref += static_cast<uint32_t>(member_length) + 1;
    std::memcpy(record + member_length + 1, dos_name, dos_length + 1);
  }

  // The newest record answers for its member name; a DOS name handed out stays so.
  key_space space = is_dir ? dirs_space : names_space;
  uint32_t hash = hash_key(space, member, member_length);
  table_slot* slot = find_slot(hash, member, member_length);
  uint32_t kept = slot->ref != 0 ? slot->hash & dos_role : 0;
  fill_slot(slot, hash | kept | member_role | (same ? same_dos : 0), ref);
  hash = hash_key(names_space, dos_name, dos_length);
  slot = find_slot(hash, dos_name, dos_length);
  if (slot->ref == 0) {
    fill_slot(slot, hash | dos_role, dos_ref);
  } else {
    slot->hash |= dos_role;  // its text is the DOS name already
  }
}

void forget_member(const char* member, int is_dir) {
  if (table == nullptr) return;
  size_t length = std::strlen(member);
  key_space space = is_dir ? dirs_space : names_space;
  table_slot* slot = find_slot(hash_key(space, member, length), member, length);
  if (slot->ref != 0) slot->hash &= ~(member_role | same_dos);
}

void reset_mappings() {
  for (uint32_t i = 0; i < chunk_count; ++i) std::free(chunks[i]);
  std::free(chunks);
  chunks = nullptr;
  chunk_count = chunk_capacity = 0;
  chunk_used = chunk_size;
  std::free(table);
  table = nullptr;
  table_capacity = table_used = 0;
}

bool is_device(const char* path) {
  return dos_is_device(path);
}
