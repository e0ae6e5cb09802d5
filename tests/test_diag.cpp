// Diagnostics: the level property, the line classes, the host log format,
// the property file, timing lines and the debug dumps.
#include "platform/platform.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <time.h>
#include <unistd.h>

using namespace halvo_test;

namespace {

// These tests put the library under scoped overrides (log level, property file, clock, dump
// directory), drive it through init, run and deinit, and then compare captured log lines or files
// on disk with exact text. An override has to be in place before the call that reads it: the level
// property is read during init, while the dump switches and the dump directory are read during a
// run. The fake clock, the log level and the environment variables belong to the process, not to
// an instance, so a test that sets them also has to put them back.
constexpr int32_t W = 16, H = 8;

// The clock hook takes no argument, so the milliseconds it returns live here, where a test can
// move them while the hook stays installed.
double g_fake_clock = 0.0;
double fake_clock() { return g_fake_clock; }

// Stores the time before installing the hook, so no reading sees a stale value. The destructor
// passes nullptr, which brings back the real clock rather than an earlier hook, so these scopes do
// not nest.
struct fake_clock_scope {
    explicit fake_clock_scope(double ms) {
        g_fake_clock = ms;
        halvo::set_clock_source_for_test(&fake_clock);
    }
    ~fake_clock_scope() { halvo::set_clock_source_for_test(nullptr); }
};

// Binary mode keeps every byte as written. A file that cannot be opened yields an empty string, so
// a missing dump shows up as a failed comparison.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// halvoramide_init on a document that does not exist (a null location with `null_location`).
void init_and_release(bool null_location = false) {
    init_param ip{};
    ip.xml_location = null_location ? nullptr : "/nonexistent/tuning.xml";
    ip.img_width = W;
    ip.img_height = H;
    scene_handle *h = nullptr;
    // Init works without a readable document, so both locations can yield an instance; it is
    // released here because callers care about the log and the level alone.
    if (halvoramide_init(&h, &ip) == 0) halvoramide_deinit(&h);
}

}  // namespace

TEST(LogLevel, PropertySetsTheLevelAtInit) {
    struct row {
        const char *property;  // nullptr: no property file
        int32_t start, expected;
    };
    // A value that parses to a negative number or has no text keeps the starting level, whereas
    // "abc" parses to 0 and does set it. The "" row writes an empty file; the row ending in "log="
    // has the key with nothing after it. Too many digits saturate at INT32_MAX.
    const row rows[] = {
        {nullptr, 4, 4},
        {"", 4, 4},  // empty value leaves the level
        {"persist.vendor.cam.halvomide.log=abc\n", 4, 0},
        {"persist.vendor.cam.halvomide.log=-1\n", 3, 3},
        {"persist.vendor.cam.halvomide.log=7\n", 4, 7},
        {"persist.vendor.cam.halvomide.log=  5th\n", 4, 5},  // atoi: blanks, digits, stop
        {"persist.vendor.cam.halvomide.log=+2\n", 4, 2},
        {"persist.vendor.cam.halvomide.log=\n", 6, 6},
        {"# persist.vendor.cam.halvomide.log=0\n", 4, 4},
        {"persist.vendor.cam.halvomide.log=99999999999\n", 4, INT32_MAX},
    };
    for (const row &r : rows) {
        log_level_scope level(r.start);
        std::unique_ptr<property_file> props;
        // The pointer lets the first row run with no file at all, and keeps the file of the other
        // rows alive until init has read it.
        if (r.property) props = std::make_unique<property_file>(r.property);
        log_capture log;
        init_and_release();
        // Read after the instance is gone: the level set by init outlives the instance that set
        // it.
        EXPECT_EQ(halvo::g_log_level.load(), r.expected) << (r.property ? r.property : "(unset)");
    }
}

TEST(LogLevel, ClassesFollowTheLevel) {
    struct row {
        const char *value;
        bool errors, infos, debugs;
    };
    // The rows bracket the limits: errors are missing at 1 and present at 3, infos start at 4, and
    // timing lines are still missing at 4. "abc" stands for level 0.
    const row rows[] = {{"abc", false, false, false}, {"1", false, false, false}, {"3", true, false, false},
                        {"4", true, true, false},     {"7", true, true, true}};
    for (const row &r : rows) {
        property_file props(std::string("persist.vendor.cam.halvomide.log=") + r.value + "\n");
        log_level_scope level(4);
        log_capture log;
        init_and_release();
        init_and_release(true);  // "no accessible xml document" is an error line
        halvo::xml_log("layer line %d\n", 1);
        EXPECT_EQ(log.contains("tuning is null!, use all 0 parameters\n"), r.errors) << r.value;
        EXPECT_EQ(log.contains("no accessible xml document\n"), r.errors) << r.value;
        EXPECT_EQ(log.contains("halvomide_init success!"), r.infos) << r.value;
        EXPECT_EQ(log.contains("enter halvomide_init\n"), r.infos) << r.value;
        EXPECT_EQ(log.contains("CAM_ALGO_CV_HALVORAMIDE_LIBVER [2.1.0.3.1781135][Nov 20 2023][13:33:15]\n"),
                  r.infos)
            << r.value;
        bool timing = false;
        // rfind with position 0 is a "starts with" test; the rest of the line is a duration that
        // differs from run to run.
        for (const auto &m : log.messages()) timing |= m.rfind("halvomide_init: ", 0) == 0;
        EXPECT_EQ(timing, r.debugs) << r.value;
        // The XML layer writes whatever the level, at debug priority.
        EXPECT_TRUE(log.contains("layer line 1\n", "qelt_xml")) << r.value;
        // Priorities use Android's numbers: 3 is debug, 4 is info, 6 is error. A row that
        // suppresses a class has no such line here, so the loop checks just what was written.
        for (const auto &l : log.lines()) {
            if (l.tag == "qelt_xml") {
                EXPECT_EQ(l.priority, 3);
            } else if (l.message == "no accessible xml document\n") {
                EXPECT_EQ(l.priority, 6);
            } else if (l.message == "halvomide_init success!") {
                EXPECT_EQ(l.priority, 4);
            }
        }
    }
}

