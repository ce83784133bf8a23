/*
 * Separators are turned while the text is still Shift-JIS, because only there can a trail byte
 * equal a backslash; the host conversion comes second and is skipped for plain ASCII.
 */
#include "platform/path.h"

#include "platform/dos.h"
#include "platform/host_name.h"
#include "platform/sjis.h"

std::string to_slash_path(const char* path) {
  std::string out = path;
  // Up to the first backslash or byte of a double-byte character nothing changes.
  size_t i = 0;
  while (i < out.size() && out[i] != '\\' && static_cast<unsigned char>(out[i]) < 0x80) ++i;
  for (; i < out.size(); ++i) {
    if (is_sjis_pair(out.c_str() + i)) {
      // Steps over the trail byte: 0x83 0x5C stays whole.
      ++i;
    } else if (out[i] == '\\') {
      out[i] = '/';
    }
  }
  return out;
}

std::string to_linux_path(const char* path) {
  std::string slashed = to_slash_path(path);
  if (!needs_host_form(slashed)) return slashed;
  return to_host_name(slashed);
}

std::string dos_name_from_host(std::string_view name) {
  return from_host_name(name);
}
