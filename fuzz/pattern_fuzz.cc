// Member selection: a member name and a pattern, split at the first zero byte of the input.
// match_name must come back with 1, 0 or -1 for any pattern, however malformed, without
// reading past the end of either text.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "main/select.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  if (split == std::string::npos) split = input.size();
  std::string name = input.substr(0, split);
  std::string pattern = split < input.size() ? input.substr(split + 1) : std::string();
  pattern = pattern.substr(0, pattern.find('\0'));
  int result = match_name(name.c_str(), pattern.c_str());
  if (result < -1 || result > 1) std::abort();
  return 0;
}
