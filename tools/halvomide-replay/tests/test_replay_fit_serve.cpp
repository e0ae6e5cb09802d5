// fit-serve through the tool on the synthetic scenes: the ready line, the
// re-decided candidates against replayed ones, the cuts against the
// decisions between them, the shard slices, stop_above and the error replies.
#include "replay_test_util.h"
#include "scoring.h"

#include "tuning/tuning_param.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>

using namespace replay_test;
using namespace replay_test::built;
using json = nlohmann::json;

namespace {

// Runs the tool's fit-serve command over a corpus of synthetic scenes and checks the JSON lines it
// answers with. The fixture makes the scenes and the corpus list once. Each call of `serve` then
// writes its requests to a file, runs the tool to its end with that file as standard input, and
// splits the output into the ready line and the replies. Most tests first read the ready line for
// keys or clips and build their requests from it. Replies are matched to requests by position, so
// requests in one call must stay in order.
struct served {
    int status = -1;
    json ready;
    std::vector<json> replies;
    std::string err;
};

// Every synthetic scene with its own labels, as a corpus list.
class FitServe : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The tests read the scenes and `scenes_`
    // without changing them, so they can run in any order.
    static void SetUpTestSuite() {
        dir_ = new scratch_dir;
        const tool_run r = run_tool(synth, {"-o", *dir_ / "scenes", "-t", tuning});
        ASSERT_EQ(r.status, 0) << r.err;
        const tool_run listing = run_tool(synth, {"--list"});
        std::string list;
        for (const std::string &line : lines_of(listing.out)) {
            // The scene name is the text before the first space of a listing line; on a line
            // without a space `find` gives npos and the whole line is the name.
            const std::string scene = line.substr(0, line.find(' '));
            scenes_.push_back(*dir_ / ("scenes/" + scene + "/manifest.jsonl"));
        }
        // The order fixed here goes into the corpus file, and tests compare the ready line's clips
        // with `scenes_` index by index.
        std::sort(scenes_.begin(), scenes_.end());
        for (const std::string &s : scenes_) list += s + "\n";
        write_file(corpus(), list);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string corpus() { return *dir_ / "corpus.txt"; }

    // fit-serve over the corpus with `requests` on its standard input.
    static served serve(const std::vector<json> &requests, const std::vector<std::string> &extra = {}) {
        std::string text;
        // A string request is sent as it stands, which lets a test send a line that is not JSON;
        // any other value is dumped onto one line.
        for (const json &r : requests) text += (r.is_string() ? r.get<std::string>() : r.dump()) + "\n";
        // Each call overwrites this file, which is fine because the run that reads it ends before
        // `serve` returns.
        const std::string in = *dir_ / "requests.jsonl";
        write_file(in, text);
        std::vector<std::string> args = {"fit-serve", "--tuning", tuning};
        args.insert(args.end(), extra.begin(), extra.end());
        // The corpus comes last, after the extra options. The test of a bare `--labels` needs
        // this: the word right after that option is then an input.
        args.push_back("@" + corpus());
        const tool_run r = run_tool(tool, args, {}, "", in);
        served s;
        s.status = r.status;
        s.err = r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        // The first output line becomes `ready` and the others are appended to `replies`. With no
        // output `ready` stays null, and a line that is not JSON makes `parse` throw, which fails
        // the test.
        for (size_t i = 0; i < lines.size(); ++i) (i == 0 ? s.ready : s.replies.emplace_back()) = json::parse(lines[i]);
        return s;
    }

    // Each candidate is an object from key name to value, the value written as a string.
    // `stop_above` is null here, and a test that wants a bound overwrites it.
    static json eval_request(int id, const std::vector<json> &candidates, bool verify = false) {
        return {{"op", "eval"}, {"id", id}, {"candidates", candidates}, {"stop_above", nullptr}, {"verify", verify}};
    }

    static scratch_dir *dir_;
    static std::vector<std::string> scenes_;
};

scratch_dir *FitServe::dir_ = nullptr;
std::vector<std::string> FitServe::scenes_;

// The result refers into `ready`, so it must not outlive it. An unknown name gives a null value,
// on which a lookup by field name throws and so fails the test.
const json &key_entry(const json &ready, const std::string &name) {
    for (const json &k : ready["keys"])
        if (k["name"] == name) return k;
    static const json none;
    return none;
}

TEST_F(FitServe, ReadyLineNamesTheClipsTheKeysAndTheLabelledOutputs) {
    // Without requests the standard input is empty: the tool prints its ready line, sees the end
    // of the input and exits with 0.
    const served s = serve({});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(s.replies.empty());
    EXPECT_EQ(s.ready["op"], "ready");
    EXPECT_EQ(s.ready["version"], HALVO_VERSION);
    ASSERT_EQ(s.ready["clips"].size(), scenes_.size());
    for (size_t c = 0; c < scenes_.size(); ++c) {
        const json &clip = s.ready["clips"][c];
        EXPECT_EQ(clip["name"], scenes_[c]);
        EXPECT_EQ(clip["frames"], 24);
        EXPECT_GT(clip["labelled"].get<int>(), 0) << scenes_[c];
        // Labels on frames that write no output cannot be met, so the satisfiable count may be
        // lower than the labelled one.
        EXPECT_LE(clip["satisfiable"].get<int>(), clip["labelled"].get<int>());
        EXPECT_FALSE(clip["outputs"].empty());
    }
    const json &tripod = key_entry(s.ready, "thrd_tripod");
    EXPECT_EQ(tripod["role"], "bounds");
    EXPECT_EQ(tripod["type"], "float");
    EXPECT_EQ(tripod["decides"], json::array({"local_movement_flag"}));
    const json &interval = key_entry(s.ready, "frame_interval");
    EXPECT_EQ(interval["role"], "frame_control");
    EXPECT_TRUE(interval["lo"].is_number() && interval["hi"].is_number()) << interval.dump();
    EXPECT_TRUE(s.ready["labelled_outputs"].size() >= 8) << s.ready["labelled_outputs"].dump();
    // --labels without a file takes the labels beside the inputs; the word after it stays an input.
    const served beside = serve({}, {"--labels"});
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(beside.ready["clips"], s.ready["clips"]);
}

// The clips and their scores of one result, without the path.
json scores_of(const json &result) { return result["clips"]; }

// A random value of a bounds key near its own, within its limits.
std::string random_value(const json &key, std::mt19937 &rng) {
    const double own = std::stod(key["value"].get<std::string>());
    // The range reaches at least 5 to each side, so a key whose own value is 0 still varies. An
    // own value of 0.02 gives -4.98..5.02, and one of 100 gives 0..200.
    double lo = own - std::max(5.0, std::fabs(own)), hi = own + std::max(5.0, std::fabs(own));
    // A limit that is not a number leaves that side of the range as it is.
    if (key["lo"].is_number()) lo = std::max(lo, key["lo"].get<double>());
    if (key["hi"].is_number()) hi = std::min(hi, key["hi"].get<double>());
    const double v = std::uniform_real_distribution<double>(lo, hi)(rng);
    char buf[64];
    // Values travel as strings. A float key gets six significant digits and any other key is
    // rounded to a whole number.
    if (key["type"] == "float") std::snprintf(buf, sizeof buf, "%.6g", v);
    else std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(std::llround(v)));
    return buf;
}

