// Inputs and report formats of halvomide-replay: manifest parsing and its
// errors, dump-directory pairing and order, raw stream framing, the csv,
// jsonl and table formats and the summary.
#include "replay.h"
#include "replay_test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

using namespace halvo_replay;
using namespace replay_test;

namespace {

// The error message of `f`, or "" when it throws nothing.
template <typename F>
std::string error_of(F f) {
    // Only input_error is caught, so any other exception type escapes and fails the test. A
    // returned message therefore also proves the type thrown. When nothing is thrown the result is
    // "", in which neither a message nor a prefix can be found, so a call that wrongly succeeds
    // fails the checks as well.
    try {
        f();
    } catch (const input_error &e) {
        return e.what();
    }
    return "";
}

// The size is 32 luma bytes plus 16 chroma bytes. Literals such as 47, 50, 145 and the offset 48
// in the tests below are worked out from it by hand, so a change of W or H means changing them
// too.
constexpr int W = 8, H = 4;  // 48-byte frames
// Repeats W and H as JSON text and must agree with them. It names no stream, so frames listed
// under it have to give their own image.
const std::string frame_header = R"({"width":8,"height":4})";

}  // namespace

TEST(ReplaySize, ParsesEvenSizesAndRejectsTheRest) {
    const frame_dims d = parse_size("640x480", "--size");
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 480);
    EXPECT_EQ(nv21_bytes(d), 640 * 480 * 3 / 2);
    // Each row breaks one rule of the size text. "0x4" is read as width 0 and height 4, not as a
    // hexadecimal number, and "-8x4" parses as a number before the range check refuses it.
    // 40000x40000 would need 2400000000 bytes, more than a signed 32-bit count can hold.
    const struct {
        const char *text;
        const char *message;
    } bad[] = {
        {"641x480", "must be even"}, {"640x481", "must be even"}, {"0x4", "at least 2"},
        {"640", "not a size WxH"},   {"8x4x2", "not a size WxH"}, {"8x", "empty number"},
        {"-8x4", "at least 2"},      {"8xA", "not an integer"},   {"40000x40000", "too large"},
    };
    for (const auto &c : bad) {
        const std::string msg = error_of([&] { parse_size(c.text, "--size"); });
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.text << ": " << msg;
        // rfind with position 0 can match only at the start, so this is a "starts with" test: the
        // name passed as second argument has to lead the message.
        EXPECT_EQ(msg.rfind("--size: ", 0), 0u) << msg;
    }
}

