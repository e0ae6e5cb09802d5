// The page of constructed sequences: one plot per decision and measure, the
// legends, the threshold lines, the thumbnails and their cap, nothing loaded,
// and the size and write time of a long 1080p clip.
#include "page_checks.h"
#include "report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

using namespace halvo_report;
using halvo_report_test::count_of;

namespace {

// A sequence of `n` frames: 2 warm-up, then analysed and skipped in turn;
// local_movement_flag flips every `period` frames.
sequence_report make_sequence(size_t n, int width, int height, size_t period) {
    sequence_report s;
    s.input_name = "constructed";
    s.width = width;
    s.height = height;
    s.tuning_path = "tuning.xml";
    s.tuning_values = {{"thrd_tripod", 0.3}, {"thrd_stable", 0.05}, {"bv_thd_dark", 250}, {"bv_thd_bright", 600},
                       {"light_up_tmp0", 500}, {"light_up_tmp1", 500}, {"light_up_tmp2", 500}, {"e_dark_value", 300},
                       {"f_overexp_thd", INFINITY}};
    for (size_t i = 0; i < n; ++i) {
        frame_record f;
        f.number = static_cast<int64_t>(i);
        f.bv = 300 + static_cast<double>(i % 50);
        f.light_value = 400;
        if (i >= 2) {
            f.cls = i % 2 == 0 ? frame_class::analysed : frame_class::skipped;
            f.flag = 6;
            f.face = 0;
            f.stable_flag = 0;
            f.local_movement_flag = static_cast<int32_t>((i / period) % 2);
            f.diff_ratio = i % 7 == 0 ? 100.0 : 0.01 * static_cast<double>(i % 9);
            f.extra["smoothed_diff"] = 0.02;
        }
        if (i == period) f.reasons["local_movement_flag"] = "smoothed diff 0.031 >= thrd_tripod/10 = 0.030";
        s.frames.push_back(std::move(f));
    }
    return s;
}

std::vector<uint8_t> grey_frame(int w, int h) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2, 128);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) f[i] = static_cast<uint8_t>(i * 7);
    return f;
}

}  // namespace

TEST(Page, OnePlotPerOutputAndMeasureAndThumbnailsOfChanges) {
    sequence_report s = make_sequence(40, 64, 48, 10);
    s.load_frame = [](size_t, std::vector<uint8_t> &nv21) {
        nv21 = grey_frame(64, 48);
        return true;
    };
    const std::string page = write_html({s}, report_options{});
    // 11 decisions, the 3 measures that hold values (bv, light_value,
    // diff_ratio) and the extra smoothed_diff; the 4 measures no frame holds
    // are named without an empty plot.
    EXPECT_EQ(count_of(page, "<svg class=\"plot\""), 15u);
    EXPECT_EQ(count_of(page, "no frame of this input carries a value"), 4u);
    // The first analysed frame (2) and the changes at 10, 20 and 30.
    EXPECT_EQ(count_of(page, "<img class=\"thumb\""), 4u);
    EXPECT_NE(page.find("thrd_tripod/10 = 0.03"), std::string::npos);
    EXPECT_NE(page.find("thrd_tripod/10 = 0.03</text>"), std::string::npos);
    EXPECT_NE(page.find("light_up_tmp0..2 = 500"), std::string::npos);
    EXPECT_NE(page.find("e_dark_value (low 8 bits) = 44"), std::string::npos);
    // The infinite f_overexp_thd draws no line.
    EXPECT_EQ(halvo_report_test::without_scripts(page).find("nan"), std::string::npos);
    EXPECT_EQ(page.find("f_overexp_thd/10 ="), std::string::npos);
    EXPECT_NE(page.find("<b>99</b> not run: enabled_range is not 1"), std::string::npos);
    EXPECT_NE(page.find("<b>6</b> light scene, wide histogram, none of the above"), std::string::npos);
    EXPECT_NE(page.find("smoothed diff 0.031 &gt;= thrd_tripod/10 = 0.030"), std::string::npos);
    EXPECT_NE(page.find("40: 19 analysed, 19 skipped, 2 warm-up"), std::string::npos);
}

