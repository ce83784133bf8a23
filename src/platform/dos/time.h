// The clock and the calendar of DOS, under TZ.
#pragma once

#include <cstdint>
#include <ctime>

int32_t dos_time_now();
// Local calendar time of t under TZ. Returns false when it cannot be had.
bool dos_local_time(int32_t t, std::tm* out);
// Inverse of dos_local_time (mktime); the result is clamped to signed 32 bits; -1 on failure.
int32_t dos_make_time(std::tm* local);

// Milliseconds of a clock that only goes forward, from an unknown start. Costs no system
// call where the C library reads the clock in the process.
int64_t dos_clock_ms();