TEST(ReplayManifest, ReadsEveryFieldAndResolvesPathsFromTheManifestDirectory) {
    scratch_dir dir;
    // The manifest lives one level below the scratch directory, so a path resolved from the
    // working directory or from the scratch root would not give the expected names. The directory
    // has to exist before the writes, because ofstream creates files but no directories.
    mkdir((dir / "seq").c_str(), 0777);
    write_bytes(dir / "seq/f0.nv21", make_frame(W, H, 1));
    write_bytes(dir / "seq/stream.nv21", [] {
        auto a = make_frame(W, H, 2), b = make_frame(W, H, 3);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }());
    write_bytes(dir / "seq/h.bin", std::vector<uint8_t>(1024, 0));
    write_file(dir / "abs.nv21", std::string(48, 'x'));
    write_file(dir / "seq/m.jsonl",
               R"({"width":8,"height":4,"tuning":"tuning.xml","stream":"stream.nv21","name":"t"})" "\n"
               "\n"
               R"({"image":"f0.nv21","bv":-5,"light_value":300,"LLS_cap_flag":1,"hist":"h.bin","hist_size":[4,2],)"
               R"("faces":[{"left":1,"top":2,"width":3,"height":2},{"left":0,"top":0,"width":1,"height":1}],)"
               R"("gyro":[[0.5,1],[2,3],[4,5]],"acc":[[],[],[]]})" "\n"
               R"({"index":1,"bv":7,"gyro":null,"comment":"second"})" "\n"
               R"({"image":")" + dir.path() + R"(/abs.nv21","bv":0})" "\n");
    // An empty second argument leaves the choice of tuning to the header. No tuning.xml is created
    // here, so loading a manifest must resolve that path without needing the document to exist.
    const sequence seq = load_manifest(dir / "seq/m.jsonl", "");
    EXPECT_EQ(seq.size.width, W);
    EXPECT_EQ(seq.tuning, dir / "seq/tuning.xml");
    ASSERT_EQ(seq.frames.size(), 3u);

    const frame_input &a = seq.frames[0];
    EXPECT_EQ(a.image_path, dir / "seq/f0.nv21");
    EXPECT_EQ(a.image_offset, 0);
    EXPECT_EQ(a.hist_path, dir / "seq/h.bin");
    EXPECT_EQ(a.hist_width, 4);
    EXPECT_EQ(a.hist_height, 2);
    EXPECT_EQ(a.bv, -5);
    EXPECT_EQ(a.light_value, 300);
    EXPECT_EQ(a.lls_cap_flag, 1);
    ASSERT_EQ(a.faces.size(), 2u);
    EXPECT_EQ(a.faces[0].left, 1);
    EXPECT_EQ(a.faces[0].top, 2);
    EXPECT_EQ(a.faces[0].width, 3);
    EXPECT_EQ(a.faces[0].height, 2);
    EXPECT_TRUE(a.gyro.present);
    // The count is per axis, not the total of six values. Samples are stored axis by axis with 128
    // slots each, whatever the count, so z starts at 256 and its second sample, 5, is at 257.
    EXPECT_EQ(a.gyro.count, 2);
    EXPECT_EQ(a.gyro.samples[0], 0.5f);
    EXPECT_EQ(a.gyro.samples[1], 1.0f);
    EXPECT_EQ(a.gyro.samples[128], 2.0f);   // axis y starts at 128
    EXPECT_EQ(a.gyro.samples[257], 5.0f);   // axis z
    EXPECT_TRUE(a.acc.present);             // present with no samples: a non-null pointer, count 0
    EXPECT_EQ(a.acc.count, 0);

    const frame_input &b = seq.frames[1];
    EXPECT_EQ(b.image_path, dir / "seq/stream.nv21");
    // Index 1 times 48 bytes per frame: the second frame of the stream begins right after the
    // first.
    EXPECT_EQ(b.image_offset, 48);
    EXPECT_TRUE(b.hist_path.empty());
    EXPECT_EQ(b.hist_width, W);  // a counted histogram covers the frame
    EXPECT_EQ(b.hist_height, H);
    EXPECT_EQ(b.light_value, 0);
    EXPECT_TRUE(b.faces.empty());
    EXPECT_FALSE(b.gyro.present);
    EXPECT_FALSE(b.acc.present);
    EXPECT_EQ(b.source, dir / "seq/m.jsonl:4");

    EXPECT_EQ(seq.frames[2].image_path, dir / "abs.nv21");
    // A tuning given by the caller replaces the header's and is kept as it stands, not resolved
    // against the manifest directory.
    EXPECT_EQ(load_manifest(dir / "seq/m.jsonl", "/other.xml").tuning, "/other.xml");
}

