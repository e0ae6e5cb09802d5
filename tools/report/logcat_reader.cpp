/*
 * Splits one line of log text into priority, tag, pid and message. The entry point strips the line
 * end, clears the result and tries the threadtime shape first, then the brief and desktop shapes.
 * Tag and message are views into the caller's text, which must outlive the parsed line.
 */
#include "logcat_reader.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace halvo_report {

namespace {


// strchr also finds the terminating zero of its string, so a zero character needs its own test.
bool is_priority(char c) { return std::strchr("VDIWEFS", c) != nullptr && c != '\0'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// True only when the whole trimmed text is a number: "12a" stops before the end and fails, though
// v already holds 12 by then. The trim is needed because from_chars skips no blanks, and brief
// lines pad the pid, as in "( 1234)".
bool parse_int(std::string_view s, int64_t &v) {
    s = trim(s);
    if (s.empty()) return false;
    const char *end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v);
    return r.ec == std::errc() && r.ptr == end;
}

// "12-24 10:00:00.123  1234  1234 D tag: message"
bool parse_threadtime(std::string_view line, log_line &out) {
    static const char shape[] = "dd-dd dd:dd:dd.ddd";
    // sizeof counts the terminating zero, so this asks for 19 characters: the 18 of the time stamp
    // and at least one more.
    if (line.size() < sizeof shape) return false;
    for (size_t i = 0; i + 1 < sizeof shape; ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    std::string_view rest = line.substr(sizeof shape - 1);
    std::array<std::string_view, 3> fields;  // pid, tid, priority
    for (std::string_view &f : fields) {
        const size_t start = rest.find_first_not_of(' ');
        // A start of 0 means the first field is glued to the time stamp.
        if (start == std::string_view::npos || start == 0) return false;
        rest.remove_prefix(start);
        const size_t end = rest.find(' ');
        if (end == std::string_view::npos) return false;
        f = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    int64_t tid = 0;
    if (!parse_int(fields[0], out.pid) || !parse_int(fields[1], tid) || fields[2].size() != 1 || !is_priority(fields[2][0]))
        return false;
    out.priority = fields[2][0];
    // Drops the blank that ended the priority field; the loop has made sure it is there.
    rest.remove_prefix(1);
    const size_t colon = rest.find(": ");
    if (colon == std::string_view::npos) return false;
    out.tag = trim(rest.substr(0, colon));
    out.message = rest.substr(colon + 2);
    return true;
}

// "D/tag( 1234): message" or "D/tag: message"
bool parse_brief(std::string_view line, log_line &out) {
    if (line.size() < 4 || !is_priority(line[0]) || line[1] != '/') return false;
    const std::string_view rest = line.substr(2);
    const size_t colon = rest.find(": ");
    const size_t paren = rest.find('(');
    out.priority = line[0];
    // A parenthesis after the first ": " belongs to the message, so "D/tag: f(1)" is read as the
    // desktop form with pid 0.
    if (paren != std::string_view::npos && (colon == std::string_view::npos || paren < colon)) {
        const size_t close = rest.find("): ", paren);
        if (close == std::string_view::npos || !parse_int(rest.substr(paren + 1, close - paren - 1), out.pid))
            return false;
        out.tag = trim(rest.substr(0, paren));
        out.message = rest.substr(close + 3);
        return true;
    }
    if (colon == std::string_view::npos) {
        // A message that was empty or ended in ':' leaves "tag:" at the end.
        if (rest.empty() || rest.back() != ':') return false;
        out.tag = rest.substr(0, rest.size() - 1);
        out.message = {};
        return true;
    }
    out.tag = rest.substr(0, colon);
    out.pid = 0;
    out.message = rest.substr(colon + 2);
    return true;
}

}  // namespace

bool parse_log_line(std::string_view line, log_line &out) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // On false the result may be partly filled.
    out = log_line{};
    return parse_threadtime(line, out) || parse_brief(line, out);
}

}  // namespace halvo_report
