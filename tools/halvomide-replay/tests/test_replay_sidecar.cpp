// Inputs that carry what dumps and raw streams lack: the per-frame sidecar
// and the sensor log, sizes from histogram names, --repeat; and the
// command-line mends: the constant-sensor warning, the report file's mode,
// --version.
#include "replay.h"
#include "replay_test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

using namespace halvo_replay;
using namespace replay_test;

namespace {

const std::string tool = REPLAY_TOOL;
const std::string synth = SYNTH_TOOL;
const std::string tuning = SAMPLE_TUNING;

// Narrowing to float first and printing nine significant digits lets the text parse back to the
// same single-precision value: 0.1 is written as 0.100000001. Printing the double itself could
// give digits that the manifest replay never sees.
std::string float_text(double d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(static_cast<float>(d)));
    return buf;
}

// The manifest's per-frame values as a sidecar and a sensor log keyed by
// frame (the stream index), the samples in the floats the manifest gives.
void manifest_to_sidecars(const std::string &manifest, const std::string &sidecar, const std::string &sensors) {
    // The rows below must append their cells in this column order, since nothing else ties a value
    // to its name.
    std::string side = "frame,bv,light_value,LLS_cap_flag,face_left,face_top,face_width,face_height\n";
    std::string log = "frame,sensor,x,y,z\n";
    const auto lines = lines_of(read_file(manifest));
    // Starts at 1 because the first manifest line is not a frame; each later line is one frame's
    // JSON object.
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto j = nlohmann::json::parse(lines[i]);
        const std::string frame = std::to_string(j["index"].get<int>());
        side += frame + "," + std::to_string(j["bv"].get<int>()) + "," + std::to_string(j["light_value"].get<int>()) +
                "," + std::to_string(j["LLS_cap_flag"].get<int>());
        // Four commas after the fourth cell make four empty face cells, so a frame without a face
        // still has the eight cells of the header.
        if (j["faces"].empty()) {
            side += ",,,,\n";
        } else {
            // Only the first face is carried over, as the sidecar has one set of face columns. A
            // scene with two faces in a frame would not survive this conversion.
            const auto &f = j["faces"][0];
            for (const char *k : {"left", "top", "width", "height"}) side += "," + std::to_string(f[k].get<int>());
            side += "\n";
        }
        // The manifest holds each sensor as three axis arrays, and the log wants one x,y,z row per
        // sample, so this transposes them. The sample count is taken from the x axis, so the y and
        // z arrays must be at least as long. Row order within a frame keeps the order of the
        // samples.
        for (const char *sensor : {"gyro", "acc"})
            for (size_t k = 0; k < j[sensor][0].size(); ++k)
                log += frame + "," + sensor + "," + float_text(j[sensor][0][k].get<double>()) + "," +
                       float_text(j[sensor][1][k].get<double>()) + "," + float_text(j[sensor][2][k].get<double>()) + "\n";
    }
    write_file(sidecar, side);
    write_file(sensors, log);
}

// The CSV lines without the source column.
std::vector<std::string> without_source(const std::string &csv) {
    std::vector<std::string> out;
    for (const std::string &l : lines_of(csv)) {
        auto cells = split_csv(l);
        // The source is the third column. The header line goes through here too, so each line
        // needs at least three cells.
        cells[2] = "";
        std::string joined;
        for (const std::string &c : cells) joined += c + ",";
        out.push_back(joined);
    }
    return out;
}

// Runs the synthesiser once for a whole test; each scene then lies in a subdirectory of its own
// name. The check is an EXPECT because a fatal assertion returns from its function and cannot be
// used in a constructor, so after a failed synthesis the test body still runs.
struct scenes_dir {
    scratch_dir dir;
    scenes_dir() { EXPECT_EQ(run_tool(synth, {"--out", dir.path()}).status, 0); }
};

}  // namespace

