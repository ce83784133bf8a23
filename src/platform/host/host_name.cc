// Conversion through the C library's iconv and its CP932 table: JIS X 0208 with the NEC
// special characters of row 13, the IBM extensions and half-width katakana, the characters
// the machines' file names use. Each name is converted in one call each way when it can be;
// only a name holding a byte or a character that does not convert is taken apart.
#include "platform/host/host_name.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "platform/dos/sjis.h"

namespace {

const iconv_t no_table = reinterpret_cast<iconv_t>(-1);

bool host_utf8 = false;
bool tables_opened = false;
iconv_t sjis_to_utf8 = no_table;
iconv_t utf8_to_sjis = no_table;

// Entries found on the disk whose converted name would lead elsewhere (a Shift-JIS name that
// another program left as bytes, say), by the program's path of the entry ("dir/name"):
// the disk's own name. By path, since the same name may be another entry's elsewhere.
std::unordered_map<std::string, std::string> kept_names;

// Host forms of the names converted last, since a walk or an extraction hands the same
// directories and files to Linux several times over: one slot per hash of the name, a later
// name taking the slot over. Fixed slots, so that a look-up costs no allocation.
constexpr size_t recent_slots = 1024;
constexpr size_t recent_name_limit = 126;  // longer names are converted every time
struct recent_slot {
  unsigned char name_length = 0;  // 0: empty
  unsigned char host_length = 0;
  char name[recent_name_limit];
  char host[recent_name_limit];
};
using recent_table = recent_slot[recent_slots];
// Components, converted alone; and whole paths, which also depend on the kept names.
recent_table recent_names;
recent_table recent_paths;

recent_slot& slot_of(recent_table& table, std::string_view name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return table[hash % recent_slots];
}

void remember_host_form(recent_table& table, std::string_view name, std::string_view host) {
  if (name.size() > recent_name_limit || host.size() > recent_name_limit) return;
  recent_slot& slot = slot_of(table, name);
  slot.name_length = static_cast<unsigned char>(name.size());
  slot.host_length = static_cast<unsigned char>(host.size());
  std::memcpy(slot.name, name.data(), name.size());
  std::memcpy(slot.host, host.data(), host.size());
}

// The remembered host form of name, or false.
bool append_recent_form(recent_table& table, std::string_view name, std::string* out) {
  if (name.empty() || name.size() > recent_name_limit) return false;
  const recent_slot& slot = slot_of(table, name);
  if (slot.name_length != name.size() || std::memcmp(slot.name, name.data(), name.size()) != 0)
    return false;
  out->append(slot.host, slot.host_length);
  return true;
}

void forget_recent(recent_table& table) {
  for (recent_slot& slot : table) slot.name_length = 0;
}

// A disk name kept as bytes changes what the paths through it lead to.
// Returns false when the path stands for another disk name already.
bool keep_name(const std::string& path, const std::string& host) {
  if (!kept_names.emplace(path, host).second) return false;
  forget_recent(recent_paths);
  return true;
}

bool open_tables() {
  if (!tables_opened) {
    tables_opened = true;
    sjis_to_utf8 = ::iconv_open("UTF-8", "CP932");
    utf8_to_sjis = ::iconv_open("CP932", "UTF-8");
  }
  return sjis_to_utf8 != no_table && utf8_to_sjis != no_table;
}

bool is_ascii(std::string_view text) {
  return ascii_run(text.data(), text.size(), false) == text.size();
}

// Appends all of in, converted; false, with out as it was, when any byte does not convert.
bool convert_all(iconv_t table, std::string_view in, std::string* out) {
  size_t old_size = out->size();
  size_t room = in.size() * 3;  // a Shift-JIS byte gives at most three UTF-8 bytes
  out->resize(old_size + room);
  ::iconv(table, nullptr, nullptr, nullptr, nullptr);
  char* from = const_cast<char*>(in.data());
  size_t from_left = in.size();
  char* to = out->data() + old_size;
  size_t to_left = room;
  bool whole = ::iconv(table, &from, &from_left, &to, &to_left) != static_cast<size_t>(-1);
  out->resize(whole ? old_size + room - to_left : old_size);
  return whole;
}

// Appends the converted form of in when converting it back gives in again: CP932 has
// characters of two codes (NEC's and IBM's) and codes that two characters convert to, and
// a name must never meet another one on the way.
bool convert_both_ways(iconv_t there, iconv_t back, std::string_view in, std::string* out) {
  static std::string converted, returned;
  converted.clear();
  returned.clear();
  if (!convert_all(there, in, &converted) || !convert_all(back, converted, &returned) ||
      returned != in) {
    return false;
  }
  out->append(converted);
  return true;
}

// The length of the UTF-8 character at text[i] (shortest form, no surrogate, at most
// U+10FFFF), or 0 when the bytes there are none.
size_t utf8_length(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  size_t length;
  uint32_t code;
  uint32_t least;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, code = c & 0x1F, least = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, code = c & 0x0F, least = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, code = c & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool is_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// One component of a Shift-JIS name (or one line of text) in UTF-8.
void append_host_piece(std::string_view piece, std::string* out) {
  if (is_ascii(piece)) {
    out->append(piece);
    return;
  }
  // Already UTF-8, with a character that Shift-JIS lacks ("é"): the host's own name, which
  // came in as its bytes and goes back as them.
  static std::string unused;
  unused.clear();
  if (is_utf8(piece) && !convert_both_ways(utf8_to_sjis, sjis_to_utf8, piece, &unused)) {
    out->append(piece);
    return;
  }
  if (convert_both_ways(sjis_to_utf8, utf8_to_sjis, piece, out)) return;
  for (size_t i = 0; i < piece.size();) {
    unsigned char c = static_cast<unsigned char>(piece[i]);
    size_t width = i + 1 < piece.size() && is_sjis_pair(piece.data() + i) ? 2 : 1;
    std::string_view character = piece.substr(i, width);
    bool convertible = width == 2 || (c >= 0xA1 && c <= 0xDF);  // half-width katakana
    if (!convertible || !convert_both_ways(sjis_to_utf8, utf8_to_sjis, character, out)) {
      out->append(character);
    }
    i += width;
  }
}

// The host form of one component of a name; path is the name up to the component's end.
void append_host_name(std::string_view path, std::string_view piece, std::string* out) {
  if (is_ascii(piece)) {
    out->append(piece);
    return;
  }
  if (!kept_names.empty()) {
    auto kept = kept_names.find(std::string(path));
    if (kept != kept_names.end()) {
      out->append(kept->second);
      return;
    }
  }
  if (append_recent_form(recent_names, piece, out)) return;
  size_t start = out->size();
  append_host_piece(piece, out);
  remember_host_form(recent_names, piece, std::string_view(*out).substr(start));
}

void append_host_line(std::string_view, std::string_view piece, std::string* out) {
  append_host_piece(piece, out);
}

// Character by character: what converts both ways is converted, anything else is kept.
std::string sjis_by_character(std::string_view piece) {
  std::string out;
  for (size_t i = 0; i < piece.size();) {
    size_t length = utf8_length(piece, i);
    if (length == 0) {
      out += piece[i++];
      continue;
    }
    std::string_view character = piece.substr(i, length);
    if (length == 1 || !convert_both_ways(utf8_to_sjis, sjis_to_utf8, character, &out)) {
      out.append(character);
    }
    i += length;
  }
  return out;
}

// One component of a host name in Shift-JIS: the converted form when it leads back to the
// same host name, else the host's bytes when they do, else the converted form remembered.
// The backslashes that separate in a Shift-JIS name (those that are no trail byte).
size_t separating_backslashes(std::string_view name) {
  size_t count = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i + 1 < name.size() && is_sjis_pair(name.data() + i)) {
      ++i;
    } else if (name[i] == '\\') {
      ++count;
    }
  }
  return count;
}

