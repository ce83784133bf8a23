// The start of the run, the environment, the current directory and the command
// processor.
#pragma once

#include <string>

// Called first, before anything else is opened. Each of handles 0, 1 and 2 that is closed is
// opened on the null device, so that no archive or file of the run can take its number; such
// a handle stays closed to the program (reading or writing it fails with EBADF). Then reads
// the host's character set from the locale (LC_CTYPE, as every Linux program does) and
// returns the command words in the program's character set; they live for the run. On a
// UTF-8 host names are converted at this layer's edge from here on; otherwise nothing is.
char** dos_start_up(int argc, char** argv);
// The value of an environment variable (exact name), or null when it is not set. The values
// that are paths (TAPE, TARDEV, TAR, PATH, TARFD0 to TARFD3) come in the program's
// character set.
const char* dos_getenv(const char* name);
// Makes path the current directory of the run (-C). The directory the run started in is
// kept: dos_start_path reaches the names given there, and a command of dos_run_command runs
// there. Returns 0, or -1 with the error set.
int dos_change_dir(const char* path);
// A name as given where the run started (an archive volume, a diskette image, the
// configuration file): unchanged while the run has not changed directory or when the name is
// absolute, else the start directory in front of it.
std::string dos_start_path(const char* path);
// Runs "$COMSPEC /C line", else "/bin/sh -c line", with the standard streams inherited, in
// the directory the run started in, and waits for it. Returns its exit status, or -1 when it
// could not be started.
int dos_run_command(const char* line);
