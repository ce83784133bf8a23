// The device configuration file "_tar": the input is the file, found through TAR. Each
// lookup must come back with a value or none, and never read beyond a line.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "tardir/config.h"

namespace {

std::string config_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_fuzzing();
  setenv("TAR", scratch_dir().c_str(), 1);
  unsetenv("PATH");  // no stray "_tar" of the machine's
  config_path = scratch_dir() + "/_tar";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input_scope scope;
  write_bytes(config_path, data, size);
  try {
    for (const char* name : {static_cast<const char*>(nullptr), ".DEFAULT", "2hd", "2DD"}) {
      // The values live for the run in the program; here each input is a run of its own.
      delete[] dev_lookup(name);
    }
  } catch (const run_ended&) {
  }
  return 0;
}
