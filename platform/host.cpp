// Desktop platform layer. Log lines go to stderr in logcat's brief format,
// "P/tag: message", through the tag filter of HALVOMIDE_LOG_FILTER (host.h);
// properties come from the file named by the environment variable
// HALVOMIDE_PROPERTIES (lines name=value, '#' comments), read afresh
// at every look-up; dumps go to HALVOMIDE_DUMP_DIR when it is set.
//
// Nothing here allocates: properties are streamed with open/read through a
// fixed buffer, so the frame path stays allocation-free with properties in
// use, and a line of any length is read.
#include "platform.h"
#include "host.h"

#include <atomic>
#include <cerrno>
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

// Matches the lines of a property file against one name as the bytes stream
// past, so a line of any length is judged whole without being held: only the
// position within the name and the first value bytes are kept.
class property_line_matcher {
public:
    property_line_matcher(const char *name, char *value)
        : name_(name), name_len_(strlen(name)), value_(value) {}

    // Takes one byte of the file; returns true once a line has matched.
    bool feed(char c) {
        if (c == '\n') return end_line();
        switch (state_) {
        case state::blanks:
            if (c == ' ' || c == '\t') break;
            if (c == '#') { state_ = state::skip; break; }
            state_ = state::name;
            name_at_ = 0;
            [[fallthrough]];
        case state::name:
            if (name_at_ < name_len_ && c == name_[name_at_]) {
                ++name_at_;
            } else if (name_at_ == name_len_ && c == '=') {
                state_ = state::value;
                value_len_ = 0;
            } else {
                state_ = state::skip;
            }
            break;
        case state::value:
            if (value_len_ < property_value_max - 1) value_[value_len_] = c;
            ++value_len_;
            last_ = c;
            break;
        case state::skip: break;
        }
        return false;
    }

    // The end of the file: a last line without a line feed still counts.
    bool end_file() { return end_line(); }

    int length() const { return length_; }

private:
    enum class state { blanks, name, value, skip };

    bool end_line() {
        const bool matched = state_ == state::value;
        state_ = state::blanks;
        if (!matched) return false;
        size_t n = value_len_;
        if (n > 0 && last_ == '\r') --n;  // tolerate CRLF files
        if (n > property_value_max - 1) n = property_value_max - 1;
        value_[n] = '\0';
        length_ = static_cast<int>(n);
        return true;
    }

    const char *name_;
    size_t name_len_;
    char *value_;
    state state_ = state::blanks;
    size_t name_at_ = 0;
    size_t value_len_ = 0;  // bytes of the value so far, beyond those kept too
    char last_ = '\0';
    int length_ = 0;
};

// Android priorities by the letter of a filter rule; S is above every priority.
constexpr int priority_verbose = 2;
constexpr int priority_silent = 8;

int priority_of_letter(char c) {
    switch (c) {
    case 'V': case 'v': return priority_verbose;
    case 'D': case 'd': return 3;
    case 'I': case 'i': return 4;
    case 'W': case 'w': return 5;
    case 'E': case 'e': return 6;
    case 'F': case 'f': return 7;
    case 'S': case 's': return priority_silent;
    default: return -1;
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The priority of one filter rule [begin, end) for `tag`: -1 when it names
// another tag or is malformed; `is_default` tells a "*" rule.
int rule_priority(const char *begin, const char *end, const char *tag, bool *is_default) {
    const char *colon = begin;
    while (colon < end && *colon != ':') ++colon;
    int priority = priority_verbose;  // a tag alone: everything
    if (colon < end) {
        if (end - colon != 2) return -1;
        priority = priority_of_letter(colon[1]);
        if (priority < 0) return -1;
    }
    const size_t name_len = static_cast<size_t>(colon - begin);
    if (name_len == 0) return -1;
    *is_default = name_len == 1 && *begin == '*';
    if (*is_default) return priority;
    return strlen(tag) == name_len && memcmp(tag, begin, name_len) == 0 ? priority : -1;
}

}  // namespace

// Read on the stack at every line: no state is kept, so nothing is shared
// between threads and a changed variable counts from the next line.
int host_log_filter_threshold(const char *filter, const char *tag) {
    int named = -1, fallback = -1;
    const char *p = filter != nullptr ? filter : "";
    while (*p != '\0') {
        while (is_blank(*p)) ++p;
        const char *begin = p;
        while (*p != '\0' && !is_blank(*p)) ++p;
        if (p == begin) break;
        bool is_default = false;
        const int priority = rule_priority(begin, p, tag, &is_default);
        if (priority < 0) continue;
        (is_default ? fallback : named) = priority;
    }
    if (named >= 0) return named;
    return fallback >= 0 ? fallback : priority_verbose;
}

void host_set_log_sink(host_log_sink sink, void *context) {
    g_sink_context.store(context);
    g_sink.store(sink);
}

void platform_log(int priority, const char *tag, const char *message) {
    if (host_log_sink sink = g_sink.load()) {
        sink(g_sink_context.load(), priority, tag, message);
        return;
    }
    if (priority < host_log_filter_threshold(getenv(host_log_filter_variable), tag)) return;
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
    property_line_matcher matcher(name, value);
    char chunk[1024];
    bool found = false;
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        if (got == 0) {
            found = matcher.end_file();
            break;
        }
        for (ssize_t i = 0; i < got && !found; ++i) found = matcher.feed(chunk[i]);
        if (found) break;
    }
    close(fd);
    if (!found) value[0] = '\0';
    return found ? matcher.length() : 0;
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
