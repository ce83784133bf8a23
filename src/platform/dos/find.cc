// The DOS directory search (find first, find next) over a Linux directory stream.
#include "platform/dos/find.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos/disk_status.h"
#include "platform/dos/path.h"
#include "platform/dos/sjis.h"
#include "platform/dos/status.h"
#include "platform/host/host_name.h"
#include "platform/os_calls.h"

namespace {

struct search_state {
  DIR* stream;
  std::string directory;  // as the program wrote it: "" or ending in "/"
  std::string pattern;    // the last component of the search pattern
  int mask;
  bool files_unasked;  // regular files are left to the open (find_data::files_unasked)
};

// DOS wildcards over one name: "*" any run, "?" one character (a double-byte character
// counts as one); "*.*" also matches names without a dot, as it does on DOS.
bool match_pattern(const char* pattern, const char* name) {
  if (std::strcmp(pattern, "*.*") == 0 || std::strcmp(pattern, "*") == 0) return true;
  const char* star = nullptr;  // the pattern behind the last "*" and the name it resumes at
  const char* resume = nullptr;
  while (*name != '\0') {
    int width = is_sjis_pair(name) ? 2 : 1;
    if (*pattern == '*') {
      star = ++pattern;
      resume = name;
    } else if (*pattern == '?' || std::strncmp(pattern, name, width) == 0) {
      pattern += *pattern == '?' ? 1 : width;
      name += width;
    } else if (star != nullptr) {
      pattern = star;
      resume += is_sjis_pair(resume) ? 2 : 1;
      name = resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0' || std::strcmp(pattern, ".*") == 0;
}

// The entry's attributes, and in found its status as dos_stat would give it for the path:
// a name that query would read otherwise (a backslash is a separator there, "?" and "*"
// are refused) is left to the query by name.
int attributes_of(const search_state& state, const struct dirent& entry, const char* name,
                  find_data* found) {
  const char* host_name = entry.d_name;
  int attributes = 0;
  struct stat st;
  found->has_status = false;
  found->status_by_open = state.files_unasked && entry.d_type == DT_REG &&
                          std::strpbrk(name, "\\?*") == nullptr && !is_device_component(name, 0);
  if (found->status_by_open) {
    found->status = file_status{};
    found->status.disk_inode = entry.d_ino;
    return host_name[0] == '.' ? attr_hidden : 0;
  }
  // Relative to the open directory: no walk down the directory's path for every entry.
  if (os.fstatat(::dirfd(state.stream), host_name, &st, 0) == 0) {
    if (S_ISDIR(st.st_mode)) attributes |= attr_directory;
    if ((st.st_mode & S_IWUSR) == 0) attributes |= attr_read_only;
    if (std::strpbrk(name, "\\?*") == nullptr) {
      found->has_status = true;
      if (is_device_component(name, 0)) {
        fill_device_status(&found->status);
      } else {
        fill_disk_status(name, st, &found->status);
      }
    }
  }
  bool dot_entry = std::strcmp(host_name, ".") == 0 || std::strcmp(host_name, "..") == 0;
  if (host_name[0] == '.' && !dot_entry) attributes |= attr_hidden;
  return attributes;
}

// Linux has neither system files nor a volume label, so only these two bits can leave an
// entry out, as they do on DOS.
bool wanted(int attributes, int mask) {
  if ((attributes & attr_directory) != 0 && (mask & attr_directory) == 0) return false;
  if ((attributes & attr_hidden) != 0 && (mask & attr_hidden) == 0) return false;
  return true;
}

// Whether the host name is an entry of the directory that the search reads.
bool is_entry_of_search(const std::string& host_name, void* context) {
  auto* state = static_cast<search_state*>(context);
  struct stat st;
  return os.fstatat(::dirfd(state->stream), host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void close_search(find_data* found) {
  auto* state = static_cast<search_state*>(found->search);
  if (state == nullptr) return;
  os.closedir(state->stream);
  delete state;
  found->search = nullptr;
}

}  // namespace

int dos_find_first(const char* pattern, int attribute_mask, find_data* found) {
  found->search = nullptr;
  // The names come back in the program's character set, so the pattern is matched as it was
  // written; only the directory goes to Linux.
  std::string dos_pattern = to_slash_path(pattern);
  size_t slash = dos_pattern.rfind('/');
  std::string directory = slash == std::string::npos ? "" : dos_pattern.substr(0, slash + 1);
  std::string linux_directory = directory.empty() ? "." : to_linux_path(directory.c_str());
  int fd = open_file(AT_FDCWD, linux_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = fd >= 0 ? os.fdopendir(fd) : nullptr;
  if (stream == nullptr) {
    if (fd >= 0) os.close(fd);
    if (errno == ENOTDIR) errno = ENOENT;
    return -1;
  }
  std::string last = slash == std::string::npos ? dos_pattern : dos_pattern.substr(slash + 1);
  found->search = new search_state{stream, directory, last, attribute_mask, found->files_unasked};
  return dos_find_next(found);
}

int dos_find_next(find_data* found) {
  auto* state = static_cast<search_state*>(found->search);
  if (state == nullptr) {
    errno = ENOENT;
    return -1;
  }
  while (struct dirent* entry = os.readdir(state->stream)) {
    const char* name = entry->d_name;
    std::string converted;
    bool own_name = true;
    if (needs_host_form(name)) {
      host_entry_test other_entry{is_entry_of_search, state};
      // Never longer than the host's name.
      converted = from_host_entry(state->directory, name, &other_entry, &own_name);
      name = converted.c_str();
    }
    if (!match_pattern(state->pattern.c_str(), name)) continue;
    int attributes = attributes_of(*state, *entry, name, found);
    if (!wanted(attributes, state->mask)) continue;
    size_t length = std::min(std::strlen(name), sizeof found->name - 1);
    std::memcpy(found->name, name, length);
    found->name[length] = '\0';
    found->attributes = attributes;
    found->own_name = own_name;
    return 0;
  }
  close_search(found);
  errno = ENOENT;
  return -1;
}

void dos_find_close(find_data* found) {
  close_search(found);
}
