// Diagnostics: the process-wide log level, the error/info/debug line
// classes under the tag "halvomide", the XML layer's lines under "qelt_xml",
// elapsed-time readings and the debug dumps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace halvo {

extern std::atomic<int32_t> g_log_level;

enum class log_class { error, info, debug };

// Level from which each class is written.
constexpr int32_t level_error = 2;
constexpr int32_t level_info = 4;
constexpr int32_t level_debug = 5;

inline bool debug_on() { return g_log_level.load(std::memory_order_relaxed) >= level_debug; }

void log_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
// XML access layer lines: debug priority, tag "qelt_xml", written whatever the level.
void xml_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Reads the level property; a non-negative leading integer becomes the level.
// Then writes the banner and the entry line of initialisation.
void level_setup();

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

// Debug dumps.
constexpr const char *property_log_level = "persist.vendor.cam.halvomide.log";
constexpr const char *property_dump_frame = "persist.vendor.cam.halvomide.in";
constexpr const char *property_dump_hist = "persist.vendor.cam.halvomide.y_hist";

// True when the switch property holds exactly "yes".
bool dump_switch_on(const char *property);

// Writes `bytes` from `data` into the dump directory under the file name
// formatted from `format`; logs "<path> saved" on success, nothing on failure.
void dump_file(const void *data, size_t bytes, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The dump label "frame_<id>_time_<ms>" of a run call.
void dump_label(char *label, size_t size, int32_t frame_id);

}  // namespace halvo
