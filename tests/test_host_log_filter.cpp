// The desktop platform's tag filter: logcat-style filter rules in
// HALVOMIDE_LOG_FILTER decide which lines reach stderr.
#include "platform/host.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Tests the filter at two depths. The first test hands rule text and a tag straight to the
// threshold function; the second logs through platform_log with the environment variable set and
// compares what arrives on stderr. Two scoped helpers carry the second test: one sets the
// variable, the other puts a pipe in place of descriptor 2. Both change state of the whole process
// and put it back, so rows stay independent, and the filter has to follow a variable that changes
// between calls.
TEST(HostLogFilter, FilterRulesGiveEachTagItsLeastPriority) {
    const struct {
        const char *filter;
        const char *tag;
        int expected;
    } rows[] = {
        {nullptr, "qelt_xml", 2},
        {"", "qelt_xml", 2},
        {"qelt_xml:S *:E", "qelt_xml", 8},
        {"qelt_xml:S *:E", "halvomide", 6},
        {"*:E qelt_xml:S", "qelt_xml", 8},         // a named tag beats "*" in any order
        {"qelt_xml:S", "halvomide", 2},            // without "*" other tags pass
        {"*:S", "halvomide", 8},
        {"*:I", "qelt_xml", 4},
        {"halvomide:d", "halvomide", 3},           // letters in either case
        {"halvomide:W halvomide:F", "halvomide", 7},  // the last rule of a tag counts
        {"halvomide", "halvomide", 2},             // a tag alone: everything
        {"  \tqelt_xml:V\n *:S  ", "qelt_xml", 2},  // any blanks between rules
        {"qelt_xm:S", "qelt_xml", 2},              // tags compare whole
        {"qelt_xml_extra:S", "qelt_xml", 2},
        {"qelt_xml:X *:E", "qelt_xml", 6},         // a malformed rule is skipped
        {"qelt_xml:SS *:E", "qelt_xml", 6},
        {"qelt_xml: *:E", "qelt_xml", 6},
        {":S", "qelt_xml", 2},
        {"**:S", "qelt_xml", 2},
    };
    for (const auto &r : rows) {
        // Null stands for an unset variable, and a std::string must not be built from a null
        // pointer.
        SCOPED_TRACE(std::string(r.filter ? r.filter : "(unset)") + " / " + r.tag);
        EXPECT_EQ(halvo::host_log_filter_threshold(r.filter, r.tag), r.expected);
    }
}

// stderr of this process, read back through a pipe while it is installed.
class stderr_capture {
public:
    stderr_capture() {
        fflush(stderr);
        // This copy is the way back to the real stderr, so it is made before dup2 replaces the
        // descriptor.
        saved_ = dup(STDERR_FILENO);
        if (pipe(fds_) == 0) {
            // Only the read end is non-blocking: text() cannot hang on an empty pipe, but a writer
            // still blocks on a full one, and nothing drains it before text().
            fcntl(fds_[0], F_SETFL, O_NONBLOCK);
            dup2(fds_[1], STDERR_FILENO);
        }
    }
    ~stderr_capture() {
        restore();
        close(fds_[0]);
    }
    std::string text() {
        restore();
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    void restore() {
        // saved_ doubles as the installed flag, so the destructor may call this again after
        // text().
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        // Descriptor 2 was the other write end; with both gone, read can report end of file.
        close(fds_[1]);
        saved_ = -1;
    }
    int saved_ = -1;
    int fds_[2] = {-1, -1};
};

// Restores the variable as it was.
class filter_variable {
public:
    explicit filter_variable(const char *value) {
        const char *old = getenv(halvo::host_log_filter_variable);
        had_ = old != nullptr;
        // Copied because setenv may invalidate the pointer getenv gave.
        if (had_) old_ = old;
        if (value != nullptr) setenv(halvo::host_log_filter_variable, value, 1);
        else unsetenv(halvo::host_log_filter_variable);
    }
    ~filter_variable() {
        if (had_) setenv(halvo::host_log_filter_variable, old_.c_str(), 1);
        else unsetenv(halvo::host_log_filter_variable);
    }

private:
    // Tells a variable set to nothing from one that was unset.
    bool had_ = false;
    std::string old_;
};

TEST(HostLogFilter, OnlyTheLinesTheFilterLetThroughReachStderr) {
    const struct {
        const char *filter;
        const char *expected;
    } rows[] = {
        {nullptr, "D/qelt_xml: x\nE/halvomide: e\nI/halvomide: i\nD/halvomide: d\n"},
        {"qelt_xml:S", "E/halvomide: e\nI/halvomide: i\nD/halvomide: d\n"},
        {"qelt_xml:S *:E", "E/halvomide: e\n"},
        {"*:I", "E/halvomide: e\nI/halvomide: i\n"},
        {"*:S", ""},
        {"*:S qelt_xml:D", "D/qelt_xml: x\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.filter ? r.filter : "(unset)");
        const filter_variable set(r.filter);
        stderr_capture capture;
        halvo::platform_log(halvo::log_prio_debug, "qelt_xml", "x\n");
        halvo::platform_log(halvo::log_prio_error, "halvomide", "e\n");
        // Logged without a line feed, yet expected with one, unlike its neighbours that bring
        // their own.
        halvo::platform_log(halvo::log_prio_info, "halvomide", "i");
        halvo::platform_log(halvo::log_prio_debug, "halvomide", "d\n");
        EXPECT_EQ(capture.text(), r.expected);
    }
}

}  // namespace
