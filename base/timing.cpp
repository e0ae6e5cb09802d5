/*
 * Reads elapsed milliseconds from the monotonic clock, or from an atomically stored replacement
 * source, and writes differences as debug lines.
 */
#include "base/timing.h"

#include <cstdint>
#include <time.h>

namespace halvo {

namespace {
std::atomic<clock_source> g_clock_source{nullptr};
}  // namespace

double clock_ms() {
    if (clock_source source = g_clock_source.load(std::memory_order_relaxed)) return source();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // A double holds whole nanoseconds exactly up to 2^53, about 104 days; larger readings are
    // rounded.
    double ns = static_cast<double>(ts.tv_sec) * 1000000000.0 + static_cast<double>(ts.tv_nsec);
    return static_cast<double>(static_cast<int64_t>(ns)) / 1000000.0;
}

void log_timing(const char *format, double start) {
    if (!debug_on()) return;
    double now = clock_ms();
    log_debug(format, now - start);
}

void set_clock_source_for_test(clock_source source) { g_clock_source.store(source); }

}  // namespace halvo