// prefix is the program's form of the name in front of the component ("dir/"). A name that
// can only be had by keeping the host's name for it (it leads elsewhere by conversion) is
// no name of the entry's own when conversion leads to another entry of the directory, one
// that other_entry knows: that entry has the name then, whatever the order they come in.
// Returns false, with the name appended but nothing kept, in that case.
bool append_entry_piece(std::string_view prefix, std::string_view piece, std::string* out,
                        const host_entry_test* other_entry) {
  if (is_ascii(piece)) {
    out->append(piece);
    return true;
  }
  // A converted form may not make a separator of a byte that was none, nor the reverse: a
  // raw byte in front of a character converted to a pair with trail byte 0x5C would pair
  // with its lead byte and set the backslash free. Every 0x5C of a host name is a backslash.
  size_t backslashes = static_cast<size_t>(std::count(piece.begin(), piece.end(), '\\'));
  auto path_of = [prefix](const std::string& name) { return std::string(prefix) + name; };
  auto leads_back = [&](const std::string& name) {
    if (separating_backslashes(name) != backslashes) return false;
    std::string host;
    append_host_name(kept_names.empty() ? std::string() : path_of(name), name, &host);
    return host == piece;
  };
  std::string name;
  if (convert_all(utf8_to_sjis, piece, &name)) {
    // One call back decides it when the name is no UTF-8 of its own: converting it to the
    // host gives the host's name, which converts to it.
    static std::string host;
    host.clear();
    bool plain = !is_utf8(name) && separating_backslashes(name) == backslashes &&
                 (kept_names.empty() || kept_names.count(path_of(name)) == 0);
    if (plain ? convert_all(sjis_to_utf8, name, &host) && host == piece : leads_back(name)) {
      if (plain) remember_host_form(recent_names, name, piece);
      out->append(name);
      return true;
    }
  }
  name = sjis_by_character(piece);
  if (leads_back(name)) {
    out->append(name);
    return true;
  }
  std::string bytes(piece);
  if (leads_back(bytes)) {
    out->append(bytes);
    return true;
  }
  // Whether conversion takes the name to an entry of the directory other than this one.
  auto names_other_entry = [&](const std::string& candidate) {
    if (other_entry == nullptr) return false;
    std::string host;
    append_host_piece(candidate, &host);
    return host != piece && other_entry->is_entry(host, other_entry->context);
  };
  if (separating_backslashes(name) == backslashes && !names_other_entry(name) &&
      keep_name(path_of(name), bytes)) {
    out->append(name);
    return true;
  }
  // The converted form would split the name, or stands for another entry of the directory
  // already: the bytes themselves then, as in the C locale.
  out->append(bytes);
  if (other_entry == nullptr) {
    keep_name(path_of(bytes), bytes);
    return true;
  }
  return !names_other_entry(bytes) && keep_name(path_of(bytes), bytes);
}

