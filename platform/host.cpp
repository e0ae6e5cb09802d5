// Desktop platform layer. Log lines go to stderr in logcat's brief format,
// "P/tag: message"; properties come from the file named by the environment
// variable HALVOMIDE_PROPERTIES (lines name=value, '#' comments), read afresh
// at every look-up; dumps go to HALVOMIDE_DUMP_DIR when it is set.
//
// Nothing here allocates: properties are read with open/read into fixed
// buffers, so the frame path stays allocation-free with properties in use.
#include "platform.h"
#include "host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace halvo {

namespace {

std::atomic<host_log_sink> g_sink{nullptr};
std::atomic<void *> g_sink_context{nullptr};

char priority_letter(int priority) {
    switch (priority) {
    case log_prio_error: return 'E';
    case log_prio_info: return 'I';
    case log_prio_debug: return 'D';
    default: return priority >= log_prio_error ? 'E' : priority >= log_prio_info ? 'I' : 'D';
    }
}

// Longest property line considered; longer lines are skipped whole.
constexpr size_t max_line = 512;

// Matches one complete line against `name`; on a match copies the value.
bool match_line(const char *line, size_t len, const char *name, char *value, int *length) {
    size_t i = 0;
    while (i < len && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == len || line[i] == '#') return false;
    const size_t name_len = strlen(name);
    if (len - i <= name_len || memcmp(line + i, name, name_len) != 0 || line[i + name_len] != '=')
        return false;
    const char *v = line + i + name_len + 1;
    size_t vlen = len - (i + name_len + 1);
    if (vlen > 0 && v[vlen - 1] == '\r') --vlen;  // tolerate CRLF files
    if (vlen > property_value_max - 1) vlen = property_value_max - 1;
    memcpy(value, v, vlen);
    value[vlen] = '\0';
    *length = static_cast<int>(vlen);
    return true;
}

}  // namespace

void host_set_log_sink(host_log_sink sink, void *context) {
    g_sink_context.store(context);
    g_sink.store(sink);
}

void platform_log(int priority, const char *tag, const char *message) {
    if (host_log_sink sink = g_sink.load()) {
        sink(g_sink_context.load(), priority, tag, message);
        return;
    }
    char line[2048];
    const size_t mlen = strlen(message);
    const bool has_newline = mlen > 0 && message[mlen - 1] == '\n';
    int n = snprintf(line, sizeof line, "%c/%s: %s%s", priority_letter(priority), tag, message,
                     has_newline ? "" : "\n");
    if (n < 0) return;
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    if (static_cast<size_t>(n) >= sizeof line) line[len - 1] = '\n';  // cut lines still end
    ssize_t ignored = write(STDERR_FILENO, line, len);
    (void)ignored;
}

int platform_get_property(const char *name, char *value) {
    value[0] = '\0';
    const char *path = getenv("HALVOMIDE_PROPERTIES");
    if (path == nullptr || *path == '\0') return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char chunk[1024];
    char line[max_line];
    size_t line_len = 0;
    bool overlong = false;
    int length = 0;
    bool found = false;
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0) break;
        for (ssize_t i = 0; i < got && !found; ++i) {
            if (chunk[i] == '\n') {
                if (!overlong) found = match_line(line, line_len, name, value, &length);
                line_len = 0;
                overlong = false;
            } else if (line_len < max_line) {
                line[line_len++] = chunk[i];
            } else {
                overlong = true;
            }
        }
        if (found) break;
        if (got == 0) {  // a last line without a line feed
            if (!overlong && line_len > 0) found = match_line(line, line_len, name, value, &length);
            break;
        }
    }
    close(fd);
    return found ? length : 0;
}

const char *platform_dump_dir(char *buffer, size_t size) {
    // Read afresh on every call, so tests and tools can point it elsewhere.
    const char *env = getenv("HALVOMIDE_DUMP_DIR");
    if (env == nullptr || *env == '\0') return "/data/vendor/cameraserver/";
    size_t len = strlen(env);
    if (len + 2 > size) return "/data/vendor/cameraserver/";
    memcpy(buffer, env, len);
    if (buffer[len - 1] != '/') buffer[len++] = '/';
    buffer[len] = '\0';
    return buffer;
}

}  // namespace halvo
