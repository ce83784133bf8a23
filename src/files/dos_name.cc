// Member names to DOS names. Every component becomes a valid 8.3 name with its Shift-JIS
// characters whole; a file's name is also kept unique within the run and off the devices.
// The run's mappings stay in name_map, newest first, with hash indexes beside it so that a
// run of many members does linear work.
#include "files/dos_name.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/dos.h"
#include "platform/sjis.h"

namespace {

constexpr int base_limit = 8;        // bytes before the dot
constexpr int extension_limit = 3;   // bytes behind it
constexpr int z_keep = 2;            // extension bytes kept before a folded ".Z"
constexpr int variant_count = 1000;  // ".000" to ".999"
constexpr int variant_size = 5;      // ".%03d" and its NUL
constexpr char kept_punctuation[] = "!#$&'()-@^_{}~";

struct name_mapping {
  char* member;
  char* dos;
  int16_t is_dir;
  name_mapping* next;
};

name_mapping* name_map = nullptr;
// By member name, one index per directory flag; a key names the newest record for it.
std::unordered_map<std::string_view, name_mapping*> member_index[2];
// Every DOS name handed out, whatever the flag.
std::unordered_set<std::string_view> dos_index;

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

// Puts ".000" to ".999" at place until one is free.
variant_result try_numbered(const char* candidate, char* place) {
  for (int n = 0; n < variant_count; ++n) {
    std::snprintf(place, variant_size, ".%03d", n);
    presence found = probe(candidate);
    if (found == presence::absent) return variant_result::found;
    // Every extension of a device name names the device.
    if (found == presence::device) return variant_result::device;
    if (!name_handed_out(candidate)) return variant_result::found;
  }
  return variant_result::used_up;
}

char* end_or_last_dot(char* component) {
  char* dot = std::strrchr(component, '.');
  return dot != nullptr ? dot : component + std::strlen(component);
}

char* copy_text(const char* text) {
  size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

bool map_name(char* buffer, const char* member, int is_dir) {
  if (const char* dos = find_mapping(member, is_dir)) {
    std::strcpy(buffer, dos);
    return true;
  }
  if (!unique_dos_name(buffer, member, is_dir)) {
    // The member name itself is the last resort, but only on the terms of any other
    // candidate: handing out a name again would let this member overwrite an earlier one.
    std::strcpy(buffer, member);
    if (!is_taken(buffer)) return false;
  }
  remember_mapping(member, buffer, is_dir);
  return true;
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

bool unique_dos_name(char* buffer, const char* member, int is_dir) {
  form_dos_name(buffer, member, is_dir);
  if (is_dir) return true;  // directories are neither tested nor varied

  char* component = last_component(buffer);
  std::string underscored = "_";
  underscored += component;

  if (is_taken(buffer)) return true;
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
  const auto& index = member_index[is_dir ? 1 : 0];
  auto found = index.find(member);
  return found != index.end() ? found->second->dos : nullptr;
}

bool name_handed_out(const char* dos_name) {
  return dos_index.count(dos_name) != 0;
}

void remember_mapping(const char* member, const char* dos_name, int is_dir) {
  auto* record = static_cast<name_mapping*>(std::malloc(sizeof(name_mapping)));
  char* member_copy = copy_text(member);
  char* dos_copy = copy_text(dos_name);
  if (record == nullptr || member_copy == nullptr || dos_copy == nullptr) {
    // Not remembered; the name is still handed out.
    std::free(record);
    std::free(member_copy);
    std::free(dos_copy);
    return;
  }
  *record = name_mapping{member_copy, dos_copy, static_cast<int16_t>(is_dir ? 1 : 0), name_map};

  auto& index = member_index[record->is_dir];
  name_mapping* older = nullptr;
  bool added = false;
  try {
    auto [slot, inserted] = index.try_emplace(std::string_view(member_copy), record);
    added = inserted;
    if (!inserted) {
      older = slot->second;
      slot->second = record;
    }
    dos_index.insert(std::string_view(dos_copy));
  } catch (const std::bad_alloc&) {
    auto slot = index.find(std::string_view(member_copy));
    if (slot != index.end() && slot->second == record) {
      if (added) {
        index.erase(slot);
      } else {
        slot->second = older;
      }
    }
    std::free(record);
    std::free(member_copy);
    std::free(dos_copy);
    return;
  }
  name_map = record;
}

bool is_device(const char* path) {
  return dos_is_device(path);
}