TEST(ReplayManifest, BadInputNamesFileAndLine) {
    scratch_dir dir;
    write_bytes(dir / "f.nv21", make_frame(W, H, 1));
    write_file(dir / "short.nv21", std::string(47, 'x'));
    write_file(dir / "h.bin", std::string(1000, 'x'));
    write_bytes(dir / "s.nv21", make_frame(W, H, 4));
    write_file(dir / "odd.nv21", std::string(50, 'x'));
    // A valid frame line. Placed before or after the faulty line, it shows that the reported line
    // number is that of the fault and not simply the first or last line.
    const std::string ok = R"({"image":"f.nv21","bv":1})";
    // Builds the text of 129 samples, one more than an axis holds: 258 characters of '1', every
    // second one turned into a comma, then the trailing comma dropped. The result reads
    // "1,1,...,1" and is used for all three axes, so their counts agree and only the limit is
    // broken.
    std::string many(129 * 2, '1');
    for (size_t i = 1; i < many.size(); i += 2) many[i] = ',';
    many.pop_back();
    // `line` is the 1-based manifest line the message must name; 0 stands for a fault of the
    // manifest as a whole, which is reported with the file name alone. Apart from the fault under
    // test, a row has to be valid, or another check could answer first.
    const struct {
        std::vector<std::string> lines;
        int line;
        const char *message;
    } cases[] = {
        {{frame_header, ok, R"({"image":"f.nv21","bv":1)"}, 3, "malformed JSON: column"},
        {{frame_header, R"({"image":"missing.nv21","bv":1})"}, 2, "missing.nv21: No such file"},
        {{frame_header, R"({"image":"short.nv21","bv":1})"}, 2, "47 bytes, a 8x4 NV21 frame has 48"},
        {{R"({"width":7,"height":4})", ok}, 1, "must be even"},
        {{R"({"width":8})", ok}, 1, "\"height\" is missing"},
        {{ok}, 1, "the first line must be the header"},
        {{frame_header, R"({"image":"f.nv21","bV":1})"}, 2, "unknown key \"bV\""},
        {{frame_header, R"({"image":"f.nv21","bv":1,"bv":2})"}, 2, "key \"bv\" appears twice"},
        {{frame_header, R"({"image":"f.nv21"})"}, 2, "\"bv\" is missing"},
        {{frame_header, R"({"image":"f.nv21","bv":1.5})"}, 2, "\"bv\" must be an integer"},
        {{frame_header, R"({"image":"f.nv21","bv":3000000000})"}, 2, "outside 32-bit range"},
        {{frame_header, R"({"index":0,"bv":1})"}, 2, "needs a \"stream\""},
        {{frame_header, R"({"image":"f.nv21","index":0,"bv":1})"}, 2, "exactly one of"},
        {{R"({"width":8,"height":4,"stream":"s.nv21"})", R"({"index":1,"bv":1})"}, 2, "index 1 outside the stream's 1 frames"},
        {{R"({"width":8,"height":4,"stream":"odd.nv21"})", ok}, 1, "not a whole number of 8x4 NV21 frames"},
        {{frame_header, R"({"image":"f.nv21","bv":1,"hist":"h.bin"})"}, 2, "1000 bytes, a histogram has 1024"},
        {{frame_header, R"({"image":"f.nv21","bv":1,"hist_size":[8,4]})"}, 2, "\"hist_size\" given without \"hist\""},
        {{frame_header, R"({"image":"f.nv21","bv":1,"gyro":[[1],[2]]})"}, 2, "three arrays"},
        {{frame_header, R"({"image":"f.nv21","bv":1,"gyro":[[1],[2],[3,4]]})"}, 2, "different numbers of samples"},
        {{frame_header, R"({"image":"f.nv21","bv":1,"acc":[[)" + many + "],[" + many + "],[" + many + "]]}"}, 2, "at most 128"},
        {{frame_header, R"({"image":"f.nv21","bv":1,"faces":[{"left":0,"top":0,"width":0,"height":4}]})"}, 2, "must be positive"},
        {{frame_header, R"({"image":"f.nv21\u0000x","bv":1})"}, 2, "NUL byte"},
        {{frame_header}, 0, "lists no frame"},
        {{"[1,2]"}, 1, "must be a JSON object"},
        {{frame_header, R"({"image":"f.nv21","bv":1e400})"}, 2, "unusable JSON: number overflow parsing '1e400'"},
        {{R"({"width":8,"height":8888888888888888888888880000000033E3333})"}, 1, "number overflow"},
    };
    for (const auto &c : cases) {
        std::string text;
        for (const auto &l : c.lines) text += l + "\n";
        // The manifest is rewritten in the same directory for each case, because the image, stream
        // and histogram names in the rows are relative to it.
        write_file(dir / "m.jsonl", text);
        const std::string msg = error_of([&] { load_manifest(dir / "m.jsonl", ""); });
        const std::string where = c.line > 0 ? dir / ("m.jsonl:" + std::to_string(c.line) + ": ") : dir / "m.jsonl: ";
        EXPECT_EQ(msg.rfind(where, 0), 0u) << "expected at " << where << ": " << msg;
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.message << " / " << msg;
    }
    EXPECT_NE(error_of([&] { load_manifest(dir / "none.jsonl", ""); }).find("cannot open manifest"), std::string::npos);
}

