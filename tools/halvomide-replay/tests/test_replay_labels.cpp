// Label files: the CSV format, the Label Studio and CVAT imports, and the
// matching of labels to the replayed inputs.
#include "labels.h"
#include "replay_test_util.h"
#include "running.h"
#include "scoring.h"

#include <gtest/gtest.h>

#include <array>

using namespace halvo_replay;
using replay_test::thrown_message;

namespace {

size_t out(const char *name) { return static_cast<size_t>(output_index(name)); }

// The text is parsed under the file name "f", so the expected places start with "f". Entries are
// compared by position, which makes the order of the expected list part of the check.
struct good_case {
    const char *what;
    std::string text;
    // Third argument of parse_labels. With -1 the format picks its own numbering: the CSV and CVAT
    // cases keep their frame numbers, the Label Studio case loses one from each. With 1 a CSV
    // range 1..1 becomes 0..0.
    int base;
    std::vector<label_entry> expected;  // where, clip, first, last, output, values, weight
};

// An empty first or last stands for a side the label leaves open. It stays empty through parsing,
// and resolve_labels fills it in once the clip's length is known.
label_entry entry(const std::string &where, const std::string &clip, std::optional<int64_t> first,
                  std::optional<int64_t> last, const char *output, std::vector<int64_t> values, double weight = 1) {
    // The trailing empty string fills a member that the good-file test does not compare.
    return {where, clip, first, last, out(output), std::move(values), weight, ""};
}

const std::string header = "clip,first,last,output,value,weight\n";

// Places count physical lines: comment, blank and header lines take a number too, so the last row
// of the BOM case is "f:5". In Label Studio exports the place is task, annotation and result,
// counted from 1, and the skipped rectangle still takes a number, which makes the timeline "result
// 2". Its two ranges give two entries with the same place.
std::vector<good_case> good_files() {
    // In the CVAT case the tags for frames 2, 0 and 1 come out of order and still merge into 0..2,
    // placed at the line of frame 0's tag, "f:6". Frame 7 does not adjoin them and starts its own
    // entry. In the Label Studio case a video path is cut to its last part, and "clip" wins over
    // "video" when a task has both.
    return {
        {"the example of the format",
         "# street clip: tripod, two people cross\n" + header +
             "vtest_384x288.nv21,,,stable_flag,0,\n"
             "vtest_384x288.nv21,21,25,local_movement_flag,1,\n"
             "bulb.jsonl,40,80,dark_bulb,1,2\n",
         -1,
         {entry("f:3", "vtest_384x288.nv21", {}, {}, "stable_flag", {0}),
          entry("f:4", "vtest_384x288.nv21", 21, 25, "local_movement_flag", {1}),
          entry("f:5", "bulb.jsonl", 40, 80, "dark_bulb", {1}, 2)}},
        {"BOM, CRLF, no weight column, names and several codes",
         "\xEF\xBB\xBF" "clip,first,last,output,value\r\n"
         "a.nv21,0,9,stable_flag,Hand-Held|moving\r\n"
         "\r\n"
         "  # indented comment\r\n"
         "\"dir,with comma\",3,,flag,1|2\r\n",
         -1,
         {entry("f:2", "a.nv21", 0, 9, "stable_flag", {1, 2}), entry("f:5", "dir,with comma", 3, {}, "flag", {1, 2})}},
        {"a 1-based file", header + "a,1,1,flash,1,0.5\n", 1, {entry("f:2", "a", 0, 0, "flash", {1}, 0.5)}},
        {"Label Studio export: ranges, 1-based by default",
         R"([{"id":7,"data":{"video":"/data/upload/3/street.mp4"},
              "annotations":[{"result":[
                {"type":"videorectangle","value":{}},
                {"type":"timelinelabels","value":{"ranges":[{"start":1,"end":20},{"start":31,"end":31}],
                                                  "timelinelabels":["stable_flag=tripod"]}}]}]},
             {"data":{"video":"x.mp4","clip":"bulb.jsonl"},
              "annotations":[{"result":[{"type":"timelinelabels",
                "value":{"ranges":[{"start":5,"end":9}],"timelinelabels":["dark_bulb=1"]}}]}]}])",
         -1,
         {entry("f: task 1, annotation 1, result 2", "street.mp4", 0, 19, "stable_flag", {0}),
          entry("f: task 1, annotation 1, result 2", "street.mp4", 30, 30, "stable_flag", {0}),
          entry("f: task 2, annotation 1, result 1", "bulb.jsonl", 4, 8, "dark_bulb", {1})}},
        {"CVAT for video 1.1: per-frame tags merged into ranges, 0-based by default",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<annotations>\n"
         "  <version>1.1</version>\n"
         "  <meta><task><name>street task</name><source>street.mp4</source></task></meta>\n"
         "  <tag frame=\"2\" label=\"local_movement_flag=1\" source=\"manual\"/>\n"
         "  <tag frame=\"0\" label=\"local_movement_flag=1\" source=\"manual\"/>\n"
         "  <tag frame=\"1\" label=\"local_movement_flag=1\" source=\"manual\"/>\n"
         "  <tag frame=\"7\" label=\"local_movement_flag=1\" source=\"manual\"/>\n"
         "  <tag frame=\"4\" label=\"stable_flag=0\" source=\"manual\"/>\n"
         "</annotations>\n",
         -1,
         {entry("f:6", "street.mp4", 0, 2, "local_movement_flag", {1}),
          entry("f:8", "street.mp4", 7, 7, "local_movement_flag", {1}),
          entry("f:9", "street.mp4", 4, 4, "stable_flag", {0})}},
    };
}

