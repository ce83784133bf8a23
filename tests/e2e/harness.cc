/*
 * Starts a program in a child process, feeds its standard input and collects both output streams
 * and the exit status; the rest prepares files and archive bytes for such runs. In run_program the
 * child arranges its handles, limits and folder before execve, while the parent writes and reads
 * in one poll loop until both outputs end, and only then waits for the status. Archive bytes are
 * strings of 512-byte blocks: header_block makes a summed header, pad_to_block fills up the data
 * behind it, and patched alters a finished header and sums it again.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_setup& setup) {
  std::vector<std::string> env_text;
  bool tz_given = false;
  for (const auto& [name, value] : setup.env) {
    env_text.push_back(name + "=" + value);
    if (name == "TZ") tz_given = true;
  }
  if (!tz_given) env_text.push_back("TZ=UTC");
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(pass)) env_text.push_back(std::string(pass) + "=" + v);
  }
  // Pointers into env_text are taken only once it is complete: a later push_back could move the
  // strings and leave envp dangling. arg_text and argv follow the same order.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text;
  arg_text.push_back(program);
  for (const auto& a : args) arg_text.push_back(a);
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    if (setup.input_is_null) {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
    } else {
      dup2(in_pipe[0], 0);
    }
    dup2(out_pipe[1], 1);
    // Handle 1 then leaves the pipe, so the parent meets the end of that pipe early and result.out
    // stays empty.
    if (!setup.output_path.empty()) {
      int out_fd = open(setup.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(out_fd, 1);
      close(out_fd);
    }
    dup2(err_pipe[1], 2);
    // The copies on 0, 1 and 2 are enough. A child that kept in_pipe[1] would hold its own input
    // open and wait for an end that can't come.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    for (int fd : setup.closed_handles) close(fd);
    if (setup.file_size_limit >= 0) {
      // An ignored signal stays ignored across execve, so a write past the limit fails with EFBIG
      // instead of ending the program.
      signal(SIGXFSZ, setup.size_signal_default ? SIG_DFL : SIG_IGN);
      rlimit limit{static_cast<rlim_t>(setup.file_size_limit),
                   static_cast<rlim_t>(setup.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (setup.open_files_limit >= 0) {
      // The limit counts from the standard handles: nothing the test runner left open may
      // take the program's descriptors.
      if (close_range(3, ~0U, 0) != 0) {
        // Fallback for a system where close_range fails; it reaches descriptors 3 to 1023.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
      }
      rlimit limit{static_cast<rlim_t>(setup.open_files_limit),
                   static_cast<rlim_t>(setup.open_files_limit)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (setup.one_processor) {
      cpu_set_t one;
      CPU_ZERO(&one);
      // The processor the child is running on at this moment is one its present mask allows.
      CPU_SET(sched_getcpu(), &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
    }
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
    // Comes after chdir, so a relative program path is resolved from setup.cwd. On failure the
    // child leaves by _exit, which skips the exit handlers and stream buffers copied from the test
    // process.
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent still held a write end of the output pipes, its reads would not see their end
  // and the loop below would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A program that exits without reading its input makes the write below fail with EPIPE, rather
  // than killing the test process.
  signal(SIGPIPE, SIG_IGN);
  set_nonblocking(in_pipe[1]);
  set_nonblocking(out_pipe[0]);
  set_nonblocking(err_pipe[0]);

  run_result result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  bool staged = !setup.answers.empty();
  if (setup.input.empty() && !staged) {
    close(in_fd);
    in_fd = -1;
  }
  size_t prompts_seen = 0, answers_given = 0, prompt_scan = 0;
  bool out_open = true, err_open = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(setup.timeout_seconds);
  bool killed = false;
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_index = n++; }
    if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_index = n++; }
    if (in_fd >= 0 && !staged) { fds[n] = {in_fd, POLLOUT, 0}; in_index = n++; }
    // Waking at least every 200 ms lets the deadline be noticed even when the program is silent.
    int ready = poll(fds, n, 200);
    if (std::chrono::steady_clock::now() > deadline && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (ready <= 0) continue;
    char chunk[65536];
    auto drain = [&](int index, int fd, std::string& into, bool& open_flag) {
      // A hang-up counts as readable: read first returns what is left in the pipe, then 0, which
      // clears the open flag.
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, chunk, sizeof chunk);
      if (got > 0) into.append(chunk, static_cast<size_t>(got));
      else if (got == 0 || (errno != EAGAIN && errno != EINTR)) open_flag = false;
    };
    drain(out_index, out_pipe[0], result.out, out_open);
    drain(err_index, err_pipe[0], result.err, err_open);
    if (staged) {
      static const std::string prompt = "hit return: ";
      // The search resumes behind the last whole prompt, so each counts once, and one split over
      // two reads is found when its rest arrives.
      for (size_t at; (at = result.err.find(prompt, prompt_scan)) != std::string::npos;) {
        prompt_scan = at + prompt.size();
        ++prompts_seen;
      }
      // With two answers, prompts one and two each send one, and the third closes standard input.
      while (in_fd >= 0 && answers_given < prompts_seen) {
        if (answers_given == setup.answers.size()) {
          close(in_fd);
          in_fd = -1;
          break;
        }
        const std::string& answer = setup.answers[answers_given++];
        // Answers are short: the pipe takes them whole.
        if (write(in_fd, answer.data(), answer.size()) < 0) {
          close(in_fd);
          in_fd = -1;
        }
      }
      continue;
    }
    if (in_index >= 0 && (fds[in_index].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(in_fd, setup.input.data() + written, setup.input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // When the reader is gone, the input counts as fully written, so the pipe is closed and
      // output is still collected.
      if (put < 0 && errno != EAGAIN && errno != EINTR) written = setup.input.size();
      if (written >= setup.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A run killed at its deadline gives 128 + 9 = 137.
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  return result;
}

temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "archiver-e2e-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in pattern itself. If it fails, path_ is empty and
  // the destructor does nothing.
  char* made = mkdtemp(pattern.data());
  path_ = made ? made : "";
}

temp_dir::~temp_dir() {
  if (path_.empty()) return;
  // Read-only files and folders must not keep the cleanup from removing them.
  shell("chmod -R u+rwx '" + path_ + "' 2>/dev/null");
  // With an error_code remove_all reports failures there instead of throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as an empty string, like an empty file; file_exists tells the
// two apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// lstat does not follow links, so a symbolic link without a target exists too.
bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

run_result run_unattended(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, long long file_size_limit,
                          bool size_signal_default) {
  run_setup setup;
  setup.cwd = cwd;
  setup.input_is_null = true;
  setup.file_size_limit = file_size_limit;
  setup.size_signal_default = size_signal_default;
  setup.timeout_seconds = 20;
  return run_program(program, args, setup);
}

std::string patched(std::string block, size_t offset, const std::string& bytes) {
  block.replace(offset, bytes.size(), bytes);
  // The checksum field, bytes 148 to 155, counts as eight blanks: 8 * 32 = 256. The loop therefore
  // leaves those bytes out.
  unsigned sum = 256;
  for (size_t i = 0; i < 512; ++i) {
    if (i < 148 || i >= 156) sum += static_cast<unsigned char>(block[i]);
  }
  char text[16];
  std::snprintf(text, sizeof text, "%6o ", sum & 0xFFFF);
  block.replace(148, 8, std::string(text, 7) + '\0');
  return block;
}

std::string patterned(size_t size, int seed) {
  std::string bytes(size, '\0');
  // With seed 3 the bytes run 3, 10, 17 and so on, repeating after 256.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) & 0xff);
  return bytes;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

int shell(const std::string& command_line) {
  int status = std::system(command_line.c_str());
  // A shell ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string pc98_program() { return ARCHIVER_PC98; }
std::string int13_program() { return ARCHIVER_INT13; }
std::string tool_program(const std::string& name) { return std::string(TOOLS_DIR) + "/" + name; }
std::string program_path(const std::string& which) {
  return which == "pc98" ? pc98_program() : int13_program();
}

namespace {

// Writes value right-aligned in blanks, then one blank, then a zero byte if asked. Mode 0100644
// with 6 digits fills 8 bytes: "100644", blank, zero. The value must fit in digits, since only
// digits + 1 characters are copied.
void put_octal(std::string& block, size_t offset, size_t digits, unsigned long long value,
               bool zero_after) {
  char text[32];
  std::snprintf(text, sizeof text, "%*llo ", static_cast<int>(digits), value);
  block.replace(offset, digits + 1, text, digits + 1);
  if (zero_after) block[offset + digits + 1] = '\0';
}

}  // namespace

std::string header_block(const std::string& name, unsigned mode, long long size, long long mtime,
                         char typeflag, const std::string& magic, const std::string& uname,
                         const std::string& linkname) {
  std::string block(512, '\0');
  // A name of 100 bytes or more fills the field with no zero byte behind it.
  block.replace(0, std::min<size_t>(name.size(), 100), name.substr(0, 100));
  put_octal(block, 100, 6, mode, true);
  put_octal(block, 108, 6, 0, true);
  put_octal(block, 116, 6, 0, true);
  put_octal(block, 124, 11, static_cast<unsigned long long>(size), false);
  // Kept to 32 bits, the time fits the 11 digits: -1 becomes 37777777777.
  put_octal(block, 136, 11, static_cast<unsigned long long>(mtime) & 0xFFFFFFFFULL, false);
  block[156] = typeflag;
  block.replace(157, std::min<size_t>(linkname.size(), 100), linkname.substr(0, 100));
  block.replace(257, std::min<size_t>(magic.size(), 8), magic.substr(0, 8));
  block.replace(265, std::min<size_t>(uname.size(), 32), uname.substr(0, 32));
  // Summed last, since the sum covers every other field.
  unsigned sum = 256;
  for (size_t i = 0; i < 512; ++i)
    if (i < 148 || i >= 156) sum += static_cast<unsigned char>(block[i]);
  put_octal(block, 148, 6, sum & 0xFFFF, true);
  return block;
}

std::string zero_blocks(int count) { return std::string(static_cast<size_t>(count) * 512, '\0'); }

std::string pad_to_block(const std::string& data) {
  std::string padded = data;
  // Rounds up to whole blocks: 0 stays 0, 1 becomes 512, 512 stays 512 and 513 becomes 1024.
  padded.resize((data.size() + 511) / 512 * 512, '\0');
  return padded;
}
