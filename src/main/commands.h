// The five commands and the helpers they share. Each takes the file arguments: the command
// words behind the options, ended by a null entry.
#pragma once

// The entry: reads the command words, chooses the archive name, runs one command and ends
// the run with the exit status. Never returns.
[[noreturn]] void tar_main(int argc, char** argv);

// Opens the archive (open_arch with mode), then enters the -C folder; a folder that cannot
// be entered ends the run.
void open_archive(const char* mode);

// -t
void list_archive(char** files);
// -x
void extract_members(char** files);
// -k
void compare_members(char** files);
// -c (letter 'c') and -r (letter 'r')
void add_members(int letter, char** files);

// Passes over the rest of the current member's data and the filling of its last block,
// counting current_member().remaining down as it goes.
void skip_member();
// The name without a leading drive prefix and without one leading "/" or backslash.
const char* relative_name(const char* name);