TEST(Page, LoadsNothing) {
    sequence_report s = make_sequence(30, 64, 48, 10);
    s.frames[2].nv21 = grey_frame(64, 48);
    s.input_name = "http://example/a//b <script>";
    // With the charting library inlined and without it (not installed: a
    // static page).
    report_options interactive, static_page;
    static_page.dygraphs_path = ::testing::TempDir() + "/not-installed/dygraph.min.js";
    for (const report_options *o : {&interactive, &static_page}) {
        const bool scripts = o == &interactive;
        const std::string page = write_html({s, s}, *o);
        EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none';"), std::string::npos);
        // Only the page's own scripts, inline (no src), each allowed by its
        // hash alone; the input's name stays text.
        EXPECT_EQ(count_of(page, "<script"), scripts ? 2u : 0u);
        EXPECT_EQ(count_of(page, "<script>"), scripts ? 2u : 0u);
        const size_t policy = page.find("content=\"default-src");
        const std::string csp = page.substr(policy, page.find("\">", policy) - policy);
        EXPECT_EQ(count_of(csp, "; script-src 'sha256-"), scripts ? 1u : 0u) << csp;
        EXPECT_EQ(count_of(csp, "'sha256-"), scripts ? 2u : 0u) << csp;
        EXPECT_EQ(count_of(csp, "'"), scripts ? 8u : 4u) << csp;  // 'none', 'unsafe-inline' and the hashes
        EXPECT_NE(page.find("http://example/a//b &lt;script&gt;"), std::string::npos);
        size_t refs = 0;
        for (const std::string &ref : halvo_report_test::resource_references(page)) {
            EXPECT_FALSE(halvo_report_test::loads_something(ref)) << ref;
            ++refs;
        }
        EXPECT_GE(refs, 3u);  // the index links and a thumbnail
        EXPECT_NE(page.find("href=\"#seq-1\""), std::string::npos);
    }
}

TEST(Page, ThumbnailsStopAtTheCapWithANote) {
    sequence_report s = make_sequence(200, 64, 48, 10);  // 19 changes and the first analysed frame
    for (frame_record &f : s.frames) f.nv21 = grey_frame(64, 48);
    report_options o;
    o.max_thumbnails = 5;
    const std::string page = write_html({s, s}, o);
    EXPECT_EQ(count_of(page, "<img class=\"thumb\""), 5u);
    // The first section shows 5 of its 20, the second none of its 20.
    EXPECT_NE(page.find("15 more frames with a decision change are left out"), std::string::npos);
    EXPECT_NE(page.find("20 more frames with a decision change are left out"), std::string::npos);
}

// Logged values at the ends of the double range, or not finite at all, must
// leave the axis and the line finite: finite values drawn, the others ticked
// and counted.
TEST(Page, ExtremeAndNonFiniteValuesKeepThePlotDrawn) {
    sequence_report s = make_sequence(12, 64, 48, 100);
    const double values[] = {1e308, -1e308, INFINITY, -INFINITY, NAN, 5, 1.7976931348623157e308, 7};
    for (size_t i = 0; i < 8; ++i) s.frames[i + 2].bv = values[i];
    const std::string page = write_html({s}, report_options{});
    const size_t at = page.find("<svg class=\"plot\" data-name=\"bv\"");
    ASSERT_NE(at, std::string::npos);
    const std::string svg = page.substr(at, page.find("</svg>", at) - at);
    EXPECT_EQ(svg.find("nan"), std::string::npos) << svg.substr(0, 600);
    EXPECT_EQ(svg.find("inf"), std::string::npos) << svg.substr(0, 600);
    EXPECT_NE(svg.find("<path d=\"M"), std::string::npos);  // the finite values' line
    EXPECT_NE(svg.find(">1.798e+308<"), std::string::npos);  // the axis reads the range
    EXPECT_NE(svg.find(">-1e+308<"), std::string::npos);
    EXPECT_NE(page.find("3 frames with a value that is not finite"), std::string::npos);
}

// The svg element of the plot named `name`.
std::string plot_svg(const std::string &page, const std::string &name) {
    const size_t at = page.find("data-name=\"" + name + "\"");
    if (at == std::string::npos) return "";
    return page.substr(at, page.find("</svg>", at) - at);
}

// Analysed and skipped frames in turn shade one band, not a stripe a frame;
// a long run of skipped frames is one band of its own.
TEST(Page, SkippedFramesShadeRunsNotFrames) {
    struct shape {
        size_t frames;
        size_t max_rects;  // the plot's outline, warm-up and the runs of classes
    } cases[] = {{40, 3}, {400, 3}, {3000, 3}};
    for (const shape &c : cases) {
        const std::string bv = plot_svg(write_html({make_sequence(c.frames, 64, 48, 10)}, report_options{}), "bv");
        ASSERT_FALSE(bv.empty());
        EXPECT_LE(count_of(bv, "<rect"), c.max_rects) << c.frames << " frames";
        EXPECT_EQ(count_of(bv, "class=\"band\""), 2u) << c.frames << " frames";
    }
    sequence_report s = make_sequence(300, 64, 48, 10);
    for (size_t i = 100; i < 200; ++i) s.frames[i].cls = frame_class::skipped;
    const std::string bv = plot_svg(write_html({s}, report_options{}), "bv");
    EXPECT_EQ(count_of(bv, "fill=\"#fbe3a0\""), 1u);  // the hundred skipped frames in a row
    EXPECT_LE(count_of(bv, "class=\"band\""), 4u);
}

