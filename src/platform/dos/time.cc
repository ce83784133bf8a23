// The clock and local time under TZ.
#include "platform/dos/time.h"

#include <climits>
#include <cstdlib>
#include <ctime>

namespace {

// DOS takes a missing TZ as "GMT0"; the C library here would take the host's own zone.
bool zone_is_set() {
  return std::getenv("TZ") != nullptr;
}

}  // namespace

int32_t dos_time_now() {
  time_t now = ::time(nullptr);
  if (now > INT32_MAX) return INT32_MAX;
  if (now < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(now);
}

bool dos_local_time(int32_t t, std::tm* out) {
  time_t when = t;
  if (!zone_is_set()) return ::gmtime_r(&when, out) != nullptr;
  return ::localtime_r(&when, out) != nullptr;
}

int32_t dos_make_time(std::tm* local) {
  time_t when;
  if (zone_is_set()) {
    when = ::mktime(local);
  } else {
    local->tm_isdst = 0;
    when = ::timegm(local);
  }
  if (when == static_cast<time_t>(-1)) return -1;
  if (when > INT32_MAX) return INT32_MAX;
  if (when < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(when);
}

int64_t dos_clock_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