// A value nested far deeper than any manifest needs, wherever it sits, is
// refused with a short message; no message quotes a value (a long array
// would make a long one).
TEST(ReplayManifest, DeepOrLongValuesGiveShortMessages) {
    scratch_dir dir;
    write_bytes(dir / "f.nv21", make_frame(W, H, 1));
    // Gives 80000 opening and as many closing brackets. A reader that called itself once per level
    // would need 80000 nested calls, so the depth has to be limited before such a value is walked.
    const size_t d = 80000;
    const std::string deep = std::string(d, '[') + std::string(d, ']');
    // The opposite shape: about 120000 characters but only one level deep. The depth limit does
    // not apply to it, so it reaches the type checks, whose messages must name the kind of value
    // instead of printing it.
    std::string long_array = "[";
    for (int i = 0; i < 20000; ++i) long_array += "12345,";
    long_array += "1]";
    const struct {
        std::vector<std::string> lines;
        int line;
        const char *message;
    } cases[] = {
        {{R"({"width":)" + deep + "}"}, 1, "nest deeper than"},
        {{frame_header, R"({"image":"f.nv21","bv":)" + deep + "}"}, 2, "nest deeper than"},
        {{frame_header, R"({"image":"f.nv21","bv":1,"gyro":[[)" + deep + "],[1],[1]]}"}, 2, "nest deeper than"},
        {{frame_header, R"({"image":"f.nv21","bv":1,"faces":[{"left":)" + deep + "}]}"}, 2, "nest deeper than"},
        {{frame_header, R"({"image":"f.nv21","bv":)" + long_array + "}"}, 2, "\"bv\" must be an integer, not a JSON array"},
        {{frame_header, R"({"image":"f.nv21","bv":1,"gyro":[[)" + long_array + "],[1],[1]]}"}, 2, "not a number but a JSON array"},
        {{frame_header, R"({"image":"f.nv21","bv":"12"})"}, 2, "\"bv\" must be an integer, not a JSON string"},
    };
    for (const auto &c : cases) {
        std::string text;
        for (const auto &l : c.lines) text += l + "\n";
        // parse_manifest takes the text itself, and no m.jsonl is written in this test. The path
        // serves to name the source in messages and to find f.nv21 beside it.
        const std::string msg = error_of([&] { parse_manifest(text, dir / "m.jsonl", ""); });
        EXPECT_EQ(msg.rfind(dir / ("m.jsonl:" + std::to_string(c.line) + ": "), 0), 0u) << msg.substr(0, 200);
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.message << " / " << msg.substr(0, 200);
        // The bound leaves room for the scratch path and the wording, yet is far below the size of
        // the long inputs, so a quoted value would exceed it. The failure output is cut to 200
        // characters for the same reason.
        EXPECT_LT(msg.size(), 400u) << msg.substr(0, 200);
    }
    // The readers' own nesting (a frame's sensor axes) stays accepted.
    const std::string ok = std::string(frame_header) + "\n" + R"({"image":"f.nv21","bv":1,"gyro":[[1],[2],[3]]})" + "\n";
    EXPECT_EQ(parse_manifest(ok, dir / "m.jsonl", "").frames.size(), 1u);
}

TEST(ReplayDumps, PairsByLabelAndOrdersByFrameNumber) {
    scratch_dir dir;
    // Frame numbers whose name order (10, 2, 9) differs from their number order.
    write_bytes(dir / "cur_image_frame_10_time_900.NV21", make_frame(W, H, 10));
    write_bytes(dir / "cur_image_frame_9_time_870.NV21", make_frame(W, H, 9));
    write_bytes(dir / "cur_image_frame_2_time_650.NV21", make_frame(W, H, 2));
    // A histogram belongs to the frame whose name has the same "frame_N_time_T" part, and the size
    // in its own name becomes the histogram size. Frame 10 gets none, to cover the fallback.
    write_file(dir / "y_hist_8x4_frame_9_time_870.bin", std::string(1024, '\0'));
    write_file(dir / "y_hist_4x2_frame_2_time_650.bin", std::string(1024, '\0'));
    // A file with an unrelated name is passed over. A name that starts like a dump but does not
    // parse is an error instead, as the next test shows.
    write_file(dir / "notes.txt", "not a dump");
    // The image and histogram dumps carry no such values, so one set is given for the whole
    // directory and has to appear in each frame.
    frame_defaults values;
    values.bv = 321;
    values.light_value = 55;
    values.faces.push_back({1, 1, 2, 2});
    values.gyro = constant_sensor("0.1,0.2,0.3", 4, "--gyro");
    const sequence seq = load_dump_dir(dir.path(), {W, H}, values, "t.xml");
    ASSERT_EQ(seq.frames.size(), 3u);
    EXPECT_EQ(seq.frames[0].image_path, dir / "cur_image_frame_2_time_650.NV21");
    EXPECT_EQ(seq.frames[0].hist_path, dir / "y_hist_4x2_frame_2_time_650.bin");
    // 4x2 comes from the histogram's file name and differs from the 8x4 frame size on purpose:
    // taking the frame size here would fail.
    EXPECT_EQ(seq.frames[0].hist_width, 4);
    EXPECT_EQ(seq.frames[0].hist_height, 2);
    EXPECT_EQ(seq.frames[1].image_path, dir / "cur_image_frame_9_time_870.NV21");
    EXPECT_EQ(seq.frames[1].hist_path, dir / "y_hist_8x4_frame_9_time_870.bin");
    EXPECT_EQ(seq.frames[2].image_path, dir / "cur_image_frame_10_time_900.NV21");
    EXPECT_TRUE(seq.frames[2].hist_path.empty());  // counted from the frame
    EXPECT_EQ(seq.frames[2].hist_width, W);
    EXPECT_EQ(seq.frames[2].source, "cur_image_frame_10_time_900.NV21");
    for (const frame_input &f : seq.frames) {
        EXPECT_EQ(f.bv, 321);
        EXPECT_EQ(f.light_value, 55);
        ASSERT_EQ(f.faces.size(), 1u);
        EXPECT_EQ(f.gyro.count, 4);
        // With a count of 4, index 3 is the last x sample and 128 + 3 the last y sample. Index 4
        // lies past the count and must stay zero, so the constant fills only the samples asked
        // for.
        EXPECT_EQ(f.gyro.samples[3], 0.1f);
        EXPECT_EQ(f.gyro.samples[128 + 3], 0.2f);
        EXPECT_EQ(f.gyro.samples[4], 0.0f);
        EXPECT_FALSE(f.acc.present);
    }
    EXPECT_EQ(seq.tuning, "t.xml");
}

