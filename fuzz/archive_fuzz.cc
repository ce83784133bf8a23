// Reading archives: the input, less its first byte, is an archive in a DOS file. It is
// listed, extracted into the scratch folder and compared there, as -t, -x and -k would. The
// first byte sets -a, -v, -V, the blocking factor and whether file arguments select the
// members (a pattern and a plain name). Standard input is at its end, so a
// volume prompt (an archive without its end mark) is answered by end of input.
#include <string>

#include "archio/archio.h"
#include "fuzz_support.h"
#include "main/commands.h"
#include "main/options.h"

namespace {

std::string archive_path;
// Small factors, under which a member's data spans many refills, the default, the largest,
// and one that is refused.
const int16_t blockings[] = {0, 1, 2, 3, 7, 20, 63, 64};

void reset_run(uint8_t flags) {
  options() = tar_options{};
  options().ascii = flags & 1;
  options().verbose = flags & 2;
  options().very_verbose = flags & 4;
  options().blocking = blockings[(flags >> 3) & 7];
  options().archive_names[0] = archive_path.c_str();
  current_member() = member_progress{};
  set_exit_status(0);
}

void run_command(void (*command)(char**), uint8_t flags, bool leaves_open) {
  char pattern[] = "*/*.{c,txt}";
  char name[] = "a";
  char* no_files[] = {nullptr};
  char* some_files[] = {pattern, name, nullptr};
  reset_run(flags);
  bool opened = leaves_open;
  try {
    command((flags & 0x40) != 0 ? some_files : no_files);
  } catch (const run_ended&) {
    opened = true;
  }
  // A fatal end, and extraction and comparison, leave the archive open; a real run ends
  // there, the next input must start with a closed one.
  if (opened) close_arch();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_fuzzing();
  archive_path = scratch_dir() + "/archive.tar";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  input_scope scope;
  write_bytes(archive_path, data + 1, size - 1);
  run_command(list_archive, data[0], false);
  run_command(extract_members, data[0], true);
  run_command(compare_members, data[0], true);
  return 0;
}
