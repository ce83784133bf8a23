// What every fuzz target needs around the library: a scratch folder to work in, a fatal
// that throws back to the driver instead of ending the process, standard input at its end
// (so a volume prompt is answered by end of input), and a clean slate after each input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct run_ended {
  int status;
};

// Once per process: makes the scratch folder, changes into its work/ folder, puts /dev/null
// on standard input and output, and makes the end of a run throw run_ended.
void start_fuzzing();
// The scratch folder (absolute, no closing "/"); files of the target's own live here,
// beside work/.
const std::string& scratch_dir();
// Writes bytes to a file (for the archive, the configuration file, the image).
void write_bytes(const std::string& path, const uint8_t* data, size_t size);
// Lives for one input: notes the file handles open at its start, and at its end closes
// the ones the input left open and removes whatever it left in work/, so that one input
// cannot change what the next one finds.
class input_scope {
 public:
  input_scope();
  ~input_scope();
  input_scope(const input_scope&) = delete;
  input_scope& operator=(const input_scope&) = delete;
};
