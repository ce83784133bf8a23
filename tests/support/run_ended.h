// Catching the end of a run inside a test: while a catch_run_end is alive, fatal, usage and
// end_run throw run_ended instead of ending the process.
#pragma once

#include "main/diag.h"

struct run_ended {
  int status;
};

class catch_run_end {
 public:
  catch_run_end() : previous_(set_exit_routine([](int status) { throw run_ended{status}; })) {}
  ~catch_run_end() { set_exit_routine(previous_); }
  catch_run_end(const catch_run_end&) = delete;
  catch_run_end& operator=(const catch_run_end&) = delete;

 private:
  exit_routine previous_;
};
