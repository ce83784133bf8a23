// Maps many distinct member names, as an extraction of a large archive would, and prints the
// time per name as the table grows: with indexed look-ups it stays flat. Each counted name
// is one created file, one name that differs from it only in case (numbered, since the
// first was handed out) and one repeated member answered from the table.
//
//   bench_map_names [count]     (default 100000; run in a scratch folder of its own)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "files/dos_name.h"
#include "platform/dos.h"

namespace {

constexpr int report_every = 10000;

// One extracted member: its DOS name is created, so later names must avoid it. A second
// member differing only in case then meets a name handed out and gets a numbered one.
void map_member(int i) {
  char member[32];
  char dos[sizeof member + 6];
  std::snprintf(member, sizeof member, "m%06d", i);
  map_name(dos, member, 0);
  int handle = dos_create(dos);
  if (handle >= 0) dos_close(handle);
  member[0] = 'M';
  map_name(dos, member, 0);
  // A member seen before comes from the table.
  std::snprintf(member, sizeof member, "m%06d", i / 2);
  map_name(dos, member, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  char folder[] = "/tmp/bench-map-names-XXXXXX";
  if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) {
    std::perror("scratch folder");
    return 1;
  }
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  auto segment_start = start;
  std::printf("%10s %12s %16s %16s\n", "names", "total ms", "us/name (all)", "us/name (last)");
  for (int i = 1; i <= count; ++i) {
    map_member(i);
    if (i % report_every == 0 || i == count) {
      auto now = clock::now();
      double total = std::chrono::duration<double, std::micro>(now - start).count();
      double segment = std::chrono::duration<double, std::micro>(now - segment_start).count();
      int in_segment = i % report_every == 0 ? report_every : i % report_every;
      std::printf("%10d %12.1f %16.2f %16.2f\n", i, total / 1000, total / i, segment / in_segment);
      std::fflush(stdout);
      segment_start = now;
    }
  }
  if (::chdir("/") == 0) std::filesystem::remove_all(folder);
  return 0;
}