// Each random bounds candidate scored three ways: re-decided from the
// starting recording (verified against a full replay), replayed after a
// shapes key moved the recording away and back, and re-decided again from
// the recording that replay left. All three must agree in every number.
TEST_F(FitServe, RedecidedCandidatesEqualReplayedOnes) {
    // This first run only fetches the keys, because the candidates are drawn from the ready line.
    const served first = serve({});
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<json> bounds;
    // Keys that decide no output are left out, as changing them could not show in the scores.
    for (const json &k : first.ready["keys"])
        if (k["role"] == "bounds" && !k["decides"].empty()) bounds.push_back(k);
    ASSERT_GT(bounds.size(), 20u);
    // The fixed seed makes a failing candidate come back on the next run with the same standard
    // library.
    std::mt19937 rng(20261231);
    const std::string shapes = "diff_thrd", shapes_own = key_entry(first.ready, shapes)["value"];
    std::vector<json> requests;
    const int candidates = 8;
    for (int i = 0; i < candidates; ++i) {
        json sets = json::object();
        for (int n = 0; n < 4; ++n) {
            // Keys are drawn with replacement and a repeated one overwrites its value, so a
            // candidate sets one to four keys.
            const json &k = bounds[std::uniform_int_distribution<size_t>(0, bounds.size() - 1)(rng)];
            sets[k["name"].get<std::string>()] = random_value(k, rng);
        }
        // `back` describes the same tuning as `sets`, but names the shapes key at its own value.
        // Coming after `moved`, it has to replay, because the recording was then made with 35.
        json moved = sets, back = sets;
        moved[shapes] = "35";
        back[shapes] = shapes_own;
        // The four requests depend on each other through the recording the one before leaves, so
        // their order matters. Candidate i owns ids and reply positions 4i to 4i+3; candidate 2
        // has 8 to 11.
        requests.push_back(eval_request(4 * i, {sets}, true));
        requests.push_back(eval_request(4 * i + 1, {moved}));
        requests.push_back(eval_request(4 * i + 2, {back}));
        requests.push_back(eval_request(4 * i + 3, {sets}));
    }
    const served s = serve(requests);
    ASSERT_EQ(s.status, 0) << s.err;
    ASSERT_EQ(s.replies.size(), requests.size());
    for (int i = 0; i < candidates; ++i) {
        const json &redecided = s.replies[4 * i]["results"][0], &moved = s.replies[4 * i + 1]["results"][0];
        const json &replayed = s.replies[4 * i + 2]["results"][0], &again = s.replies[4 * i + 3]["results"][0];
        ASSERT_EQ(s.replies[4 * i]["op"], "eval") << s.replies[4 * i].dump();
        // The paths are checked as well as the scores: if two of the requests took the same path,
        // equal scores would prove nothing about the other one.
        EXPECT_EQ(redecided["path"], "redecide");
        EXPECT_EQ(moved["path"], "replay");
        EXPECT_EQ(replayed["path"], "replay");
        EXPECT_EQ(again["path"], "redecide");
        EXPECT_EQ(scores_of(redecided), scores_of(replayed)) << requests[4 * i].dump();
        EXPECT_EQ(scores_of(again), scores_of(replayed)) << requests[4 * i].dump();
    }
}

