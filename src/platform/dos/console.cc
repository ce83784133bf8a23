// Standard output and standard error. Standard output is buffered, since a listing writes
// one short line per member; standard error is written at once. The text is the program's
// Shift-JIS; a UTF-8 host gets it in UTF-8, each piece converted whole.

#include "platform/dos/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cache/cache.h"
#include "platform/dos/file.h"
#include "platform/dos/standard_handles.h"
#include "platform/host/host_name.h"
#include "platform/os_calls.h"

namespace {

constexpr size_t out_buffer_size = 64 * 1024;
char out_buffer[out_buffer_size];
size_t out_length = 0;
// The first failure of standard output; what comes after it is dropped, so that a listing
// with a hole in it never reaches a disk that has room again.
int out_error = 0;

// Writes the whole text; false with the error set when the handle took less.
bool write_all(int handle, const char* text, size_t length) {
  if (length == 0) return true;
  long n = dos_write(handle, text, static_cast<long>(length));
  if (n == static_cast<long>(length)) return true;
  if (n >= 0 && errno == 0) errno = ENOSPC;  // a write that took nothing and said nothing
  return false;
}

// Standard output: the failure is kept for the end of the run to report.
void write_out(const char* text, size_t length) {
  if (out_error != 0) return;
  errno = 0;
  if (!write_all(stdout_handle, text, length)) out_error = errno != 0 ? errno : EIO;
}

// Standard input read ahead of the answer at hand: a pipe delivers what a script wrote at
// once, and the lines behind the first wait here for the questions they answer.
constexpr long answer_buffer_size = 512;
char answer_buffer[answer_buffer_size];
long answer_start = 0;
long answer_held = 0;

// Hands over count bytes of what is held.
long take_held(char* line, long count) {
  std::memcpy(line, answer_buffer + answer_start, static_cast<size_t>(count));
  answer_start += count;
  answer_held -= count;
  return count;
}

}  // namespace

long con_read_line(char* line, long count) {
  if (count > answer_buffer_size) count = answer_buffer_size;
  for (;;) {
    long within = answer_held < count ? answer_held : count;
    const void* end = std::memchr(answer_buffer + answer_start, '\n', static_cast<size_t>(within));
    if (end != nullptr) {
      return take_held(line, static_cast<const char*>(end) - (answer_buffer + answer_start) + 1);
    }
    if (answer_held >= count) return take_held(line, count);
    std::memmove(answer_buffer, answer_buffer + answer_start, static_cast<size_t>(answer_held));
    answer_start = 0;
    long got =
        dos_read_some(stdin_handle, answer_buffer + answer_held, answer_buffer_size - answer_held);
    if (got <= 0) return answer_held > 0 ? take_held(line, answer_held) : got;
    answer_held += got;
  }
}

void con_flush() {
  int saved = errno;
  write_out(out_buffer, out_length);
  out_length = 0;
  errno = saved;
}

int con_output_error() {
  return out_error;
}

void con_write(int handle, const char* text, size_t length) {
  int saved = errno;  // a diagnostic must not change the error it may be about to show
  std::string host_text;
  if (needs_host_form(std::string_view(text, length))) {
    host_text = to_host_text(std::string_view(text, length));
    text = host_text.data();
    length = host_text.size();
  }
  if (handle == stdout_handle) {
    if (out_length + length > out_buffer_size) {
      con_flush();
      if (length > out_buffer_size) {
        write_out(text, length);
        errno = saved;
        return;
      }
    }
    std::memcpy(out_buffer + out_length, text, length);
    out_length += length;
  } else {
    if (out_length > 0) con_flush();
    write_all(stderr_handle, text, length);  // nowhere to report a failing standard error
  }
  errno = saved;
}

void con_printf(int handle, const char* format, ...) {
  int saved = errno;
  char small[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    errno = saved;
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    con_write(handle, small, static_cast<size_t>(n));
  } else {
    char* large = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (large) {
      va_start(args, format);
      std::vsnprintf(large, static_cast<size_t>(n) + 1, format, args);
      va_end(args);
      con_write(handle, large, static_cast<size_t>(n));
      std::free(large);
    }
  }
  errno = saved;
}

void dos_exit(int status) {
  cache_give_back();
  con_flush();
  con_hide_progress();
  std::exit(status);
}

namespace {

// The progress line: its columns on the screen, 0 when none is shown.
size_t progress_shown = 0;
int terminal_state = -1;  // bit 0: standard error is a terminal, bit 1: standard output

int terminals() {
  if (terminal_state < 0) {
    int saved = errno;  // isatty's answer is no error of the caller's
    terminal_state = (os.isatty(2) ? 1 : 0) | (os.isatty(1) ? 2 : 0);
    errno = saved;
  }
  return terminal_state;
}

// Straight to the terminal: dos_write would erase the line first.
void write_terminal(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = os.write(2, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

bool con_progress_wanted() {
  return (terminals() & 1) != 0;
}

int con_columns() {
  int saved = errno;
  winsize size{};
  bool known = os.window_size(2, &size) == 0 && size.ws_col > 0;
  errno = saved;
  return known ? size.ws_col : 80;
}

void con_show_progress(const char* text, size_t length) {
  if (!con_progress_wanted()) return;
  int saved = errno;
  // Shift-JIS takes a column per byte: a double-byte character is a wide one.
  std::string line = "\r" + to_host_text(std::string_view(text, length));
  if (progress_shown > length) line.append(progress_shown - length, ' ');
  write_terminal(line);
  progress_shown = length;
  errno = saved;
}

void con_hide_progress() {
  if (progress_shown == 0) return;
  int saved = errno;
  write_terminal("\r" + std::string(progress_shown, ' ') + "\r");
  progress_shown = 0;
  errno = saved;
}

void hide_progress_before(int handle) {
  if (progress_shown == 0) return;
  if (handle == 2 || (handle == 1 && (terminals() & 2) != 0)) con_hide_progress();
}
