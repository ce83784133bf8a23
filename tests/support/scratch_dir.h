// A fresh temporary folder for unit tests that touch the disk, removed with everything in
// it at the end of the test (the end-to-end harness has its own, for the built programs).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class scratch_dir {
 public:
  scratch_dir() {
    char pattern[] = "/tmp/archiver-unit-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~scratch_dir() {
    std::error_code ignored;
    // Read-only folders would keep their entries from being removed.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(path_, ignored);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(*this / name, std::ios::binary) << bytes;
  }
  void make_dir(const std::string& name) const { ::mkdir((*this / name).c_str(), 0755); }

 private:
  std::string path_;
};

// Runs the test body's disk work inside a folder and goes back afterwards.
class inside_dir {
 public:
  explicit inside_dir(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~inside_dir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  inside_dir(const inside_dir&) = delete;
  inside_dir& operator=(const inside_dir&) = delete;

 private:
  std::filesystem::path previous_;
};
