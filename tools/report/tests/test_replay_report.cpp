// halvomide-replay --report: a section per sequence with the explained
// measures' timelines and the reasons of the decision changes; a sweep's
// chart; a compare's two timelines per differing output.
#include "page_checks.h"
#include "replay_report_util.h"
#include "sha256.h"
#include "timeline.h"

#include <gtest/gtest.h>

using halvo_report_test::count_of;

namespace {

// A directory left by an earlier run is used again, with whatever files it still holds.
std::string scratch(const char *name) {
    const std::string dir = ::testing::TempDir() + "/" + name;
    mkdir(dir.c_str(), 0755);
    return dir;
}

// The darkening scene's report compared with DIR/b.xml, the sample with
// lls_in raised from 100 to 130.
auto compare_under_higher_lls_in(const std::string &dir) {
    std::string doc = replay_test::read_file(SAMPLE_TUNING);
    const std::string from = "<lls_in type=\"int\">100</lls_in>";
    EXPECT_NE(doc.find(from), std::string::npos);
    if (doc.find(from) != std::string::npos) doc.replace(doc.find(from), from.size(), "<lls_in type=\"int\">130</lls_in>");
    replay_test::write_file(dir + "/b.xml", doc);
    return halvo_report_test::report_of_scenes(dir, {"darkening"}, {"--compare", dir + "/b.xml"});
}

}  // namespace