// Replays each scene twice, once from its manifest and once as a bare NV21 stream with the same
// values in two CSV files, and compares the results. The four scenes between them vary the face
// cells, the gyroscope samples, the accelerometer samples and the brightness values.
TEST(ReplaySidecar, ReproducesTheManifestReplayOfTheSameValues) {
    scenes_dir scenes;
    for (const char *name : {"backlit_face", "handheld_shake", "posture_tilt", "darkening"}) {
        const std::string dir = scenes.dir / name;
        manifest_to_sidecars(dir + "/manifest.jsonl", dir + "/side.csv", dir + "/sensors.csv");
        // Shared by both runs, so that the way the inputs are given is the only difference between
        // them.
        const std::vector<std::string> common = {"-t", tuning, "-f", "csv", "--log-level", "0"};
        std::vector<std::string> from_manifest = {dir + "/manifest.jsonl"};
        from_manifest.insert(from_manifest.end(), common.begin(), common.end());
        std::vector<std::string> from_stream = {dir + "/frames.nv21", "--raw", "--size", "160x120",
                                                "--sidecar", dir + "/side.csv", "--sensor-log", dir + "/sensors.csv"};
        from_stream.insert(from_stream.end(), common.begin(), common.end());
        const tool_run a = run_tool(tool, from_manifest), b = run_tool(tool, from_stream);
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        // The source column is blanked because the two runs read their frames from different
        // files; the other cells must match exactly, as text.
        EXPECT_EQ(without_source(a.out), without_source(b.out)) << name;
        // Found beside the stream by name, the same files give the same replay.
        rename((dir + "/side.csv").c_str(), (dir + "/frames.nv21.sidecar.csv").c_str());
        rename((dir + "/sensors.csv").c_str(), (dir + "/frames.nv21.sensors.csv").c_str());
        const tool_run c = run_tool(tool, {dir + "/frames.nv21", "--raw", "--size", "160x120", "-t", tuning, "-f",
                                           "csv", "--log-level", "0"});
        // Compared whole, source column included, because both runs read the same stream.
        EXPECT_EQ(c.out, b.out) << name;
    }
}

// Three frames numbered 10 to 12 at times 100, 200 and 300. A sample goes to the first frame whose
// time is not before its own: 50 and 100 to frame 10, 150 to frame 11, 250 to frame 12. The one at
// 400 is later than the last frame and goes to none.
TEST(ReplaySidecar, MatchesSensorSamplesToDumpTimes) {
    sequence seq;
    seq.name = "dumps";
    for (int i = 0; i < 3; ++i) {
        frame_input f;
        f.number = 10 + i;
        f.time = 100 * (i + 1);
        seq.frames.push_back(f);
    }
    apply_sensor_log(seq,
                     "time,sensor,x,y,z\n"
                     "50,gyro,1,2,3\n100,gyro,4,5,6\n150,gyro,7,8,9\n"
                     "250,acc,0,9.8,0.1\n400,gyro,0,0,0\n",
                     "log.csv");
    EXPECT_EQ(seq.frames[0].gyro.count, 2);  // up to and including its own time
    // Samples are stored axis by axis with 128 slots each: x from 0, y from 128, z from 256. Index
    // 1 is therefore the x of the second sample, and 128 + 1 its y.
    EXPECT_EQ(seq.frames[0].gyro.samples[1], 4.0f);
    EXPECT_EQ(seq.frames[0].gyro.samples[128 + 1], 5.0f);
    EXPECT_EQ(seq.frames[1].gyro.count, 1);
    EXPECT_EQ(seq.frames[1].gyro.samples[256], 9.0f);
    EXPECT_TRUE(seq.frames[2].gyro.present);  // the log has gyro samples: a frame without one gets none
    EXPECT_EQ(seq.frames[2].gyro.count, 0);
    EXPECT_EQ(seq.frames[0].acc.count, 0);
    EXPECT_EQ(seq.frames[2].acc.count, 1);
    EXPECT_EQ(seq.frames[2].acc.samples[128], 9.8f);

    // A frame keeps its most recent 128 samples.
    std::string many = "frame,sensor,x,y,z\n";
    // Keyed by frame this time: 11 is the frame's number, not its position, so the rows land in
    // seq.frames[1]. The x value is the row's index, which shows below which samples were kept.
    for (int k = 0; k < 130; ++k) many += "11,acc," + std::to_string(k) + ",0,0\n";
    apply_sensor_log(seq, many, "many.csv");
    EXPECT_EQ(seq.frames[1].acc.count, 128);
    // Of 130 samples the first two are dropped: 130 - 128 = 2, so x runs from 2 to 129, still
    // oldest first.
    EXPECT_EQ(seq.frames[1].acc.samples[0], 2.0f);
    EXPECT_EQ(seq.frames[1].acc.samples[127], 129.0f);
}

