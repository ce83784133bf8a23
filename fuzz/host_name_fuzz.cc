// Names between Shift-JIS and a UTF-8 host, for any bytes: a name the host gives leads back to
// itself, and no conversion makes or takes a separator: the "/" stay where they are, and a
// host name gives no more separating backslashes than it has backslashes. Each input is
// taken as a host name and as a Shift-JIS name.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/dos/path.h"
#include "platform/host/host_name.h"

namespace {

size_t count_of(const std::string& text, char c) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

void check_from_host(const std::string& host, const std::string& inside) {
  if (count_of(inside, '/') != count_of(host, '/')) std::abort();
  if (count_of(to_slash_path(inside.c_str()), '/') > count_of(host, '/') + count_of(host, '\\'))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  use_host_utf8(true);
  forget_host_names();
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.substr(0, input.find('\0'));
  std::string inside = from_host_name(input);
  if (to_host_name(inside) != input) std::abort();
  check_from_host(input, inside);
  check_from_host(input, from_host_text(input));
  if (count_of(to_host_name(input), '/') != count_of(input, '/')) std::abort();
  if (count_of(to_host_text(input), '/') != count_of(input, '/')) std::abort();
  return 0;
}
