// halvomide-replay --explain and --report as a separate process: the columns
// hold exactly the explained values an in-process replay finds, a
// disagreement between the core and the shared library stops the replay
// naming frame and field, and the report has its sections, plots and charts.
#include "../replay_test_util.h"
#include "explain_test_util.h"

#include <nlohmann/json.hpp>

#include <dlfcn.h>

using namespace halvo_replay;
using namespace replay_test;

namespace {

struct scene_dir {
    scratch_dir dir;
    run_result run;  // in process, the core beside the shared library
    std::string manifest;
    explicit scene_dir(const char *scene) {
        run = explain_test::replay_scene(scene, dir.path(), SAMPLE_TUNING);
        manifest = dir / (std::string(scene) + "/manifest.jsonl");
    }
};

}  // namespace

TEST(ExplainCli, CsvColumnsHoldExactlyTheExplainedValues) {
    for (const char *scene : {"tripod_object", "darkening", "solid_wall"}) {
        scene_dir s(scene);
        const tool_run r = run_tool(REPLAY_TOOL, {s.manifest, "-t", SAMPLE_TUNING, "--explain", "-f", "csv"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), s.run.frames.size() + 1);
        const std::vector<std::string> head = split_csv(lines[0]);
        const size_t first = head.size() - explained_columns().size();
        for (size_t c = 0; c < explained_columns().size(); ++c) EXPECT_EQ(head[first + c], explained_columns()[c].name);
        size_t filled = 0;
        for (size_t i = 0; i < s.run.frames.size(); ++i) {
            const std::vector<std::string> cells = split_csv(lines[i + 1]);
            ASSERT_EQ(cells.size(), head.size()) << scene << " frame " << i;
            for (size_t c = 0; c < explained_columns().size(); ++c) {
                const std::optional<double> &v = s.run.frames[i].explained[c];
                EXPECT_EQ(cells[first + c], explained_text(explained_columns()[c], v))
                    << scene << " frame " << i << " " << explained_columns()[c].name;
                filled += v.has_value();
            }
        }
        EXPECT_GT(filled, 100u) << scene;
    }
}

