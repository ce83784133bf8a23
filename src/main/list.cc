// The table of contents (-t), and the skipping of a member's data that every reading
// command shares.
#include "main/list.h"

#include <ctime>

#include "archio/archio.h"
#include "main/commands.h"
#include "main/diag.h"
#include "main/options.h"
#include "main/select.h"
#include "platform/dos/console.h"
#include "platform/dos/time.h"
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

// The line is put out in as few pieces as the names between its parts allow: a listing
// writes one for every member.
void print_verbose_part(int typeflag, const member_info& info) {
  char modes[10];
  modes[0] = type_letter(typeflag);
  put_rwx(modes + 1, info.mode);
  put_rwx(modes + 4, info.mode << 3);
  put_rwx(modes + 7, info.mode << 6);
  con_write(stdout_handle, modes, sizeof modes);
  print_owner(info);
  std::tm local{};
  if (!dos_local_time(info.mtime, &local)) local = std::tm{};
  int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  long size = static_cast<long>(texts.file_size);
  int year = local.tm_year + 1900;
  if (options().very_verbose) {
    con_printf(stdout_handle, " %8ld %s %2d %4d %02d:%02d:%02d ", size, month_names[month],
               local.tm_mday, year, local.tm_hour, local.tm_min, local.tm_sec);
  } else {
    con_printf(stdout_handle, " %8ld %s %2d %4d %02d:%02d ", size, month_names[month],
               local.tm_mday, year, local.tm_hour, local.tm_min);
  }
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

void put_rwx(char* triad, unsigned value) {
  triad[0] = (value & 0400) ? 'r' : '-';
  triad[1] = (value & 0200) ? 'w' : '-';
  triad[2] = (value & 0100) ? 'x' : '-';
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
  open_archive("r");
  member_progress& member = current_member();
  for (;;) {
    char* place = nullptr;
    if (read_arch(block_size, &place) < block_size) break;
    const tar_block* block = reinterpret_cast<const tar_block*>(place);
    if (is_end_block(block)) break;
    member_info info{};
    int typeflag = read_header(&texts, &info, block);
    if (typeflag == end_of_members || typeflag == end_of_archive) break;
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
  end_reading_arch();
  close_arch();
  report_unmatched(files);
}
