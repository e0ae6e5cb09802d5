// halvomide-replay as a command: exit codes, error messages, output
// destinations, the library's log level, the calling order seen in the
// library's own log, and the replay of dumps the library wrote itself.
#include "replay_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace replay_test;

namespace {

// replay_test::built can hold constants of the same names, but only replay_test itself is opened
// here, so these do not clash with them. Opening `built` as well would make `tool` and `tuning`
// ambiguous.
const std::string tool = REPLAY_TOOL;
const std::string tuning = SAMPLE_TUNING;
// The tests repeat these numbers as text, in manifests, in "16x8" options and in the 192-byte
// slices, so they have to be changed together.
constexpr int W = 16, H = 8;  // 192-byte frames

// A sequence of `n` frames: a raw stream and a manifest over it.
struct small_sequence {
    // Must stay the first member: members are initialised in the order of declaration, and the two
    // paths below are built from it. Its destructor removes the files, so the paths are valid only
    // while this object lives.
    scratch_dir dir;
    std::string stream = dir / "s.nv21";
    std::string manifest = dir / "m.jsonl";
    // The frame number is the seed, so frames differ and a test can tell from the bytes which
    // frame it got.
    explicit small_sequence(int n) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < n; ++i) {
            const auto f = make_frame(W, H, static_cast<uint32_t>(i));
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        write_bytes(stream, bytes);
        std::string m = R"({"width":16,"height":8,"stream":"s.nv21"})" "\n";
        // bv falls by 20 a frame: 300, 280, 260 and so on, so the input changes along the
        // sequence. Each acc axis has two samples and each gyro axis one, which keeps the two
        // counts apart.
        for (int i = 0; i < n; ++i)
            m += R"({"index":)" + std::to_string(i) + R"(,"bv":)" + std::to_string(300 - 20 * i) +
                 R"(,"light_value":400,"acc":[[0,0],[9.7,9.7],[1.2,1.3]],"gyro":[[0.01],[0.02],[0.03]]})" "\n";
        write_file(manifest, m);
    }
};

int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping occurrences count
    // separately: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// Level 0 silences the library's own tag; the XML layer writes whatever the
// level, and --log-level's tag filter silences its lines too (none, or only
// XML-layer lines, pass this).
static bool only_xml_layer_lines(const std::string &err) {
    // Text with no lines passes, since the loop then finds nothing to object to.
    for (const std::string &l : lines_of(err))
        if (l.rfind("D/qelt_xml: ", 0) != 0) return false;
    return true;
}

TEST(ReplayCommand, ManifestReplaysToATableWithSummary) {
    small_sequence seq(5);
    const tool_run r = run_tool(tool, {seq.manifest, "--tuning", tuning});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    // A header, five frame rows, then the summary and changes lines. With the table format these
    // last two go to standard output along with the rows.
    ASSERT_EQ(lines.size(), 1u + 5u + 2u) << r.out;
    EXPECT_EQ(lines[0].substr(0, 5), " fram");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(lines[static_cast<size_t>(1 + i)].substr(0, 6), "     " + std::to_string(i));
    EXPECT_EQ(lines[6].rfind("summary: 5 frames: ", 0), 0u);
    EXPECT_EQ(lines[7].rfind("changes: flag ", 0), 0u);
}