TEST(ReplayDumps, BadDirectoriesAreErrors) {
    // Each case lists file names with their sizes. The contents are zeros, since only names and
    // sizes are judged. Two dumps of frame 3 clash even though their times differ, because the
    // frame number alone has to be unique.
    const struct {
        std::vector<std::pair<std::string, size_t>> files;
        const char *message;
    } cases[] = {
        {{{"y_hist_8x4_frame_3_time_1.bin", 1024}}, "histogram without its frame cur_image_frame_3_time_1.NV21"},
        {{{"cur_image_frame_3_time_1.NV21", 48}, {"cur_image_frame_3_time_9.NV21", 48}}, "frame 3 appears twice"},
        {{{"cur_image_frame_3_time_1.NV21", 40}}, "40 bytes, a 8x4 NV21 frame has 48 (check --size)"},
        {{{"cur_image_frame_3_time_1.NV21", 48}, {"y_hist_8x4_frame_3_time_1.bin", 1000}}, "a histogram dump has 1024"},
        {{{"cur_image_frame_x.NV21", 48}}, "not a dump file name"},
        {{{"readme", 3}}, "no cur_image_*.NV21 dump"},
    };
    for (const auto &c : cases) {
        // Each case gets a directory of its own. In a shared one the files would pile up, and the
        // histogram left by the first case would find its frame among those of the second.
        scratch_dir dir;
        for (const auto &f : c.files) write_file(dir / f.first, std::string(f.second, '\0'));
        const std::string msg = error_of([&] { load_dump_dir(dir.path(), {W, H}, {}, "t.xml"); });
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.message << " / " << msg;
    }
    EXPECT_NE(error_of([] { load_dump_dir("/nonexistent-dir-xyz", {W, H}, {}, "t.xml"); }).find("cannot open dump directory"),
              std::string::npos);
}

TEST(ReplayRaw, FramesAStreamAndRejectsPartialFrames) {
    scratch_dir dir;
    std::string three(48 * 3, 'a');
    write_file(dir / "s.nv21", three);
    const sequence seq = load_raw_stream(dir / "s.nv21", {W, H}, {}, "t.xml");
    ASSERT_EQ(seq.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // The offsets are 0, 48 and 96: all frames share one file and differ only in where they
        // start.
        EXPECT_EQ(seq.frames[i].image_offset, static_cast<int64_t>(48 * i));
        EXPECT_EQ(seq.frames[i].source, "frame " + std::to_string(i));
        EXPECT_EQ(seq.frames[i].hist_width, W);
    }
    // One byte too many gives 3 * 48 + 1 = 145. The whole stream is refused; the three complete
    // frames are not delivered without the rest.
    write_file(dir / "p.nv21", three + "x");
    EXPECT_NE(error_of([&] { load_raw_stream(dir / "p.nv21", {W, H}, {}, "t.xml"); })
                  .find("145 bytes is not a whole number of 8x4 NV21 frames (48 bytes each; check --size)"),
              std::string::npos);
    // Zero bytes is a whole multiple of 48, so the check for partial frames lets an empty file
    // through and a separate one has to refuse it.
    write_file(dir / "e.nv21", "");
    EXPECT_NE(error_of([&] { load_raw_stream(dir / "e.nv21", {W, H}, {}, "t.xml"); }).find("holds no frame"),
              std::string::npos);
    EXPECT_NE(error_of([&] { load_raw_stream(dir.path(), {W, H}, {}, "t.xml"); }).find("not a regular file"),
              std::string::npos);
}

