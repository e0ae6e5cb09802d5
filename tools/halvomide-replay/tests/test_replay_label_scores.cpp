// Scores against labels through the tool: confusion tables counted by hand
// from the scenes' replays, the gates' exit statuses, unsatisfiable labels,
// the margins' signs, and the same scores whatever --jobs and --shard.
#include "replay_test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>

using namespace replay_test;
using namespace replay_test::built;
using json = nlohmann::json;

namespace {

// Two scenes of 24 frames: frames 0..2 are the warm-up, then analysed and
// skipped frames alternate. The tripod scene decides stable_flag 0 from
// frame 3 and local_movement_flag 0 on frames 3..4, 1 from frame 5; the
// hand-held scene decides stable_flag 1 from frame 3.
class LabelScores : public ::testing::Test {
protected:
    // Makes the two scenes once for the suite. The tests share this directory and add label files,
    // reports and one more scene to it, so a file left beside a manifest could reach a later test.
    static void SetUpTestSuite() {
        dir_ = new scratch_dir;
        const tool_run r = run_tool(synth, {"-o", dir_->path(), "--scene", "tripod_object", "--scene",
                                            "handheld_shake", "-t", tuning});
        ASSERT_EQ(r.status, 0) << r.err;
        // The scenes' own labels are left out: these tests write their own.
        std::remove((tripod() + ".labels.csv").c_str());
        std::remove((handheld() + ".labels.csv").c_str());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // This path is both the input given to the tool and the clip name in its records, so tests
    // compare the two directly.
    static std::string tripod() { return *dir_ / "tripod_object/manifest.jsonl"; }
    static std::string handheld() { return *dir_ / "handheld_shake/manifest.jsonl"; }
    static std::string labels(const std::string &name, const std::string &rows) {
        const std::string path = *dir_ / name;
        write_file(path, "clip,first,last,output,value,weight\n" + rows);
        return path;
    }
    // The standard labels: tripod and hand-held both said to be on a tripod
    // (the hand-held ones weighing 3), the object's movement from frame 5.
    static std::string standard_labels() {
        // The rows use each form a label can take: a clip given by its scene name or its path, an
        // empty range for the whole clip, the name `tripod` for code 0, and `1|2` for either code.
        // An empty weight counts as 1.
        return labels("standard.csv", "tripod_object,,,stable_flag,tripod,\n" + tripod() +
                                          ",0,4,local_movement_flag,0,\n" + tripod() +
                                          ",5,,local_movement_flag,1|2,\n"
                                          "handheld_shake,,,stable_flag,0,3\n");
    }
    // The inputs follow the extra options, so a bare `--labels` must come last or before another
    // option, where no label file name could be read from it.
    static tool_run replay(const std::vector<std::string> &extra) {
        std::vector<std::string> args = extra;
        args.insert(args.end(), {tripod(), handheld()});
        return run_tool(tool, args);
    }
    static std::vector<json> records(const std::string &out, const std::string &kind) {
        std::vector<json> r;
        for (const std::string &line : lines_of(out)) {
            // Each line must be JSON of its own; anything else in the output makes `parse` throw
            // and the test fail.
            const json j = json::parse(line);
            if (j["record"] == kind) r.push_back(j);
        }
        return r;
    }
    // A null `clip` picks the score pooled over all clips. If there is no such score the result is
    // null, which callers tell apart with `is_object`.
    static json score(const std::vector<json> &scores, const json &clip, const std::string &output) {
        for (const json &s : scores)
            if (s["clip"] == clip && s["output"] == output) return s;
        return json();
    }
    static scratch_dir *dir_;
};

scratch_dir *LabelScores::dir_ = nullptr;

TEST_F(LabelScores, CountsMatchTheConfusionTablesCountedByHand) {
    const tool_run r = replay({"--labels=" + standard_labels(), "-f", "jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> scores = records(r.out, "score");
    struct expected_score {
        json clip;
        const char *output;
        int labelled, agreeing, unsatisfiable;
        double agreement;
        const char *confusion;
    };
    // Each clip has 24 frames, of which 3 are the warm-up, leaving 21 that count as labelled. In
    // the confusion tables the outer key is the expected code, the inner one the decided code, and
    // `-` stands for a frame that wrote nothing.
    const std::vector<expected_score> table = {
        // 21 tripod frames agree (weight 1), 21 hand-held ones do not (weight 3).
        {nullptr, "stable_flag", 42, 21, 6, 21.0 / 84.0, R"({"0":{"-":6,"0":21,"1":21}})"},
        {nullptr, "local_movement_flag", 21, 21, 3, 1.0, R"({"0":{"-":3,"0":2},"1|2":{"1":19}})"},
        {tripod(), "stable_flag", 21, 21, 3, 1.0, R"({"0":{"-":3,"0":21}})"},
        {handheld(), "stable_flag", 21, 0, 3, 0.0, R"({"0":{"-":3,"1":21}})"},
    };
    for (const expected_score &e : table) {
        SCOPED_TRACE(e.clip.dump() + " " + e.output);
        const json s = score(scores, e.clip, e.output);
        ASSERT_TRUE(s.is_object());
        EXPECT_EQ(s["labelled"], e.labelled);
        EXPECT_EQ(s["agreeing"], e.agreeing);
        EXPECT_EQ(s["unsatisfiable"], e.unsatisfiable);
        EXPECT_NEAR(s["agreement"].get<double>(), e.agreement, 1e-9);
        EXPECT_EQ(s["confusion"], json::parse(e.confusion));
    }
    EXPECT_FALSE(score(scores, handheld(), "local_movement_flag").is_object());  // not labelled there

    // The table folds the 21 disagreeing hand-held frames into one line.
    const tool_run t = replay({"--labels=" + standard_labels()});
    ASSERT_EQ(t.status, 0) << t.err;
    // The text is compared with its padding, so a change of column width in the table breaks this
    // check and the next.
    EXPECT_NE(t.out.find(handheld() + "   3..23       stable_flag          0        1       stable_value"),
              std::string::npos)
        << t.out;
    // Frames 0..4 are labelled 0, of which 0..2 wrote nothing and 3..4 agree; frames 5..23 make
    // the 19 in the second row.
    EXPECT_NE(t.out.find("expected        0      1      -\n"
                         "0               2      0      3\n"
                         "1|2             0     19      0\n"),
              std::string::npos)
        << t.out;
}

TEST_F(LabelScores, CsvHasAScorePerOutputAndClipAndARecordPerDisagreeingFrame) {
    const tool_run r = replay({"--labels=" + standard_labels(), "-f", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    size_t scores = 0, frames = 0;
    for (const std::string &l : lines) {
        scores += l.rfind("score,", 0) == 0 ? 1 : 0;
        frames += l.rfind("frame,", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(scores, 5u);   // 2 pooled, 3 per clip
    EXPECT_EQ(frames, 21u);  // hand-held frames 3..23
    // The row shows the expected code 0, the decided code 1, then the deciding measure with its
    // key and threshold. CSV output has frame records for disagreeing frames alone, while JSON
    // lines carry the agreeing ones too.
    EXPECT_NE(r.out.find("frame,," + handheld() + ",stable_flag,3,,,,,,0,1,stable_value,th1_tri,0.02,"),
              std::string::npos)
        << r.out;
}

TEST_F(LabelScores, GatesSetTheExitStatus) {
    const std::string l = "--labels=" + standard_labels();
    // Status 0 means that the gates hold, 1 that one of them failed, and 2 that the command line
    // is wrong. The pooled agreement of `stable_flag` is 21/84 = 0.25 and a gate is inclusive, so
    // 0.25 passes and 0.26 fails. A `--set` ahead of `--compare` belongs to side A: with `th1_tri`
    // at 0.2, A agrees better than the plain tuning on side B, and `--gate-no-worse` fails.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{l}, 0},
        {{l, "--gate", "local_movement_flag=1"}, 0},
        {{l, "--gate", "stable_flag=0.25"}, 0},
        {{l, "--gate", "stable_flag=0.26"}, 1},
        {{l, "--gate", "local_movement_flag=1", "--gate", "stable_flag=0.3"}, 1},
        {{l, "--gate", "all=0.2"}, 0},
        {{l, "--gate", "all=0.9"}, 1},
        {{l, "--gate", "flash=0.5"}, 1},  // no frame labelled: nothing shows it holds
        {{"--labels=" + labels("none.csv", ""), "--gate", "all=0"}, 1},
        {{l, "--gate", "stable_flag=1.5"}, 2},
        {{l, "--gate", "prop_dark=0.5"}, 2},
        {{l, "--gate", "stable_flag"}, 2},
        {{"--gate", "all=0.5"}, 2},
        {{l, "--gate-no-worse"}, 2},
        {{l, "--set", "th1_tri=0.2", "--compare", tuning, "--gate-no-worse"}, 1},
        {{l, "--compare", tuning, "--set", "th1_tri=0.01", "--gate-no-worse"}, 0},
        {{l, "--compare", tuning, "--gate", "stable_flag=0.26"}, 1},  // the gate applies to B
        {{l, "--set", "th1_tri=0.2", "--compare", tuning, "--gate", "stable_flag=0.2"}, 0},
    };
    for (const auto &[args, status] : cases) {
        std::string text;
        for (const std::string &a : args) text += a + " ";
        SCOPED_TRACE(text);
        const tool_run r = replay(args);
        EXPECT_EQ(r.status, status) << r.err;
        // A failed gate has to be named on the error output, as the status alone does not tell it
        // from another failure.
        if (status == 1) {
            EXPECT_NE(r.err.find("gate "), std::string::npos) << r.err;
        }
    }
}

TEST_F(LabelScores, LabelsOnFramesThatWriteNothingAreUnsatisfiable) {
    // Frames 0..2 are the warm-up: no output is written there.
    const tool_run r = replay({"--labels=" + labels("warmup.csv", "tripod_object,0,2,stable_flag,1,\n"), "-f", "jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json s = score(records(r.out, "score"), nullptr, "stable_flag");
    // Frames that wrote nothing are counted apart from the labelled ones. With none left the
    // agreement would be 0/0, so it is null and not 0.
    EXPECT_EQ(s["labelled"], 0);
    EXPECT_EQ(s["agreeing"], 0);
    EXPECT_EQ(s["unsatisfiable"], 3);
    EXPECT_TRUE(s["agreement"].is_null());
    for (const json &f : records(r.out, "frame")) {
        EXPECT_TRUE(f["agrees"].is_null());
        EXPECT_TRUE(f["margin"].is_null());
    }
    const tool_run table = replay({"--labels=" + labels("warmup.csv", "tripod_object,0,2,stable_flag,1,\n")});
    // An unsatisfiable frame is not a disagreeing one, so the table has nothing to list.
    EXPECT_NE(table.out.find("no disagreeing frame"), std::string::npos) << table.out;
    // Even a gate of 0 fails here, because no labelled frame shows that it holds.
    EXPECT_EQ(replay({"--labels=" + labels("warmup.csv", "tripod_object,0,2,stable_flag,1,\n"), "--gate",
                      "stable_flag=0"})
                  .status,
              1);
}

TEST_F(LabelScores, MarginsArePositiveWhenTheDecisionAgrees) {
    const tool_run r = replay({"--labels=" + standard_labels(), "-f", "jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t agreeing = 0, disagreeing = 0;
    for (const json &f : records(r.out, "frame")) {
        // The warm-up frames have neither an agreement nor a margin to check.
        if (f["agrees"].is_null()) continue;
        SCOPED_TRACE(f.dump());
        ASSERT_TRUE(f["margin"].is_number());
        const double m = f["margin"], v = f["value"], t = f["threshold"];
        // The size of a margin is the distance of the measure from its threshold, and its sign
        // says whether the label is met. With label 0 and a threshold of 0.02, a `stable_value` of
        // 0.17 decides 1 and has the margin -0.15.
        EXPECT_NEAR(std::fabs(m), std::fabs(v - t), 1e-6);
        // A margin of exactly 0 is accepted for an agreeing frame, but not for a disagreeing one.
        if (f["agrees"].get<bool>()) {
            EXPECT_GE(m, 0);
            ++agreeing;
        } else {
            EXPECT_LT(m, 0);
            ++disagreeing;
        }
        if (f["output"] == "stable_flag") {
            EXPECT_EQ(f["measure"], "stable_value");
        }
    }
    // The agreeing frames are 21 of `stable_flag` and 21 of `local_movement_flag`, both on the
    // tripod scene; the hand-held scene gives the 21 others. The counts also keep the loop from
    // passing on no records.
    EXPECT_EQ(agreeing, 42u);
    EXPECT_EQ(disagreeing, 21u);
    // The labels flipped: every margin changes sign.
    const tool_run flipped = replay(
        {"--labels=" + labels("flipped.csv", "tripod_object,3,,stable_flag,1,\nhandheld_shake,3,,stable_flag,1,\n"),
         "-f", "jsonl"});
    // These labels start at frame 3, after the warm-up, so each record has a numeric margin; a
    // null one would throw in `get<double>`.
    for (const json &f : records(flipped.out, "frame"))
        EXPECT_EQ(f["margin"].get<double>() > 0, f["clip"] == handheld()) << f.dump();
}

// With --repeat N replayed frame i is input frame i / N: its deciding
// brightness too, on the darkening scene whose brightness falls frame by frame.
TEST_F(LabelScores, RepeatedFramesTakeTheirInputsMeasures) {
    const tool_run made = run_tool(synth, {"-o", dir_->path(), "--scene", "darkening", "-t", tuning});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string clip = *dir_ / "darkening/manifest.jsonl";
    // The brightness values are read from the manifest itself, so the expected numbers follow the
    // generated scene. Lines without `bv` are passed over, and the size check makes sure there is
    // one value per input frame.
    std::vector<int> bv;
    for (const std::string &line : lines_of(read_file(clip)))
        if (json::parse(line).contains("bv")) bv.push_back(json::parse(line)["bv"]);
    ASSERT_EQ(bv.size(), 24u);
    // The label range counts replayed frames, not input frames: with each input played three
    // times, 0..23 covers the first eight inputs.
    const tool_run r = run_tool(tool, {"score", "--labels=" + labels("repeated.csv", clip + ",0,23,flash,0,\n"), "-f",
                                       "jsonl", "--repeat", "3", "-t", tuning, clip});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t flash = 0;
    for (const json &f : records(r.out, "frame")) {
        // The integer division leads back to the input: replayed frames 6, 7 and 8 must all show
        // `bv[2]`, and frame 23 shows `bv[7]`.
        EXPECT_EQ(f["value"], bv[f["frame"].get<size_t>() / 3]) << f.dump();
        flash += f["output"] == "flash" ? 1 : 0;
    }
    EXPECT_EQ(flash, 24u);
}

TEST_F(LabelScores, JobsAndShardsGiveTheScoresOfASerialRun) {
    const std::string l = "--labels=" + standard_labels();
    // The records of each clip, in order; the pooled scores are the slice's.
    auto per_clip = [](const std::string &out) {
        // The map orders the text by clip and keeps the line order within a clip, so the result
        // does not depend on which shard printed a clip first.
        std::map<std::string, std::string> by_clip;
        for (const std::string &line : lines_of(out)) {
            const json j = json::parse(line);
            // Pooled scores have a null clip and are dropped, because a shard pools its own clips
            // only and cannot match the pool of the whole run.
            if (!j["clip"].is_null()) by_clip[j["clip"]] += line + "\n";
        }
        std::string text;
        for (const auto &kv : by_clip) text += kv.second;
        return text;
    };
    const tool_run serial = replay({l, "-f", "jsonl", "--jobs", "1"});
    ASSERT_EQ(serial.status, 0) << serial.err;
    const tool_run threads = replay({l, "-f", "jsonl", "--jobs", "4"});
    // Four threads must give the same bytes as one, including the order of the records and the
    // pooled scores.
    EXPECT_EQ(threads.out, serial.out);
    const tool_run a = replay({l, "-f", "jsonl", "--shard", "1/2"}), b = replay({l, "-f", "jsonl", "--shard", "2/2"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(per_clip(a.out + b.out), per_clip(serial.out));
    // With two clips each shard must get one. Without these checks a shard that did all the work
    // would also pass the comparison.
    EXPECT_FALSE(per_clip(a.out).empty());
    EXPECT_FALSE(per_clip(b.out).empty());
}

TEST_F(LabelScores, LabelFilesBesideTheInputsAreFound) {
    // This header has no weight column, which is optional. The hand-held clip has no label file
    // beside it, and the run must still succeed.
    write_file(tripod() + ".labels.csv", "clip,first,last,output,value\ntripod_object,5,,local_movement_flag,0\n");
    const tool_run r = replay({"-f", "jsonl", "--labels"});
    // Removed before the assertions: a failing ASSERT leaves the test at once, and the file would
    // then stay in the shared directory.
    std::remove((tripod() + ".labels.csv").c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    const json s = score(records(r.out, "score"), nullptr, "local_movement_flag");
    // Frames 5 to 23 are 19 frames, and all of them decide 1 against the label 0.
    EXPECT_EQ(s["labelled"], 19);
    EXPECT_EQ(s["agreeing"], 0);
}

TEST_F(LabelScores, BadLabelsFailBeforeAnyOutput) {
    // The clips have frames 0..23, so the range 20..24 is past the end by a single frame.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nowhere,,,stable_flag,0,\n", "bad.csv:2: clip \"nowhere\" is none of the inputs"},
        {"tripod_object,20,24,stable_flag,0,\n", "bad.csv:2: frames 20..24 run past the end of"},
        {"tripod_object,,,stable_flag,still,\n", "bad.csv:2: \"still\" is neither a code"},
    };
    const std::string out = *dir_ / "scores.txt";
    for (const auto &[rows, message] : cases) {
        const tool_run r = replay({"--labels=" + labels("bad.csv", rows), "-o", out});
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(r.out.empty());
        // The labels are checked before the output file is opened, so a failed run leaves no empty
        // file behind.
        EXPECT_FALSE(exists(out));
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

TEST_F(LabelScores, TheReportDrawsTheLabelsAndTheScores) {
    const std::string page = *dir_ / "report.html";
    const tool_run r = replay({"--labels=" + standard_labels(), "--report", page});
    // A tool built without the report writer says so with status 2, and the test is then skipped.
    // Any other failure still reaches the assertion below.
    if (r.status == 2 && r.err.find("no report writer") != std::string::npos) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = read_file(page);
    // Counts how often a text occurs in the page; each search starts one character after the last
    // match.
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<caption>Scores against the labels, all sequences</caption>"), 1u);
    EXPECT_EQ(count("<caption>Scores against the labels</caption>"), 2u);  // one per sequence
    EXPECT_EQ(count("aria-label=\"labels of stable_flag\""), 2u);
    // Only the tripod scene has labels for this output.
    EXPECT_EQ(count("aria-label=\"labels of local_movement_flag\""), 1u);
    // Runs of frames: the warm-up, then agreeing (tripod) or disagreeing (hand-held) frames.
    EXPECT_EQ(count("frames 0..2: expected 0, unsatisfiable"), 3u);
    // Only the hand-held scene disagrees, and its 21 frames are drawn as one run. The movement
    // label is cut at frame 5, so its first agreeing run is just 3..4.
    EXPECT_EQ(count("<title>frames 3..23: expected 0, disagrees</title>"), 1u);
    EXPECT_EQ(count("<title>frames 3..4: expected 0, agrees</title>"), 1u);
    // One thumbnail caption per disagreeing run, at its first frame.
    EXPECT_EQ(count("disagrees with the labels</span>: expected 0, decided 1: stable_value "), 1u);
    // The count without the details equals the one with them, so no other run has got a caption.
    EXPECT_EQ(count("disagrees with the labels</span>"), 1u);
    EXPECT_NE(html.find("<td class=\"miss\">0.2500</td>"), std::string::npos);  // the pooled stable_flag
}

TEST_F(LabelScores, SweepRanksTheValuesAndNamesTheBest) {
    // The sweep goes from 0.02 to 0.2 in steps of 0.06, which gives 0.02, 0.08, 0.14 and 0.2. At
    // 0.2 the threshold lies above the hand-held scene's measure, that scene also decides 0, and
    // each label is met.
    const tool_run r = replay({"--labels=" + standard_labels(), "--sweep", "th1_tri=0.02:0.2:0.06"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("the documents' own value 0.02 (*); best 0.2 (agreement 1.0000)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   1 0.2            1.0000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   2 0.02 *"), std::string::npos) << r.out;
    const tool_run j = replay({"--labels=" + standard_labels(), "--sweep", "th1_tri=0.02:0.2:0.06", "-f", "jsonl"});
    ASSERT_EQ(j.status, 0) << j.err;
    const std::vector<json> sweep = records(j.out, "sweep");
    ASSERT_FALSE(sweep.empty());
    // The best value comes first, and its first record is the one over all outputs. The value is a
    // string, written as in the sweep.
    EXPECT_EQ(sweep[0]["value"], "0.2");
    EXPECT_EQ(sweep[0]["rank"], 1);
    EXPECT_EQ(sweep[0]["output"], "all");
    size_t own = 0;
    // More than one record may match, as a swept value can have a record per output, so the count
    // is only required to be above 0.
    for (const json &s : sweep) own += s["own"].get<bool>() && s["value"] == "0.02" ? 1 : 0;
    EXPECT_GT(own, 0u);
}

}  // namespace

namespace {

// Every synthetic scene carries the labels of what it shows; the sample
// tuning meets them but for the frames the movement measure needs to
// settle on (the object moves from frame 1, the flag follows from frame 5).
TEST(SyntheticLabels, EverySceneIsLabelledAndTheSampleTuningMeetsTheLabels) {
    scratch_dir dir;
    ASSERT_EQ(run_tool(synth, {"-o", dir.path(), "-t", tuning}).status, 0);
    // The bare `--labels` is followed by another option, so the tool looks for the label files
    // beside the inputs appended below.
    std::vector<std::string> args = {"--labels", "-f", "jsonl"};
    const tool_run list = run_tool(synth, {"--list"});
    size_t scenes = 0;
    for (const std::string &line : lines_of(list.out)) {
        const std::string scene = line.substr(0, line.find(' '));
        EXPECT_TRUE(exists(dir / (scene + "/manifest.jsonl.labels.csv"))) << scene;
        args.push_back(dir / (scene + "/manifest.jsonl"));
        ++scenes;
    }
    const tool_run r = run_tool(tool, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, size_t> labelled_clips;
    for (const std::string &line : lines_of(r.out)) {
        const json j = json::parse(line);
        if (j["record"] != "score") continue;
        if (!j["clip"].is_null()) {
            labelled_clips[j["clip"]]++;
            continue;
        }
        SCOPED_TRACE(j.dump());
        if (j["output"] == "local_movement_flag") {
            // The label says 1 from frame 1. Frames 1 and 2 fall in the warm-up and do not count,
            // and frames 3 and 4 still decide 0, which makes the two misses.
            EXPECT_EQ(j["labelled"].get<int>() - j["agreeing"].get<int>(), 2);
            EXPECT_EQ(j["confusion"]["1"]["0"], 2);
        } else {
            EXPECT_EQ(j["agreeing"], j["labelled"]);
        }
        EXPECT_GT(j["labelled"].get<int>(), 0);
    }
    // A clip enters the map only through a score of its own, so this fails if a scene's label file
    // is empty or is not found.
    EXPECT_EQ(labelled_clips.size(), scenes);
}

// The labels follow the scene's construction at any size and length: the
// object of the tripod scene leaves a small picture before the end.
TEST(SyntheticLabels, LabelsFollowTheSceneAtAnySize) {
    scratch_dir dir;
    ASSERT_EQ(run_tool(synth, {"-o", dir.path(), "-t", tuning, "--scene", "tripod_object", "--scene", "posture_tilt",
                               "--scene", "darkening", "-s", "64x48", "-n", "40"})
                  .status,
              0);
    // Of the 40 frames the label stops at 29, not at 39, because the object has left the small
    // picture by then.
    EXPECT_NE(read_file(dir / "tripod_object/manifest.jsonl.labels.csv").find("tripod_object,1,29,local_movement_flag,1\n"),
              std::string::npos);
    EXPECT_NE(read_file(dir / "posture_tilt/manifest.jsonl.labels.csv").find("posture_tilt,26,39,phone_posture,0\n"),
              std::string::npos);
    EXPECT_NE(read_file(dir / "darkening/manifest.jsonl.labels.csv").find("darkening,21,21,flash,1\n"), std::string::npos);
    // Running the tool on these files shows that the labels are accepted as they are; a range past
    // frame 39 would end the run with an error. The agreement is not checked at this size.
    const tool_run r = run_tool(tool, {"--labels", dir / "tripod_object/manifest.jsonl", dir / "posture_tilt/manifest.jsonl",
                                       dir / "darkening/manifest.jsonl"});
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