TEST(ReplayCommand, CsvAndJsonlKeepTheSummaryOnStderr) {
    small_sequence seq(3);
    for (const char *format : {"csv", "jsonl"}) {
        const tool_run r = run_tool(tool, {seq.manifest, "-t", tuning, "--format", format, "--log-level", "0"});
        ASSERT_EQ(r.status, 0) << r.err;
        // csv has a header row above its three frames; jsonl has just one object per frame.
        EXPECT_EQ(lines_of(r.out).size(), std::string(format) == "csv" ? 4u : 3u) << r.out;
        EXPECT_EQ(r.out.find("summary"), std::string::npos);
        // The newline put in front lets the search also match a summary that is the very first
        // line, while still refusing one glued to the end of another line.
        EXPECT_NE(("\n" + r.err).find("\nsummary: 3 frames: "), std::string::npos) << r.err;  // a line of its own
    }
    const tool_run quiet = run_tool(tool, {seq.manifest, "-t", tuning, "-f", "csv", "--log-level", "0", "--no-summary"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(only_xml_layer_lines(quiet.err)) << quiet.err;
}

TEST(ReplayCommand, LogLevelControlsTheLibrarysLinesOnStderr) {
    small_sequence seq(2);
    const tool_run silent = run_tool(tool, {seq.manifest, "-t", tuning, "--log-level", "0", "--no-summary"});
    ASSERT_EQ(silent.status, 0);
    EXPECT_TRUE(only_xml_layer_lines(silent.err)) << silent.err;
    const tool_run info = run_tool(tool, {seq.manifest, "-t", tuning, "--log-level", "4", "--no-summary"});
    // Level 4 lets the information lines through but not the debug ones, so both sides of the
    // threshold are checked.
    EXPECT_NE(info.err.find("I/halvomide: enter halvomide_init"), std::string::npos) << info.err;
    EXPECT_EQ(info.err.find("D/halvomide:"), std::string::npos);
    // The option wins over a level in the caller's own property file, whose other lines stay in force.
    scratch_dir props;
    write_file(props / "p", "persist.vendor.cam.halvomide.log=7\n");
    const tool_run over = run_tool(tool, {seq.manifest, "-t", tuning, "--log-level", "0", "--no-summary"},
                                   {"HALVOMIDE_PROPERTIES=" + (props / "p")});
    EXPECT_TRUE(only_xml_layer_lines(over.err)) << over.err;
    // The same property file without --log-level now yields debug lines. This proves that the file
    // is read at all; otherwise the check before it would pass even if the option had nothing to
    // override.
    const tool_run theirs = run_tool(tool, {seq.manifest, "-t", tuning, "--no-summary"},
                                     {"HALVOMIDE_PROPERTIES=" + (props / "p")});
    EXPECT_NE(theirs.err.find("D/halvomide:"), std::string::npos);
}

TEST(ReplayCommand, CallsRunThenLlsThenFlashPerFrameOnOneInstance) {
    small_sequence seq(4);
    const tool_run r = run_tool(tool, {seq.manifest, "-t", tuning, "--log-level", "5", "--no-summary"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> calls;
    // Whole lines are compared, not parts of them, because "enter halvomide_run" is also the
    // beginning of the LLS and flash entries. Adding 6 to the literal skips "enter ", leaving the
    // function name. Log lines that match none of the entries are ignored.
    for (const std::string &l : lines_of(r.err)) {
        for (const char *entry : {"enter halvomide_init", "enter halvomide_run_LLS", "enter halvomide_run_flash",
                                  "enter halvomide_deinit"})
            if (l == std::string("I/halvomide: ") + entry || l == std::string("D/halvomide: ") + entry)
                calls.push_back(entry + 6);
        if (l == "D/halvomide: enter halvomide_run") calls.push_back("halvomide_run");
    }
    // For four frames this comes to 1 + 4 * 3 + 1 = 14 calls. Comparing the complete list also
    // catches a second init, a repeated call or one that is left out.
    std::vector<std::string> expected = {"halvomide_init"};
    for (int i = 0; i < 4; ++i)
        expected.insert(expected.end(), {"halvomide_run", "halvomide_run_LLS", "halvomide_run_flash"});
    expected.push_back("halvomide_deinit");
    EXPECT_EQ(calls, expected);
    // Each frame's decisions see the frame counter of that frame.
    for (int i = 0; i < 4; ++i) {
        // The library's counter is one ahead of the loop index, so frame 0 is logged as
        // frame_id:1. The count must be exactly one, which rules out both a missing and a doubled
        // LLS run.
        EXPECT_EQ(count_of(r.err, "frame_id:" + std::to_string(i + 1) + " run(LLS)!"), 1) << i;
    }
}

TEST(ReplayCommand, BadInputExitsNonZeroAndWritesNothing) {
    small_sequence seq(2);
    write_file(seq.dir / "bad.jsonl", R"({"width":16,"height":8,"stream":"s.nv21"})" "\n"
                                      R"({"index":0,"bv":1})" "\n"
                                      R"({"index":1,"bv":})" "\n");
    write_file(seq.dir / "odd.jsonl", R"({"width":15,"height":8})" "\n");
    write_file(seq.dir / "wrong.nv21", std::string(100, 'x'));
    write_file(seq.dir / "wrongsize.jsonl", R"({"width":16,"height":8})" "\n" R"({"image":"wrong.nv21","bv":1})" "\n");
    // Status 2 goes with options that are absent, malformed or in conflict, and 3 with inputs that
    // cannot be read or do not fit. A missing tuning document and a stream given with neither
    // --raw nor --size are also 3. In the 16x6 case a frame takes 144 bytes, and the 384-byte
    // stream is not a multiple of that.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{seq.dir / "bad.jsonl", "-t", tuning}, 3, seq.dir / "bad.jsonl:3: malformed JSON"},
        {{seq.dir / "odd.jsonl", "-t", tuning}, 3, seq.dir / "odd.jsonl:1: frame size 15x8: width and height must be even"},
        {{seq.dir / "wrongsize.jsonl", "-t", tuning}, 3, seq.dir / "wrongsize.jsonl:2: " + (seq.dir / "wrong.nv21") + ": 100 bytes"},
        {{seq.dir / "missing.jsonl", "-t", tuning}, 3, seq.dir / "missing.jsonl: cannot open manifest"},
        {{seq.manifest, "-t", seq.dir / "none.xml"}, 3, seq.dir / "none.xml: cannot open tuning document"},
        {{seq.manifest}, 3, "no tuning document"},
        {{seq.stream, "--raw", "-t", tuning}, 2, "a raw stream needs its frame size: --size WxH"},
        {{seq.stream, "--raw", "-t", tuning, "--size", "17x8"}, 2, "--size: frame size 17x8: width and height must be even"},
        {{seq.stream, "--raw", "-t", tuning, "--size", "16x6"}, 3, "is not a whole number of 16x6 NV21 frames"},
        {{seq.dir.path(), "-t", tuning}, 2, "--size WxH is needed for a dump directory without histogram dumps"},
        {{seq.stream, "-t", tuning}, 3, "a raw NV21 stream needs --raw and --size"},
        {{seq.stream, "-t", tuning, "--size", "16x8"}, 2, "for a raw NV21 stream give --raw"},
        {{seq.stream, "--raw", "-t", tuning, "--size", "60000x60000"}, 2, "the limit is 2147483647 bytes"},
        {{seq.stream, "--raw", "-t", tuning, "--size", "16x8", "--gyro", "1,2"}, 2, "--gyro: \"1,2\" is not X,Y,Z"},
        {{seq.manifest, "-t", tuning, "--bv", "3"}, 2, "a manifest carries its own"},
        {{seq.manifest, "-t", tuning, "--format", "xml"}, 2, "xml"},
        {{seq.manifest, "-t", tuning, "--frobnicate"}, 2, "frobnicate"},
        {{}, 2, "input is required"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        const std::string out = seq.dir / "report.txt";
        // The run with no arguments has to stay empty, or it would no longer test a bare command.
        // All the others name an output file, which must not exist afterwards; as the name is
        // shared, a file left by one case would also fail those after it.
        if (!args.empty()) args.insert(args.end(), {"-o", out});
        const tool_run r = run_tool(tool, args);
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(out)) << c.message;
    }
}

TEST(ReplayCommand, OutputFileIsWrittenWholeOrLeftAlone) {
    small_sequence seq(3);
    const std::string out = seq.dir / "report.csv";
    const tool_run ok = run_tool(tool, {seq.manifest, "-t", tuning, "-f", "csv", "-o", out, "--log-level", "0"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "");
    // Kept as the reference for the comparison after the failing run, which is pointed at the same
    // output path.
    const std::string first = read_file(out);
    EXPECT_EQ(lines_of(first).size(), 4u);
    // A failing run leaves the previous report as it was, and no temporary file behind.
    const tool_run bad = run_tool(tool, {seq.manifest, "-t", seq.dir / "none.xml", "-o", out});
    EXPECT_EQ(bad.status, 3);
    EXPECT_EQ(read_file(out), first);
    // The report's own directory is searched, since that is where a temporary file with ".tmp-" in
    // its name would remain.
    for (const std::string &n : list_dir(seq.dir.path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}

TEST(ReplayCommand, DumpsWrittenByTheLibraryReplayToTheSameOutputs) {
    small_sequence seq(12);
    scratch_dir dumps;
    // The dumps hold only pixels and histograms, so both runs must be given the same remaining
    // inputs; with different ones the outputs could differ for reasons that have nothing to do
    // with the dumps.
    const std::vector<std::string> values = {"--bv",   "140",    "--light-value", "60", "--lls-cap", "0",
                                             "--face", "2,1,8,4", "--gyro", "0.01,0.02,0.03", "--acc", "0,9.7,1.2"};
    std::vector<std::string> first = {seq.stream, "--raw", "--size", "16x8", "-t", tuning, "-f", "csv",
                                      "--log-level", "0", "--dump", dumps.path()};
    first.insert(first.end(), values.begin(), values.end());
    const tool_run a = run_tool(tool, first);
    ASSERT_EQ(a.status, 0) << a.err;

    // One frame dump and one histogram dump per frame, each frame as it was passed.
    const auto names = list_dir(dumps.path());
    ASSERT_EQ(names.size(), 24u);
    const std::string stream = read_file(seq.stream);
    for (int i = 0; i < 12; ++i) {
        // The "_time_" after the number closes it off: without it the prefix for frame 1 would
        // also match frames 10 and 11. The time itself varies from run to run and is left out of
        // the comparison.
        const std::string prefix = "cur_image_frame_" + std::to_string(i) + "_time_";
        auto it = std::find_if(names.begin(), names.end(), [&](const std::string &n) { return n.rfind(prefix, 0) == 0; });
        ASSERT_NE(it, names.end()) << prefix;
        EXPECT_EQ(read_file(dumps / *it), stream.substr(static_cast<size_t>(i) * 192, 192)) << *it;
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [&](const std::string &n) { return n.rfind("y_hist_16x8_frame_" + std::to_string(i) + "_time_", 0) == 0; }),
                  1);
    }

    std::vector<std::string> second = {dumps.path(), "--size", "16x8", "-t", tuning, "-f", "csv", "--log-level", "0"};
    second.insert(second.end(), values.begin(), values.end());
    const tool_run b = run_tool(tool, second);
    ASSERT_EQ(b.status, 0) << b.err;
    const auto la = lines_of(a.out), lb = lines_of(b.out);
    ASSERT_EQ(la.size(), 13u);
    ASSERT_EQ(lb.size(), la.size());
    for (size_t i = 0; i < la.size(); ++i) {
        // split_csv cuts at each comma, quoted or not, which works here as long as no source
        // contains one. Column 2, the source, must differ between the runs and is then blanked in
        // both rows, so that the remaining cells can be compared as a whole. Row 0 is the header
        // and is equal in both.
        auto ca = split_csv(la[i]), cb = split_csv(lb[i]);
        ASSERT_EQ(ca.size(), cb.size());
        if (i > 0) {
            EXPECT_NE(ca[2], cb[2]);  // the source column names the stream frame or the dump
        }
        ca[2] = cb[2] = "";
        EXPECT_EQ(ca, cb) << "line " << i;
    }
    // Replaying into the directory being read is refused.
    std::vector<std::string> loop = second;
    loop.insert(loop.end(), {"--dump", dumps.path()});
    EXPECT_EQ(run_tool(tool, loop).status, 2);
}

TEST(ReplayCommand, BundledDumpsReplayAsTheReadmeShows) {
    const tool_run r = run_tool(tool, {BUNDLED_DUMPS, "--size", "64x48", "--tuning", tuning, "--bv", "400",
                                       "--light-value", "400", "--gyro", "0.0005,0.0004,0.0005", "--acc",
                                       "0,9.71,1.37", "--log-level", "0", "-f", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    // A header and ten frames, numbered 0 to 9. The row number must agree with the number in the
    // dump's name, which checks the replay order as well.
    ASSERT_EQ(lines.size(), 11u);
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto cells = split_csv(lines[i]);
        EXPECT_EQ(cells[0], std::to_string(i - 1));
        EXPECT_EQ(cells[2].rfind("cur_image_frame_" + std::to_string(i - 1) + "_time_", 0), 0u) << cells[2];
        EXPECT_EQ(cells[3], "400");   // bv
        EXPECT_EQ(cells[7], "8");     // gyro_num: --sensor-samples default
    }
}

TEST(ReplayCommand, HistogramsAndFramesReachTheRecordAsGiven) {
    // The library's own dumps show what the record carried: the frame bytes,
    // the histogram file's bins with its hist_size, or bins counted from the Y plane.
    small_sequence seq(2);
    std::string hist(1024, '\0');
    // Each bin is four bytes, lowest first, so bin b holds 256 + b; bin 5, for example, is 261.
    // These add up to far more than the 128 pixels of a frame, so bins counted from the image
    // could not be mistaken for the ones in the file.
    for (int b = 0; b < 256; ++b) hist[static_cast<size_t>(4 * b)] = static_cast<char>(b), hist[static_cast<size_t>(4 * b + 1)] = 1;
    write_file(seq.dir / "h.bin", hist);
    // The frames are listed in reverse, stream frame 1 first. The first dump must then hold the
    // stream's second 192 bytes, which shows that the index and not the line order selects the
    // image. The 320x240 size is unlike the frame's, so its source can be seen in the dump's name.
    write_file(seq.dir / "h.jsonl", R"({"width":16,"height":8,"stream":"s.nv21"})" "\n"
                                    R"({"index":1,"bv":5,"hist":"h.bin","hist_size":[320,240]})" "\n"
                                    R"({"index":0,"bv":5})" "\n");
    scratch_dir dumps;
    const tool_run r = run_tool(tool, {seq.dir / "h.jsonl", "-t", tuning, "--log-level", "0", "--dump", dumps.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stream = read_file(seq.stream);
    std::string counted(1024, '\0');
    std::vector<int32_t> bins(256, 0);
    // Counts the first 128 bytes of the stream, the Y plane of stream frame 0, which is replayed
    // second. The cast to uint8_t is needed because char may be signed, and bytes from 128 up
    // would then give negative indexes.
    for (int p = 0; p < W * H; ++p) ++bins[static_cast<uint8_t>(stream[static_cast<size_t>(p)])];
    std::memcpy(&counted[0], bins.data(), 1024);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"cur_image_frame_0_", stream.substr(192, 192)},
        {"cur_image_frame_1_", stream.substr(0, 192)},
        {"y_hist_320x240_frame_0_", hist},
        {"y_hist_16x8_frame_1_", counted},
    };
    int seen = 0;
    for (const std::string &n : list_dir(dumps.path()))
        for (const auto &e : expected)
            if (n.rfind(e.first, 0) == 0) {
                EXPECT_EQ(read_file(dumps / n), e.second) << n;
                ++seen;
            }
    // The comparisons run only for dumps whose names match, so an empty directory would pass them
    // all. The count makes sure that each of the four expected dumps was really found.
    EXPECT_EQ(seen, 4);
}