TEST(ReplayValues, OptionTextsAreChecked) {
    EXPECT_EQ(parse_face("1,2,30,40", "--face").height, 40);
    EXPECT_NE(error_of([] { parse_face("1,2,30", "--face"); }).find("LEFT,TOP,WIDTH,HEIGHT"), std::string::npos);
    EXPECT_NE(error_of([] { parse_face("1,2,0,4", "--face"); }).find("must be positive"), std::string::npos);
    // "none" means that no sensor data is passed, which is different from a sensor that is present
    // with zero samples.
    EXPECT_FALSE(constant_sensor("none", 8, "--gyro").present);
    const sensor_in s = constant_sensor("1,-2.5,3e-2", 128, "--acc");
    // 128 is the largest count accepted and fills each axis completely, so 127, 255 and 383 are
    // the last slots of x, y and z. A step between axes that depended on the count would not show
    // here; the dump test above, with count 4, covers that.
    EXPECT_EQ(s.count, 128);
    EXPECT_EQ(s.samples[127], 1.0f);
    EXPECT_EQ(s.samples[255], -2.5f);
    EXPECT_EQ(s.samples[383], 3e-2f);
    EXPECT_NE(error_of([] { constant_sensor("1,2", 8, "--acc"); }).find("X,Y,Z"), std::string::npos);
    EXPECT_NE(error_of([] { constant_sensor("1,2,z", 8, "--acc"); }).find("not a number"), std::string::npos);
    EXPECT_NE(error_of([] { constant_sensor("1,2,3", 129, "--acc"); }).find("0..128"), std::string::npos);
}

namespace {

// A hand-made result: frame 0 warm-up (nothing written), frames 1 and 2
// analysed, frame 3 skipped; flag 1, 1, 2 and a float output on frame 1.
run_result sample_result() {
    // The formatting tests share this result, so a value changed here changes the expected rows,
    // field widths and change counts in all three of them.
    run_result r;
    r.size = {W, H};
    const auto &fields = output_fields();
    for (int i = 0; i < 4; ++i) {
        frame_input in;
        in.bv = 100 + i;
        in.source = i == 2 ? "a,\"b\"" : "m.jsonl:" + std::to_string(i + 2);
        in.label = "line " + std::to_string(i + 2);
        if (i == 1) in.gyro.present = true, in.gyro.count = 5;
        r.inputs.push_back(in);
        frame_result fr;
        fr.cls = i == 0 ? frame_class::warm_up : i == 3 ? frame_class::skipped : frame_class::analysed;
        fr.written.assign(fields.size(), false);
        r.frames.push_back(fr);
    }
    // Stores a value in the record at the offset the field table gives and marks that field as
    // written. Exactly 4 bytes are copied, so a value must be an int32_t or a float; a double
    // would be cut. A name that is not in the table changes nothing and raises no error.
    auto set = [&](int frame, const char *name, auto value) {
        for (size_t k = 0; k < fields.size(); ++k)
            if (std::strcmp(fields[k].name, name) == 0) {
                std::memcpy(reinterpret_cast<unsigned char *>(&r.frames[frame].record) + fields[k].offset, &value, 4);
                r.frames[frame].written[k] = true;
            }
    };
    set(1, "flag", int32_t{1});
    set(2, "flag", int32_t{1});
    set(3, "flag", int32_t{2});
    set(1, "diff_ratio", 0.1f);
    set(2, "in_out_flag", int32_t{99});
    // flash is written on all four frames, the warm-up one included, with the values 0, 0, 1, 1.
    // Frame 0 therefore has one filled output cell among empty ones.
    for (int i = 0; i < 4; ++i) set(i, "flash", int32_t{i >= 2});
    return r;
}

}  // namespace