// Feeds malformed text straight to the parsers and looks for the expected words in the exception's
// message. The two frames are numbered 0 and 1 and keep the default time, which the cases keyed by
// time rely on: both frames then share time 0.
TEST(ReplaySidecar, BadSidecarsAreClearErrors) {
    sequence seq;
    seq.name = "s.nv21";
    for (int i = 0; i < 2; ++i) {
        frame_input f;
        f.number = i;
        f.source = "frame " + std::to_string(i);
        seq.frames.push_back(f);
    }
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"", "side.csv: empty (no header line)"},
        {"bv\n1\n", "the first column must be \"frame\" or \"time\""},
        {"frame,bv,colour\n0,1,2\n", "unknown column \"colour\""},
        {"frame,bv,bv\n0,1,2\n", "column \"bv\" appears twice"},
        {"frame,face_left,face_top,face_width\n0,1,1,2\n", "the face columns must all be given, or none"},
        {"frame,gyro_x,gyro_y\n0,1,1\n", "the gyro columns must all be given, or none"},
        {"frame,bv\n0,1\n1,2\n2,3\n", "side.csv:4: frame 2 is not a frame of s.nv21"},
        {"frame,bv\n0,1\n", "no row for frame 1 of s.nv21 (frame 1)"},
        {"frame,bv\n0,1\n0,2\n", "side.csv:3: frame 0 appears twice"},
        {"frame,bv\n0,x\n1,2\n", "side.csv:2: bv: \"x\" is not an integer"},
        {"frame,bv\n0\n", "side.csv:2: 1 cells, the header has 2"},
        {"frame,bv,light_value\n0,1,99999999999\n1,1,1\n", "out of range"},
        {"frame,acc_x,acc_y,acc_z\n0,1,nan,1\n1,1,1,1\n", "acc_y \"nan\" is not a finite number"},
        {"frame,face_left,face_top,face_width,face_height\n0,1,1,0,2\n1,,,,\n", "face width and height must be positive"},
        {"frame,face_left,face_top,face_width,face_height\n0,1,1,,2\n1,,,,\n", "needs all four"},
        {"frame,bv\n\"0\",1\n", "quoted cells are not supported"},
        {"time,bv\n0,1\n1,2\n", "share the time 0; key the file by frame"},
    };
    for (const auto &c : cases) {
        // Each case gets a fresh copy, so values set before an earlier case threw cannot affect
        // it.
        sequence s = seq;
        const std::string msg = thrown_message([&] { apply_sidecar(s, c.text, "side.csv"); });
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.text << "\n -> " << msg;
    }
    // A log may leave frames without samples, so these cases have no counterpart to the sidecar's
    // missing row error. The last one fails because matching by time needs increasing frame times,
    // and both are 0 here.
    const struct {
        const char *text;
        const char *message;
    } logs[] = {
        {"frame,x,y,z\n", "a sensor log has the columns time (or frame),sensor,x,y,z"},
        {"frame,sensor,x,y,z\n0,magnet,1,2,3\n", "sensor \"magnet\" is not gyro or acc"},
        {"frame,sensor,x,y,z\n5,gyro,1,2,3\n", "log.csv:2: frame 5 is not a frame of s.nv21"},
        {"time,sensor,x,y,z\n5,gyro,1,2,3\n", "the frame times of s.nv21 do not increase"},
    };
    for (const auto &c : logs) {
        sequence s = seq;
        const std::string msg = thrown_message([&] { apply_sensor_log(s, c.text, "log.csv"); });
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.text << "\n -> " << msg;
    }
    // A cell of any length is quoted by its first 40 bytes.
    const std::string cell(100000, '7'), cut = "\"" + cell.substr(0, 40) + "...\"";
    // The texts are built at run time, hence std::string where the tables above use literals; log
    // chooses which of the two parsers reads the text.
    const struct {
        std::string text;
        bool log;
        // The limit of 40 bytes counts the start of the cell as written: with a leading x, the
        // quote is that x and 39 sevens. The same digits fail differently by their ending: with a
        // trailing x they are not an integer, without it they are a number out of range.
        std::string message;
    } long_cells[] = {
        {"frame,bv\n0," + cell + "x\n", false, "bv: " + cut + " is not an integer"},
        {"frame,bv\n0," + cell + "\n", false, "bv: " + cut + " is out of range"},
        {"frame,acc_x,acc_y,acc_z\n0,1,x" + cell + ",1\n", false, "acc_y \"x" + cell.substr(0, 39) + "...\" is not"},
        {"frame,bv," + cell + "\n0,1,1\n", false, "unknown column " + cut},
        {"frame,sensor,x,y,z\n0," + cell + ",1,2,3\n", true, "sensor " + cut + " is not gyro or acc"},
    };
    for (const auto &c : long_cells) {
        sequence s = seq;
        const std::string msg = thrown_message([&] {
            if (c.log) apply_sensor_log(s, c.text, "log.csv");
            else apply_sidecar(s, c.text, "side.csv");
        });
        // Only the first 300 bytes are printed on failure, since a message that did quote its cell
        // whole would run to 100,000 characters.
        EXPECT_NE(msg.find(c.message), std::string::npos) << msg.substr(0, 300);
        // Bounds the whole message, so the long cell cannot appear in full elsewhere in it either.
        EXPECT_LT(msg.size(), 300u) << msg.substr(0, 300);
    }
    // Through the tool: exit 3, no output.
    scratch_dir dir;
    // One frame of 16x8, so the stream has only frame 0 and the sidecar's row for frame 3, on its
    // third line, matches nothing.
    write_bytes(dir / "s.nv21", make_frame(16, 8, 1));
    write_file(dir / "side.csv", "frame,bv\n0,1\n3,1\n");
    const tool_run r = run_tool(tool, {dir / "s.nv21", "--raw", "--size", "16x8", "-t", tuning, "--sidecar", dir / "side.csv"});
    EXPECT_EQ(r.status, 3);
    // The slash binds tighter than the plus: the directory is joined to a literal that starts with
    // the file name and runs on into the message, and the stream's path is appended after that.
    EXPECT_NE(r.err.find(dir / "side.csv:3: frame 3 is not a frame of " + (dir / "s.nv21")), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// The first run gives no --size and has to find 64x48 in the dump's histogram file names; the
// second states it. Equal output shows that the same size was used.
TEST(ReplayDumps, SizeComesFromTheHistogramNames) {
    const std::vector<std::string> common = {BUNDLED_DUMPS, "-t", tuning, "-f", "csv", "--log-level", "0", "--bv", "400"};
    const tool_run named = run_tool(tool, common);
    std::vector<std::string> sized = common;
    sized.insert(sized.end(), {"--size", "64x48"});
    const tool_run given = run_tool(tool, sized);
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, given.out);

    scratch_dir dir;
    // 48 bytes is one NV21 frame of 8x4 (8 * 4 * 3 / 2). The histogram names then claim 8x4 for
    // one frame and 4x2 for the other, and without --size the tool must refuse rather than pick
    // one.
    write_file(dir / "cur_image_frame_0_time_1.NV21", std::string(48, '\0'));
    write_file(dir / "cur_image_frame_1_time_2.NV21", std::string(48, '\0'));
    write_file(dir / "y_hist_8x4_frame_0_time_1.bin", std::string(1024, '\0'));
    write_file(dir / "y_hist_4x2_frame_1_time_2.bin", std::string(1024, '\0'));
    const tool_run mixed = run_tool(tool, {dir.path(), "-t", tuning});
    EXPECT_EQ(mixed.status, 3);
    EXPECT_NE(mixed.err.find("y_hist_8x4_frame_0_time_1.bin: histogram labelled 8x4, y_hist_4x2_frame_1_time_2.bin "
                             "is labelled 4x2: the frame size is not clear; give --size"),
              std::string::npos) << mixed.err;
}

