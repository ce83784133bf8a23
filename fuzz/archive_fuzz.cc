// Reading archives: the input, less its first byte, is an archive in a DOS file. It is
// listed, extracted into the scratch folder and compared there, as -t, -x and -k would. The
// first byte sets -a, -v, -V, the blocking factor, whether file arguments select the
// members (a pattern and a plain name), and whether every block that is not all zero gets its
// checksum made right first, so that mutations of typeflags, numbers and the data of long
// names and extended headers reach the decoding behind the checksum test. Standard input is
// at its end, so a volume prompt (an archive without its end mark) is answered by end of
// input. The seeds include archives compressed by gzip, bzip2, xz and zstd, which the stream
// decodes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archio/archio.h"
#include "fuzz_support.h"
#include "main/commands.h"
#include "main/options.h"
#include "tardir/header.h"

namespace {

std::string archive_path;
// Small factors, under which a member's data spans many refills, the default, the largest,
// and one that is refused.
const int16_t blockings[] = {0, 1, 2, 3, 7, 20, 63, 64};

constexpr uint8_t fix_checksums = 0x80;

void put_checksums(std::vector<uint8_t>& archive) {
  for (size_t at = 0; at + block_size <= archive.size(); at += block_size) {
    auto* block = reinterpret_cast<tar_block*>(archive.data() + at);
    if (is_end_block(block)) continue;
    char text[16];
    std::snprintf(text, sizeof text, "%6o ", header_sum(block));
    std::memcpy(block->chksum, text, sizeof block->chksum);
  }
}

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
  std::vector<uint8_t> archive(data + 1, data + size);
  if ((data[0] & fix_checksums) != 0) put_checksums(archive);
  write_bytes(archive_path, archive.data(), archive.size());
  run_command(list_archive, data[0], false);
  run_command(extract_members, data[0], true);
  run_command(compare_members, data[0], true);
  return 0;
}
