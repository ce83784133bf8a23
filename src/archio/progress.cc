// The progress line. Nothing is counted or drawn when standard error is no terminal, so that
// what scripts see stays byte for byte the same.
#include "archio/progress.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "archio/volume.h"
#include "main/options.h"
#include "platform/dos/console.h"
#include "platform/dos/sjis.h"
#include "platform/dos/time.h"

namespace {

constexpr int64_t show_after_ms = 1000;  // work shorter than this shows nothing
constexpr int64_t redraw_ms = 250;       // the line changes at most this often
// The clock is looked at after this many medium calls or bytes, whichever comes first: a
// call moves a record (10 KiB by default) or, on a regular file, a run of them.
constexpr int check_calls = 8;
constexpr long check_bytes = 256 * 1024;

int wanted = -1;  // standard error is a terminal: asked once
int64_t volume_start = 0;
int64_t volume_bytes = 0;
int64_t last_draw = 0;
int calls_unchecked = 0;
long bytes_unchecked = 0;

bool is_wanted() {
  if (wanted < 0) wanted = con_progress_wanted() ? 1 : 0;
  return wanted == 1;
}

// "12.3 MiB", "512 B".
std::string amount(int64_t bytes) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) value /= 1024, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

// The line for the work at now, cut to the terminal's width.
std::string progress_line(int64_t now) {
  int64_t elapsed = now - volume_start;
  std::string line = "Volume " + std::to_string(arch().volume_number) + ": " +
                     amount(volume_bytes) + " at " +
                     amount(elapsed > 0 ? volume_bytes * 1000 / elapsed : 0) + "/s";
  const member_progress& member = current_member();
  if (member.name != nullptr && member.size > 0 && member.remaining > 0) {
    line += ", " + amount(member.size - member.remaining) + " of " + amount(member.size) + " ";
    // The name last, so that a narrow terminal cuts the name; no control character may move
    // the cursor.
    for (const char* p = member.name; *p != '\0'; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      line += c < 0x20 || c == 0x7F ? '?' : *p;
    }
  }
  // A column a byte: a Shift-JIS pair is a wide character. One column stays free, so that
  // the terminal never wraps the line.
  size_t width = static_cast<size_t>(con_columns() - 1);
  size_t end = 0;
  while (end < line.size()) {
    size_t next = end + (is_sjis_pair(line.c_str() + end) ? 2 : 1);
    if (next > width) break;
    end = next;
  }
  line.resize(end);
  return line;
}

}  // namespace

void start_volume_progress() {
  if (!is_wanted()) return;
  volume_start = last_draw = dos_clock_ms();
  volume_bytes = 0;
  calls_unchecked = 0;
  bytes_unchecked = 0;
}

void note_medium_bytes(long count) {
  if (!is_wanted()) return;
  if (count > 0) {
    volume_bytes += count;
    bytes_unchecked += count;
  }
  if (++calls_unchecked < check_calls && bytes_unchecked < check_bytes) return;
  calls_unchecked = 0;
  bytes_unchecked = 0;
  int64_t now = dos_clock_ms();
  if (now - volume_start < show_after_ms || now - last_draw < redraw_ms) return;
  last_draw = now;
  std::string line = progress_line(now);
  con_show_progress(line.data(), line.size());
}