// Compares one frame repeated by the option with a stream that really holds five copies of it. As
// results depend on earlier frames, equal rows show that each repeat is replayed as a frame of its
// own.
TEST(ReplayRepeat, RepeatsEveryFrameInARow) {
    scratch_dir dir;
    const auto frame = make_frame(16, 8, 7);
    write_bytes(dir / "one.nv21", frame);
    std::vector<uint8_t> five;
    for (int i = 0; i < 5; ++i) five.insert(five.end(), frame.begin(), frame.end());
    write_bytes(dir / "five.nv21", five);
    const std::vector<std::string> common = {"--raw", "--size", "16x8", "-t", tuning, "-f", "csv", "--log-level", "0",
                                             "--bv", "300", "--acc", "0,9.7,1.2"};
    std::vector<std::string> repeated = {dir / "one.nv21", "--repeat", "5"}, plain = {dir / "five.nv21"};
    repeated.insert(repeated.end(), common.begin(), common.end());
    plain.insert(plain.end(), common.begin(), common.end());
    const tool_run a = run_tool(tool, repeated), b = run_tool(tool, plain);
    ASSERT_EQ(a.status, 0) << a.err;
    const auto la = lines_of(a.out);
    // The header and five rows; this also guards the index 5 used next.
    ASSERT_EQ(la.size(), 6u);
    EXPECT_EQ(split_csv(la[5])[2], "frame 0");  // the source is the one frame
    const auto lb = lines_of(b.out);
    for (size_t i = 0; i < la.size(); ++i) {
        auto ca = split_csv(la[i]), cb = split_csv(lb[i]);
        ca[2] = cb[2] = "";
        EXPECT_EQ(ca, cb) << i;
    }
    // One constant sample has no spread: the tool says so.
    EXPECT_NE(a.err.find("warning: --acc repeats one sample in every frame: its spread is 0"), std::string::npos) << a.err;
}