// A float column in JSON reads back to the very float the record held.
TEST(ExplainCli, JsonLinesCarryTheExplainedGroupBitForBit) {
    scene_dir s("tripod_object");
    const tool_run r = run_tool(REPLAY_TOOL, {s.manifest, "-t", SAMPLE_TUNING, "--explain", "-f", "jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), s.run.frames.size());
    const size_t diff = explain_test::column_at(explained_columns(), "smoothed_diff");
    size_t compared = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const nlohmann::json j = nlohmann::json::parse(lines[i]);
        ASSERT_TRUE(j.contains("explained")) << lines[i];
        EXPECT_EQ(j["explained"].size(), explained_columns().size());
        const std::optional<double> &v = s.run.frames[i].explained[diff];
        if (!v) {
            EXPECT_TRUE(j["explained"]["smoothed_diff"].is_null());
            continue;
        }
        EXPECT_EQ(j["explained"]["smoothed_diff"].get<float>(), static_cast<float>(*v)) << "frame " << i;
        EXPECT_EQ(j["explained"]["stability_path"], "tripod");
        ++compared;
    }
    EXPECT_GT(compared, 5u);
}

TEST(ExplainCli, TableHasTheExplainedGroupOnlyWhenAsked) {
    scene_dir s("tripod_object");
    const tool_run plain = run_tool(REPLAY_TOOL, {s.manifest, "-t", SAMPLE_TUNING});
    const tool_run explained = run_tool(REPLAY_TOOL, {s.manifest, "-t", SAMPLE_TUNING, "--explain"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(explained.status, 0) << explained.err;
    EXPECT_EQ(plain.out.find("smoothed_diff"), std::string::npos);
    const std::string head = lines_of(explained.out)[0];
    for (const char *name : {" | ", "exposure_branch", "smoothed_diff", "movement_threshold", "stability_path"})
        EXPECT_NE(head.find(name), std::string::npos) << name;
    // The public columns are the same with and without the group.
    const std::vector<std::string> a = lines_of(plain.out), b = lines_of(explained.out);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i + 2 < a.size(); ++i) EXPECT_EQ(b[i].substr(0, b[i].find(" | ")), a[i]) << i;
}

// The core beside the shared library is silent: each log line comes once.
TEST(ExplainCli, LogLinesAreNotRepeatedByTheCore) {
    scene_dir s("tripod_object");
    const tool_run r = run_tool(REPLAY_TOOL, {s.manifest, "-t", SAMPLE_TUNING, "--explain", "--log-level", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t inits = 0;
    for (size_t at = r.err.find("halvomide_init success!"); at != std::string::npos;
         at = r.err.find("halvomide_init success!", at + 1))
        ++inits;
    EXPECT_EQ(inits, 1u) << r.err.substr(0, 2000);
}

TEST(ExplainCli, OptionsThatCannotWorkTogetherAreRefused) {
    scene_dir s("tripod_object");
    scratch_dir out;
    const tool_run dump = run_tool(REPLAY_TOOL, {s.manifest, "-t", SAMPLE_TUNING, "--explain", "--dump", out / "d"});
    EXPECT_EQ(dump.status, 2);
    EXPECT_NE(dump.err.find("--dump"), std::string::npos) << dump.err;
    const std::string same = out / "same.html";
    const tool_run clash = run_tool(REPLAY_TOOL, {s.manifest, "-t", SAMPLE_TUNING, "--report", same, "-o", same});
    EXPECT_EQ(clash.status, 2) << clash.err;
    EXPECT_FALSE(exists(same));
}

// The observer stops at a record that differs from the core's, naming the
// frame and the field with both words.
TEST(ExplainCli, DisagreementNamesFrameAndField) {
    scratch_dir dir;
    halvo_synth::write_scene("tripod_object", dir / "t", {160, 120}, 8, "");
    sequence seq = load_manifest(dir / "t/manifest.jsonl", SAMPLE_TUNING);
    const size_t flag = explain_test::output_at("flag");
    const observer_factory check = core_beside_shared();
    // The shared library's record of frame 5 is altered by one bit before the check.
    const observer_factory altered = [&](const sequence &sq, run_result &res) -> frame_observer {
        frame_observer inner = check(sq, res);
        return [inner, flag](size_t i, const scene_param &given, frame_result &fr) {
            if (i == 5) {
                unsigned char *at = reinterpret_cast<unsigned char *>(&fr.record) + output_fields()[flag].offset;
                at[0] ^= 1;
            }
            inner(i, given, fr);
        };
    };
    try {
        run_sequence(seq, nullptr, nullptr, altered);
        FAIL() << "no disagreement reported";
    } catch (const disagreement_error &e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("frame 5 "), std::string::npos) << what;
        EXPECT_NE(what.find("flag shared 0x"), std::string::npos) << what;
        EXPECT_EQ(what.find("face"), std::string::npos) << what;
    }
    EXPECT_NO_THROW(run_sequence(seq, nullptr, nullptr, check));
}

TEST(ExplainCli, DifferingFieldsNamesEachPublicWord) {
    scene_param a{}, b{};
    EXPECT_TRUE(differing_fields(a, b).empty());
    b.diff_ratio = 0.5f;
    b.out_reserved[2] = 7;
    const std::vector<std::string> d = differing_fields(a, b);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], "diff_ratio shared 0x00000000, core 0x3f000000");
    EXPECT_EQ(d[1], "out_reserved[2] shared 0x00000000, core 0x00000007");
}

// The comparison is between two copies of the code only while the public
// calls resolve to the shared library, not to the core linked beside it.
TEST(ExplainCli, PublicCallsReachTheSharedLibrary) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&halvoramide_run), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_NE(std::string(info.dli_fname).find("libQelthalvomide.so"), std::string::npos) << info.dli_fname;
}

// The core instances of a corpus run on several threads as the shared ones
// do: the explained report does not depend on the threads.
TEST(ExplainCli, ThreadsDoNotChangeTheExplainedCorpus) {
    scratch_dir dir;
    std::vector<std::string> inputs;
    for (const char *scene : {"tripod_object", "darkening", "posture_tilt", "solid_wall"}) {
        halvo_synth::write_scene(scene, dir / scene, {160, 120}, 16, "");
        inputs.push_back(dir / (std::string(scene) + "/manifest.jsonl"));
    }
    std::vector<std::string> args = inputs;
    for (const char *a : {"-t", SAMPLE_TUNING, "--explain", "-f", "csv", "--log-level", "0"}) args.push_back(a);
    std::vector<std::string> serial = args, threaded = args;
    serial.insert(serial.end(), {"-j", "1"});
    threaded.insert(threaded.end(), {"-j", "4"});
    const tool_run a = run_tool(REPLAY_TOOL, serial), b = run_tool(REPLAY_TOOL, threaded);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(lines_of(a.out).size(), 4u * 16u + 1u);
    EXPECT_EQ(a.out, b.out);
}