TEST(LogLevel, TimingLinesUseTheMonotonicClockInMilliseconds) {
    // Level 4 still drops timing lines, so 5 is the lowest level that lets this one through.
    log_level_scope level(5);
    fake_clock_scope clock(1000.25);
    log_capture log;
    const double start = halvo::timing_start();
    // log_timing reads the clock itself, so the time has to move before the call: 1012.5 - 1000.25
    // = 12.25. These values are exact in binary, which makes the printed 12.250 certain.
    g_fake_clock = 1012.5;
    halvo::log_timing("step: %.3f ms\n", start);
    EXPECT_TRUE(log.contains("step: 12.250 ms\n"));
    halvo::set_clock_source_for_test(nullptr);
    // The reading lies between two monotonic readings in nanoseconds taken
    // around it (dividing by 1e6 keeps the order), and it is a whole number
    // of nanoseconds divided by 1e6: one integer next to a * 1e6 gives it
    // back exactly.
    const auto monotonic_ns = [] {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Widened before multiplying, since seconds times 1e9 would not fit a 32-bit time_t.
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    };
    const int64_t before = monotonic_ns();
    const double a = halvo::clock_ms();
    const int64_t after = monotonic_ns();
    const double b = halvo::clock_ms();
    EXPECT_LE(static_cast<double>(before) / 1e6, a);
    EXPECT_LE(a, static_cast<double>(after) / 1e6);
    EXPECT_LE(a, b);
    const int64_t near = static_cast<int64_t>(std::llround(a * 1e6));
    bool whole = false;
    for (int64_t n = near - 1; n <= near + 1; ++n) whole = whole || static_cast<double>(n) / 1e6 == a;
    EXPECT_TRUE(whole) << a;
}

TEST(HostPlatform, LogLinesGoToStderrInBriefFormat) {
    // Flushed first so that text buffered earlier does not end up in the temporary file.
    fflush(stderr);
    // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/halvo_stderr_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    halvo::platform_log(6, "halvomide", "one\n");
    halvo::platform_log(4, "halvomide", "two");
    halvo::platform_log(3, "qelt_xml", "three\n");
    // Stderr is restored from the saved descriptor before the check, so later output goes to its
    // usual place; the file is then read back by name.
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fd);
    // "two" gains the newline it lacks, while "one" and "three" do not get a second one.
    EXPECT_EQ(read_file(name), "E/halvomide: one\nI/halvomide: two\nD/qelt_xml: three\n");
    std::remove(name);
}

TEST(HostPlatform, PropertiesAreReadAfreshFromTheFile) {
    char value[halvo::property_value_max];
    unsetenv("HALVOMIDE_PROPERTIES");
    EXPECT_EQ(halvo::platform_get_property("a.b", value), 0);
    EXPECT_STREQ(value, "");
    // One file covers blanks before a key, a CRLF ending, a repeated key, a key that extends
    // another (a.bc) and a last line without a newline.
    property_file props("# a comment\n  a.b=first\r\na.bc=other\nx=1\na.b=second\nlast=no newline");
    EXPECT_EQ(halvo::platform_get_property("a.b", value), 5);
    EXPECT_STREQ(value, "first");  // CR of a CRLF line dropped; the first line counts
    EXPECT_EQ(halvo::platform_get_property("a.bc", value), 5);
    EXPECT_EQ(halvo::platform_get_property("last", value), 10);
    EXPECT_STREQ(value, "no newline");
    // "a" is a prefix of several keys but must match a whole one, so nothing is found and the
    // length is 0.
    EXPECT_EQ(halvo::platform_get_property("a", value), 0);
    props.write("a.b=changed \n");
    EXPECT_EQ(halvo::platform_get_property("a.b", value), 8);
    EXPECT_STREQ(value, "changed ");  // values are not trimmed
    props.write("a.b=" + std::string(200, 'v') + "\n");
    EXPECT_EQ(halvo::platform_get_property("a.b", value), 91);  // cut to the platform's value size
    // A path that cannot be opened reads like an unset property, even though the earlier file is
    // still there.
    setenv("HALVOMIDE_PROPERTIES", "/nonexistent/props", 1);
    EXPECT_EQ(halvo::platform_get_property("a.b", value), 0);
}

