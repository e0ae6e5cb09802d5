/*
 * Turns formatted messages into platform log lines and holds the level that filters them, together
 * with a millisecond clock and the writing of debug dumps. The error, info and debug functions
 * compare their class with the shared g_log_level and then pass through vlog to the platform. The
 * clock feeds both timing lines and dump labels, so a replaced clock source changes both.
 */
#include "diag.h"

#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace halvo {

// Starts at level_info, so error and info lines appear and debug lines do not until level_setup
// stores another value.
std::atomic<int32_t> g_log_level{4};

namespace {

constexpr const char *tag_library = "halvomide";
constexpr const char *tag_xml = "qelt_xml";
constexpr const char *banner = "CAM_ALGO_CV_HALVORAMIDE_LIBVER [2.1.0.3.1781135][Nov 20 2023][13:33:15]";

std::atomic<clock_source> g_clock_source{nullptr};

void vlog(int priority, const char *tag, const char *format, va_list args) {
    char message[1024];
    // Text beyond 1023 characters is cut, because vsnprintf keeps the last byte of the buffer for
    // the terminator.
    vsnprintf(message, sizeof message, format, args);
    platform_log(priority, tag, message);
}

// atoi's reading: blanks, optional sign, digits; saturated to 32 bits.
int32_t leading_int(const char *text) {
    errno = 0;
    // strtol stops at the first non-digit and gives 0 without digits: "5x" reads as 5, "x" as 0.
    // Where long has 64 bits, the two tests below keep a large value from being cut to its low 32
    // bits.
    long v = strtol(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

// A filtered line costs one relaxed load, as the test precedes the formatting. INT32_MIN, passed
// for xml_log, can never exceed the level.
#define HALVO_LOG_CLASS(fn, level, priority, tag)                          \
    void fn(const char *format, ...) {                                     \
        if (g_log_level.load(std::memory_order_relaxed) < (level)) return; \
        va_list args;                                                      \
        va_start(args, format);                                            \
        vlog(priority, tag, format, args);                                 \
        va_end(args);                                                      \
    }

HALVO_LOG_CLASS(log_error, level_error, log_prio_error, tag_library)
HALVO_LOG_CLASS(log_info, level_info, log_prio_info, tag_library)
HALVO_LOG_CLASS(log_debug, level_debug, log_prio_debug, tag_library)
HALVO_LOG_CLASS(xml_log, INT32_MIN, log_prio_debug, tag_xml)
#undef HALVO_LOG_CLASS

void level_setup() {
    char value[property_value_max];
    if (platform_get_property(property_log_level, value) > 0 && value[0] != '\0') {
        int32_t level = leading_int(value);
        if (level >= 0) g_log_level.store(level, std::memory_order_relaxed);
    }
    // The level is stored before these two lines, so a property of 2 already suppresses them.
    log_info("%s\n", banner);
    log_info("enter halvomide_init\n");
}

double clock_ms() {
    if (clock_source source = g_clock_source.load(std::memory_order_relaxed)) return source();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // With 12 s and 345678901 ns this gives 12345678901, returned as 12345.678901 ms.
    double ns = static_cast<double>(ts.tv_sec) * 1000000000.0 + static_cast<double>(ts.tv_nsec);
    return static_cast<double>(static_cast<int64_t>(ns)) / 1000000.0;
}

void log_timing(const char *format, double start) {
    if (!debug_on()) return;
    double now = clock_ms();
    log_debug(format, now - start);
}

void set_clock_source_for_test(clock_source source) { g_clock_source.store(source); }

bool dump_switch_on(const char *property) {
    char value[property_value_max];
    platform_get_property(property, value);
    return strcmp(value, "yes") == 0;
}

void dump_label(char *label, size_t size, int32_t frame_id) {
    double ms = clock_ms();
    int32_t ms32 = ms >= 2147483647.0 ? INT32_MAX : ms <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(ms);
    snprintf(label, size, "frame_%d_time_%d", frame_id, ms32);
}

void dump_file(const void *data, size_t bytes, const char *format, ...) {
    char dir_buffer[512];
    const char *dir = platform_dump_dir(dir_buffer, sizeof dir_buffer);
    char path[1024];
    int n = snprintf(path, sizeof path, "%s", dir);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
    va_list args;
    va_start(args, format);
    int m = vsnprintf(path + n, sizeof path - static_cast<size_t>(n), format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, so a name that would be cut shows here and no file
    // is opened.
    if (m < 0 || static_cast<size_t>(n + m) >= sizeof path) return;
    // Mode "wb": create or truncate, raw bytes.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    size_t left = bytes;
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    close(fd);
    log_debug("%s saved\n", path);
}

}  // namespace halvo