// --report adds a page and changes nothing of the text report.
TEST(ExplainCli, ReportLeavesTheTextOutputAsItIs) {
    scene_dir s("darkening");
    scratch_dir out;
    const tool_run plain = run_tool(REPLAY_TOOL, {s.manifest, "-t", SAMPLE_TUNING, "-f", "jsonl"});
    const tool_run with =
        run_tool(REPLAY_TOOL, {s.manifest, "-t", SAMPLE_TUNING, "-f", "jsonl", "--report", out / "r.html"});
    ASSERT_EQ(plain.status, 0) << plain.err;
#ifndef HALVO_REPLAY_REPORT
    // A build without the report library (no libpng or nettle for the
    // target) refuses --report as a command-line error and writes nothing.
    EXPECT_EQ(with.status, 2) << with.err;
    EXPECT_EQ(with.out, "");
    EXPECT_FALSE(exists(out / "r.html"));
    GTEST_SKIP() << "built without the report library";
#endif
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.out, plain.out);
    EXPECT_TRUE(exists(out / "r.html"));
}

#ifdef HALVO_REPLAY_REPORT
// --why: per chosen frame every decision output with its code's meaning and
// the report's reason; a skipped frame's cached outputs explained by the
// analysed frame they come from, its own bv for the decision calls.
TEST(ExplainCli, WhyPrintsTheReasonOfEveryOutputOnTheChosenFrames) {
    scene_dir s("darkening");
    size_t analysed = 0, skipped = 0, low = 0;
    for (size_t i = 1; i < s.run.frames.size(); ++i) {
        if (s.run.frames[i].cls == frame_class::skipped && s.run.frames[i - 1].cls == frame_class::analysed &&
            skipped == 0)
            skipped = i, analysed = i - 1;
        if (s.run.inputs[i].bv < 100 && low == 0) low = i;
    }
    ASSERT_GT(skipped, 0u);
    ASSERT_GT(low, 0u);
    const std::string frames = std::to_string(analysed) + "," + std::to_string(skipped) + "," + std::to_string(low);
    const tool_run r = run_tool(REPLAY_TOOL, {s.manifest, "-t", SAMPLE_TUNING, "--log-level", "0", "--why", frames});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3 * (1 + 11)) << r.out;
    EXPECT_EQ(lines[0], "frame " + std::to_string(analysed) + " (analysed)");
    EXPECT_EQ(lines[12], "frame " + std::to_string(skipped) + " (skipped, the outputs of analysed frame " +
                             std::to_string(analysed) + ")");
    const std::string bv_a = std::to_string(s.run.inputs[analysed].bv), bv_s = std::to_string(s.run.inputs[skipped].bv);
    ASSERT_NE(bv_a, bv_s);
    const struct {
        size_t line;
        std::string start, contains;
    } rows[] = {
        {1, "  flag ", "exposure branch "},
        {6, "  stable_flag 0 (tripod): path tripod: stable_value ", "< th1_tri = 0.02"},
        {7, "  local_movement_flag 0 (no local movement): ", "(thrd_tripod/10 = 0.03)"},
        {10, "  LLS_ready_flag 0 (low-light shot not ready): branch ", "bv " + bv_a + " >= lls_in = 100"},
        {11, "  flash 0 (flash does not fire): branch latched: bv " + bv_a + " >= flash_BV_D = 60",
         "no flash is latched, so flash stays 0"},
        {13, "  flag ", "bv " + bv_a},                                             // decided on the analysed frame
        {22, "  LLS_ready_flag 0 (low-light shot not ready): branch ", "bv " + bv_s},  // its own call
        {23, "  flash 0 (flash does not fire): branch latched: bv " + bv_s, "so flash stays 0"},
        {24 + 10, "  LLS_ready_flag 1 (low-light shot ready): branch below_lls_in: bv ", "< lls_in = 100"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(lines[row.line].rfind(row.start, 0), 0u) << lines[row.line];
        EXPECT_NE(lines[row.line].find(row.contains), std::string::npos) << lines[row.line];
    }
    // Frames it does not have and malformed lists are command-line errors.
    for (const char *bad : {"24", "3,x", "-1", "3,,4"}) {
        const tool_run e = run_tool(REPLAY_TOOL, {s.manifest, "-t", SAMPLE_TUNING, "--log-level", "0", "--why", bad});
        EXPECT_EQ(e.status, 2) << bad;
        EXPECT_EQ(e.out, "") << bad;
    }
}
#endif
