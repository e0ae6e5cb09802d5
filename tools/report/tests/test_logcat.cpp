// The log reader on lines written here: the three line formats, frame
// classes, which outputs a frame wrote, the decisions of the LLS and flash
// calls, processes and sequences apart.
#include "logcat_reader.h"

#include <gtest/gtest.h>

using namespace halvo_report;

// Feeds hand-written log text to the reader, first single lines through parse_log_line, then whole
// captures through read_logcat, which groups frames into sequences. The captures are strings put
// together by each test, several from edited copies of analysed_frame, so changing that constant
// shifts the expected values in more than one test. Checks cover which outputs count as written,
// where a new sequence begins, and that frames beyond the cap are still counted. The last test
// needs no log: it compares the legend table with the field tables.
TEST(LogLine, Formats) {
    struct line_case {
        const char *line;
        bool ok;
        char priority;
        const char *tag;
        int64_t pid;
        const char *message;
    };
    // Accepted lines show that padding around the pid and a trailing carriage return are dropped,
    // that later colons and tabs stay in the message, and that a line without a pid reports 0.
    // Rejected ones include a pid that is no number, an unknown priority letter and a timestamp
    // without process and thread ids. Their remaining columns are fillers, since the loop skips
    // them.
    const line_case cases[] = {
        {"D/halvomide( 1234): frame_id:3 run!", true, 'D', "halvomide", 1234, "frame_id:3 run!"},
        {"D/halvomide(  77): flag: 99\r", true, 'D', "halvomide", 77, "flag: 99"},
        {"12-24 10:00:00.123  1234  1240 D halvomide: frame_id:3 run(LLS)!", true, 'D', "halvomide", 1234, "frame_id:3 run(LLS)!"},
        {"12-24 10:00:00.123   999   999 I qelt_xml: qelt_xml_init enter", true, 'I', "qelt_xml", 999, "qelt_xml_init enter"},
        {"D/halvomide: in part1: face_avg:\t41.5", true, 'D', "halvomide", 0, "in part1: face_avg:\t41.5"},
        {"E/halvomide: halvomide_run: handle is null!", true, 'E', "halvomide", 0, "halvomide_run: handle is null!"},
        {"--------- beginning of main", false, 0, "", 0, ""},
        {"D/halvomide( abc): x", false, 0, "", 0, ""},
        {"X/halvomide: x", false, 0, "", 0, ""},
        {"12-24 10:00:00.123 D halvomide: x", false, 0, "", 0, ""},
        {"", false, 0, "", 0, ""},
    };
    for (const line_case &c : cases) {
        log_line l;
        ASSERT_EQ(parse_log_line(c.line, l), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(l.priority, c.priority) << c.line;
        EXPECT_EQ(l.tag, c.tag) << c.line;
        EXPECT_EQ(l.pid, c.pid) << c.line;
        EXPECT_EQ(l.message, c.message) << c.line;
    }
}

namespace {

// One analysed frame's lines as the library writes them, the stability
// stage without sensor samples.
const char *analysed_frame = R"(D/halvomide: enter halvomide_run
D/halvomide: handle:0x1
D/halvomide: no acc or gyro!
D/halvomide: frame_id:2 run!
D/halvomide: enter part1
D/halvomide: in part1: dark_or_light: 2
D/halvomide: in part1: narrow_ratio: 0.250000
D/halvomide: flag: 6
D/halvomide: part1 passing
D/halvomide: part2 passing
D/halvomide: no gyro or acc, part3 pass!
D/halvomide: no acc_z, part4 pass!
D/halvomide: flag: 6
D/halvomide: face: 0
D/halvomide: backlit_face_confidence: 0.000000
D/halvomide: Dark_light: 7
D/halvomide: dark_bulb: 7
D/halvomide: solid_color: 99
D/halvomide: solid_ratio: 7.000000
D/halvomide: color_location: 7
D/halvomide: stable_flag: 7
D/halvomide: local_movement_flag: 7
D/halvomide: phone_posture: 7
D/halvomide: in_out_flag: 7
D/halvomide: prop_dark: 0.125000
D/halvomide: prop_bright: 0.500000
D/halvomide: diff_ratio: 7.000000
D/halvomide: whether high dynamic case: 0.000000
D/halvomide: whether dark or light case: 2.000000
D/halvomide: bv:420
D/halvomide: frame:2, run success!
D/halvomide: enter halvomide_run_LLS
D/halvomide: frame_id:3 run(LLS)!
D/halvomide: LLS_ready_flag: 1
D/halvomide: LLS_cap_flag: 0
D/halvomide: enter halvomide_run_flash
D/halvomide: frame_id:3 run(flash)!
D/halvomide: flash: 0
)";

}  // namespace