TEST(ReplayFormat, CsvHasEveryFieldAndEmptyCellsForUnwrittenOutputs) {
    const auto lines = lines_of(format_frames(sample_result(), output_format::csv));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0],
              "frame,class,source,bv,light_value,LLS_cap_flag,faceNum,gyro_num,acc_num,flag,face,"
              "backlit_face_confidence,prop_dark,prop_bright,solid_color,solid_ratio,color_location,Dark_light,"
              "dark_bulb,stable_flag,local_movement_flag,diff_ratio,phone_posture,in_out_flag,LLS_ready_flag,flash,"
              "high_dynamic_case,dark_or_light_case");
    // The two -1 cells are the gyro and acc counts of sensors that are not present; a sensor
    // present without samples has count 0. The lone 0 near the end is flash, the one output
    // written on this frame, which tells a written zero from an unwritten cell.
    EXPECT_EQ(lines[1], "0,warm-up,m.jsonl:2,100,0,0,0,-1,-1,,,,,,,,,,,,,,,,,0,,");
    // Floats carry nine significant digits: the single-precision value exactly.
    EXPECT_EQ(lines[2], "1,analysed,m.jsonl:3,101,0,0,0,5,-1,1,,,,,,,,,,,,0.100000001,,,,0,,");
    // A cell with a comma or a quote is put in quotes and its inner quotes are doubled: a,"b"
    // becomes "a,""b""". With the 11 characters before it that makes the 20 compared.
    EXPECT_EQ(lines[3].substr(0, 20), "2,analysed,\"a,\"\"b\"\"\"");
    EXPECT_EQ(lines[4].substr(0, 11), "3,skipped,m");
}

TEST(ReplayFormat, JsonlParsesWithNullForUnwrittenOutputs) {
    const auto lines = lines_of(format_frames(sample_result(), output_format::jsonl));
    ASSERT_EQ(lines.size(), 4u);
    const auto j0 = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(j0["class"], "warm-up");
    EXPECT_TRUE(j0["flag"].is_null());
    EXPECT_EQ(j0["flash"], 0);
    // Three keys identify the frame (frame, class, source), six hold its inputs, from bv to
    // acc_num, and the rest are the outputs. Unwritten outputs are present as null, so each object
    // has the same number of keys.
    EXPECT_EQ(j0.size(), 3 + 6 + output_fields().size());
    const auto j1 = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(j1["frame"], 1);
    EXPECT_EQ(j1["flag"], 1);
    EXPECT_EQ(j1["gyro_num"], 5);
    // The parser yields a double, and the decimal text is not exactly 0.1f as a double. Narrowing
    // it to float first restores the single-precision value.
    EXPECT_EQ(static_cast<float>(j1["diff_ratio"].get<double>()), 0.1f);
    const auto j2 = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(j2["source"], "a,\"b\"");
    EXPECT_EQ(j2["in_out_flag"], 99);
}

TEST(ReplayFormat, TableShowsDashesAndTheSummaryCountsClassesAndChanges) {
    const run_result r = sample_result();
    const auto lines = lines_of(format_frames(r, output_format::table));
    ASSERT_EQ(lines.size(), 5u);
    // Each frame's source (here the manifest line) stands beside its number.
    EXPECT_NE(lines[0].find("frame  source  class       bv flag face"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].substr(0, 31), "     0  line 2  warm-up    100 ");
    EXPECT_NE(lines[1].find("   -    -"), std::string::npos);
    // The table rounds diff_ratio to three decimals for reading, while csv keeps nine digits for
    // the same value.
    EXPECT_NE(lines[2].find(" 0.100 "), std::string::npos) << lines[2];
    EXPECT_EQ(lines[4].substr(0, 24), "     3  line 5  skipped ");

    const std::string summary = format_summary(r);
    EXPECT_NE(summary.find("summary: 4 frames: 2 analysed, 1 skipped, 1 warm-up\n"), std::string::npos) << summary;
    // flag 1, 1, 2: one change; flash 0, 0, 1, 1: one change; an output written once never changes.
    EXPECT_NE(summary.find("changes: flag 1, face 0,"), std::string::npos) << summary;
    // in_out_flag is written on one frame and LLS_ready_flag on none; both must count zero
    // changes, so moving between unwritten and written is not a change.
    EXPECT_NE(summary.find("in_out_flag 0, LLS_ready_flag 0, flash 1\n"), std::string::npos) << summary;
}
