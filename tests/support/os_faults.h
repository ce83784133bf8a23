// Faults put into the platform's calls to the operating system, for the length of a test:
// the test replaces entries of os, and the guard puts the real calls back at its end.
#pragma once

#include "platform/os_calls.h"

struct os_faults {
  os_faults() = default;
  os_faults(const os_faults&) = delete;
  os_faults& operator=(const os_faults&) = delete;
  ~os_faults() { os_calls_restore(); }
};