TEST(ReplayLabels, ReadsGoodFilesOfEveryFormat) {
    for (const good_case &c : good_files()) {
        SCOPED_TRACE(c.what);
        const std::vector<label_entry> got = parse_labels(c.text, "f", c.base);
        // Stops this test on a wrong count, since the loop below indexes the expected list by the
        // parsed entries.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].where, c.expected[i].where);
            EXPECT_EQ(got[i].clip, c.expected[i].clip);
            // Compares optionals, so an open side must come back empty: a parsed 0 would fail
            // here.
            EXPECT_EQ(got[i].first, c.expected[i].first);
            EXPECT_EQ(got[i].last, c.expected[i].last);
            EXPECT_EQ(got[i].output, c.expected[i].output);
            EXPECT_EQ(got[i].values, c.expected[i].values);
            // Exact comparison holds because the weights used, 0.5, 1 and 2, have exact
            // floating-point values.
            EXPECT_EQ(got[i].weight, c.expected[i].weight);
        }
    }
}

TEST(ReplayLabels, MalformedFilesNameTheFileAndLine) {
    // Each text goes in under the same bare name "f", so the format has to be told from the
    // content alone. An expected message may be just a fragment. The nesting case reaches 42
    // levels, the outer array and object plus 40 brackets, against a limit of 32.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"", "f: no header line"},
        {"clip,first,last,output\n", "f:1: the header must be"},
        {header + "a,0,1,stable_flag\n", "f:2: 4 cells, the header has 6"},
        {header + "a,x,1,stable_flag,0,\n", "f:2: frame: \"x\" is not an integer"},
        {header + "a,-1,1,stable_flag,0,\n", "f:2: frame -1 is before the first frame"},
        {header + "a,5,1,stable_flag,0,\n", "f:2: the range ends before it starts"},
        {header + "a,0,1,prop_dark,0,\n", "f:2: \"prop_dark\" is not a decision output"},
        {header + "a,0,1,no_such,0,\n", "f:2: \"no_such\" is not a decision output"},
        {header + "a,0,1,stable_flag,still,\n", "f:2: \"still\" is neither a code nor a code's name"},
        {header + "a,0,1,stable_flag,0|,\n", "f:2: \"\" is neither a code"},
        {header + "a,0,1,stable_flag,,\n", "f:2: no value"},
        {header + ",0,1,stable_flag,0,\n", "f:2: no clip"},
        {header + "a,0,1,stable_flag,0,0\n", "f:2: weight \"0\" is not a positive number"},
        {header + "a,0,1,stable_flag,0,nan\n", "f:2: weight \"nan\""},
        {header + "\"a,0,1,stable_flag,0,\n", "f:2: a quoted cell is not closed"},
        {"[{\"data\":{}}]", "f: task 1: the task names no clip"},
        {"[{\"data\":{\"clip\":\"a\"},\"annotations\":[{\"result\":[{\"type\":\"timelinelabels\",\"value\":"
         "{\"ranges\":[{\"start\":1,\"end\":2}],\"timelinelabels\":[\"stable_flag\"]}}]}]}]",
         "f: task 1, annotation 1, result 1: label \"stable_flag\" is not OUTPUT=VALUE"},
        {"[{\"data\":{\"clip\":\"a\"},\"annotations\":[{\"result\":[{\"type\":\"timelinelabels\",\"value\":"
         "{\"ranges\":[{\"start\":0,\"end\":2}],\"timelinelabels\":[\"stable_flag=1\"]}}]}]}]",
         "f: task 1, annotation 1, result 1: frame 0 is before the first frame (1)"},
        {"[{\"data\":{\"clip\":\"a\"},\"annotations\":[{\"result\":[{\"type\":\"timelinelabels\","
         "\"value\":{\"ranges\":[{\"start\":1}],\"timelinelabels\":[\"flash=1\"]}}]}]}]",
         "needs integer \"start\" and \"end\""},
        {"[{\"data\":" + std::string(40, '[') + std::string(40, ']') + "}]", "f: JSON nested deeper than 32"},
        {"{\"data\":", "f: not a label file (JSON)"},
        {"<annotations><meta><task><source>a.mp4</source></task></meta>\n<tag frame=\"x\" label=\"flash=1\"/>"
         "</annotations>",
         "f:2: frame: \"x\" is not an integer"},
        {"<annotations><meta><task><source>a.mp4</source></task></meta>\n\n<tag frame=\"1\" label=\"flash=9x\"/>"
         "</annotations>",
         "f:3: \"9x\" is neither a code"},
        {"<annotations><tag frame=\"1\" label=\"flash=1\"/></annotations>", "f: the export names no clip"},
        {"<other/>", "f: not a CVAT export"},
        {"<annotations>\n<tag", "f:2: not a label file (XML)"},
    };
    for (const auto &[text, message] : bad) {
        SCOPED_TRACE(text);
        // The streamed part is evaluated on failure alone, so the second parse runs just to print
        // the message that did come.
        EXPECT_NE(thrown_message([&] { parse_labels(text, "f"); }).find(message), std::string::npos)
            << thrown_message([&] { parse_labels(text, "f"); });
    }
    // There is no row here, so the refusal comes from the base argument itself and not from a
    // frame number.
    EXPECT_NE(thrown_message([&] { parse_labels(header, "f", 2); }).find("frame base"), std::string::npos);
}

