// The clock and local time under TZ.
#include <climits>
#include <ctime>

#include "platform/dos.h"

int32_t dos_time_now() {
  time_t now = ::time(nullptr);
  // Clamped, since the cast alone would wrap a time past January 2038 to a negative one.
  if (now > INT32_MAX) return INT32_MAX;
  if (now < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(now);
}

bool dos_local_time(int32_t t, std::tm* out) {
  time_t when = t;
  return ::localtime_r(&when, out) != nullptr;
}

// mktime also normalizes *local in place: 32 January becomes 1 February.
int32_t dos_make_time(std::tm* local) {
  time_t when = ::mktime(local);
  if (when == static_cast<time_t>(-1)) return -1;
  if (when > INT32_MAX) return INT32_MAX;
  if (when < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(when);
}