TEST(LogcatReader, OutputsAsTheStagesWroteThem) {
    std::string text = "I/halvomide: CAM_ALGO_CV_HALVORAMIDE_LIBVER [1.2]\nI/halvomide: enter halvomide_init\n"
                       "D/halvomide: skip_inter: 1, ref_inter: 2\n";
    for (int i = 0; i < 2; ++i)
        text += "D/halvomide: enter halvomide_run\nD/halvomide: frame_id:" + std::to_string(i) +
                " wait!\nD/halvomide: frame:" + std::to_string(i) + ", run success!\n";
    // "part1 passing" above is the marker-only case: here part1 ran.
    std::string frame = analysed_frame;
    // 27 is the length of the removed line: 13 for the prefix, 13 for the text and 1 for the
    // newline. If analysed_frame loses that line, find returns npos and replace throws.
    frame.replace(frame.find("D/halvomide: part1 passing\n"), 27, "");
    text += frame;
    // A skipped frame still prints outputs, so its record must take over only those that the
    // analysed frame before it really wrote.
    text += "D/halvomide: enter halvomide_run\nD/halvomide: frame_id:3 skip!\nD/halvomide: flag: 6\n"
            "D/halvomide: stable_flag: 7\nD/halvomide: solid_color: 99\nD/halvomide: bv:430\nD/halvomide: frame:3, run success!\n";
    const logcat_capture cap = read_logcat(text, "cap");
    ASSERT_EQ(cap.sequences.size(), 1u);
    const sequence_report &s = cap.sequences[0];
    EXPECT_EQ(s.library_version, "CAM_ALGO_CV_HALVORAMIDE_LIBVER [1.2]");
    EXPECT_EQ(s.tuning_values.at("lib_interval"), 1);
    EXPECT_EQ(s.tuning_values.at("frame_interval"), 2);
    ASSERT_EQ(s.frames.size(), 4u);
    EXPECT_EQ(s.frames[0].cls, frame_class::warm_up);
    // These conditions ask whether a value is present, not whether it is nonzero; a written 0,
    // such as face in frame 2, counts as present.
    EXPECT_FALSE(s.frames[0].flag || s.frames[0].bv);
    const frame_record &a = s.frames[2];
    EXPECT_EQ(a.cls, frame_class::analysed);
    EXPECT_EQ(a.number, 2);
    EXPECT_EQ(a.flag, 6);
    EXPECT_EQ(a.face, 0);
    EXPECT_EQ(a.prop_dark, 0.125);
    EXPECT_EQ(a.solid_color, 99);
    // The text does print 7 for both outputs, so the reader has to drop printed values when the
    // stage logged that it passed.
    EXPECT_FALSE(a.Dark_light || a.solid_ratio);        // part2 wrote its marker only
    EXPECT_FALSE(a.stable_flag || a.local_movement_flag);  // part3 wrote nothing
    EXPECT_FALSE(a.phone_posture || a.in_out_flag);
    EXPECT_EQ(a.bv, 420);
    // The key loses its "in part1:" prefix, and the next one turns "whether dark or light case"
    // into underscores. Both fractions here are exact in binary, so plain equality holds.
    EXPECT_EQ(a.extra.at("narrow_ratio"), 0.25);
    EXPECT_EQ(a.extra.at("dark_or_light_case"), 2.0);
    // The LLS and flash lines carry frame_id 3 but come before frame 3's own run, so their results
    // belong to frame 2 and open no frame.
    EXPECT_EQ(a.LLS_ready_flag, 1);
    EXPECT_EQ(a.flash, 0);
    const frame_record &k = s.frames[3];
    EXPECT_EQ(k.cls, frame_class::skipped);
    EXPECT_EQ(k.flag, 6);
    EXPECT_FALSE(k.stable_flag);  // not written by the frame whose outputs it reuses
    EXPECT_EQ(k.bv, 430);
}

