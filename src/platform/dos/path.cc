#include "platform/dos/path.h"

#include "platform/dos/names.h"
#include "platform/dos/sjis.h"
#include "platform/host/host_name.h"

std::string to_slash_path(const char* path) {
  std::string out = path;
  // Up to the first backslash or byte of a double-byte character nothing changes.
  size_t i = 0;
  while (i < out.size() && out[i] != '\\' && static_cast<unsigned char>(out[i]) < 0x80) ++i;
  for (; i < out.size(); ++i) {
    if (is_sjis_pair(out.c_str() + i)) {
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

std::string dos_name_from_archive(std::string_view name) {
  return from_archive_name(name);
}

void dos_begin_archive_names() {
  begin_archive_names();
}

void dos_read_archive_names(archive_names reading) {
  read_archive_names_as(reading == archive_names::shift_jis ? host_archive_names::shift_jis
                        : reading == archive_names::utf8    ? host_archive_names::utf8
                                                            : host_archive_names::by_archive);
}