// The count of frames deciding `code` per labelled output, under candidates
// that set one key: every frame of every clip labelled `code`.
struct cut_case {
    const char *key, *output;
    int code;
};

// A new row needs a key with at least two cuts on these scenes and a count of `code` that differs
// between some of its probes; the test asserts both.
const cut_case cut_cases[] = {
    {"thrd_tripod", "local_movement_flag", 1},
    {"solid_ratio_thd", "solid_color", 1},
    {"dif_face_thrd_1", "face", 1},
    {"lls_in", "LLS_ready_flag", 1},
    {"flash_BV_D", "flash", 1},
    {"Acc_z_up_tmp2", "phone_posture", 2},
    {"Acc_z_down_tmp4", "phone_posture", 4},
    {"dark_low_area", "flag", 2},
};

// Values of a key strictly between two cuts, next to each end: for an int
// key the grid values, for a float key a thousandth of the gap inside but at
// least the neighbouring single-precision values.
std::vector<std::string> probes_between(double a, double b, bool is_float) {
    char lo[64], hi[64];
    if (is_float) {
        // For a gap from 0 to 1 the probes are 0.001 and 0.999. In a gap so narrow that the
        // thousandth is lost in rounding, the neighbouring float takes over.
        const double d = (b - a) / 1000;
        const float l = std::max(std::nextafter(static_cast<float>(a), INFINITY), static_cast<float>(a + d));
        const float h = std::min(std::nextafter(static_cast<float>(b), -INFINITY), static_cast<float>(b - d));
        // Two neighbouring floats have nothing between them: the lower probe becomes b, the upper
        // one a, and the gap is skipped.
        if (l > h) return {};
        // Nine significant digits are enough to read back the same single-precision value.
        std::snprintf(lo, sizeof lo, "%.9g", static_cast<double>(l));
        std::snprintf(hi, sizeof hi, "%.9g", static_cast<double>(h));
    } else {
        // Cuts 3 and 7 give 4 and 6, cuts 2.5 and 3.5 give 3 twice, and cuts 3 and 4 give no
        // probe.
        const double l = std::floor(a) + 1, h = std::ceil(b) - 1;
        if (l > h) return {};
        std::snprintf(lo, sizeof lo, "%.0f", l);
        std::snprintf(hi, sizeof hi, "%.0f", h);
    }
    // The result has two values or none, never one; the caller's walk in steps of two relies on
    // that.
    return {lo, hi};
}

