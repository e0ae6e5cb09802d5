// Logging: the process-wide log level and the error/info/debug line classes
// under the tag "halvomide", and the XML layer's lines under "qelt_xml". The
// base layer: every other layer of the library may include it.
#pragma once

#include <atomic>
#include <cstdint>

namespace halvo {

extern std::atomic<int32_t> g_log_level;

enum class log_class { error, info, debug };

// Level from which each class is written.
constexpr int32_t level_error = 2;
constexpr int32_t level_info = 4;
constexpr int32_t level_debug = 5;

constexpr const char *property_log_level = "persist.vendor.cam.halvomide.log";

inline bool debug_on() { return g_log_level.load(std::memory_order_relaxed) >= level_debug; }

void log_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
// XML access layer lines: debug priority, tag "qelt_xml", written whatever the level.
void xml_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Reads the level property; a non-negative leading integer becomes the level.
// Then writes the banner and the entry line of initialisation.
void level_setup();

}  // namespace halvo
