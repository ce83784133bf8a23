// Faults put into the platform's calls to the operating system, for the length of a test:
// the test replaces entries of os, and the guard puts the real calls back at its end. The
// guard waits for the files the disk cache is finishing when it begins and when it ends, so
// that no thread of the cache meets the table changing.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/file.h"
#include "platform/os_calls.h"

struct os_faults {
  os_faults() { settle(); }
  os_faults(const os_faults&) = delete;
  os_faults& operator=(const os_faults&) = delete;
  ~os_faults() {
    settle();
    os_calls_restore();
  }

 private:
  static void settle() {
    std::vector<std::string> failed;
    dos_disk_reset(&failed);
  }
};