TEST_F(FitServe, DecisionsChangeOnlyAtTheCuts) {
    for (const cut_case &c : cut_cases) {
        SCOPED_TRACE(c.key);
        std::string rows = "clip,first,last,output,value\n";
        // Empty first and last fields label the whole clip. As each frame is labelled `code`, the
        // agreeing count is the number of frames that decided it.
        for (const std::string &s : scenes_) rows += s + ",,," + c.output + "," + std::to_string(c.code) + "\n";
        const std::string labels = *dir_ / "every_frame.csv";
        write_file(labels, rows);
        const served cut = serve({{{"op", "cuts"}, {"id", 1}, {"key", c.key}, {"sets", json::object()}}},
                                 {"--labels=" + labels});
        ASSERT_EQ(cut.status, 0) << cut.err;
        ASSERT_EQ(cut.replies.at(0)["op"], "cuts") << cut.replies.at(0).dump();
        std::vector<double> values = cut.replies[0]["values"].get<std::vector<double>>();
        ASSERT_GE(values.size(), 2u);
        ASSERT_TRUE(std::is_sorted(values.begin(), values.end()));
        const bool is_float = key_entry(cut.ready, c.key)["type"] == "float";
        // One more gap is added below the first cut and above the last, so the values outside the
        // cuts are probed too. Cuts from 0.1 to 0.5 get a span of 1 and the outer ends -0.9 and
        // 1.5.
        const double span = std::max(1.0, values.back() - values.front());
        values.insert(values.begin(), values.front() - span);
        values.push_back(values.back() + span);
        std::vector<json> candidates;
        for (size_t i = 0; i + 1 < values.size(); ++i)
            for (const std::string &v : probes_between(values[i], values[i + 1], is_float))
                candidates.push_back({{c.key, v}});
        const served s = serve({eval_request(2, candidates)}, {"--labels=" + labels});
        ASSERT_EQ(s.status, 0) << s.err;
        ASSERT_EQ(s.replies.at(0)["op"], "eval") << s.replies.at(0).dump();
        std::vector<int> flagged;
        for (const json &result : s.replies[0]["results"]) {
            int n = 0;
            for (const json &clip : result["clips"]) n += clip["outputs"][c.output]["agreeing"].get<int>();
            flagged.push_back(n);
        }
        // The probes come in pairs, one next to each cut of a gap.
        for (size_t p = 0; p + 1 < candidates.size(); p += 2)
            EXPECT_EQ(flagged[p], flagged[p + 1]) << candidates[p].dump() << " and " << candidates[p + 1].dump();
        // A key without any effect would pass all the pair checks above, so at least two probes
        // must differ in their count.
        EXPECT_NE(*std::min_element(flagged.begin(), flagged.end()), *std::max_element(flagged.begin(), flagged.end()))
            << "the key changes no decision over its cuts";
    }
}

// Every bounds key that decides an output has its measure in the table, so
// that its cuts exist; the two left out cannot be stated by a divisor and a
// mask (tuning/measure_thresholds.def says why).
TEST(MeasureThresholds, EveryBoundsKeyIsPairedWithItsMeasure) {
    const std::set<std::string> left_out = {"peak_area_3", "flash_cap_D"};
    std::set<std::string> paired;
    for (const halvo_replay::measure_bound &b : halvo_replay::measure_bounds()) paired.insert(b.key);
    for (const halvo::tuning_key &key : halvo::tuning_keys) {
        if (key.role != halvo::key_role::bounds) continue;
        // Exactly one of the two must hold. A key in neither set fails, and so does a left-out key
        // that has gained a measure, which keeps the list of exceptions from going stale.
        EXPECT_NE(paired.count(key.name) == 1, left_out.count(key.name) == 1) << key.name;
    }
}

TEST_F(FitServe, ShardSlicesCoverTheCorpusOnce) {
    std::vector<std::string> names;
    for (int k = 1; k <= 3; ++k) {
        const served s = serve({}, {"--shard", std::to_string(k) + "/3"});
        ASSERT_EQ(s.status, 0) << s.err;
        for (const json &clip : s.ready["clips"]) names.push_back(clip["name"]);
    }
    // Equality with the sorted list asks for more than coverage: the slices must be contiguous and
    // in corpus order. Dealing the clips out in turn would fail here.
    EXPECT_EQ(names, scenes_);
}