// The value axis: round ticks of 1, 2 or 5 times a power of ten, and a title
// with the unit of the keys the measure is compared with.
TEST(Page, ValueAxesHaveRoundTicksAndAUnit) {
    const std::string page = write_html({make_sequence(40, 64, 48, 10)}, report_options{});
    struct axis {
        const char *plot;
        std::vector<const char *> ticks;  // bv 300..349, lines at 250 and 600; light_value 400, lines at 44 and 500
        const char *title;
    } cases[] = {{"bv", {">300<", ">400<", ">500<", ">600<"}, ">bv (BV)<"},
                 {"light_value", {">100<", ">200<", ">300<", ">400<", ">500<"}, ">light_value (light level)<"},
                 {"diff_ratio", {">0<", ">0.02<", ">0.04<", ">0.08<"}, ">diff_ratio (fraction)<"}};
    for (const axis &a : cases) {
        const std::string svg = plot_svg(page, a.plot);
        ASSERT_FALSE(svg.empty()) << a.plot;
        for (const char *tick : a.ticks) EXPECT_NE(svg.find(tick), std::string::npos) << a.plot << " " << tick;
        EXPECT_NE(svg.find(a.title), std::string::npos) << a.plot;
        EXPECT_LE(count_of(svg, "class=\"tick\""), 6u) << a.plot;
        EXPECT_GE(count_of(svg, "class=\"tick\""), 3u) << a.plot;
    }
    // Values far from zero with a small spread: the page is written, with a few ticks.
    sequence_report far = make_sequence(40, 64, 48, 10);
    for (frame_record &f : far.frames) f.bv = 1e18 + (f.number % 2 ? 128.0 : 0.0);  // one step of double apart
    far.tuning_values.clear();
    const std::string bv = plot_svg(write_html({far}, report_options{}), "bv");
    EXPECT_GE(count_of(bv, "class=\"tick\""), 1u);
    EXPECT_LE(count_of(bv, "class=\"tick\""), 6u);
}

// The numbers of attribute `attr` on the elements of `svg` that start with `tag`.
std::vector<double> attribute_values(const std::string &svg, const std::string &tag, const std::string &attr) {
    std::vector<double> out;
    for (size_t at = svg.find(tag); at != std::string::npos; at = svg.find(tag, at + 1)) {
        const size_t a = svg.find(" " + attr + "=\"", at);
        if (a == std::string::npos || a > svg.find('>', at)) continue;
        out.push_back(std::stod(svg.substr(a + attr.size() + 3)));
    }
    return out;
}

// Thresholds close together, as the bv keys often are: no two labels
// overlap (10 px text), each has a leader from its own line to its label.
TEST(Page, ThresholdLabelsDoNotOverlapAndLeadToTheirLines) {
    sequence_report s = make_sequence(40, 64, 48, 10);
    const char *bv_keys[] = {"bv_thd_dark", "bv_thd_bright", "thrd_bv_2", "BV_thd_MD",
                             "lls_in",      "lls_out",       "flash_BV_D", "flash_BV_U"};
    double v = 300;
    for (const char *key : bv_keys) s.tuning_values[key] = v += 1;
    const std::string bv = plot_svg(write_html({s}, report_options{}), "bv");
    std::vector<double> labels = attribute_values(bv, "<text class=\"thr\"", "y");
    ASSERT_EQ(labels.size(), 8u);
    std::sort(labels.begin(), labels.end());
    for (size_t i = 1; i < labels.size(); ++i) EXPECT_GE(labels[i] - labels[i - 1], 10.0) << i;
    std::vector<double> lines = attribute_values(bv, "<line class=\"thr\"", "y1");
    std::vector<double> from = attribute_values(bv, "<line class=\"leader\"", "y1");
    std::vector<double> to = attribute_values(bv, "<line class=\"leader\"", "y2");
    ASSERT_EQ(from.size(), 8u);
    std::sort(lines.begin(), lines.end());
    std::sort(from.begin(), from.end());
    std::sort(to.begin(), to.end());
    EXPECT_EQ(from, lines);
    for (size_t i = 0; i < to.size(); ++i) EXPECT_NEAR(to[i], labels[i] - 3.5, 0.06) << i;
}

