/*
 * Builds labelled file names and writes raw buffers for debugging. A caller asks dump_switch_on
 * whether a dump is wanted, makes a label with dump_label and passes it to dump_file as part of
 * the name. The directory text is joined to the name with no separator added here.
 */
#include "dump.h"

#include "base/log.h"
#include "base/timing.h"
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace halvo {

bool dump_switch_on(const char *property) {
    char value[property_value_max];
    platform_get_property(property, value);
    return strcmp(value, "yes") == 0;
}

void dump_label(char *label, size_t size, int32_t frame_id) {
    double ms = clock_ms();
    // Clamped first, since casting a double outside the int32 range is undefined; 12345.7 becomes
    // 12345.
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
    if (m < 0 || static_cast<size_t>(n + m) >= sizeof path) return;
    // Mode "wb": create or truncate, raw bytes.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    size_t left = bytes;
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0) {
            // An interrupted write is repeated with the same pointer and count; a short write
            // moves both on.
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
