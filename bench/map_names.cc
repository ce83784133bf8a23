// Maps many member names, as an extraction of a large archive would, and prints the time per
// name as the table grows, with the memory the process holds per name: both should stay
// flat.
//
// distinct: each counted name is one created file, one name that differs from it only in
// case (numbered, since the first was handed out) and one repeated member answered from the
// table.
// colliding: every name maps to the same 8.3 base (screenshot-2024-01-00001.png, ...), each
// created as extraction would; past the 2,002 names that base and its underscored form give,
// the member name itself is all that is left.
//
//   bench_map_names [count [distinct|colliding]]   (defaults 100000 distinct, 10000 colliding;
//                                                  runs in a scratch folder of its own)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "files/dos_name.h"
#include "platform/dos/file.h"

namespace {

// One extracted member: its DOS name is created, so later names must avoid it.
void extract_member(const char* member) {
  char dos[64];
  if (!map_name(dos, member, 0)) return;
  int handle = dos_create(dos);
  if (handle >= 0) dos_close(handle);
}

// A second member differing only in case then meets a name handed out and gets a numbered
// one, and a member seen before comes from the table.
void map_distinct(int i) {
  char member[32];
  std::snprintf(member, sizeof member, "m%06d", i);
  extract_member(member);
  member[0] = 'M';
  char dos[sizeof member + 6];
  map_name(dos, member, 0);
  std::snprintf(member, sizeof member, "m%06d", i / 2);
  map_name(dos, member, 0);
}

void map_colliding(int i) {
  char member[40];
  std::snprintf(member, sizeof member, "screenshot-2024-01-%05d.png", i);
  extract_member(member);
}

long resident_kib() {
  struct rusage usage;
  return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool colliding = argc > 2 && std::strcmp(argv[2], "colliding") == 0;
  int count = argc > 1 ? std::atoi(argv[1]) : colliding ? 10000 : 100000;
  int report_every = colliding ? 1000 : 12500;
  void (*map_one)(int) = colliding ? map_colliding : map_distinct;
  char folder[] = "/tmp/bench-map-names-XXXXXX";
  if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) {
    std::perror("scratch folder");
    return 1;
  }
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  auto segment_start = start;
  long first_kib = resident_kib();
  std::printf("%s names\n%10s %12s %16s %16s %14s\n", colliding ? "colliding" : "distinct", "names",
              "total ms", "us/name (all)", "us/name (last)", "peak B/name");
  for (int i = 1; i <= count; ++i) {
    map_one(i);
    if (i % report_every == 0 || i == count) {
      auto now = clock::now();
      double total = std::chrono::duration<double, std::micro>(now - start).count();
      double segment = std::chrono::duration<double, std::micro>(now - segment_start).count();
      int in_segment = i % report_every == 0 ? report_every : i % report_every;
      double bytes = (resident_kib() - first_kib) * 1024.0 / i;
      std::printf("%10d %12.1f %16.2f %16.2f %14.1f\n", i, total / 1000, total / i,
                  segment / in_segment, bytes);
      std::fflush(stdout);
      segment_start = now;
    }
  }
  if (::chdir("/") == 0) std::filesystem::remove_all(folder);
  return 0;
}
