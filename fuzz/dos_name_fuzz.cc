// DOS name formation: member names (at most 99 bytes each, as a header keeps them) become
// DOS paths. The input is the members of one run: each is a flag byte and a name that ends at
// the next byte below 8, which is the flag byte of the next member. The flag's low bit is the
// directory flag; its next bit asks map_name to defer the disk's answer, as extraction does.
// With its third bit the member is a series: the next byte is a count, and the name is a stem
// that "%04d" of 0, 1, ... follows, so that a short input fills the run's table with
// thousands of names. Every member goes through the table in turn, so that names
// can meet in it (thousands of them fill its first piece of texts); the table starts empty
// for each input. form_dos_name must never write more than the name is long, and map_name
// never more than the name and 5 bytes; each output buffer here is exactly that long, so the
// sanitizer catches one byte more.
#include <cstdio>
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

namespace {

constexpr uint8_t flag_limit = 8;  // bytes below it end a name and flag the next
constexpr uint8_t dir_flag = 1;
constexpr uint8_t deferred_flag = 2;
constexpr uint8_t series_flag = 4;
constexpr int names_most = 20000;  // per input, so that one input stays quick

void map_member(uint8_t flag, std::string name) {
  int is_dir = flag & dir_flag;
  name = name.substr(0, 99);
  auto formed = std::make_unique<char[]>(name.size() + 1);
  form_dos_name(formed.get(), name.c_str(), is_dir);
  if (std::strlen(formed.get()) > name.size()) std::abort();

  auto mapped = std::make_unique<char[]>(name.size() + 6);
  bool deferred = false;
  map_name(mapped.get(), name.c_str(), is_dir, (flag & deferred_flag) != 0 ? &deferred : nullptr);
  if (std::strlen(mapped.get()) > name.size() + 5) std::abort();

  const char* end = name.c_str() + name.size();
  const char* cut = sjis_cut(name.c_str(), end, 8);
  if (cut != nullptr && (cut < name.c_str() || cut > end || cut - name.c_str() > 8)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset_mappings();
  // map_name only looks at the disk (in the scratch folder); it creates nothing.
  input_scope scope;
  int names = 0;
  for (size_t at = 0; at < size && names < names_most;) {
    uint8_t flag = data[at];
    bool series = (flag & series_flag) != 0;
    size_t start = at + 1;
    int count = 1;
    if (series) {
      if (start == size) break;
      count = data[start++];
    }
    size_t end = start;
    while (end < size && data[end] >= flag_limit) ++end;
    std::string name(reinterpret_cast<const char*>(data + start), end - start);
    for (int i = 0; i < count && names < names_most; ++i, ++names) {
      char number[16] = "";
      if (series) std::snprintf(number, sizeof number, "%04d", i);
      map_member(flag, name + number);
    }
    at = end;
  }
  return 0;
}
