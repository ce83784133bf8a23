// Member names to DOS names. Every component becomes a valid 8.3 name with its Shift-JIS
// characters whole; a file's name is also kept unique within the run and off the devices.
// The run's mappings live in one flat open-addressing table whose slots point into an arena
// of entries, each a name text with its flags: a member name (per directory flag) and a DOS
// name are each one key, so a look-up is one probe sequence. Texts of the common characters
// are packed six bits a character, and a member whose name is its DOS name costs one entry
// and one slot: about 20 bytes for a name of 16 characters. The same table remembers, per
// numbered base, where its last search ended.
#include "files/dos_name.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/sjis.h"
#include "platform/dos/status.h"

namespace {

constexpr int base_limit = 8;        // bytes before the dot
constexpr int extension_limit = 3;   // bytes behind it
constexpr int z_keep = 2;            // extension bytes kept before a folded ".Z"
constexpr int variant_count = 1000;  // ".000" to ".999"
constexpr int variant_size = 5;      // ".%03d" and its NUL
constexpr char kept_punctuation[] = "!#$&'()-@^_{}~";

// --- The arena: entries that live for the run, reached by 32-bit references --------------
// An entry is a flag byte, the length of its text in characters (seven bits a byte, low bits
// first, the last byte below 128) and the text: packed six bits a character when every
// character is one of pack_alphabet, else as it is, without a NUL. A search entry carries
// the number to go on from behind its text. Entries never cross a chunk.
constexpr int chunk_bits = 16;
constexpr uint32_t chunk_size = uint32_t{1} << chunk_bits;

struct arena_chunk {
  char* bytes;
  uint32_t used;
};
arena_chunk* chunks = nullptr;
uint32_t chunk_count = 0;
uint32_t chunk_capacity = 0;

char* arena_at(uint32_t ref) {
  return chunks[ref >> chunk_bits].bytes + (ref & (chunk_size - 1));
}

// Room for size bytes in one piece. Returns false when memory cannot be had.
bool arena_take(size_t size, uint32_t* ref) {
  if (size > chunk_size) return false;
  if (chunk_count == 0 || chunks[chunk_count - 1].used + size > chunk_size) {
    if (chunk_count == uint32_t{1} << (32 - chunk_bits)) return false;
    if (chunk_count == chunk_capacity) {
      uint32_t capacity = chunk_capacity == 0 ? 64 : chunk_capacity * 2;
      auto* grown = static_cast<arena_chunk*>(std::realloc(chunks, capacity * sizeof(arena_chunk)));
      if (grown == nullptr) return false;
      chunks = grown;
      chunk_capacity = capacity;
    }
    auto* bytes = static_cast<char*>(std::malloc(chunk_size));
    if (bytes == nullptr) return false;
    chunks[chunk_count++] = arena_chunk{bytes, 0};
  }
  arena_chunk& chunk = chunks[chunk_count - 1];
  *ref = ((chunk_count - 1) << chunk_bits) | chunk.used;
  chunk.used += static_cast<uint32_t>(size);
  return true;
}

// --- Keys --------------------------------------------------------------------------------
// Keys live in three spaces: the names (a file member's name, a DOS name handed out, or
// both, as most are: a name that is a valid 8.3 name maps to itself), the directory members'
// names, and the numbered searches' bases. Each key has one entry that owns it, the one its
// table slot points to, and the key's flags are that entry's. A member with another DOS
// name has that name's entry right behind its own; it owns the name's key only when no
// entry had it.
enum key_space : uint8_t { names_space = 0, dirs_space = 1, search_space = 2 };
constexpr uint8_t space_mask = 3;
constexpr uint8_t owner_flag = 4;    // the table's slot for the key points here
constexpr uint8_t member_role = 8;   // the text is a member's name; the entry is its record
constexpr uint8_t dos_role = 16;     // the text was handed out as a DOS name
constexpr uint8_t same_dos = 32;     // the member's DOS name is its own name
constexpr uint8_t packed_text = 64;  // the text is stored six bits a character

// The characters that pack: those of DOS names, the separator, and a few more common in
// member names. Any text holding another is stored as it is.
constexpr char pack_alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789./_-!#$&'()@^{}~ +,=[]%;";
struct pack_codes {
  int8_t of[256];
  constexpr pack_codes() : of{} {
    for (int8_t& code : of) code = -1;
    for (int i = 0; pack_alphabet[i] != '\0'; ++i) {
      of[static_cast<unsigned char>(pack_alphabet[i])] = static_cast<int8_t>(i);
    }
  }
};
constexpr pack_codes pack = pack_codes();
static_assert(sizeof pack_alphabet - 1 <= 64);

// A text in the form its entry stores it.
constexpr uint32_t small_key = 48;  // packed bytes held in the key itself
struct text_key {
  uint8_t kind;  // its space, and packed_text when packed
  uint32_t length;
  const char* bytes;
  uint32_t size;
  uint32_t hash;
  char small[small_key];
  std::string large;
};

uint32_t stored_size(uint8_t kind, uint32_t length) {
  return (kind & packed_text) != 0 ? (length * 6 + 7) / 8 : length;
}

uint32_t load_half(const void* at) {
  uint32_t half;
  std::memcpy(&half, at, sizeof half);
  return half;
}

// Eight bytes at a time, the last word ending at the text's end (overlapping the one before
// it), and a shorter text in one word: the texts are short, and the table is filled anew
// from them whenever it grows. The length is hashed too, so overlaps never make two texts
// one.
inline uint32_t hash_stored(uint8_t kind, uint32_t length, const char* bytes, uint32_t size) {
  constexpr uint64_t multiplier = 0x9e3779b97f4a7c15u;
  uint64_t h = (uint64_t{kind} << 32 | length) * multiplier;
  auto mix = [&h](uint64_t word) {
    h = (h ^ word) * multiplier;
    h ^= h >> 29;
  };
  if (size >= 8) {
    const char* last = bytes + size - 8;
    for (; bytes < last; bytes += 8) mix(load_word(bytes));
    mix(load_word(last));
  } else if (size >= 4) {
    mix(uint64_t{load_half(bytes)} << 32 | load_half(bytes + size - 4));
  } else if (size > 0) {
    auto byte = [bytes](uint32_t i) { return uint64_t{static_cast<unsigned char>(bytes[i])}; };
    mix(byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16);
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdu;
  h ^= h >> 33;
  return static_cast<uint32_t>(h);
}

// Packs the text when every character packs: four characters in three bytes, the first in
// the low bits. Returns false, with nothing packed, when one does not.
bool pack_text(const char* text, uint32_t length, char* to) {
  const auto* from = reinterpret_cast<const unsigned char*>(text);
  uint32_t i = 0;
  for (; i + 4 <= length; i += 4, to += 3) {
    int a = pack.of[from[i]], b = pack.of[from[i + 1]], c = pack.of[from[i + 2]],
        d = pack.of[from[i + 3]];
    if ((a | b | c | d) < 0) return false;
    uint32_t bits = static_cast<uint32_t>(a | b << 6 | c << 12 | d << 18);
    to[0] = static_cast<char>(bits);
    to[1] = static_cast<char>(bits >> 8);
    to[2] = static_cast<char>(bits >> 16);
  }
  uint32_t bits = 0;
  int held = 0;
  for (; i < length; ++i, held += 6) {
    int code = pack.of[from[i]];
    if (code < 0) return false;
    bits |= static_cast<uint32_t>(code) << held;
  }
  for (; held > 0; held -= 8, bits >>= 8) *to++ = static_cast<char>(bits);
  return true;
}

void make_key(text_key* key, key_space space, const char* text, size_t length) {
  key->length = static_cast<uint32_t>(length);
  uint32_t packed_size = stored_size(packed_text, key->length);
  char* packed = key->small;
  if (packed_size > small_key) {
    key->large.resize(packed_size);
    packed = key->large.data();
  }
  if (pack_text(text, key->length, packed)) {
    key->kind = space | packed_text;
    key->bytes = packed;
    key->size = packed_size;
  } else {
    key->kind = space;
    key->bytes = text;
    key->size = key->length;
  }
  key->hash = hash_stored(key->kind, key->length, key->bytes, key->size);
}

// An entry as it lies in the arena.
struct entry_view {
  uint8_t* flags;
  uint32_t length;
  const char* bytes;  // the stored text
  uint32_t size;
  char* end;  // behind the text, where a search entry keeps its number
};

inline entry_view view_entry(char* at) {
  entry_view entry;
  entry.flags = reinterpret_cast<uint8_t*>(at);
  const auto* p = reinterpret_cast<const unsigned char*>(at + 1);
  entry.length = 0;
  for (int shift = 0;; shift += 7) {
    entry.length |= static_cast<uint32_t>(*p & 0x7f) << shift;
    if (*p++ < 0x80) break;
  }
  entry.bytes = reinterpret_cast<const char*>(p);
  entry.size = stored_size(*entry.flags, entry.length);
  entry.end = const_cast<char*>(entry.bytes) + entry.size;
  return entry;
}

// The bytes behind an entry's text that belong to it.
uint32_t entry_trailer(uint8_t flags) {
  return (flags & space_mask) == search_space ? sizeof(uint16_t) : 0;
}

uint32_t entry_size(const text_key& key) {
  uint32_t length_bytes = 1;
  for (uint32_t rest = key.length >> 7; rest != 0; rest >>= 7) ++length_bytes;
  return 1 + length_bytes + key.size + entry_trailer(key.kind);
}

// Writes the key's entry at at with flags (its kind added); returns the end of its text.
char* write_entry(char* at, const text_key& key, uint8_t flags) {
  *at++ = static_cast<char>(flags | key.kind);
  uint32_t rest = key.length;
  for (; rest >= 0x80; rest >>= 7) *at++ = static_cast<char>((rest & 0x7f) | 0x80);
  *at++ = static_cast<char>(rest);
  std::memcpy(at, key.bytes, key.size);
  return at + key.size;
}

// The text of an entry, unpacked, in a buffer of the module that the next call overwrites.
std::string unpacked;
const char* entry_text(const entry_view& entry) {
  if ((*entry.flags & packed_text) == 0) {
    unpacked.assign(entry.bytes, entry.size);
    return unpacked.c_str();
  }
  unpacked.resize(entry.length);
  uint32_t bits = 0;
  int held = 0;
  const char* from = entry.bytes;
  for (uint32_t i = 0; i < entry.length; ++i) {
    if (held < 6) {
      bits |= static_cast<uint32_t>(static_cast<unsigned char>(*from++)) << held;
      held += 8;
    }
    unpacked[i] = pack_alphabet[bits & 0x3f];
    bits >>= 6;
    held -= 6;
  }
  return unpacked.c_str();
}

// --- The table ---------------------------------------------------------------------------
// One slot per key: a tag of its hash (0 for an empty slot) and the reference of the entry
// that owns it, in two arrays, five bytes a slot. Linear probing from the hash's place, the
// tags compared eight at a time; the table is kept at most seven eighths full and grows by
// half (growth_divisor). Growing gives the old arrays back first and fills the new ones from
// the arena's owners, so that the two are never held at once.
constexpr uint32_t first_capacity = 1024;
// The table grows by its capacity / growth_divisor. Each growth fills it anew from the
// arena, so a key is put in about 1 / (1 - 1 / factor) times over a run: 3 times when the
// table grows by half, 5 by a quarter, for slots of 5.7 to 8.6 bytes a key against 5.7 to
// 7.1.
constexpr uint64_t growth_divisor = 2;
uint8_t* slot_tags = nullptr;
uint32_t* slot_refs = nullptr;
uint32_t table_capacity = 0;
uint32_t table_used = 0;  // the keys, owned by entries, whether the table holds them or not

uint8_t tag_of(uint32_t hash) {
  return static_cast<uint8_t>(1 + (hash & 0xff) % 255);
}

uint32_t home_of(uint32_t hash) {
  return static_cast<uint32_t>((uint64_t{hash} * table_capacity) >> 32);
}

uint32_t next_slot(uint32_t at) {
  return at + 1 == table_capacity ? 0 : at + 1;
}

bool entry_matches(uint32_t ref, const text_key& key) {
  entry_view entry = view_entry(arena_at(ref));
  return (*entry.flags & (space_mask | packed_text)) == key.kind && entry.length == key.length &&
         std::memcmp(entry.bytes, key.bytes, key.size) == 0;
}

// Mapping a member asks about the same text several times in a row (whether the member was
// mapped, whether its name was handed out, then remembering it): the last key made is kept,
// and the slot its search ended at while no slot changes.
constexpr size_t memo_limit = 64;
struct key_memo {
  text_key key;
  char text[memo_limit];  // the text the key was made of, which a raw key points into
  bool valid = false;
  bool slot_known = false;
  uint32_t slot = 0;
};
key_memo memo;

// Whether two texts of length bytes are the same, eight bytes at a time (the last word ending
// at the end): the memo's texts are short, and most are asked about again at once.
bool same_text(const char* a, const char* b, size_t length) {
  if (length < sizeof(uint64_t)) return std::memcmp(a, b, length) == 0;
  size_t last = length - sizeof(uint64_t);
  for (size_t i = 0; i < last; i += sizeof(uint64_t)) {
    if (load_word(a + i) != load_word(b + i)) return false;
  }
  return load_word(a + last) == load_word(b + last);
}

// The key of the text: the kept one when it is the same, else made in the memo (or, for a
// text too long to keep, in local).
const text_key& key_of(text_key* local, key_space space, const char* text, size_t length) {
  if (length > memo_limit) {
    make_key(local, space, text, length);
    return *local;
  }
  if (memo.valid && (memo.key.kind & space_mask) == space && memo.key.length == length &&
      same_text(memo.text, text, length)) {
    return memo.key;
  }
  std::memcpy(memo.text, text, length);
  make_key(&memo.key, space, memo.text, length);
  memo.valid = true;
  memo.slot_known = false;
  return memo.key;
}

// The tags are read eight at a time where eight slots lie ahead before the end.
constexpr uint32_t group_slots = 8;

uint64_t tag_group(uint32_t at) {
  return load_word(reinterpret_cast<const char*>(slot_tags) + at);
}

uint32_t slot_in_group(uint64_t flags) {
  return static_cast<uint32_t>(__builtin_ctzll(flags)) / 8;
}

// The first slot from at on, in probing order, that is empty or holds the key. The table
// has an empty slot.
uint32_t probe_slots(uint32_t at, const text_key& key) {
  uint8_t tag = tag_of(key.hash);
  for (;;) {
    if (table_capacity - at < group_slots) {
      if (slot_tags[at] == 0 || (slot_tags[at] == tag && entry_matches(slot_refs[at], key)))
        return at;
      at = next_slot(at);
      continue;
    }
    uint64_t group = tag_group(at);
    uint64_t empty = bytes_equal_to(group, 0);
    // Only the slots in front of the first empty one can hold the key.
    uint64_t ahead = empty == 0 ? ~uint64_t{0} : (empty & (0 - empty)) - 1;
    for (uint64_t same = bytes_equal_to(group, tag) & ahead; same != 0; same &= same - 1) {
      uint32_t slot = at + slot_in_group(same);
      if (entry_matches(slot_refs[slot], key)) return slot;
    }
    if (empty != 0) return at + slot_in_group(empty);
    at += group_slots;
    if (at == table_capacity) at = 0;
  }
}

// The first empty slot from at on.
inline uint32_t first_empty(uint32_t at) {
  while (slot_tags[at] != 0) {
    if (table_capacity - at >= group_slots) {
      if (uint64_t empty = bytes_equal_to(tag_group(at), 0)) return at + slot_in_group(empty);
      at += group_slots;
      if (at == table_capacity) at = 0;
    } else {
      at = next_slot(at);
    }
  }
  return at;
}

// The slot holding the key, or the empty slot where it would go.
uint32_t find_slot(const text_key& key) {
  bool kept = &key == &memo.key;
  if (kept && memo.slot_known) return memo.slot;
  uint32_t at = probe_slots(home_of(key.hash), key);
  if (kept) {
    memo.slot = at;
    memo.slot_known = true;
  }
  return at;
}

// The entry that owns the key, or null.
char* look_up(key_space space, const char* text, size_t length) {
  if (slot_tags == nullptr) return nullptr;
  text_key local;
  uint32_t at = find_slot(key_of(&local, space, text, length));
  return slot_tags[at] != 0 ? arena_at(slot_refs[at]) : nullptr;
}

void set_slot(uint32_t at, uint32_t hash, uint32_t ref) {
  memo.slot_known = false;
  slot_tags[at] = tag_of(hash);
  slot_refs[at] = ref;
}

void free_table() {
  memo.slot_known = false;
  std::free(slot_refs);
  slot_tags = nullptr;
  slot_refs = nullptr;
  table_capacity = 0;
}

// One block for both arrays, the references first: a large block is the system's memory of
// its own, which goes back to the system whole when the table grows.
bool allocate_table(uint64_t capacity) {
  void* block = std::calloc(capacity, sizeof(uint32_t) + 1);
  if (block == nullptr) return false;
  slot_refs = static_cast<uint32_t*>(block);
  slot_tags = reinterpret_cast<uint8_t*>(slot_refs + capacity);
  table_capacity = static_cast<uint32_t>(capacity);
  return true;
}

// Puts every key into the empty table, from the entries that own them.
void insert_owners() {
  for (uint32_t c = 0; c < chunk_count; ++c) {
    char* start = chunks[c].bytes;
    char* end = start + chunks[c].used;
    for (char* at = start; at < end;) {
      entry_view entry = view_entry(at);
      if ((*entry.flags & owner_flag) != 0) {
        uint8_t kind = *entry.flags & (space_mask | packed_text);
        uint32_t hash = hash_stored(kind, entry.length, entry.bytes, entry.size);
        uint32_t slot = first_empty(home_of(hash));
        set_slot(slot, hash, (c << chunk_bits) | static_cast<uint32_t>(at - start));
      }
      at = entry.end + entry_trailer(*entry.flags);
    }
  }
}

// Makes room for count more keys, keeping the table at most seven eighths full when memory
// allows and never full. Returns false when the keys cannot be added.
bool make_room(uint32_t count) {
  uint64_t wanted = uint64_t{table_used} + count;
  if (slot_tags != nullptr && wanted * 8 <= uint64_t{table_capacity} * 7) return true;
  uint64_t capacity = slot_tags == nullptr ? first_capacity : table_capacity;
  while (wanted * 8 > capacity * 7) capacity += capacity / growth_divisor;
  if (capacity > UINT32_MAX) return false;
  uint32_t old_capacity = table_capacity;
  free_table();
  // Without memory for the larger arrays, the old size again: the blocks just given back.
  if (!allocate_table(capacity) && (old_capacity == 0 || !allocate_table(old_capacity))) {
    return false;
  }
  insert_owners();
  return wanted < table_capacity;
}

// Makes the entry at ref the owner of the key: the key's flags move to it from the entry
// that owned it before keeps only its text. Returns the new owner's flag byte.
uint8_t* take_key(const text_key& key, uint32_t ref) {
  uint32_t at = find_slot(key);
  auto* flags = reinterpret_cast<uint8_t*>(arena_at(ref));
  if (slot_tags[at] != 0) {
    auto* before = reinterpret_cast<uint8_t*>(arena_at(slot_refs[at]));
    *flags |= *before & dos_role;  // a DOS name handed out stays so
    *before &= static_cast<uint8_t>(~owner_flag);
  } else {
    ++table_used;
  }
  *flags |= owner_flag;
  set_slot(at, key.hash, ref);
  return flags;
}

// Where the last numbered search of a base ended: every number below it was found on the
// disk, no device, and handed out. Those stay so for the run (names handed out are never
// taken back), so a search may start there and give the name a search from 0 would give.
uint16_t search_start(const char* base, size_t length) {
  char* found = look_up(search_space, base, length);
  if (found == nullptr) return 0;
  uint16_t next;
  std::memcpy(&next, view_entry(found).end, sizeof next);
  return next;
}

void note_search_end(const char* base, size_t length, int end) {
  auto next = static_cast<uint16_t>(end);
  if (char* found = look_up(search_space, base, length)) {
    std::memcpy(view_entry(found).end, &next, sizeof next);
    return;
  }
  text_key key;
  make_key(&key, search_space, base, length);
  uint32_t ref;
  if (!make_room(1) || !arena_take(entry_size(key), &ref)) return;  // searched anew
  std::memcpy(write_entry(arena_at(ref), key, 0), &next, sizeof next);
  take_key(key, ref);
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

// What each byte of a member name becomes in a DOS name: itself for the characters DOS
// allows, the lower case for an ASCII capital, "_" for anything else; 0 for the bytes that
// need a look at their neighbours (the end, the separators, the dot, a Shift-JIS lead byte).
struct name_char_map {
  char of[256];
  constexpr name_char_map() : of{} {
    for (int c = 0; c < 256; ++c) {
      bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 0xA1 && c <= 0xDF);
      for (int i = 0; kept_punctuation[i] != '\0'; ++i) kept = kept || c == kept_punctuation[i];
      bool capital = c >= 'A' && c <= 'Z';
      bool special = c == '\0' || c == '/' || c == '\\' || c == '.' || is_sjis_lead(c);
      of[c] = special   ? '\0'
              : kept    ? static_cast<char>(c)
              : capital ? static_cast<char>(c + ('a' - 'A'))
                        : '_';
    }
  }
};
constexpr name_char_map name_chars = name_char_map();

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
  for (;;) {
    char mapped;
    while ((mapped = name_chars.of[static_cast<unsigned char>(*p)]) != 0) {
      *out++ = mapped;
      ++p;
    }
    if (*p == '\0' || is_separator(*p)) break;
    if (is_sjis_pair(p)) {
      *out++ = *p++;
      *out++ = *p++;
    } else if (*p != '.') {
      *out++ = '_';  // a lead byte without its trail byte
      ++p;
    } else if (dot == nullptr) {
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
  char* found = look_up(is_dir ? dirs_space : names_space, member, std::strlen(member));
  if (found == nullptr || (*found & member_role) == 0) return nullptr;
  entry_view entry = view_entry(found);
  // Unless it is the member's own name, the DOS name's entry lies right behind.
  if ((*entry.flags & same_dos) == 0) entry = view_entry(entry.end);
  return entry_text(entry);
}

bool name_handed_out(const char* dos_name) {
  char* found = look_up(names_space, dos_name, std::strlen(dos_name));
  return found != nullptr && (*found & dos_role) != 0;
}

void remember_mapping(const char* member, const char* dos_name, int is_dir) {
  size_t member_length = std::strlen(member);
  size_t dos_length = std::strlen(dos_name);
  bool same = member_length == dos_length && std::memcmp(member, dos_name, dos_length) == 0;
  text_key local;
  text_key dos_key;
  const text_key& member_key =
      key_of(&local, is_dir ? dirs_space : names_space, member, member_length);
  if (!same || is_dir) make_key(&dos_key, names_space, dos_name, dos_length);
  // Not remembered when memory cannot be had; the name is still handed out.
  if (!make_room(2)) return;
  // A file's own name is one key for both roles; any other DOS name gets an entry behind the
  // member's, which a directory whose name is its own needs only for a name not known yet.
  bool dos_entry = !same || (is_dir && slot_tags[find_slot(dos_key)] == 0);
  uint32_t size = entry_size(member_key) + (dos_entry ? entry_size(dos_key) : 0);
  uint32_t ref;
  if (!arena_take(size, &ref)) return;
  char* behind = write_entry(arena_at(ref), member_key, member_role | (same ? same_dos : 0));
  if (dos_entry) write_entry(behind, dos_key, 0);

  // The newest entry answers for its member name; a DOS name handed out stays so.
  uint8_t* flags = take_key(member_key, ref);
  if (!same || is_dir) {
    uint32_t at = find_slot(dos_key);
    if (slot_tags[at] != 0) {
      flags = reinterpret_cast<uint8_t*>(arena_at(slot_refs[at]));
    } else {
      flags = take_key(dos_key, ref + static_cast<uint32_t>(behind - arena_at(ref)));
    }
  }
  *flags |= dos_role;
}

void forget_member(const char* member, int is_dir) {
  char* found = look_up(is_dir ? dirs_space : names_space, member, std::strlen(member));
  if (found != nullptr) *found &= static_cast<char>(~member_role);
}

void reset_mappings() {
  for (uint32_t i = 0; i < chunk_count; ++i) std::free(chunks[i].bytes);
  std::free(chunks);
  chunks = nullptr;
  chunk_count = chunk_capacity = 0;
  free_table();
  table_used = 0;
}
