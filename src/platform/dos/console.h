// The console: standard output and standard error, the answer line, the progress line
// and the end of the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/base.h"

// Text output on standard output (buffered) or standard error (written at once; anything
// buffered for standard output goes out first so the two keep their order on a terminal).
void con_write(int handle, const char* text, size_t length);
void con_printf(int handle, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes out what standard output has buffered.
void con_flush();
// Reads one line of standard input (the answer at a volume prompt) as a terminal delivers
// it: up to and including its line end, at most count bytes (no more than 512). What input
// brought behind the line waits for the next call. Returns the bytes delivered (a last line
// may lack its line end), 0 at the end of the input, -1 on failure.
long con_read_line(char* line, long count);
// The error code of the first write to standard output that failed (nothing more goes there
// after it), or 0 when none has.
int con_output_error();
// Flushes the console and ends the process.
[[noreturn]] void dos_exit(int status);

// --- The progress line --------------------------------------------------------------------
// A line of standard error that is redrawn in place while long work goes on, only when
// standard error is a terminal. Whatever is written to standard error, or to standard output
// on a terminal, erases it first (it is drawn anew at the next show), and so do the end of
// the run and a command of dos_run_command. Nothing of it reaches a file or a pipe.
// True when standard error is a terminal; asked once.
bool con_progress_wanted();
// The columns of the terminal on standard error, 80 when it does not say.
int con_columns();
// Draws text (the program's characters, one line, shorter than con_columns) in place of the
// line shown before, if any.
void con_show_progress(const char* text, size_t length);
// Erases the line, when one is shown.
void con_hide_progress();
