// A capture of the shared library's own debug lines, rewritten into logcat's
// brief and threadtime formats, read back: the frames, their classes and
// every output the replay saw, with the values as the library logged them.
#include "capture_util.h"
#include "logcat_reader.h"
#include "replay_adapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

using namespace halvo_report;

namespace {

// "P/tag: message" lines as one logcat format; other processes' lines between.
std::string as_format(const std::string &host, bool threadtime) {
    std::string out;
    std::istringstream in(host);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Keeps only lines with a one-letter priority before the slash and a ": " after the tag;
        // other stderr output is dropped and does not advance the clock.
        if (line.size() < 3 || line[1] != '/') continue;
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        // The tag starts at index 2, so its length is colon - 2: "I/halvomide: enter" has its
        // colon at 11 and gives the nine letters of "halvomide".
        const std::string tag = line.substr(2, colon - 2), message = line.substr(colon + 2);
        char stamp[64];
        // The stamp advances one millisecond per kept line, counted by n: 61234 becomes
        // 10:01:01.234.
        std::snprintf(stamp, sizeof stamp, "12-24 10:%02d:%02d.%03d", n / 60000 % 60, n / 1000 % 60, n % 1000);
        if (threadtime)
            out += std::string(stamp) + "  4321  4330 " + line[0] + " " + tag + ": " + message + "\n";
        else
            out += std::string(1, line[0]) + "/" + tag + "( 4321): " + message + "\n";
        // After every 50th kept line comes one from another process and tag whose message looks
        // like a frame start. A reader that took it for a frame would fail the frame comparison.
        if (++n % 50 == 0)
            out += threadtime ? std::string(stamp) + "   812   812 I ActivityManager: frame_id:1 run!\n"
                              : "I/ActivityManager(  812): frame_id:1 run!\n";
    }
    return out;
}

// Looks a replay output up by name among the decisions, then the measures, then the frame's extra
// values. The result is empty both for a name found nowhere and for a field the frame left unset,
// and integers are widened to double so that one return type serves all.
std::optional<double> reader_value(const frame_record &f, const std::string &name) {
    for (const decision_field &d : decision_fields())
        if (name == d.name) return f.*(d.member) ? std::optional<double>(*(f.*(d.member))) : std::nullopt;
    for (const measure_field &m : measure_fields())
        if (name == m.name) return f.*(m.member);
    const auto it = f.extra.find(name);
    return it == f.extra.end() ? std::nullopt : std::optional<double>(it->second);
}

std::string printed(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

// Checks a parsed sequence against the replay it was logged from, frame by frame and output by
// output. The replay's values are fetched through the name, offset and type in output_fields, so
// the loop needs no list of outputs of its own.
void expect_same_frames(const halvo_replay::run_result &run, const sequence_report &s, const std::string &what) {
    // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test goes
    // on after it.
    ASSERT_EQ(s.frames.size(), run.frames.size()) << what;
    const auto &fields = halvo_replay::output_fields();
    for (size_t i = 0; i < run.frames.size(); ++i) {
        const halvo_replay::frame_result &fr = run.frames[i];
        const frame_record &f = s.frames[i];
        const std::string where = what + " frame " + std::to_string(i);
        EXPECT_EQ(f.number, static_cast<int64_t>(i)) << where;
        EXPECT_STREQ(class_name(f.cls), halvo_replay::class_name(fr.cls)) << where;
        for (size_t k = 0; k < fields.size(); ++k) {
            const std::optional<double> got = reader_value(f, fields[k].name);
            // Works in both directions: an output the replay wrote must be found, and one it did
            // not write must be absent from the parsed frame.
            ASSERT_EQ(got.has_value(), static_cast<bool>(fr.written[k])) << where << " " << fields[k].name;
            if (!got) continue;
            // The offset counts bytes from the start of the record; copying the bytes out with
            // memcpy avoids reading them through a pointer of another type.
            const unsigned char *at = reinterpret_cast<const unsigned char *>(&fr.record) + fields[k].offset;
            if (fields[k].is_float) {
                float v;
                std::memcpy(&v, at, sizeof v);
                EXPECT_EQ(printed(*got), printed(v)) << where << " " << fields[k].name;
            } else {
                int32_t v;
                std::memcpy(&v, at, sizeof v);
                // A double holds any int32_t exactly, so this comparison needs no tolerance.
                EXPECT_EQ(*got, v) << where << " " << fields[k].name;
            }
        }
        // Compared only where the reader found the value; a frame without it is accepted.
        if (f.bv) {
            EXPECT_EQ(*f.bv, run.inputs[i].bv) << where;
        }
    }
}

}  // namespace