// Every plot scales to the window: a viewBox and no width or height of its
// own; the page's style gives plots the full width.
TEST(Page, PlotsHaveNoFixedPixelSize) {
    sequence_report s = make_sequence(40, 64, 48, 10);
    s.label_bands.push_back({"local_movement_flag", std::vector<std::string>(40, "0"),
                             std::vector<label_state>(40, label_state::agrees)});
    const std::string page = write_html({s}, report_options{});
    size_t svgs = 0;
    for (size_t at = page.find("<svg"); at != std::string::npos; at = page.find("<svg", at + 1), ++svgs) {
        const std::string tag = page.substr(at, page.find('>', at) - at);
        EXPECT_EQ(tag.find(" width="), std::string::npos) << tag;
        EXPECT_EQ(tag.find(" height="), std::string::npos) << tag;
        EXPECT_NE(tag.find(" viewBox=\"0 0 "), std::string::npos) << tag;
    }
    EXPECT_GT(svgs, 12u);
    EXPECT_NE(page.find("svg.plot,svg.sweep{display:block;width:100%;height:auto}"), std::string::npos);
}

// The sweep chart marks the documents' own value where it lies among the
// swept values, and titles both axes.
TEST(Page, SweepMarksTheDocumentsValue) {
    sweep_chart chart;
    chart.key = "thrd_tripod";
    chart.values = {"0.1", "0.2", "0.4", "0.5"};
    chart.outputs.push_back({"local_movement_flag", {{0, {1, 2, 3, 4}}, {1, {4, 3, 2, 1}}}});
    struct doc_value {
        const char *value;
        const char *marker;  // x of the dashed line at plot width 960; null: none
    } cases[] = {{"0.3", "x1=\"544.0\""}, {"0.1", "x1=\"64.0\""}, {"0.5", "x1=\"1024.0\""}, {"0.9", nullptr}, {"abc", nullptr}};
    for (const doc_value &c : cases) {
        chart.document_value = c.value;
        const std::string html = sweep_html(chart, 960);
        const size_t line = html.find("<line class=\"doc\"");
        if (!c.marker) {
            EXPECT_EQ(line, std::string::npos) << c.value;
            continue;
        }
        ASSERT_NE(line, std::string::npos) << c.value;
        EXPECT_NE(html.substr(line, html.find('>', line) - line).find(c.marker), std::string::npos) << c.value;
        EXPECT_NE(html.find(std::string(">document: ") + c.value + "<"), std::string::npos) << c.value;
        EXPECT_NE(html.find(">thrd_tripod</text>"), std::string::npos);
        EXPECT_NE(html.find(">frames</text>"), std::string::npos);
    }
}

TEST(Page, LongTimelinesAreDecimatedToPixelColumns) {
    sequence_report s = make_sequence(18000, 64, 48, 997);
    report_options o;
    o.plot_width = 500;
    const std::string page = write_html({s}, o);
    // At most four points per column in each line.
    const size_t d = page.find("data-name=\"bv\"");
    ASSERT_NE(d, std::string::npos);
    const size_t path = page.find("<path d=\"", d);
    const size_t end = page.find("</svg>", d);
    ASSERT_LT(path, end);
    EXPECT_LE(count_of(page.substr(path, end - path), "L"), 4u * 500u);
    EXPECT_GE(count_of(page.substr(path, end - path), "L"), 3u * 500u - 10);
}

// Ten minutes of 1080p at 30 frames per second, every frame analysed or
// skipped and a decision change every 50 frames: 200 thumbnails and a note.
// The frame is detail at every scale (blocks of 8 to 256 pixels of
// unrelated brightness and colour), which compresses worse than video does;
// it is made once, so the time is the report's own.
TEST(Page, TenMinuteClipStaysAFewMegabytes) {
    sequence_report s = make_sequence(18000, 1920, 1080, 50);
    const size_t w = 1920, h = 1080;
    auto hash = [](size_t a, size_t b, size_t level) {
        uint32_t v = static_cast<uint32_t>(a * 73856093u ^ b * 19349663u ^ level * 83492791u);
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        return static_cast<uint8_t>(v >> 24);
    };
    std::vector<uint8_t> frame(w * h * 3 / 2);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            unsigned sum = 0;
            for (size_t level = 3; level <= 8; ++level) sum += hash(x >> level, y >> level, level);
            frame[y * w + x] = static_cast<uint8_t>(sum / 6);
        }
    for (size_t y = 0; y < h / 2; ++y)
        for (size_t x = 0; x < w; ++x) frame[w * h + y * w + x] = hash(x >> 4, y >> 3, 9 + (x & 1));
    s.load_frame = [&frame](size_t, std::vector<uint8_t> &nv21) {
        nv21 = frame;
        return true;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const std::string page = write_html({s}, report_options{});
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const std::string path = ::testing::TempDir() + "/ten_minutes.html";
    write_html_file(path, {s}, report_options{});
    std::printf("18000 frames of 1920x1080: %zu bytes in %.0f ms (%s)\n", page.size(), ms, path.c_str());
    EXPECT_EQ(count_of(page, "<img class=\"thumb\""), 200u);
    EXPECT_NE(page.find("more frames with a decision change are left out"), std::string::npos);
    EXPECT_LT(page.size(), 5u * 1024 * 1024);
}