// --repeat holds each frame once and a replayed frame's results in a few
// hundred bytes: the peak resident set of a long repeat grows by less than
// the stated bound per frame over that of a single frame (each frame's
// inputs copied took over 7 KB).
TEST(ReplayRepeat, MemoryGrowsByLessThanTwoKilobytesAFrame) {
    scratch_dir dir;
    write_bytes(dir / "one.nv21", make_frame(16, 8, 7));
    // Over 40,000 frames the bound allows about 80,000 KB of growth, large enough for the fixed
    // costs of a process to matter little.
    const size_t frames = 40000, bound_bytes = 2048;
    auto run = [&](size_t repeat) {
        return run_tool(tool, {dir / "one.nv21", "--raw", "--size", "16x8", "-t", tuning, "-f", "csv", "--log-level",
                               "0", "--acc", "0,9.7,1.2", "--gyro", "0.1,0.2,0.3", "--repeat", std::to_string(repeat),
                               "-o", dir / "out.csv"});
    };
    // The long run must come second: both write the same out.csv, and the line count below is
    // meant for the long one.
    const tool_run one = run(1), many = run(frames);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(lines_of(read_file(dir / "out.csv")).size(), frames + 1);
    // Subtracting the run of one frame removes what the process needs whatever the number of
    // frames.
    const long growth_kb = many.peak_rss_kb - one.peak_rss_kb;
    // Converted to double before dividing: frames is unsigned, and a negative growth in integer
    // arithmetic would wrap to a huge value and fail the check.
    EXPECT_LT(static_cast<double>(growth_kb) * 1024 / frames, bound_bytes)
        << one.peak_rss_kb << " KB for one frame, " << many.peak_rss_kb << " KB for " << frames;
}