// The total number of plots is summed from r.expected, while the five measures named in the test
// are pinned at two plots each, one per scene.
TEST(ReplayReport, SectionsHoldTheExplainedMeasuresAndTheReasonsOfEachChange) {
    const auto r = halvo_report_test::report_of_scenes(scratch("replay_report"), {"tripod_object", "darkening"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("report " ), std::string::npos) << r.run.err;
    EXPECT_EQ(count_of(r.page, "<section id=\"seq-"), 2u);
    EXPECT_EQ(count_of(r.page, "<a href=\"#seq-"), 2u);
    size_t plots = 0, reasons = 0;
    for (const halvo_report::sequence_report &s : r.expected) {
        plots += halvo_report_test::plots_of(s);
        for (const halvo_report::frame_record &f : s.frames)
            for (const auto &[output, why] : f.reasons) {
                // The page holds the reasons escaped, so a "<" in one of them has to be searched
                // for as "&lt;".
                EXPECT_NE(r.page.find(halvo_report::html_escape(why)), std::string::npos) << output << ": " << why;
                ++reasons;
            }
    }
    EXPECT_EQ(count_of(r.page, "<svg class=\"plot\""), plots);
    // Without a lower bound the loop above would pass on sequences that give no reasons at all.
    EXPECT_GE(reasons, 5u);
    // The closing quote after the name keeps a longer name with the same beginning from being
    // counted.
    for (const char *measure : {"smoothed_diff", "stable_value", "image_mean", "colour_spread", "bulb_spread"})
        EXPECT_EQ(count_of(r.page, std::string("<svg class=\"plot\" data-name=\"") + measure + "\""), 2u) << measure;
    // The tripod's movement: the smoothed difference against the applied threshold.
    EXPECT_NE(r.page.find("vs applied threshold 0.03 (thrd_tripod/10 = 0.03)"), std::string::npos);
    // The darkening: the low-light decision on bv against lls_in, the
    // exposure class on the test of its branch.
    EXPECT_NE(r.page.find("branch below_lls_in: bv 98 &lt; lls_in = 100"), std::string::npos);
    EXPECT_NE(r.page.find("exposure branch flat: hist_steepness "), std::string::npos);
}

// Only the movement flag is expected to change over this sweep, hence exactly one chart, next to
// the usual section of the one sequence.
TEST(ReplayReport, SweepDrawsTheCountsOfEachMovingDecision) {
    const auto r = halvo_report_test::report_of_scenes(scratch("replay_report_sweep"), {"tripod_object"},
                                                       {"--sweep", "thrd_tripod=0:600:50"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(count_of(r.page, "<svg class=\"sweep\""), 1u);
    EXPECT_NE(r.page.find("<svg class=\"sweep\" data-name=\"local_movement_flag\""), std::string::npos);
    const size_t chart = r.page.find("<section id=\"sweep\">"), end = r.page.find("</section>", chart);
    // Has to stand before the substr below, which throws when its start is npos.
    ASSERT_NE(chart, std::string::npos);
    // One line per code the movement flag takes over the sweep.
    EXPECT_GE(count_of(r.page.substr(chart, end - chart), "<polyline"), 2u);
    EXPECT_EQ(count_of(r.page, "<section id=\"seq-"), 1u);
}

TEST(ReplayReport, CompareDrawsBothTimelinesOfADifferingOutput) {
    const std::string dir = scratch("replay_report_compare");
    const auto r = compare_under_higher_lls_in(dir);
    ASSERT_EQ(r.run.status, 1) << r.run.err;  // something differs
    EXPECT_EQ(count_of(r.page, "<svg class=\"plot\" data-name=\"LLS_ready_flag (A)\""), 1u);
    EXPECT_EQ(count_of(r.page, "<svg class=\"plot\" data-name=\"LLS_ready_flag (B)\""), 1u);
    EXPECT_EQ(count_of(r.page, " (A)\""), count_of(r.page, " (B)\""));
    EXPECT_NE(r.page.find("Differences under " + dir + "/b.xml"), std::string::npos);
    // The summary above the section's plots links each differing output.
    const size_t summary = r.page.find("<p class=\"summary\">Under " + dir + "/b.xml (B) against ");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_LT(summary, r.page.find("data-name=\"flag\""));
    const std::string line = r.page.substr(summary, r.page.find("</p>", summary) - summary);
    EXPECT_NE(line.find(" outputs differ on "), std::string::npos) << line;
    EXPECT_NE(line.find("<a href=\"#seq-0-differs-LLS_ready_flag\">LLS_ready_flag</a> ("), std::string::npos) << line;
    EXPECT_EQ(count_of(line, "<a href="), count_of(r.page, "<svg class=\"plot\" data-name=\"LLS_ready_flag (A)\""));
    EXPECT_NE(r.page.find("<h3 id=\"seq-0-differs-LLS_ready_flag\">"), std::string::npos);
}

TEST(ReplayReport, CompareSummaryNamesBothDocumentsTheKeysAndBothReasons) {
    const std::string dir = scratch("replay_report_compare_summary");
    const auto r = compare_under_higher_lls_in(dir);
    ASSERT_EQ(r.run.status, 1) << r.run.err;
    // Both hashes, and only the edited key, with A's and B's values.
    EXPECT_NE(r.page.find("SHA-256 " + halvo_report::sha256_file_hex(SAMPLE_TUNING)), std::string::npos);
    EXPECT_NE(r.page.find("SHA-256 " + halvo_report::sha256_file_hex(dir + "/b.xml")), std::string::npos);
    const size_t keys = r.page.find("<caption>Keys that differ</caption>");
    ASSERT_NE(keys, std::string::npos);
    const std::string table = r.page.substr(keys, r.page.find("</table>", keys) - keys);
    EXPECT_EQ(count_of(table, "<td class=\"mono\">"), 1u) << table;
    EXPECT_NE(table.find("<td class=\"mono\">lls_in</td><td>100</td><td>130</td>"), std::string::npos) << table;
    // The differing frames are drawn out on both timelines.
    for (const char *side : {"LLS_ready_flag (A)", "LLS_ready_flag (B)"}) {
        const size_t svg = r.page.find(std::string("data-name=\"") + side + "\"");
        ASSERT_NE(svg, std::string::npos) << side;
        const std::string plot = r.page.substr(svg, r.page.find("</svg>", svg) - svg);
        EXPECT_GE(count_of(plot, "<rect class=\"marked\""), 1u) << side;
        // And on the interactive plot's data, which marks the same frames.
        const size_t data = r.page.find(std::string("<div class=\"dy\" data-name=\"") + side + "\"");
        ASSERT_NE(data, std::string::npos) << side;
        const std::string div = r.page.substr(data, r.page.find('>', data) - data);
        EXPECT_NE(div.find(" data-marked=\"0"), std::string::npos) << div;
        EXPECT_NE(div.find(",1"), std::string::npos) << div;
    }
    // The low-light decision changes on different frames under each: why, under A and under B.
    const size_t reasons = r.page.find("<th>why under B</th>");
    ASSERT_NE(reasons, std::string::npos);
    const std::string rows = r.page.substr(reasons, r.page.find("</table>", reasons) - reasons);
    EXPECT_NE(rows.find("&lt; lls_in = 100"), std::string::npos) << rows;
    EXPECT_NE(rows.find("&lt; lls_in = 130"), std::string::npos) << rows;
}

// The scene and the tuning document are in order and only the report's directory is absent, so the
// status and the message come from writing the page.
TEST(ReplayReport, AnUnwritablePageFailsWithNothingOnStandardOutput) {
    const std::string dir = scratch("replay_report_fail");
    halvo_synth::write_scene("tripod_object", dir + "/t", {160, 120}, 8, "");
    const replay_test::tool_run r = replay_test::run_tool(
        REPLAY_TOOL, {dir + "/t/manifest.jsonl", "-t", SAMPLE_TUNING, "--report", dir + "/missing/dir/r.html"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("missing/dir/r.html"), std::string::npos) << r.err;
}

namespace {

// The move-to and line-to commands of the value line of the plot `name`.
struct path_commands {
    size_t moves = 0, lines = 0;
};

path_commands value_line_of(const std::string &page, const std::string &name) {
    path_commands p;
    const size_t svg = page.find("<svg class=\"plot\" data-name=\"" + name + "\"");
    if (svg == std::string::npos) return p;
    const size_t end = page.find("</svg>", svg);
    const size_t path = page.find("<path d=\"", svg);
    if (path == std::string::npos || path > end) return p;
    for (size_t i = path + 9; i < end && page[i] != '"'; ++i) {
        p.moves += page[i] == 'M';
        p.lines += page[i] == 'L';
    }
    return p;
}

}  // namespace

// With the sample's lib_interval 1 every other frame is skipped and has no
// measure: the measures' lines go on across the skipped frames, one stroke
// through every analysed frame instead of a dot per frame.
TEST(ReplayReport, MeasureLinesCrossTheSkippedFrames) {
    const auto r = halvo_report_test::report_of_scenes(scratch("measure_lines"), {"tripod_object"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const halvo_report::sequence_report &s = r.expected.at(0);
    for (const char *measure : {"smoothed_diff", "image_mean", "colour_spread"}) {
        SCOPED_TRACE(measure);
        size_t measured = 0, skipped = 0;
        for (const halvo_report::frame_record &f : s.frames) {
            measured += f.extra.count(measure);
            skipped += f.cls == halvo_report::frame_class::skipped;
        }
        ASSERT_GE(measured, 4u);
        ASSERT_GE(skipped, 4u);
        const path_commands p = value_line_of(r.page, measure);
        EXPECT_EQ(p.moves, 1u);
        EXPECT_GE(p.lines, measured - 1);
    }
}

// With --set the page names the user's document, its hash and the edits; the
// edited copy is a temporary file that is gone once the tool exits.
TEST(ReplayReport, SetEditsNameTheUsersDocument) {
    const auto r = halvo_report_test::report_of_scenes(scratch("replay_report_set"), {"tripod_object"},
                                                       {"--set", "thrd_tripod=0.5", "--set", "Acc_z_down_tmp[3]=2"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_NE(r.page.find(halvo_report::html_escape(SAMPLE_TUNING)), std::string::npos);
    EXPECT_NE(r.page.find(halvo_report::sha256_file_hex(SAMPLE_TUNING)), std::string::npos);
    EXPECT_NE(r.page.find("thrd_tripod=0.5 Acc_z_down_tmp3=2"), std::string::npos);
    EXPECT_EQ(r.page.find("halvomide-replay-tuning-"), std::string::npos);
    // The threshold drawn is the edited one (thrd_tripod/10).
    EXPECT_NE(r.page.find("thrd_tripod</td><td>0.5</td>"), std::string::npos);
}

// --report-preface: another tool's fragment, verbatim and once, above the
// first section, the page's policy unchanged.
TEST(ReplayReport, PrefaceStandsOnceAboveTheFirstSection) {
    const std::string dir = scratch("replay_report_preface");
    const std::string fragment = "<div class=\"fit\" style=\"font-family:sans-serif\"><svg width=\"40\" height=\"8\">"
                                 "<rect width=\"40\" height=\"8\" style=\"fill:#c33\"/></svg> 3 keys changed</div>\n";
    replay_test::write_file(dir + "/preface.html", fragment);
    const auto r = halvo_report_test::report_of_scenes(
        dir, {"tripod_object"}, {"--compare", SAMPLE_TUNING, "--report-preface", dir + "/preface.html"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(count_of(r.page, fragment), 1u);
    EXPECT_LT(r.page.find(fragment), r.page.find("<section"));
    EXPECT_LT(r.page.find("</h1>"), r.page.find(fragment));
    EXPECT_NE(r.page.find("default-src 'none'; style-src 'unsafe-inline'; img-src data:"), std::string::npos);
}

TEST(ReplayReport, PrefaceWithAScriptOrMissingIsRefusedBeforeAnyReplay) {
    const std::string dir = scratch("replay_report_preface_refused");
    halvo_synth::write_scene("tripod_object", dir + "/t", {160, 120}, 8, "");
    replay_test::write_file(dir + "/script.html", "<p>fit</p><SCRIPT>alert(1)</SCRIPT>");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } rows[] = {
        {{"--report", dir + "/r.html", "--report-preface", dir + "/script.html"}, 2, "holds a script"},
        {{"--report", dir + "/r.html", "--report-preface", dir + "/missing.html"}, 3, "missing.html"},
        {{"--report-preface", dir + "/script.html"}, 2, "--report-preface requires --report"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.message);
        std::vector<std::string> args = {dir + "/t/manifest.jsonl", "-t", SAMPLE_TUNING, "--compare", SAMPLE_TUNING};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const replay_test::tool_run r = replay_test::run_tool(REPLAY_TOOL, args);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(replay_test::exists(dir + "/r.html"));
    }
}
