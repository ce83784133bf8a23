// Diagnostics and the end of the run: every message of the program goes through report or
// fatal, which share one writer. The exit of fatal goes through a routine that tests replace.
#pragma once

#include <cstdint>

extern const char program_name[];  // "tar", whatever the program was started as

// "tar: NAME: MESSAGE" on standard error (parts absent when null); with no message the
// platform's text for the last error code, "Device not ready" for code 0. Sets the exit
// status to 1.
void report(const char* name, const char* message);
// As report, then ends the run with status 1.
[[noreturn]] void fatal(const char* name, const char* message);
// Ends the run with a status through the exit routine, once every file finished in the
// background is on the disk; one that is not is named first (report_lost_files).
[[noreturn]] void end_run(int status);
// Waits for the files finished in the background (only_when_failed: only when one is known
// to have failed) and names each whose data did not all land with "No space", as its own
// short write would have; then sets the exit status to 1 and returns true. False when none.
bool report_lost_files(bool only_when_failed);

// The routine that ends the run; it must not return (the default flushes and exits, a
// test's routine may throw). Returns the previous routine.
using exit_routine = void (*)(int status);
exit_routine set_exit_routine(exit_routine routine);

// The banner line and the credit line of this build, on standard error.
void banner();
// The banner and the usage text on standard error; ends the run with status 2.
[[noreturn]] void usage();
// What --help (with_usage) and --version ask for: the banner and, with_usage, the usage
// text, on standard output; ends the run with status 0.
[[noreturn]] void answer_help(bool with_usage);
// month/day[/year][ hour:minute[:second]] in local time; -1 when the text is no such date.
int32_t parse_date(const char* text);

// Supplied by each build's machine folder.
extern const char machine_name[];  // "PC-9801" or "B-16/J-3100"
extern const char credit_line[];   // ends with "\n"