// A plain replay writes each frame's line as it is replayed and keeps only
// the summaries' counts: the peak resident set of 40,000 frames is that of
// 10,000 within a few MB (holding every frame's results and line took about
// 0.5 KB a frame, 15 MB more).
TEST(ReplayRepeat, PeakMemoryDoesNotGrowWithTheFrames) {
    scratch_dir dir;
    write_bytes(dir / "one.nv21", make_frame(16, 8, 7));
    // The 30,000 extra frames at about 0.5 KB each would add some 15,000 KB, so this limit clearly
    // separates keeping the results from not keeping them.
    const long bound_kb = 4096;
    // AddressSanitizer's quarantine holds freed blocks (up to 256 MB) and
    // would count them: without it the resident set is what the tool keeps.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // getenv gives null when the variable is unset, and a std::string cannot be built from null.
    // The setting is appended so that options already in the environment still apply.
    const std::string asan_options = "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":quarantine_size_mb=0";
    for (const char *format : {"table", "csv", "jsonl"}) {
        auto run = [&](size_t repeat) {
            return run_tool(tool,
                            {"run", dir / "one.nv21", "--raw", "--size", "16x8", "-t", tuning, "-f", format,
                             "--log-level", "0", "--repeat", std::to_string(repeat), "-o", dir / "out.txt"},
                            {asan_options});
        };
        // The longer run comes last so that out.txt holds its lines when they are counted.
        const tool_run fewer = run(10000), more = run(40000);
        ASSERT_EQ(fewer.status, 0) << fewer.err;
        ASSERT_EQ(more.status, 0) << more.err;
        // At least one line per frame, not an exact count, because a format may add others, as the
        // CSV header does.
        EXPECT_GE(lines_of(read_file(dir / "out.txt")).size(), size_t{40000}) << format;
        EXPECT_LT(more.peak_rss_kb - fewer.peak_rss_kb, bound_kb)
            << format << ": " << fewer.peak_rss_kb << " KB for 10000 frames, " << more.peak_rss_kb << " KB for 40000";
    }
}

// The lines written as the frames are replayed are the bytes of the text
// formatted from every frame's results at the end (the path --report takes),
// in input order whatever --jobs, to standard output or to a file alike;
// the summaries on stderr too.
TEST(ReplayRepeat, StreamedOutputIsTheTextOfTheWholeRun) {
    scratch_dir dir;
    // Sequences of different lengths and source widths, so that a later one
    // finishes first on several threads.
    const std::vector<std::pair<std::string, int>> streams = {
        {"long_first_sequence", 400}, {"b", 3}, {"c", 40}, {"d", 1}};
    std::vector<std::string> inputs;
    for (size_t s = 0; s < streams.size(); ++s) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < streams[s].second; ++i) {
            // Each stream has its own range of seeds: the longest only reaches 399 / 7 = 57, well
            // below the next stream's 1000. In the first stream frames 0 to 6 share seed 0 and
            // frame 7 takes seed 1.
            const uint32_t seed = static_cast<uint32_t>(s * 1000 + static_cast<size_t>(i) / 7);  // runs of 7 alike
            const std::vector<uint8_t> f = make_frame(16, 8, seed);
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        inputs.push_back(dir / (streams[s].first + ".nv21"));
        write_bytes(inputs.back(), bytes);
    }
    // One input alone, then all four, so that --jobs 3 is tried both with nothing to share out and
    // with more sequences than threads.
    const std::vector<std::vector<std::string>> corpora = {{inputs[0]}, inputs};
    for (const char *format : {"table", "csv", "jsonl"})
        for (const auto &corpus : corpora)
            for (const std::string summary : {"", "--no-summary"}) {
                // Builds the same command line for each variant; only the job count and the extra
                // arguments differ, so a difference in output can only come from them.
                auto run = [&](const std::string &jobs, std::vector<std::string> extra) {
                    std::vector<std::string> args = {"run"};
                    args.insert(args.end(), corpus.begin(), corpus.end());
                    for (const std::string a : {"--raw", "--size", "16x8", "-t", tuning.c_str(), "-f", format, "--jobs",
                                                jobs.c_str(), "--acc", "0,9.7,1.2", "--log-level", "0"})
                        args.push_back(a);
                    // An empty choice must add no argument at all, since an empty string would
                    // still be passed to the tool as one.
                    if (!summary.empty()) args.push_back(summary);
                    args.insert(args.end(), extra.begin(), extra.end());
                    return run_tool(tool, args);
                };
                const std::string where =
                    std::string(format) + ", " + std::to_string(corpus.size()) + " inputs, " + summary;
                // The run with one job is the reference for the others, with its standard output
                // and its stderr both compared.
                const tool_run one = run("1", {}), three = run("3", {}), to_file = run("3", {"-o", dir / "out.txt"});
                ASSERT_EQ(one.status, 0) << where << ": " << one.err;
                // Without this, runs that all printed nothing would compare equal and pass.
                EXPECT_FALSE(one.out.empty()) << where;
                EXPECT_EQ(three.status, 0) << where << ": " << three.err;
                EXPECT_EQ(three.out, one.out) << where;
                EXPECT_EQ(three.err, one.err) << where;
                EXPECT_EQ(to_file.status, 0) << where << ": " << to_file.err;
                EXPECT_EQ(read_file(dir / "out.txt"), one.out) << where;
                EXPECT_EQ(to_file.out, "") << where;
                EXPECT_EQ(to_file.err, one.err) << where;
                const tool_run held = run("3", {"--report", dir / "page.html"});
                // A build without a report writer answers --report with status 2 and this message.
                // Only this last comparison is then left out; the checks above have already been
                // made for the combination.
                if (held.status == 2 && held.err.find("no report writer") != std::string::npos) continue;
                EXPECT_EQ(held.status, 0) << where << ": " << held.err;
                EXPECT_EQ(held.out, one.out) << where;
            }
}

