// The -k command: compares the selected members with the files that extraction would write,
// data first, then the time; counts the members whose data differ.
#include "archio/archio.h"
#include "files/file_data.h"
#include "main/commands.h"
#include "main/diag.h"
#include "main/extract.h"
#include "main/options.h"
#include "platform/dos/console.h"
#include "platform/dos/file.h"
#include "platform/dos/status.h"

namespace {

char dos_name[dos_name_size];
int different_count = 0;

// The file being read, so that a run that ended in the middle of a member (a fatal stop
// caught by a test's exit routine) leaves nothing open for the next run.
int input_handle = -1;

void close_input() {
  if (input_handle >= 0) dos_close(input_handle);
  input_handle = -1;
}

void compare_directory() {
  file_status status;
  if (dos_stat(dos_name, &status) == 0 && (status.mode & mode_type_mask) == mode_directory) return;
  con_printf(stderr_handle, "%s is different\n", dos_name);
}

// Compares the member's data with the file open behind input_handle, and reports.
void compare_file(const file_status& status, const member_info* info) {
  // Without -a the file's length tells at once whether it can be equal, and then the data
  // says the rest: no read is needed to see the end. Under -a only reading tells the length.
  bool by_length = !options().ascii;
  bool different = by_length && status.size != info->size;
  begin_compare(input_handle, status.size);
  member_progress& progress = current_member();
  progress.remaining = info->size;
  while (progress.remaining > 0) {
    char* piece;
    int count = read_arch(progress.remaining, &piece);
    if (count <= 0) break;
    if (!different) different = compare_data(input_handle, piece, count) != 0;
    progress.remaining -= count;
  }
  // Any byte of the file behind the data, a CR included, makes it longer than the member.
  // By length, that is an archive that ended early.
  if (!different) different = by_length ? progress.remaining > 0 : has_more_data(input_handle);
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
  compare_file(status, info);
}

}  // namespace

void compare_members(char** files) {
  close_input();
  different_count = 0;
  walk_members(files, compare_member);
  if (different_count != 0)
    con_printf(stderr_handle, "%d files different\n", different_count);
  else
    con_printf(stderr_handle, "No differences found\n");
}
