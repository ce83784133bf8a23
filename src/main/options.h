// The run's settings from the command line, its exit status and the member in progress.
// Written while the command words are read (and by the stream, for blocking); read by all.
#pragma once

#include <cstdint>

constexpr int archive_name_limit = 9;  // -f names; a tenth is refused

struct tar_options {
  int32_t newer_than = 0;  // -N; 0 means no time limit
  bool ascii = false;      // -a
  // -f names in order, ended by a null entry
  const char* archive_names[archive_name_limit + 1] = {};
  bool gnu = false;           // -g
  bool multi_volume = false;  // -M, -m
  bool very_verbose = false;  // -V
  bool verbose = false;       // -v, -V
  bool no_wait = false;       // -y
  int16_t blocking = 0;       // -b; 0 or less means 20 when the archive is opened
  // -C: the directory the commands work in once the archive is open; null: the current one
  const char* work_dir = nullptr;
  bool to_stdout = false;   // -O: extraction writes the members' data to standard output
  bool long_names = false;  // -l: extraction and comparison keep the members' own names
};

// The run's options.
tar_options& options();

// The member whose data is being moved; the volume code reads it when a volume changes
// in the middle of a member.
struct member_progress {
  int64_t remaining = 0;  // data bytes still to come
  uint16_t mode = 0;
  int32_t mtime = 0;
  const char* name = nullptr;
  int64_t size = 0;  // the member's whole data length
};
member_progress& current_member();

// 0 when the run starts; report makes it 1.
int exit_status();
void set_exit_status(int status);
