// The table of contents (-t), and the skipping of a member's data that every reading
// command shares.
#include "main/list.h"

#include <ctime>

#include "archio/archio.h"
#include "main/commands.h"
#include "main/diag.h"
#include "main/options.h"
#include "main/select.h"
#include "platform/dos.h"
#include "tardir/header.h"

namespace {

const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The member in hand; current_member().name points into its texts also after a fatal end.
member_texts texts;

// The letter of the verbose line; 0 for a typeflag the listing does not know.
char type_letter(int typeflag) {
  switch (typeflag) {
    case '2':
      return 'l';
    case 'M':
      return 'M';
    case 'V':
      return 'V';
    case '6':
      return 'p';
    case '4':
      return 'b';
    case '3':
      return 'c';
    case '5':
      return 'd';
    default:
      return '-';
  }
}

// A sparse member is listed as the file it holds, though it is not restored.
bool is_known_type(int typeflag) {
  return typeflag == '\0' || (typeflag >= '0' && typeflag <= '7') || typeflag == 'M' ||
         typeflag == 'V' || typeflag == 'S';
}

void print_owner(const member_info& info) {
  if (texts.uname[0] != '\0') {
    con_printf(stdout_handle, " %s/", texts.uname);
  } else {
    con_printf(stdout_handle, " %d/", static_cast<int16_t>(info.uid));
  }
  if (texts.gname[0] != '\0') {
    con_printf(stdout_handle, "%s", texts.gname);
  } else {
    con_printf(stdout_handle, "%d", static_cast<int16_t>(info.gid));
  }
}

void print_verbose_part(int typeflag, const member_info& info) {
  con_printf(stdout_handle, "%c", type_letter(typeflag));
  print_rwx(info.mode);
  print_rwx(info.mode << 3);
  print_rwx(info.mode << 6);
  print_owner(info);
  std::tm local{};
  if (!dos_local_time(info.mtime, &local)) local = std::tm{};
  int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  con_printf(stdout_handle, " %8ld %s %2d %4d %02d:%02d", static_cast<long>(texts.file_size),
             month_names[month], local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min);
  if (options().very_verbose) con_printf(stdout_handle, ":%02d", local.tm_sec);
  con_printf(stdout_handle, " ");
}

void print_member(int typeflag, const member_info& info) {
  if (options().verbose) print_verbose_part(typeflag, info);
  if (!is_known_type(typeflag)) fatal(texts.name, "bad typeflag");
  if (typeflag == '2') {
    con_printf(stdout_handle, "%s -> %s@\n", texts.name, texts.linkname);
  } else if (typeflag == '1') {
    con_printf(stdout_handle, "%s -> %s\n", texts.name, texts.linkname);
  } else {
    con_printf(stdout_handle, "%s\n", texts.name);
  }
}

}  // namespace

void print_rwx(unsigned value) {
  char triad[3] = {(value & 0400) ? 'r' : '-', (value & 0200) ? 'w' : '-',
                   (value & 0100) ? 'x' : '-'};
  con_write(stdout_handle, triad, sizeof triad);
}

void skip_member() {
  member_progress& member = current_member();
  int64_t filling = (block_size - member.remaining % block_size) % block_size;
  while (member.remaining > 0) {
    int got = read_arch(member.remaining, nullptr);
    if (got <= 0) break;
    member.remaining -= got;
  }
  while (filling != 0) {
    int got = read_arch(filling, nullptr);
    if (got <= 0) break;
    filling -= got;
  }
}

void list_archive(char** files) {
  begin_selection(files);
  open_arch("r");
  member_progress& member = current_member();
  for (;;) {
    char* place = nullptr;
    if (read_arch(block_size, &place) < block_size) break;
    const tar_block* block = reinterpret_cast<const tar_block*>(place);
    if (is_end_block(block)) break;
    member_info info{};
    int typeflag = read_header(&texts, &info, block);
    if (typeflag == end_of_members) break;
    if (typeflag == 'V') note_volume(texts.name, &info);
    member.name = texts.name;
    member.mode = info.mode;
    member.mtime = info.mtime;
    member.size = info.size;
    member.remaining = info.size;
    if (selected(texts.name, files)) print_member(typeflag, info);
    if (typeflag != '1' && typeflag != '2') skip_member();
    member.remaining = 0;
  }
  close_arch();
  report_unmatched(files);
}
