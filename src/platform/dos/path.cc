#include "platform/dos/path.h"

#include <cstring>

#include "platform/cache/cache.h"
#include "platform/dos/names.h"
#include "platform/dos/sjis.h"
#include "platform/host/host_name.h"

namespace {

// Turns the separating backslashes of path from from on into "/"; nothing in front of from
// is a backslash or a byte of a double-byte character.
void slash_from(std::string* path, size_t from) {
  std::string& out = *path;
  for (size_t i = from; i < out.size(); ++i) {
    if (is_sjis_pair(out.c_str() + i)) {
      ++i;
    } else if (out[i] == '\\') {
      out[i] = '/';
    }
  }
}

}  // namespace

std::string to_slash_path(const char* path) {
  size_t length = std::strlen(path);
  std::string out(path, length);
  slash_from(&out, ascii_run(path, length, true));
  return out;
}

std::string to_linux_path(const char* path) {
  size_t length = std::strlen(path);
  size_t plain = ascii_run(path, length, true);
  std::string linux_path(path, length);
  // ASCII without a backslash, as most paths are: nothing to change, nothing to convert.
  if (plain != length) {
    slash_from(&linux_path, plain);
    if (needs_host_form(linux_path)) linux_path = to_host_name(linux_path);
  }
  // Every call by name comes here: one that names a file the disk cache is still finishing
  // finds it as the program left it.
  cache_wait_for_file(linux_path);
  return linux_path;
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
