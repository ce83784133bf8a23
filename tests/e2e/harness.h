// Running the built programs as a user would: in a fresh folder, with a controlled
// environment, capturing standard output, standard error and the exit status.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

struct run_result {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + the signal
};

struct run_setup {
  // Variables besides TZ (which is always set, UTC unless given here). Nothing else of the
  // test's own environment reaches the program, but the sanitizers' options.
  std::vector<std::pair<std::string, std::string>> env;
  std::string input;                  // standard input (a pipe, closed after this)
  // Answers at the volume prompt, instead of input: each goes to standard input only after
  // one more prompt (a text ending in "hit return: ") has appeared on standard error, and
  // standard input is closed at the first prompt that finds no answer left.
  std::vector<std::string> answers;
  bool input_is_null = false;         // standard input from /dev/null instead
  std::string output_path;            // standard output to this file (/dev/full) instead
  std::vector<int> closed_handles;    // standard handles the program starts without
  long long file_size_limit = -1;     // RLIMIT_FSIZE in bytes, SIGXFSZ ignored; -1 none
  bool size_signal_default = false;   // SIGXFSZ left at its default, as a shell's ulimit -f
  int open_files_limit = -1;          // RLIMIT_NOFILE; -1 none
  bool one_processor = false;         // runs on one processor only (the affinity mask)
  std::string cwd;                    // the folder to run in; the test's folder when empty
  int timeout_seconds = 60;           // killed after this, status 128 + SIGKILL
};

// Runs program with args (argv[0] is the program path).
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_setup& setup = {});

// A fresh temporary folder, removed with everything in it at the end of the test.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// A run in cwd with standard input from /dev/null, under a file-size limit when one is given
// (-1: none), killed after 20 s, so that a run that hangs fails instead of holding the suite.
// size_signal_default: see run_setup.
run_result run_unattended(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, long long file_size_limit = -1,
                          bool size_signal_default = false);
// The block with some of its bytes replaced and its checksum made right again.
std::string patched(std::string block, size_t offset, const std::string& bytes);
// size bytes of a pattern that seed shifts, so that data put in the wrong place shows.
std::string patterned(size_t size, int seed);
// The lines of text in sorted order, for listings whose order the writer chose.
std::vector<std::string> sorted_lines(const std::string& text);
// Runs a shell command line (for setup only: chmod, mkfifo, /usr/bin/tar). Returns its status.
int shell(const std::string& command_line);

// Paths of the built programs.
std::string pc98_program();
std::string int13_program();
std::string tool_program(const std::string& name);  // a helper program of the build

// Both programs, for INSTANTIATE_TEST_SUITE_P.
inline std::vector<std::string> both_programs() { return {"pc98", "int13"}; }
// The path of the program named by both_programs().
std::string program_path(const std::string& which);

// Building archives byte by byte. The two magics: POSIX ("ustar", a zero byte, "00") and GNU.
inline const std::string posix_magic("ustar\0" "00", 8);
inline const std::string gnu_magic("ustar  \0", 8);
std::string header_block(const std::string& name, unsigned mode, long long size, long long mtime,
                         char typeflag, const std::string& magic = posix_magic,
                         const std::string& uname = "root", const std::string& linkname = "");
std::string zero_blocks(int count);
std::string pad_to_block(const std::string& data);
