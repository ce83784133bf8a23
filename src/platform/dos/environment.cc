// Start-up, the environment and the command processor.
#include "platform/dos/environment.h"

#include <langinfo.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/cache/cache.h"
#include "platform/dos/console.h"
#include "platform/dos/path.h"
#include "platform/dos/standard_handles.h"
#include "platform/host/host_name.h"
#include "platform/os_calls.h"

namespace {

// The variables whose values are paths, given in the host's character set.
const char* const path_variables[] = {"TAPE",   "TARDEV", "TAR",    "PATH",
                                      "TARFD0", "TARFD1", "TARFD2", "TARFD3"};

bool is_path_variable(const char* name) {
  for (const char* variable : path_variables) {
    if (std::strcmp(name, variable) == 0) return true;
  }
  return false;
}

// Converted values, kept for the run since callers hold on to them.
std::map<std::string, std::string> converted_values;

// What a write past the file-size limit did to the process before start-up ignored it,
// given back to the commands that the "!" answer starts.
struct sigaction size_limit_action_before = {};

// The directory the run started in, in the host's form, once the run has changed directory.
std::string start_directory;

bool is_absolute(const char* path) {
  return path[0] == '/' || path[0] == '\\';
}

}  // namespace

char** dos_start_up(int argc, char** argv) {
  open_standard_handles();  // the locale's files, too, must not take a standard handle
  // A write past the file-size limit (a shell's ulimit -f) fails with EFBIG, as a write onto
  // a full disk fails, instead of killing the run with a half-written file.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, &size_limit_action_before);
  // The locale is asked for its character set and nothing else: the C library goes on in
  // the C locale, so that no other answer of it changes with the user's settings.
  const char* locale = std::setlocale(LC_CTYPE, "");
  use_host_utf8(locale != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0);
  std::setlocale(LC_CTYPE, "C");
  if (!host_uses_utf8()) return argv;
  static std::vector<std::string> words;
  static std::vector<char*> word_list;
  words.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) words.push_back(from_host_name(argv[i]));
  for (std::string& word : words) word_list.push_back(word.data());
  word_list.push_back(nullptr);
  return word_list.data();
}

const char* dos_getenv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !needs_host_form(value) || !is_path_variable(name)) return value;
  auto [entry, added] = converted_values.try_emplace(name);
  if (added) entry->second = from_host_name(value);
  return entry->second.c_str();
}

int dos_change_dir(const char* path) {
  std::string here;
  if (start_directory.empty()) {
    char* current = ::getcwd(nullptr, 0);
    if (current == nullptr) return -1;
    here = current;
    std::free(current);
  }
  if (os.chdir(to_linux_path(path).c_str()) != 0) return -1;
  if (start_directory.empty()) start_directory = here;
  return 0;
}

std::string dos_start_path(const char* path) {
  if (start_directory.empty() || is_absolute(path) || path[0] == '\0') return path;
  // The program's form, which every call converts to the host's again on its way out.
  std::string start = from_host_name(start_directory);
  if (start.back() != '/') start += '/';
  return start + path;
}

int dos_run_command(const char* line) {
  // The command sees every file of the run finished.
  cache_give_back();
  con_flush();
  con_hide_progress();
  const char* comspec = std::getenv("COMSPEC");
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::sigaction(SIGXFSZ, &size_limit_action_before, nullptr);
    if (!start_directory.empty() && ::chdir(start_directory.c_str()) != 0) ::_exit(127);
    if (comspec != nullptr) {
      ::execl(comspec, comspec, "/C", line, static_cast<char*>(nullptr));
    } else {
      ::execl("/bin/sh", "sh", "-c", line, static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
