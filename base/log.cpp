/*
 * Formats printf-style lines and passes them to the platform log, filtered by one process-wide
 * level. Each macro-built writer compares that atomic level with its own threshold before
 * formatting through a shared helper. A system property can replace the level during setup.
 */
#include "base/log.h"

#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace halvo {

// Until level_setup stores another value, 4 passes error and info lines and holds back debug,
// which needs 5.
std::atomic<int32_t> g_log_level{4};

namespace {

constexpr const char *tag_library = "halvomide";
constexpr const char *tag_xml = "qelt_xml";
constexpr const char *banner = "CAM_ALGO_CV_HALVORAMIDE_LIBVER [2.1.0.3.1781135][Nov 20 2023][13:33:15]";

void vlog(int priority, const char *tag, const char *format, va_list args) {
    // Longer messages are cut to 1023 bytes plus the terminator.
    char message[1024];
    vsnprintf(message, sizeof message, format, args);
    platform_log(priority, tag, message);
}

// atoi's reading: blanks, optional sign, digits; saturated to 32 bits.
int32_t leading_int(const char *text) {
    errno = 0;
    long v = strtol(text, nullptr, 10);
    // strtol saturates only to the range of long, so a 64-bit long needs this clamp: 3000000000
    // becomes 2147483647.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

#define HALVO_LOG_CLASS(fn, level, priority, tag)                          \
    void fn(const char *format, ...) {                                     \
        if (g_log_level.load(std::memory_order_relaxed) < (level)) return; \
        va_list args;                                                      \
        va_start(args, format);                                            \
        vlog(priority, tag, format, args);                                 \
        va_end(args);                                                      \
    }

// No level is below INT32_MIN, so xml_log never returns early.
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
    // Logged after the store, so a property value of 2 already suppresses both lines.
    log_info("%s\n", banner);
    log_info("enter halvomide_init\n");
}

}  // namespace halvo
