// A capture of the library's debug lines as an input of halvomide-replay:
// the outputs it logged printed as a replay's (CSV, JSON Lines, the table)
// and drawn in the report, with the frame size from the file name.
#include "capture_util.h"
#include "../../halvomide-replay/tests/replay_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace replay_test;

namespace {

std::string scratch(const char *name) {
    const std::string dir = ::testing::TempDir() + "/" + name;
    mkdir(dir.c_str(), 0755);
    return dir;
}

size_t column_of(const std::vector<std::string> &head, const std::string &name) {
    for (size_t c = 0; c < head.size(); ++c)
        if (head[c] == name) return c;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

}  // namespace

// The capture's CSV holds, frame by frame, the class and the integer outputs
// of the replay that wrote it.
TEST(CaptureInput, ReplayPrintsTheLoggedOutputsOfEveryFrame) {
    const std::string root = scratch("capture_input");
    const halvo_report_test::scene_run scene = halvo_report_test::run_scene("darkening", root, 5);
    const std::string capture = root + "/darkening.log";
    write_file(capture, scene.stderr_lines);
    const tool_run csv = run_tool(REPLAY_TOOL, {capture, "-f", "csv", "--no-summary"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> lines = lines_of(csv.out);
    ASSERT_EQ(lines.size(), scene.run.frames.size() + 1);
    const std::vector<std::string> head = split_csv(lines[0]);
    size_t compared = 0;
    for (size_t i = 0; i < scene.run.frames.size(); ++i) {
        SCOPED_TRACE(i);
        const halvo_replay::frame_result &fr = scene.run.frames[i];
        const std::vector<std::string> cells = split_csv(lines[i + 1]);
        ASSERT_EQ(cells.size(), head.size());
        EXPECT_EQ(cells[column_of(head, "class")], halvo_replay::class_name(fr.cls));
        const auto &fields = halvo_replay::output_fields();
        for (size_t k = 0; k < fields.size(); ++k) {
            if (fields[k].is_float || !fr.written[k] || std::string(fields[k].name) == "color_location") continue;
            EXPECT_EQ(cells[column_of(head, fields[k].name)], halvo_replay::output_text(fr, k, "%g")) << fields[k].name;
            ++compared;
        }
    }
    EXPECT_GT(compared, 100u);
    const tool_run jsonl = run_tool(REPLAY_TOOL, {capture, "-f", "jsonl", "--no-summary"});
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    EXPECT_EQ(lines_of(jsonl.out).size(), scene.run.frames.size());
    const tool_run table = run_tool(REPLAY_TOOL, {capture});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("summary: 24 frames: 11 analysed, 10 skipped, 3 warm-up"), std::string::npos) << table.out;
}

// The report of the shipped capture: the frame size from its name, no empty
// plot for light_value (no log line carries it); options that need frames refused.
TEST(CaptureInput, ReportOfTheShippedCapture) {
    const std::string root = scratch("capture_report");
    const std::string page = root + "/capture.html";
    const tool_run r = run_tool(REPLAY_TOOL, {SAMPLE_CAPTURE, "-t", SAMPLE_TUNING, "--report", page, "--no-summary"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = read_file(page);
    EXPECT_NE(html.find("<td>frame size</td><td>160x120</td>"), std::string::npos);
    EXPECT_EQ(html.find("data-name=\"light_value\""), std::string::npos);
    EXPECT_NE(html.find("<h3>light_value</h3><div class=\"legend\">no frame of this input carries a value"),
              std::string::npos);
    EXPECT_NE(html.find("data-name=\"bv\""), std::string::npos);
    EXPECT_NE(html.find("bv_thd_dark = 250"), std::string::npos);  // the document's thresholds
    // A capture without a size in its name: the size is unknown, not 0x0.
    const std::string unnamed = root + "/capture.log";
    write_file(unnamed, read_file(SAMPLE_CAPTURE));
    ASSERT_EQ(run_tool(REPLAY_TOOL, {unnamed, "--report", page, "--no-summary"}).status, 0);
    EXPECT_NE(read_file(page).find("<td>frame size</td><td>(unknown: the input does not state it)</td>"),
              std::string::npos);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--explain"}, {"--why", "3"},
                                                 {"--set", "lls_in=10"}, {"--bv", "3"}}) {
        std::vector<std::string> all = {SAMPLE_CAPTURE};
        all.insert(all.end(), args.begin(), args.end());
        const tool_run refused = run_tool(REPLAY_TOOL, all);
        EXPECT_EQ(refused.status, 2) << args[0];
        EXPECT_NE(refused.err.find("needs frames to replay"), std::string::npos) << refused.err;
    }
}

// A log is outside text: a logged number its field cannot hold is left out
// (shown as not written), never converted.
TEST(CaptureInput, NumbersAFieldCannotHoldAreLeftOut) {
    const std::string root = scratch("capture_range");
    const std::string capture = root + "/range.log";
    write_file(capture, "D/halvomide: enter halvomide_init\nD/halvomide: enter halvomide_run\n"
                        "D/halvomide: frame_id:0 run!\nD/halvomide: whether high dynamic case: 1e300\n"
                        "D/halvomide: flag: 1e300\nD/halvomide: face: 2.5\nD/halvomide: dark_bulb: 1\n"
                        "D/halvomide: bv:4294967296\nD/halvomide: frame:0, run success!\n");
    const tool_run r = run_tool(REPLAY_TOOL, {capture, "-f", "csv", "--no-summary"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> head = split_csv(lines[0]), cells = split_csv(lines[1]);
    ASSERT_EQ(cells.size(), head.size());
    for (const char *empty : {"high_dynamic_case", "flag", "face"}) EXPECT_EQ(cells[column_of(head, empty)], "") << empty;
    EXPECT_EQ(cells[column_of(head, "dark_bulb")], "1");
    EXPECT_EQ(cells[column_of(head, "bv")], "0");
}
