// The -k command: compares the selected members with the files that extraction would write,
// data first, then the time; counts the members whose data differ.
#include <cstring>
#include <vector>

#include "archio/archio.h"
#include "files/dos_name.h"
#include "files/file_data.h"
#include "main/commands.h"
#include "main/diag.h"
#include "main/extract.h"
#include "main/options.h"
#include "platform/dos/console.h"
#include "platform/dos/file.h"
#include "platform/dos/names.h"
#include "platform/dos/status.h"

namespace {

char dos_name[dos_name_size];
int different_count = 0;
// The file's bytes, read in pieces of this size rather than the archive's records.
constexpr int compare_stage_size = 128 * 1024;
char compare_stage[compare_stage_size];

// The file being read, so that a run that ended in the middle of a member (a fatal stop
// caught by a test's exit routine) leaves nothing open for the next run.
int input_handle = -1;

void close_input() {
  if (input_handle >= 0) dos_close(input_handle);
  input_handle = -1;
}

// --- Files read ahead ----------------------------------------------------------------------
// The headers of the members behind the one in hand often lie in the archive's buffer
// already: their files are named to the platform, which may read them while this one is
// compared. Only a member that the walk will surely hand over as it stands is named, by the
// DOS name that mapping gives a new name: one behind a long-name or extended header, a
// continuation, a link or anything refused is left to the member's own turn. A file named
// wrongly costs a read in the platform's thread and nothing else: its turn opens the right
// one.
bool reading_ahead = false;
int64_t next_look = 0;  // the archive offset of the next header to look at
read_bytes ahead_data;

int64_t padded(int64_t size) {
  return (size + block_size - 1) / block_size * block_size;
}

// The member's name as the walk will give it, when its header alone gives it; else null.
const char* plain_member_name(const tar_block* header, char* name) {
  if (std::memchr(header->name, '\0', sizeof header->name) == nullptr) return nullptr;
  // A POSIX prefix goes in front of the name.
  if (std::memcmp(header->magic, "ustar", 6) == 0 && header->rest[0] != '\0') return nullptr;
  std::string text = dos_name_from_archive(header->name);
  if (text.size() > name_limit) return nullptr;
  std::strcpy(name, text.c_str());
  return relative_name(name);
}

// Names the files of the members whose headers the buffer holds behind the one in hand,
// from the first not yet looked at, until the platform takes no more.
void name_files_ahead(int64_t size) {
  const char* buffered;
  int64_t here = arch_offset();
  int64_t end = here + arch_buffered(&buffered);
  if (next_look < here + padded(size)) next_look = here + padded(size);
  while (next_look + block_size <= end) {
    const auto* header = reinterpret_cast<const tar_block*>(buffered + (next_look - here));
    // A header the walk would stop at names nothing.
    if (is_end_block(header)) return;
    auto stored =
        static_cast<uint16_t>(read_octal(header, offsetof(tar_block, chksum), size_field_max));
    if (stored != header_sum(header)) return;
    int64_t member_size =
        read_number(header, offsetof(tar_block, size), sizeof header->size, size_field_max);
    if (member_size < 0) return;
    if (header->typeflag == '5' && member_size == 0) {
      next_look += block_size;
      continue;
    }
    if (header->typeflag != '0' && header->typeflag != '\0') return;
    char name[name_field_size + 1];
    char dos[name_field_size + dos_name_growth];
    const char* member = plain_member_name(header, name);
    size_t length = member != nullptr ? std::strlen(member) : 0;
    if (member == nullptr || length == 0 || member[length - 1] == '/') return;
    if (options().long_names)
      std::strcpy(dos, member);
    else
      form_dos_name(dos, member, 0);
    bool named = member_size > dos_read_ahead_most || is_outside_path(dos) ||
                 dos_is_device_name(dos) || dos_read_ahead(-1, dos, 0, next_look + block_size);
    if (!named) return;  // no more can wait
    next_look += block_size + padded(member_size);
  }
}

void compare_directory() {
  file_status status;
  if (dos_stat(dos_name, &status) == 0 && (status.mode & mode_type_mask) == mode_directory) return;
  con_printf(stderr_handle, "%s is different\n", dos_name);
}

// Compares the member's data with the file, open or read ahead whole, and reports.
void compare_file(staged_file* file, const file_status& status, const member_info* info) {
  // Without -a the file's length tells at once whether it can be equal, and then the data
  // says the rest: no read is needed to see the end. Under -a only reading tells the length.
  bool by_length = !options().ascii;
  bool different = by_length && status.size != info->size;
  member_progress& progress = current_member();
  progress.remaining = info->size;
  while (progress.remaining > 0) {
    char* piece;
    int count = read_arch(progress.remaining, &piece);
    if (count <= 0) break;
    if (!different) different = compare_staged(file, piece, count) != 0;
    progress.remaining -= count;
  }
  // Any byte of the file behind the data, a CR included, makes it longer than the member.
  // By length, that is an archive that ended early.
  if (!different) different = by_length ? progress.remaining > 0 : has_more_data(file);
  close_input();
  skip_padding(info->size);

  if (different) {
    ++different_count;
    report(dos_name, "different");
    return;
  }
  // DOS keeps file times to 2 seconds, so a restored file carries the member's time even.
  if ((info->mtime & ~int32_t{1}) != status.mtime) report(dos_name, "only time is different");
}

void compare_member(int type, const member_info* info) {
  bool deferred;
  type = map_member(dos_name, type, info, "compare", "cpmpare", &deferred);
  if (type < 0) return;
  if (type == '5') {
    compare_directory();
    return;
  }

  close_input();
  file_status status;
  if (reading_ahead) {
    int64_t key = arch_offset();
    name_files_ahead(info->size);
    if (dos_take_read_ahead(-1, dos_name, key, &status, &ahead_data)) {
      staged_file file{-1, ahead_data.data(), 0, 0};
      file.end = static_cast<int>(ahead_data.size());
      compare_file(&file, status, info);
      return;
    }
  }
  input_handle = dos_open_file(dos_name, &status);
  if (input_handle == dos_special_file && deferred) {
    // A device at the name sends the member to another one, as mapping would have done.
    int settled = settle_deferred(dos_name, info);
    if (settled < 0) return;
    if (settled > 0) input_handle = dos_open_file(dos_name, &status);
  }
  if (input_handle < 0) {
    // A FIFO is never read: it could hold the run for ever.
    report(dos_name, input_handle == dos_special_file ? "Special file not compared." : nullptr);
    input_handle = -1;
    current_member().remaining = info->size;
    skip_member();
    return;
  }
  staged_file file{input_handle, compare_stage, compare_stage_size, status.size};
  compare_file(&file, status, info);
}

}  // namespace

void compare_members(char** files) {
  close_input();
  different_count = 0;
  // Under -a only reading tells a file's length; file arguments choose by the walk's order.
  reading_ahead = !options().ascii && (files == nullptr || files[0] == nullptr);
  next_look = 0;
  dos_end_read_ahead();
  walk_members(files, compare_member);
  dos_end_read_ahead();
  if (different_count != 0)
    con_printf(stderr_handle, "%d files different\n", different_count);
  else
    con_printf(stderr_handle, "No differences found\n");
}