// A write that fails while the frames are streamed, on a replay thread of
// several, stops the run with exit 3 naming the output.
TEST(ReplayRepeat, StreamedWriteErrorFailsTheRun) {
    // /dev/full is a Linux device on which every write fails with "No space left on device", which
    // gives a write error without filling a disk.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    scratch_dir dir;
    write_bytes(dir / "one.nv21", make_frame(16, 8, 7));
    write_bytes(dir / "two.nv21", make_frame(16, 8, 8));
    for (const char *format : {"table", "csv", "jsonl"}) {
        // Two inputs and two jobs let both sequences be replayed at once, and 3000 repeats of each
        // give plenty of output still to write when the error occurs.
        const tool_run r = run_tool(tool, {"run", dir / "one.nv21", dir / "two.nv21", "--raw", "--size", "16x8", "-t",
                                           tuning, "-f", format, "--log-level", "0", "--repeat", "3000", "--jobs", "2",
                                           "-o", "/dev/full"});
        EXPECT_EQ(r.status, 3) << format << ": " << r.err;
        EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << format << ": " << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << format << ": " << r.err;
    }
}

TEST(ReplayCommand, ReportFileTakesTheModeTheUmaskGives) {
    scratch_dir dir;
    write_bytes(dir / "s.nv21", make_frame(16, 8, 1));
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        // The umask belongs to the process and is inherited by the tool it starts, so it is set
        // before the run. It is restored straight after, ahead of the ASSERT, which could leave
        // the test early and keep the mask for later tests.
        const mode_t old = umask(mask);
        // The path is the same in each pass, so from the second on the file already exists with
        // the previous mode; the check therefore also requires that an existing report ends up
        // with the mode of a new one.
        const std::string out = dir / "report.txt";
        const tool_run r = run_tool(tool, {dir / "s.nv21", "--raw", "--size", "16x8", "-t", tuning, "-o", out});
        umask(old);
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        // The 0777 drops the file type bits. Mask 022 gives 0644, 077 gives 0600 and 002 gives
        // 0664.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}

TEST(ReplayCommand, EveryToolPrintsItsVersion) {
    for (const auto &[program, name] : {std::pair<std::string, std::string>{tool, "halvomide-replay"},
                                        std::pair<std::string, std::string>{synth, "halvomide-synth"}}) {
        const tool_run r = run_tool(program, {"--version"});
        EXPECT_EQ(r.status, 0);
        // The whole output is compared, so an extra line or a missing newline fails as well as a
        // wrong version.
        EXPECT_EQ(r.out, name + " " + HALVO_VERSION + "\n");
    }
}
