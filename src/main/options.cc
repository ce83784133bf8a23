// The run's options, exit status and member in progress.
#include "main/options.h"

namespace {
tar_options run_options;
member_progress progress;
int status = 0;
}  // namespace

tar_options& options() {
  return run_options;
}
member_progress& current_member() {
  return progress;
}
int exit_status() {
  return status;
}
void set_exit_status(int value) {
  status = value;
}
