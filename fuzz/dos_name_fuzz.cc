// DOS name formation: a member name (at most 99 bytes, as a header keeps it) becomes a
// DOS path. The first input byte gives the directory flag. form_dos_name must never write
// more than the name is long, and map_name never more than the name and 5 bytes; each
// output buffer here is exactly that long, so the sanitizer catches one byte more.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "files/dos_name.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_fuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int is_dir = data[0] & 1;
  std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  name = name.substr(0, name.find('\0')).substr(0, 99);

  auto formed = std::make_unique<char[]>(name.size() + 1);
  form_dos_name(formed.get(), name.c_str(), is_dir);
  if (std::strlen(formed.get()) > name.size()) std::abort();

  // map_name only looks at the disk (in the scratch folder); it creates nothing.
  input_scope scope;
  auto mapped = std::make_unique<char[]>(name.size() + 6);
  map_name(mapped.get(), name.c_str(), is_dir);
  if (std::strlen(mapped.get()) > name.size() + 5) std::abort();

  const char* end = name.c_str() + name.size();
  const char* cut = sjis_cut(name.c_str(), end, 8);
  if (cut != nullptr && (cut < name.c_str() || cut > end || cut - name.c_str() > 8)) std::abort();
  return 0;
}
