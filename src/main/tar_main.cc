// The entry of the program: the command words into the options, the choice of the archive
// name, and the dispatch to one command.
#include <cerrno>
#include <climits>
#include <cstring>

#include "archio/archio.h"
#include "main/commands.h"
#include "main/diag.h"
#include "main/options.h"
#include "platform/dos/environment.h"
#include "platform/dos/error.h"
#include "platform/dos/names.h"
#include "platform/dos/status.h"
#include "tardir/config.h"

namespace {

const char default_archive[] = "/dev/rfd1";

// The C library's atoi for -b, saturated to the 16 bits the blocking factor has.
int16_t read_blocking(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value <= SHRT_MAX) value = value * 10 + (*p - '0');
    ++p;
  }
  if (value > SHRT_MAX) value = SHRT_MAX;
  return static_cast<int16_t>(negative ? -value : value);
}

int32_t read_newer_than(const char* text) {
  file_status status;
  if (dos_stat(text, &status) == 0) return status.mtime;
  return parse_date(text);
}

void choose_archive_name() {
  tar_options& opts = options();
  if (opts.archive_names[0] != nullptr) return;
  const char* name = dos_getenv("TAPE");
  if (name == nullptr) name = dos_getenv("TARDEV");
  if (name == nullptr) name = dev_lookup(".DEFAULT");
  if (name == nullptr) name = default_archive;
  opts.archive_names[0] = name;
  opts.archive_names[1] = nullptr;
}

// TARNAMES forces one reading of the names in header blocks: "sjis" or "utf-8"; unset, or
// any other value, each archive is read as its first name that is not ASCII says.
void choose_name_reading() {
  const char* value = dos_getenv("TARNAMES");
  if (value == nullptr) return;
  if (std::strcmp(value, "sjis") == 0) dos_read_archive_names(archive_names::shift_jis);
  if (std::strcmp(value, "utf-8") == 0 || std::strcmp(value, "utf8") == 0)
    dos_read_archive_names(archive_names::utf8);
}

void check_work_dir(const char* path) {
  file_status status;
  if (dos_stat(path, &status) != 0) fatal(path, nullptr);
  if ((status.mode & mode_type_mask) != mode_directory) {
    dos_set_error(ENOTDIR);
    fatal(path, nullptr);
  }
}

}  // namespace

void open_archive(const char* mode) {
  open_arch(mode);
  const char* work_dir = options().work_dir;
  if (work_dir != nullptr && dos_change_dir(work_dir) != 0) fatal(work_dir, nullptr);
}

void tar_main(int argc, char** argv) {
  if (argc < 2) usage();
  // What every Linux user tries first; as option words they would be "Bad option".
  if (std::strcmp(argv[1], "--help") == 0) answer_help(true);
  if (std::strcmp(argv[1], "--version") == 0) answer_help(false);
  tar_options& opts = options();
  int names = 0;
  int command = 0;
  int word = 1;
  while (word < argc) {
    const char* option = argv[word];
    if (word > 1 && (option[0] != '-' || option[1] == '\0')) break;
    const char* last_read = option;  // the word a diagnostic names
    int next = word + 1;             // the next word not yet taken
    const char* p = option[0] == '-' ? option + 1 : option;
    for (; *p != '\0'; ++p) {
      char letter = *p;
      const char* argument = nullptr;
      if (letter == 'b' || letter == 'C' || letter == 'f' || letter == 'N') {
        if (next >= argc) fatal(last_read, "Bad option");
        argument = argv[next++];
        last_read = argument;
      }
      switch (letter) {
        case 'c':
        case 'k':
        case 'r':
        case 't':
        case 'x':
          if (command != 0) fatal(last_read, "2 or more commands");
          command = letter;
          break;
        case 'a':
          opts.ascii = true;
          break;
        case 'b':
          opts.blocking = read_blocking(argument);
          break;
        case 'C':
          opts.work_dir = argument;
          break;
        case 'f':
          if (names == archive_name_limit) fatal(nullptr, "Too many -f");
          opts.archive_names[names++] = argument;
          break;
        case 'g':
          opts.gnu = true;
          break;
        case 'l':
          opts.long_names = true;
          break;
        case 'M':
        case 'm':
          opts.multi_volume = true;
          break;
        case 'O':
          opts.to_stdout = true;
          break;
        case 'N':
          opts.newer_than = read_newer_than(argument);
          if (opts.newer_than < 0) fatal(argument, "Bad date");
          break;
        case 'v':
          opts.verbose = true;
          break;
        case 'V':
          opts.very_verbose = true;
          opts.verbose = true;
          break;
        case 'y':
          opts.no_wait = true;
          break;
        default:
          fatal(last_read, "Bad option");
      }
    }
    word = next;
  }
  opts.archive_names[names] = nullptr;
  char** files = argv + word;

  choose_archive_name();
  choose_name_reading();
  // A -C folder that is not there is refused before the archive is opened, so that a new
  // archive is not made for nothing.
  if (command != 0 && opts.work_dir != nullptr) check_work_dir(opts.work_dir);
  switch (command) {
    case 'c':
    case 'r':
      add_members(command, files);
      break;
    case 'x':
      extract_members(files);
      break;
    case 't':
      list_archive(files);
      break;
    case 'k':
      compare_members(files);
      break;
    default:
      fatal(nullptr, "No command specified");
  }
  end_run(exit_status());
}