void append_program_piece(std::string_view prefix, std::string_view piece, std::string* out) {
  append_entry_piece(prefix, piece, out, nullptr);
}

host_archive_names archive_reading = host_archive_names::by_archive;
// What the archive's first name that is not ASCII settled, under by_archive.
enum class settled_reading { none, shift_jis, utf8 };
settled_reading archive_settled = settled_reading::none;

bool ends_nothing(char) {
  return false;
}
bool ends_line(char c) {
  return c == '\n';
}
bool ends_word(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

using piece_converter = void (*)(std::string_view path, std::string_view piece, std::string* out);

// Converts text piece by piece: a piece ends at "/" and where ends_path says a name ends;
// these separators (ASCII) stay as they are. The converter is given the piece's path in the
// program's form: for the host's form, the name up to the piece's end; for the program's,
// the name in front of the piece.
std::string convert_pieces(std::string_view text, bool (*ends_path)(char), bool to_host,
                           piece_converter convert) {
  if (!host_utf8 || is_ascii(text) || !open_tables()) return std::string(text);
  std::string out;
  int saved = errno;  // iconv's failures are answers here, not errors of the caller's call
  out.reserve(text.size() * 3 / 2);
  size_t piece_start = 0;
  size_t path_start = 0;  // in text for the host's form, in out for the program's
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/' && !ends_path(text[i])) continue;
    std::string_view piece = text.substr(piece_start, i - piece_start);
    if (to_host) {
      convert(text.substr(path_start, i - path_start), piece, &out);
    } else {
      std::string prefix = out.substr(path_start);  // out grows under the converter
      convert(prefix, piece, &out);
    }
    if (i < text.size()) {
      out += text[i];
      if (ends_path(text[i])) path_start = to_host ? i + 1 : out.size();
    }
    piece_start = i + 1;
  }
  errno = saved;
  return out;
}

}  // namespace

