// Elapsed-time readings for the timing lines, on the monotonic clock.
#pragma once

#include "base/log.h"

namespace halvo {

// Monotonic clock in milliseconds: seconds * 1e9 + nanoseconds in double,
// truncated to 64 bits, back to double, divided by 1e6.
double clock_ms();

// Start of a timed step: the clock when debug lines are on, else 0, so that
// timing costs nothing at lower levels.
inline double timing_start() { return debug_on() ? clock_ms() : 0.0; }

// Writes a timing line: `format` takes one double, now minus `start`.
void log_timing(const char *format, double start);

// Test hook: replaces the monotonic clock reading (nullptr restores it).
typedef double (*clock_source)();
void set_clock_source_for_test(clock_source source);

}  // namespace halvo