TEST(Dumps, FileNamesAndContents) {
    log_level_scope level(5);
    temp_dir dir;
    setenv("HALVOMIDE_DUMP_DIR", dir.path().c_str(), 1);  // no trailing slash
    property_file props("persist.vendor.cam.halvomide.in=yes\npersist.vendor.cam.halvomide.y_hist=yes\n");
    halvo::tuning_param params{};
    params.frame_interval = 1;
    scene_handle *h = create_instance(params, W, H);
    // Set by hand to make the file names predictable: this run is labelled 12 and the next one 13.
    h->frame_id = 12;
    frame_inputs in = make_inputs(W, H, 21);
    scene_param p = in.record(W, H);
    // Differs from the 16x8 image on purpose: the histogram's file name takes its size from these
    // fields.
    p.hist_width = 64;
    p.hist_height = 48;
    {
        // The time label is truncated, not rounded: 78.9 gives 78.
        fake_clock_scope clock(78.9);
        log_capture log;
        ASSERT_EQ(halvoramide_run(h, &p), 0);
        EXPECT_TRUE(log.contains(dir.path() + "/cur_image_frame_12_time_78.NV21 saved\n"));
        EXPECT_TRUE(log.contains(dir.path() + "/y_hist_64x48_frame_12_time_78.bin saved\n"));
    }
    const std::string image = read_file(dir.path() + "/cur_image_frame_12_time_78.NV21");
    EXPECT_EQ(image, std::string(in.image.begin(), in.image.end()));
    // NV21 holds 128 luma bytes and 64 interleaved chroma bytes for 16x8, 192 in all.
    EXPECT_EQ(image.size(), static_cast<size_t>(W * H * 3 / 2));
    const std::string hist = read_file(dir.path() + "/y_hist_64x48_frame_12_time_78.bin");
    // 256 bins of 4 bytes each.
    ASSERT_EQ(hist.size(), 1024u);
    EXPECT_EQ(memcmp(hist.data(), in.y_hist.data(), 1024), 0);  // little-endian int32, bin 0 first

    {  // A later time beyond 32 bits saturates the label; the same name is replaced.
        fake_clock_scope clock(5e9);
        ASSERT_EQ(halvoramide_run(h, &p), 0);
        EXPECT_EQ(read_file(dir.path() + "/cur_image_frame_13_time_2147483647.NV21").size(), image.size());
    }
    halvoramide_deinit(&h);
    unsetenv("HALVOMIDE_DUMP_DIR");
}

TEST(Dumps, OnlyTheExactValueYesSwitchesThemOn) {
    log_level_scope level(5);
    temp_dir dir;
    setenv("HALVOMIDE_DUMP_DIR", dir.path().c_str(), 1);
    halvo::tuning_param params{};
    params.frame_interval = 1;
    scene_handle *h = create_instance(params, W, H);
    frame_inputs in = make_inputs(W, H, 22);
    scene_param p = in.record(W, H);
    // Near misses in case, blanks and length. Property values are not trimmed, so "yes " and "
    // yes" reach the comparison with their blanks.
    for (const char *value : {"Yes", "yes ", "YES", " yes", "y", "1", ""}) {
        property_file props(std::string("persist.vendor.cam.halvomide.in=") + value +
                            "\npersist.vendor.cam.halvomide.y_hist=" + value + "\n");
        ASSERT_EQ(halvoramide_run(h, &p), 0);
        EXPECT_TRUE(dir.files().empty()) << "'" << value << "'";
    }
    {  // Switched per call: the histogram alone.
        property_file props("persist.vendor.cam.halvomide.y_hist=yes\n");
        ASSERT_EQ(halvoramide_run(h, &p), 0);
        ASSERT_EQ(dir.files().size(), 1u);
        // The seven runs above used frames 0 to 6, so this one is frame 7; 16x8 is the size the
        // record carries by default.
        EXPECT_EQ(dir.files()[0].rfind("y_hist_16x8_frame_7_time_", 0), 0u);
    }
    {  // A directory that cannot be written: no file, no line, the frame runs.
        // Changed after the instance was created and still effective, because the directory is
        // looked up when a dump is due.
        setenv("HALVOMIDE_DUMP_DIR", "/nonexistent/dir", 1);
        property_file props("persist.vendor.cam.halvomide.in=yes\n");
        log_capture log;
        EXPECT_EQ(halvoramide_run(h, &p), 0);
        for (const auto &m : log.messages()) EXPECT_EQ(m.find("saved"), std::string::npos) << m;
        EXPECT_TRUE(log.contains("frame:8, run success!"));
    }
    halvoramide_deinit(&h);
    unsetenv("HALVOMIDE_DUMP_DIR");
}