void use_host_utf8(bool on) {
  host_utf8 = on;
}

bool host_uses_utf8() {
  return host_utf8;
}

bool needs_host_form(std::string_view text) {
  return host_utf8 && !is_ascii(text);
}

void forget_host_names() {
  kept_names.clear();
  forget_recent(recent_names);
  forget_recent(recent_paths);
}

std::string to_host_name(std::string_view name) {
  if (!needs_host_form(name)) return std::string(name);
  std::string host;
  if (append_recent_form(recent_paths, name, &host)) return host;
  host = convert_pieces(name, ends_nothing, true, append_host_name);
  remember_host_form(recent_paths, name, host);
  return host;
}

std::string to_host_entry(std::string_view directory, std::string_view name) {
  if (!host_utf8 || is_ascii(name) || !open_tables()) return std::string(name);
  int saved = errno;
  std::string out;
  // The entry's path matters only for a name kept as bytes.
  std::string path = kept_names.empty() ? std::string() : std::string(directory).append(name);
  append_host_name(path, name, &out);
  errno = saved;
  return out;
}

std::string from_host_name(std::string_view name) {
  return convert_pieces(name, ends_nothing, false, append_program_piece);
}

std::string from_host_entry(std::string_view directory, std::string_view name,
                            const host_entry_test* other_entry, bool* own_name) {
  if (own_name != nullptr) *own_name = true;
  if (!host_utf8 || is_ascii(name) || !open_tables()) return std::string(name);
  int saved = errno;
  std::string out;
  bool own = append_entry_piece(directory, name, &out, other_entry);  // no "/" in an entry
  if (own_name != nullptr) *own_name = own;
  errno = saved;
  return out;
}

std::string to_host_text(std::string_view text) {
  return convert_pieces(text, ends_line, true, append_host_line);
}

std::string from_host_text(std::string_view text) {
  return convert_pieces(text, ends_word, false, append_program_piece);
}

void read_archive_names_as(host_archive_names reading) {
  archive_reading = reading;
}

void begin_archive_names() {
  archive_settled = settled_reading::none;
}

std::string from_archive_name(std::string_view name) {
  if (!needs_host_form(name) || archive_reading == host_archive_names::shift_jis)
    return std::string(name);
  // Shift-JIS text rarely forms valid UTF-8 over a whole name: its lead bytes 0x81 to 0x9F
  // are UTF-8's continuation bytes. A short name of half-width katakana may, which is why
  // an archive, which holds one set, is read as its first such name says.
  bool utf8 = is_utf8(name);
  bool by_archive = archive_reading == host_archive_names::by_archive;
  if (by_archive && archive_settled == settled_reading::none)
    archive_settled = utf8 ? settled_reading::utf8 : settled_reading::shift_jis;
  if (!utf8 || (by_archive && archive_settled == settled_reading::shift_jis))
    return std::string(name);
  return from_host_name(name);
}