TEST(LogcatReader, ProcessesAndRestartsMakeSequencesOfTheirOwn) {
    std::string text;
    auto frame = [&](int pid, int id) {
        const std::string p = "D/halvomide(" + std::to_string(pid) + "): ";
        text += p + "enter halvomide_run\n" + p + "frame_id:" + std::to_string(id) + " run!\n" + p + "part1 passing\n" + p +
                "flag: 99\n" + p + "bv:5\n" + p + "frame:" + std::to_string(id) + ", run success!\n";
    };
    frame(10, 0);
    frame(20, 0);
    // The first line has the library's tag but no output; the second has another tag, and would
    // add a frame 9 to process 10 if the tag were ignored.
    text += "12-24 10:00:00.123    20    21 D halvomide: noise\nW/other( 10): frame_id:9 run!\n";
    frame(10, 1);
    frame(20, 1);
    frame(10, 0);  // the camera reopened without an init line in the capture
    const logcat_capture cap = read_logcat(text, "cap");
    // Process 10 holds frames 0 and 1, process 20 the same, and the number falling from 1 to 0 in
    // process 10 opens the third sequence.
    ASSERT_EQ(cap.sequences.size(), 3u);
    size_t frames = 0;
    for (const sequence_report &s : cap.sequences) {
        frames += s.frames.size();
        for (const frame_record &f : s.frames) {
            EXPECT_EQ(f.flag, 99);
            EXPECT_FALSE(f.face);
        }
    }
    EXPECT_EQ(frames, 5u);
    EXPECT_EQ(cap.library_lines, cap.lines - 1);
}

// Frame numbers that keep going back, and captures over many processes, make
// a sequence each; past the cap they are counted, not kept.
TEST(LogcatReader, KeepsAtMostTheCappedSequencesAndCountsTheRest) {
    // Numbers alternate 0, 1, 0, 1 within one process, so each return to 0 starts a sequence: 2001
    // frames make 1001. With 20000 processes each frame stands alone.
    const struct {
        int pids;
        size_t frames, sequences;  // sequences the capture holds
    } cases[] = {{1, 2001, 1001}, {20000, 20000, 20000}, {1, 2 * max_capture_sequences, max_capture_sequences}};
    for (const auto &c : cases) {
        std::string text;
        for (size_t i = 0; i < c.frames; ++i) {
            const std::string p = "D/halvomide(" + std::to_string(1 + static_cast<int>(i) % c.pids) + "): ";
            text += p + "enter halvomide_run\n" + p + "frame_id:" + std::to_string(i % 2) + " run!\n";
        }
        const logcat_capture cap = read_logcat(text, "cap");
        ASSERT_EQ(cap.sequences.size(), std::min(c.sequences, max_capture_sequences)) << c.pids;
        size_t kept = 0;
        for (const sequence_report &s : cap.sequences) kept += s.frames.size();
        EXPECT_EQ(kept + cap.frames_left_out, c.frames) << c.pids;
        // The size check above must stop the test first, or this unsigned difference could wrap.
        EXPECT_EQ(cap.sequences_left_out, c.sequences - cap.sequences.size()) << c.pids;
        if (c.pids > 1) {
            EXPECT_LT(write_html(cap.sequences, report_options{}).size(), 8u << 20);
        }
    }
}

TEST(LogcatReader, TruncatedAndGarbledInputGivesWhatItHolds) {
    std::string text = analysed_frame;
    text = text.substr(0, text.find("D/halvomide: bv:420"));  // cut before the end of the frame
    // The last line of an output decides, even when unusable: flag was 6 earlier, but 1e400 leaves
    // it without a value. Neither -nan nor 2.5 is an integer face.
    text += "D/halvomide: flag: 1e400\nD/halvomide: face: -nan\nD/halvomide: face: 2.5\n";
    const logcat_capture cap = read_logcat(text, "cap");
    ASSERT_EQ(cap.sequences.size(), 1u);
    ASSERT_EQ(cap.sequences[0].frames.size(), 1u);
    const frame_record &f = cap.sequences[0].frames[0];
    EXPECT_FALSE(f.flag);  // the last flag line holds no int32
    EXPECT_FALSE(f.face);
    EXPECT_EQ(f.solid_color, 99);
    EXPECT_FALSE(f.bv);
}

// Each code of the legends belongs to a decision output or a measure of the
// frame record: a misspelt output in the table would give a legend no plot shows.
TEST(ReportFields, EveryCodeNamesAFieldOfTheFrameRecord) {
    for (const code_entry &e : code_table()) {
        bool named = false;
        // Converting to std::string compares the text; comparing two character pointers would
        // compare addresses.
        for (const decision_field &d : decision_fields()) named = named || std::string(d.name) == e.output;
        for (const measure_field &m : measure_fields()) named = named || std::string(m.name) == e.output;
        EXPECT_TRUE(named) << e.output << " " << e.code << " names no decision output or measure";
    }
}