// Each scene is replayed once at level 5, and the same captured lines are then read back in both
// formats, so a difference between the two comes from the format alone.
TEST(Capture, EveryScenesLogReproducesTheReplay) {
    const std::string root = ::testing::TempDir() + "/report_capture";
    mkdir(root.c_str(), 0755);
    // When the variable names a directory, each rendered capture is also saved there, cut to its
    // first 12000 bytes; the cut may fall inside a line. The directory has to exist, since nothing
    // here creates it.
    const char *seeds = std::getenv("HALVO_REPORT_WRITE_SEEDS");
    size_t analysed = 0, skipped = 0;
    for (const auto &scene : halvo_synth::scenes()) {
        const halvo_report_test::scene_run r = halvo_report_test::run_scene(scene.name, root, 5);
        for (bool threadtime : {false, true}) {
            const std::string text = as_format(r.stderr_lines, threadtime);
            const logcat_capture cap = read_logcat(text, scene.name);
            ASSERT_EQ(cap.sequences.size(), 1u) << scene.name;
            EXPECT_EQ(cap.sequences[0].library_version, shared_library_version());
            expect_same_frames(r.run, cap.sequences[0], std::string(scene.name) + (threadtime ? " threadtime" : " brief"));
            if (seeds != nullptr)
                std::ofstream(std::string(seeds) + "/" + scene.name + (threadtime ? "_threadtime" : "_brief"))
                    << text.substr(0, 12000);
        }
        for (const auto &f : r.run.frames) {
            analysed += f.cls == halvo_replay::frame_class::analysed;
            skipped += f.cls == halvo_replay::frame_class::skipped;
        }
    }
    // The scenes must supply enough frames of both classes, or the comparisons above would pass
    // while hardly testing one of them.
    EXPECT_GT(analysed, 50u);
    EXPECT_GT(skipped, 50u);
}

// Stages switched off (0 and 2) and frames without sensor samples: the
// outputs that the frames' calls wrote are the ones the stages' lines tell.
TEST(Capture, SwitchedOffStagesAndMissingSensors) {
    const std::string root = ::testing::TempDir() + "/report_capture_off";
    mkdir(root.c_str(), 0755);
    std::string doc = halvo_report_test::read_text(SAMPLE_TUNING);
    for (const char *key : {"enabled_color", "enabled_range"}) {
        // The pattern includes the value 1, so the test stops here if the sample tuning no longer
        // has the stage switched on in this form.
        const std::string open = std::string("<") + key + " type=\"int\">1<";
        const size_t at = doc.find(open);
        ASSERT_NE(at, std::string::npos) << key;
        // Overwrites the 1, which is the last character but one of the pattern. Index 8 is the
        // first letter after "enabled_": 'c' for color, which gets 2, while range gets 0.
        doc[at + open.size() - 2] = key[8] == 'c' ? '2' : '0';
    }
    const std::string tuning = root + "/stages_off.xml";
    std::ofstream(tuning) << doc;
    const halvo_report_test::scene_run r =
        halvo_report_test::run_scene("handheld_shake", root, 5, tuning, [](halvo_replay::sequence &seq) {
            // Clears both sensors on frames 0, 3, 6 and so on, leaving the others as they were, so
            // one run mixes frames with and without samples.
            for (size_t i = 0; i < seq.frames.size(); i += 3) seq.frames[i].gyro = seq.frames[i].acc = {};
        });
    // These two messages prove that the cleared samples and the edited tuning reached the library;
    // otherwise the comparison below would only repeat the ordinary case.
    ASSERT_NE(r.stderr_lines.find("no gyro or acc, part3 pass!"), std::string::npos);
    ASSERT_NE(r.stderr_lines.find("part2 passing"), std::string::npos);
    for (bool threadtime : {false, true}) {
        const std::string text = as_format(r.stderr_lines, threadtime);
        const logcat_capture cap = read_logcat(text, "off");
        ASSERT_EQ(cap.sequences.size(), 1u);
        if (const char *seeds = std::getenv("HALVO_REPORT_WRITE_SEEDS"))
            std::ofstream(std::string(seeds) + "/stages_off" + (threadtime ? "_threadtime" : "_brief")) << text.substr(0, 12000);
        expect_same_frames(r.run, cap.sequences[0], threadtime ? "threadtime" : "brief");
    }
    // Counts outputs left unwritten outside the warm-up frames, which are left out so that they
    // cannot satisfy the bound by themselves.
    size_t unwritten = 0;
    for (const auto &f : r.run.frames)
        for (bool w : f.written) unwritten += f.cls != halvo_replay::frame_class::warm_up && !w;
    EXPECT_GT(unwritten, 20u);  // the case is exercised
}

// At level 4 the library still logs its init line, which shows that the capture itself worked, and
// the reader must return no sequence instead of an empty one.
TEST(Capture, InfoLevelCaptureHoldsNoFrame) {
    const std::string root = ::testing::TempDir() + "/report_capture_info";
    mkdir(root.c_str(), 0755);
    const halvo_report_test::scene_run r = halvo_report_test::run_scene("tripod_object", root, 4);
    EXPECT_NE(r.stderr_lines.find("I/halvomide: enter halvomide_init"), std::string::npos);
    const logcat_capture cap = read_logcat(as_format(r.stderr_lines, false), "info");
    EXPECT_TRUE(cap.sequences.empty());
}
