// Inputs as they come: raw streams of different sizes in one run (a size per
// input with "@WxH", or a "_WxH" in the file name), and the note on the
// sensor-driven outputs that frames without samples leave unwritten.
#include "replay_test_util.h"

#include <gtest/gtest.h>

using namespace replay_test;

namespace {

const std::string tool = REPLAY_TOOL;

// `frames` NV21 frames of w x h, each of its own content.
void write_stream(const std::string &path, int w, int h, int frames) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < frames; ++i) {
        const std::vector<uint8_t> f = make_frame(w, h, static_cast<uint32_t>(17 * i + w));
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    write_bytes(path, bytes);
}

std::vector<std::string> with(std::vector<std::string> args) {
    for (const char *a : {"-t", SAMPLE_TUNING, "--log-level", "0", "-f", "csv", "--no-summary", "--bv", "300"})
        args.push_back(a);
    return args;
}

// The CSV rows of a corpus run that belong to `input`, without the sequence column.
std::vector<std::string> rows_of(const std::string &csv, const std::string &input) {
    std::vector<std::string> rows;
    for (const std::string &l : lines_of(csv))
        if (l.rfind(input + ",", 0) == 0) rows.push_back(l.substr(input.size() + 1));
    return rows;
}

}  // namespace

// Each stream replays at its own size, exactly as it does alone with --size.
TEST(ReplayInputs, RawStreamsOfDifferentSizesInOneRun) {
    scratch_dir dir;
    const std::string a = dir / "a.nv21", b = dir / "clip_32x24.nv21";
    write_stream(a, 64, 48, 5);
    write_stream(b, 32, 24, 7);
    const tool_run both = run_tool(tool, with({a + "@64x48", "--raw", b}));
    ASSERT_EQ(both.status, 0) << both.err;
    const struct {
        std::string path, size;
        size_t frames;
    } streams[] = {{a, "64x48", 5}, {b, "32x24", 7}};
    for (const auto &s : streams) {
        SCOPED_TRACE(s.path);
        const tool_run alone = run_tool(tool, with({"--raw", s.path, "--size", s.size}));
        ASSERT_EQ(alone.status, 0) << alone.err;
        const std::vector<std::string> alone_rows = lines_of(alone.out);
        ASSERT_EQ(alone_rows.size(), s.frames + 1);
        const std::vector<std::string> rows = rows_of(both.out, s.path);
        EXPECT_EQ(rows, std::vector<std::string>(alone_rows.begin() + 1, alone_rows.end()));
    }
    // The suffix names a size, not a file; "@WxH" alone needs no --raw.
    EXPECT_EQ(run_tool(tool, with({b + "@32x24"})).out, run_tool(tool, with({"--raw", b})).out);
}

TEST(ReplayInputs, SizeOfARawStreamComesFromSuffixOptionOrName) {
    scratch_dir dir;
    const std::string plain = dir / "plain.nv21", named = dir / "clip_32x24.nv21";
    write_stream(plain, 32, 24, 3);
    write_stream(named, 32, 24, 3);
    const struct {
        const char *what;
        std::vector<std::string> args;
        int status;
        const char *err;
    } rows[] = {
        {"no size anywhere", {"--raw", plain}, 2, "a raw stream needs its frame size: --size WxH"},
        {"--size before the name", {"--raw", named, "--size", "64x48"}, 3, "is not a whole number of 64x48"},
        {"the suffix before --size", {named + "@32x24", "--size", "64x48"}, 0, ""},
        {"an odd size", {plain + "@33x24"}, 3, "33"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const tool_run run = run_tool(tool, with(r.args));
        EXPECT_EQ(run.status, r.status) << run.err;
        EXPECT_NE(run.err.find(r.err), std::string::npos) << run.err;
        if (r.status != 0) {
            EXPECT_EQ(run.out, "");
        }
    }
}

// Frames without samples: one note saying which outputs stay unwritten and
// what to pass; none once the samples are there.
TEST(ReplayInputs, MissingSensorSamplesAreExplainedOnce) {
    scratch_dir dir;
    const std::string a = dir / "a_32x24.nv21", b = dir / "b_32x24.nv21";
    write_stream(a, 32, 24, 6);
    write_stream(b, 32, 24, 6);
    const struct {
        const char *what;
        std::vector<std::string> extra;
        const char *note;  // nullptr: no note
    } rows[] = {
        {"no samples", {}, "stable_flag, local_movement_flag, diff_ratio, phone_posture and in_out_flag are not written"},
        {"gyro only", {"--gyro", "0.01,0,0"}, "note: phone_posture and in_out_flag are not written (-): the frames "
                                               "carry no accelerometer samples"},
        {"both", {"--gyro", "0.01,0,0", "--acc", "0,0,9.8"}, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> args = {"--raw", a, b};
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        const tool_run run = run_tool(tool, with(args));
        ASSERT_EQ(run.status, 0) << run.err;
        const size_t at = run.err.find("halvomide-replay: note: ");
        if (r.note == nullptr) {
            EXPECT_EQ(at, std::string::npos) << run.err;
            continue;
        }
        EXPECT_NE(run.err.find(r.note), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("in 2 of 2 inputs; give --acc X,Y,Z"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("halvomide-replay: note: ", at + 1), std::string::npos) << run.err;
    }
}
