// The descriptors the test process holds, so that a test can tell that nothing was left open.
#pragma once

#include <cstddef>
#include <filesystem>

inline size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}
