// Running the command words in-process, as main would, with the options, the exit status and
// the DOS names of earlier runs forgotten first.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "files/dos_name.h"
#include "main/commands.h"
#include "main/options.h"
#include "support/run_ended.h"

// Returns the exit status and what went to standard error.
inline std::pair<int, std::string> run_words(std::vector<const char*> words) {
  options() = tar_options{};
  set_exit_status(0);
  reset_mappings();
  words.push_back(nullptr);
  catch_run_end catching;
  testing::internal::CaptureStderr();
  int status = -1;
  try {
    tar_main(static_cast<int>(words.size()) - 1, const_cast<char**>(words.data()));
  } catch (const run_ended& ended) {
    status = ended.status;
  }
  set_exit_status(0);
  return {status, testing::internal::GetCapturedStderr()};
}