// Resolving takes a clip's length from the number of frames, so default-made frames are enough.
sequence clip_of(const std::string &name, size_t frames) {
    sequence s;
    s.name = name;
    s.frames.resize(frames);
    return s;
}

TEST(ReplayLabels, MatchesClipsToInputsAndResolvesRanges) {
    // The last two share the bare name "x.nv21" on purpose, to make that name ambiguous. Positions
    // in this list are the sequence numbers expected below.
    const std::vector<sequence> seqs = {clip_of("corpus/street.nv21", 30), clip_of("dumps/run1/", 10),
                                        clip_of("b/x.nv21", 5), clip_of("c/x.nv21", 5)};
    const std::vector<std::string> inputs = {"corpus/street.nv21", "dumps/run1/", "b/x.nv21", "c/x.nv21"};
    // The rows cover the ways to name an input: bare file name, full path, and a directory with or
    // without its parent, in both cases without the trailing slash the input has.
    const std::vector<label_entry> entries =
        parse_labels(header + "street.nv21,,,stable_flag,0,\n"
                              "corpus/street.nv21,21,,flag,1,\n"
                              "dumps/run1,2,3,flash,1,\n"
                              "run1,,4,flash,0,\n"
                              "c/x.nv21,4,4,flash,1,3\n",
                     "f");
    const std::vector<label_range> r = resolve_labels(entries, seqs, inputs);
    ASSERT_EQ(r.size(), 5u);
    // Sequence, first and last frame, both ends inclusive. An open start becomes 0 and an open end
    // the last frame: "21,," on the 30-frame street clip gives 21..29.
    const std::vector<std::array<int64_t, 3>> expected = {{0, 0, 29}, {0, 21, 29}, {1, 2, 3}, {1, 0, 4}, {3, 4, 4}};
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(static_cast<int64_t>(r[i].sequence), expected[i][0]) << i;
        EXPECT_EQ(r[i].first, expected[i][1]) << i;
        EXPECT_EQ(r[i].last, expected[i][2]) << i;
    }
    EXPECT_EQ(r[4].weight, 3);

    // A file beside one of two inputs of the same bare name means that one.
    std::vector<label_entry> beside = parse_labels(header + "x.nv21,0,0,flash,1,\n", "c/x.nv21.labels.csv");
    // Without this the bare name matches two inputs and is refused, as the "names 2 inputs" case
    // below shows.
    beside[0].beside = "c/x.nv21";
    const std::vector<label_range> own = resolve_labels(beside, seqs, inputs);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].sequence, 3u);

    // A shard holding the last two inputs keeps only their labels.
    const std::vector<sequence> shard(seqs.begin() + 2, seqs.end());
    // The 2 is the position in inputs of the shard's first sequence. Names are still matched
    // against the full input list, so labels for the street and run1 clips are dropped quietly
    // instead of being refused as unknown.
    const std::vector<label_range> in_shard = resolve_labels(entries, shard, inputs, 2);
    ASSERT_EQ(in_shard.size(), 1u);
    // Sequence numbers count within the shard: c/x.nv21 is input 3, and 3 - 2 = 1.
    EXPECT_EQ(in_shard[0].sequence, 1u);

    // With 30 frames the last valid one is 29, so 25..30 is one too far, and an open range
    // starting at 30 has no frame at all. A label that gives directories must match them:
    // "corpus/other/street.nv21" does not fall back to its bare name.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"nowhere.nv21,,,flash,0,\n", "f:2: clip \"nowhere.nv21\" is none of the inputs"},
        {"x.nv21,,,flash,0,\n", "f:2: clip \"x.nv21\" names 2 inputs"},
        {"street.nv21,25,30,flash,0,\n", "f:2: frames 25..30 run past the end of corpus/street.nv21 (30 frames)"},
        {"street.nv21,30,,flash,0,\n", "run past the end"},
        {"corpus/other/street.nv21,,,flash,0,\n", "is none of the inputs"},
    };
    for (const auto &[line, message] : bad) {
        // These rows parse without error; the refusal comes from resolve_labels, which still
        // reports "f:2" because each entry carries its place.
        const std::string e = thrown_message([&, l = line] { resolve_labels(parse_labels(header + l, "f"), seqs, inputs); });
        EXPECT_NE(e.find(message), std::string::npos) << e;
    }
}

TEST(ReplayLabels, CodeNamesComeFromTheLegend) {
    EXPECT_EQ(code_of(out("stable_flag"), "tripod"), 0);
    // Letter case does not matter: the good files spell this name "Hand-Held" and get the same
    // code.
    EXPECT_EQ(code_of(out("stable_flag"), "hand-held"), 1);
    EXPECT_EQ(code_of(out("flash"), "flash fires"), 1);
    EXPECT_EQ(code_of(out("stable_flag"), "flash fires"), std::nullopt);  // another output's name
    // A number is taken as the code itself. One too large for 32 bits, as on the next line, gives
    // no code rather than a truncated one.
    EXPECT_EQ(code_of(out("flag"), "99"), 99);
    EXPECT_EQ(code_of(out("flag"), "12345678901"), std::nullopt);
}

}  // namespace

namespace {

// Each output's deciding measure is held against bounds the measure-threshold
// table gives: a key misspelt here would leave its margins empty.
TEST(ReplayLabels, DecidingMeasuresAreBoundByTheThresholdTable) {
    // Comparing with an empty list, not just testing for emptiness, makes a failure print the keys
    // that have no bounds.
    EXPECT_EQ(deciding_keys_unbound(), std::vector<std::string>{});
}

}  // namespace
