/*
 * Sets up the process for a fuzz target and undoes what each input did to it. start_fuzzing has to
 * run before the first input_scope, whose destructor empties the work/ folder made there. The
 * scope's two ends share one snapshot of open descriptors, kept at file level, so scopes must not
 * nest or overlap.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "main/diag.h"

namespace {

std::string scratch;
std::set<int> handles_before;

std::set<int> open_handles() {
  std::set<int> handles;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return handles;
  // The listing includes the descriptor opendir itself holds, which is gone once this function
  // returns.
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) handles.insert(fd);
  }
  closedir(dir);
  return handles;
}

void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

// Extraction may leave read-only files and folders; give write access back before removal.
void remove_entry(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (!error) return;
  // The loop body runs before increment descends, so a locked subfolder is opened up before the
  // walk enters it.
  for (auto it = std::filesystem::recursive_directory_iterator(path, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path.c_str(), 0700);
  std::filesystem::remove_all(path, error);
}

}  // namespace

void start_fuzzing() {
  if (!scratch.empty()) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "archiver-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  scratch = pattern;
  // Runs on a normal exit only; after std::abort the folder stays behind.
  std::atexit(remove_scratch);
  std::filesystem::create_directory(scratch + "/work");
  if (chdir((scratch + "/work").c_str()) != 0) std::abort();
  int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, 0);
  dup2(null_fd, 1);
  close(null_fd);
  set_exit_routine([](int status) { throw run_ended{status}; });
}

const std::string& scratch_dir() {
  return scratch;
}

void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  size_t done = 0;
  // write may take fewer bytes than asked, so the rest is offered again.
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
}

input_scope::input_scope() {
  handles_before = open_handles();
}

input_scope::~input_scope() {
  // With 0, 1, 2 open before and 0, 1, 2, 5 now, only 5 is closed.
  for (int fd : open_handles()) {
    if (handles_before.count(fd) == 0) close(fd);
  }
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(scratch + "/work", ignored)) {
    remove_entry(entry.path());
  }
}