TEST_F(FitServe, StopAboveEndsACandidateOnceItsViolationsExceedTheBound) {
    const json bad = {{"thrd_tripod", "1000"}, {"solid_ratio_thd", "2"}};
    json stop = eval_request(1, {bad});
    stop["stop_above"] = 0;
    json go_on = eval_request(2, {bad});
    // The bound is far above what the corpus can reach, so this candidate runs through all clips
    // and serves as the reference.
    go_on["stop_above"] = 1e9;
    const served s = serve({stop, go_on});
    ASSERT_EQ(s.status, 0) << s.err;
    const json &stopped = s.replies.at(0)["results"][0], &whole = s.replies.at(1)["results"][0];
    EXPECT_FALSE(whole["stopped"]);
    ASSERT_EQ(whole["clips"].size(), scenes_.size());
    EXPECT_TRUE(stopped["stopped"]);
    double before = 0;  // the stopped result's clips are the whole one's up to the first that passes the bound
    for (size_t c = 0; c < stopped["clips"].size(); ++c) {
        EXPECT_EQ(stopped["clips"][c], whole["clips"][c]);
        // The last clip is left out of the sum, since it is the one that passes the bound.
        // Violations of 0, 0 and 3 would stop after the third clip with a sum of 0.
        if (c + 1 < stopped["clips"].size()) before += stopped["clips"][c]["violations"].get<double>();
    }
    EXPECT_EQ(before, 0);
    EXPECT_GT(stopped["clips"].back()["violations"].get<double>(), 0);
}

TEST_F(FitServe, BadRequestsGetErrorRepliesAndTheServerGoesOn) {
    struct bad_case {
        json request;
        // Only a part of the message, so the wording around it may change.
        const char *message;
    };
    const std::vector<bad_case> cases = {
        {"{not json", "not JSON"},
        {"{\"op\":\"\xff\xfe\"}", "not JSON"},  // not UTF-8: quoted back in the message, still one JSON line
        {"[1,2]", "JSON object"},
        {json{{"id", 3}}, "\"op\""},
        {json{{"op", "fit"}, {"id", 4}}, "unknown op"},
        {json{{"op", "eval"}, {"id", 5}}, "candidates"},
        {eval_request(6, {json::array({1})}), "JSON object"},
        {eval_request(7, {{{"no_such_key", "1"}}}), "no_such_key"},
        {eval_request(8, {{{"diff_thrd", "300"}}}), "diff_thrd"},
        {eval_request(9, {{{"thrd_tripod", "fast"}}}), "thrd_tripod"},
        {eval_request(10, {{{"thrd_tripod", true}}}), "thrd_tripod"},
        {json{{"op", "eval"}, {"id", 11}, {"candidates", json::array()}, {"stop_above", "x"}}, "stop_above"},
        {json{{"op", "cuts"}, {"id", 12}, {"key", "version_major"}}, "version_major"},
        {json{{"op", "cuts"}, {"id", 13}}, "key"},
        {json{{"op", "cuts"}, {"id", 14}, {"key", "thrd_tripod"}, {"sets", "thrd_tripod=1"}}, "JSON object"},
    };
    std::vector<json> requests;
    for (const bad_case &c : cases) requests.push_back(c.request);
    // A well-formed request after all the bad ones, with one candidate that sets nothing, shows
    // that the server still answers.
    requests.push_back(eval_request(99, {json::object()}));
    const served s = serve(requests);
    ASSERT_EQ(s.status, 0) << s.err;
    ASSERT_EQ(s.replies.size(), requests.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const json &r = s.replies[i];
        EXPECT_EQ(r["op"], "error") << r.dump();
        EXPECT_NE(r["message"].get<std::string>().find(cases[i].message), std::string::npos) << r.dump();
        // An error reply repeats the request's id. Requests given as raw text or without an id
        // expect null.
        const json id = cases[i].request.is_object() && cases[i].request.contains("id") ? cases[i].request["id"] : json();
        EXPECT_EQ(r["id"], id) << r.dump();
    }
    EXPECT_EQ(s.replies.back()["op"], "eval");
    EXPECT_EQ(s.replies.back()["results"].size(), 1u);
}

TEST_F(FitServe, StartupErrorsAreExitStatusesWithoutAReadyLine) {
    // A wrong command line gives status 2, an input that cannot be read gives 3. In both cases the
    // output is empty, so a caller waiting for the ready line meets the end of the output instead.
    const tool_run no_tuning = run_tool(tool, {"fit-serve", "@" + corpus()});
    EXPECT_EQ(no_tuning.status, 2) << no_tuning.err;
    EXPECT_TRUE(no_tuning.out.empty());
    const tool_run missing = run_tool(tool, {"fit-serve", "--tuning", tuning, *dir_ / "missing.jsonl"});
    EXPECT_EQ(missing.status, 3) << missing.err;
    EXPECT_TRUE(missing.out.empty());
}

}  // namespace
