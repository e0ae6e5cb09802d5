// halvomide-replay's what-if questions and corpus runs, each checked against
// plain replays of the tool: --set against a replay of the edited document,
// --sweep against one replay per value, --compare against two replays,
// --jobs and --shard against the serial run of the whole corpus.
#include "replay_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sys/stat.h>

using namespace replay_test;

namespace {

const std::string tool = REPLAY_TOOL;
const std::string synth = SYNTH_TOOL;
const std::string tuning = SAMPLE_TUNING;

// The synthetic scenes, written once for every test of this file.
class WhatIf : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory is shared by the tests of the suite, which read the scenes from it and
        // write their own files into a separate scratch_dir.
        dir_ = new scratch_dir;
        const tool_run r = run_tool(synth, {"--out", dir_->path()});
        // A failed ASSERT returns from this function at once, and the directory is still freed by
        // TearDownTestSuite.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string scene(const std::string &name) { return *dir_ / (name + "/manifest.jsonl"); }
    // The order here is the order of the inputs on the command line, and so the order the serial,
    // parallel and sharded reports are compared in. Eleven scenes of 24 frames give the 264 frames
    // the tests below count.
    static std::vector<std::string> all_scenes() {
        std::vector<std::string> s;
        for (const char *n : {"dark_bulb", "dark_window", "backlit_face", "even_face", "solid_wall", "outdoor",
                              "tripod_object", "handheld_shake", "moving_phone", "posture_tilt", "darkening"})
            s.push_back(scene(n));
        return s;
    }
    static scratch_dir *dir_;
};
scratch_dir *WhatIf::dir_ = nullptr;

// The sample document with the element text of `key` replaced by `value`.
std::string edited_sample(const std::string &key, const std::string &value) {
    // Edits the text of the file directly rather than through an XML parser, so the expected
    // document is made without the tool's own editing code. With key "diff_thrd" and value "3",
    // the text between the '>' of the opening tag and "</diff_thrd>" becomes "3" and the other
    // bytes stay. The search needs type to be the element's first attribute.
    std::string doc = read_file(tuning);
    const std::string open = "<" + key + " type=", close = "</" + key + ">";
    const size_t at = doc.find(open);
    const size_t text = doc.find('>', at) + 1, end = doc.find(close, at);
    // An element that is not found gives an empty text, which callers can tell from a real
    // document. The test comes before the substr calls, which would throw on an end-of-string
    // position.
    if (at == std::string::npos || end == std::string::npos) return "";
    return doc.substr(0, text) + value + doc.substr(end);
}

// Takes args by value, so a base list can be extended several times without one run's options
// reaching the next.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The CSV of a plain replay as rows of cells by column name.
struct replay_table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    // A name that is not in the header gives header.size(), one past the last cell, so callers ask
    // only for columns the CSV has.
    size_t column(const std::string &name) const {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        return header.size();
    }
};

// The first line becomes the header and the rest the rows, so row i is frame i of a
// single-manifest replay. An empty text gives a table without header or rows.
replay_table csv_table(const std::string &text) {
    replay_table t;
    const auto lines = lines_of(text);
    if (lines.empty()) return t;
    t.header = split_csv(lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) t.rows.push_back(split_csv(lines[i]));
    return t;
}

// These twelve columns have to be the outputs the tool's sweep counts: the sweep test compares
// whole sets of rows, so a name too many or too few here makes it fail.
const std::vector<std::string> decisions = {"flag",        "face",          "solid_color",  "color_location",
                                            "Dark_light",  "dark_bulb",     "stable_flag",  "local_movement_flag",
                                            "phone_posture", "in_out_flag", "LLS_ready_flag", "flash"};

// The separator keeps neighbouring cells apart: "1" and "11" would otherwise join to the same text
// as "11" and "1".
std::string decisions_of(const replay_table &t, size_t row) {
    std::string s;
    for (const std::string &d : decisions) s += t.rows[row][t.column(d)] + ";";
    return s;
}

// A plain CSV replay of several manifests, one table per manifest.
std::vector<replay_table> replay_each(const std::vector<std::string> &inputs, const std::string &doc) {
    // Table s belongs to inputs[s], and the functions below pair tables by that index. One run per
    // manifest keeps the frames of different sequences in separate tables.
    std::vector<replay_table> tables;
    for (const std::string &in : inputs) {
        const tool_run r = run_tool(tool, {in, "-t", doc, "-f", "csv", "--log-level", "0", "--no-summary"});
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(r.status, 0) << r.err;
        tables.push_back(csv_table(r.out));
    }
    return tables;
}

// Pairs tables and rows by position, so b must hold at least the sequences and frames of a. A
// frame counts once, however many of its decisions differ.
size_t frames_differing(const std::vector<replay_table> &a, const std::vector<replay_table> &b) {
    size_t n = 0;
    for (size_t s = 0; s < a.size(); ++s)
        for (size_t i = 0; i < a[s].rows.size(); ++i) n += decisions_of(a[s], i) != decisions_of(b[s], i) ? 1 : 0;
    return n;
}

}  // namespace

TEST_F(WhatIf, SetEqualsAReplayOfTheEditedDocument) {
    scratch_dir work;
    // The set and key columns differ for a numbered series: the option says Acc_z_down_tmp[3],
    // while the document's element is called Acc_z_down_tmp3.
    const struct {
        std::string set, key, value;
    } cases[] = {
        {"thrd_tripod=0.45", "thrd_tripod", "0.45"},
        {"Acc_z_down_tmp[3]=5.5", "Acc_z_down_tmp3", "5.5"},
        {"diff_thrd=3", "diff_thrd", "3"},
        {"enabled_color=0", "enabled_color", "0"},
    };
    for (const auto &c : cases) {
        // One file per key, kept until the test ends, because thrd_tripod.xml is replayed again
        // after the loop.
        const std::string doc = work / (c.key + ".xml");
        write_file(doc, edited_sample(c.key, c.value));
        // edited_sample returns an empty text when it does not find the element, and this stops
        // the test before it replays an empty document.
        ASSERT_NE(read_file(doc), "");
        for (const char *name : {"tripod_object", "solid_wall", "posture_tilt"}) {
            const std::vector<std::string> base = {scene(name), "-f", "csv", "--log-level", "0"};
            const tool_run set = run_tool(tool, with(base, {"-t", tuning, "--set", c.set}));
            const tool_run edited = run_tool(tool, with(base, {"-t", doc}));
            ASSERT_EQ(set.status, 0) << set.err;
            // The two runs read documents at different paths, so equal output also requires that
            // the path of the copy does not show up in the CSV.
            EXPECT_EQ(set.out, edited.out) << c.set << " " << name;
        }
    }
    // One setting per --set: an input after it stays an input.
    const tool_run before = run_tool(tool, {"--set", "thrd_tripod=0.45", scene("tripod_object"), "-t", tuning, "-f",
                                            "csv", "--log-level", "0"});
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out, run_tool(tool, {scene("tripod_object"), "-t", work / "thrd_tripod.xml", "-f", "csv",
                                          "--log-level", "0"}).out);
    // The change reaches the decisions: switching the colour stage off marks solid_color not run.
    const tool_run off = run_tool(tool, {scene("solid_wall"), "-t", tuning, "--set", "enabled_color=0", "-f", "csv",
                                         "--log-level", "0"});
    const replay_table t = csv_table(off.out);
    EXPECT_EQ(t.rows.back()[t.column("solid_color")], "99");
    // No edited copy is left behind in TMPDIR.
    scratch_dir tmp;
    // A setting is needed for this check, since without one the tool replays the source document
    // itself and makes no copy. Pointing TMPDIR at an empty directory makes a leftover file
    // visible.
    const tool_run r = run_tool(tool, {scene("dark_bulb"), "-t", tuning, "--set", "lls_in=5", "--log-level", "0"},
                                {"TMPDIR=" + tmp.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(list_dir(tmp.path()).empty());
}

// Each case adds its arguments to a command line that names a scene and a document. The tool has
// to answer with status 2, a message on stderr containing the given text, and nothing on stdout.
TEST_F(WhatIf, BadSettingsAreCommandLineErrors) {
    // Several values sit just past a limit: 3000000000 is above the int maximum 2147483647, 256 is
    // one above the uint8 maximum, and 1e39 is above the largest float, about 3.4e38. The sweep
    // 0:100000:1 would need 100001 values where max_sweep_values allows 1000, and 10:1:1 steps up
    // from 10, away from its end.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--set", "no_such_key=1"}, "\"no_such_key\" is not a tuning key"},
        {{"--set", "lls_in"}, "is not KEY=VALUE"},
        {{"--set", "lls_in=1.5"}, "lls_in (int): \"1.5\" is not an integer"},
        {{"--set", "lls_in=3000000000"}, "is outside -2147483648..2147483647"},
        {{"--set", "diff_thrd=256"}, "diff_thrd (uint8): 256 is outside 0..255"},
        {{"--set", "thrd_tripod=1e39"}, "does not fit in a single-precision float"},
        {{"--set", "thrd_tripod=abc"}, "\"abc\" is not a number"},
        {{"--set", "Acc_z_down_tmp[7]=1"}, "the series Acc_z_down_tmp has indexes 0..6"},
        {{"--set", "Acc_z_down_tmp=1"}, "give Acc_z_down_tmp[i], i in 0..6"},
        {{"--set", "lls_in[0]=1"}, "not a numbered series"},
        {{"--sweep", "lls_in=1:10"}, "is not KEY=FROM:TO:STEP"},
        {{"--sweep", "lls_in=10:1:1"}, "STEP must be non-zero and lead from FROM to TO"},
        {{"--sweep", "lls_in=0:100000:1"}, "at most 1000"},
        {{"--sweep", "lls_in=0:1:0.5"}, "lls_in takes integers"},
        {{"--sweep", "lls_in=0:2:1", "--compare", tuning}, "not expected: --compare"},
        {{"--shard", "3/2"}, "1 <= K <= N"},
        {{"--shard", "x"}, "is not K/N"},
    };
    for (const auto &c : cases) {
        const tool_run r = run_tool(tool, with({scene("dark_bulb"), "-t", tuning}, c.args));
        EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The sweep's CSV rows against one plain replay per value: frames per
// decision, frames differing from the document's value, frames flipped.
TEST_F(WhatIf, SweepEqualsSeparateReplaysOfDocumentsWrittenPerValue) {
    scratch_dir work;
    const std::vector<std::string> inputs = {scene("tripod_object"), scene("handheld_shake"), scene("moving_phone")};
    // The values of 0.2:0.5:0.1 with both ends included, spelled as the report prints them. The
    // same text goes into the edited documents and into the expected rows.
    const std::vector<std::string> values = {"0.2", "0.3", "0.4", "0.5"};
    const tool_run sweep = run_tool(tool, with(inputs, {"-t", tuning, "--sweep", "thrd_tripod=0.2:0.5:0.1", "-f",
                                                        "csv", "--log-level", "0"}));
    ASSERT_EQ(sweep.status, 0) << sweep.err;

    // Rows are compared as a set, so the order in which the report lists them is not checked here.
    std::set<std::string> expected;
    // The sample as it stands is the reference for the differ column, while flipped compares each
    // value with the one before it.
    const auto baseline = replay_each(inputs, tuning);
    std::vector<replay_table> previous;
    for (const std::string &v : values) {
        const std::string doc = work / ("t" + v + ".xml");
        write_file(doc, edited_sample("thrd_tripod", v));
        const auto at = replay_each(inputs, doc);
        // Builds the cells key, value, differ and flipped. The first value has no predecessor, so
        // its flipped cell is empty: with 5 differing frames the row starts "thrd_tripod,0.2,5,,".
        const std::string lead = "thrd_tripod," + v + "," + std::to_string(frames_differing(at, baseline)) + "," +
                                 (previous.empty() ? "" : std::to_string(frames_differing(at, previous))) + ",";
        for (const std::string &d : decisions) {
            // Counts over the three sequences together, so the counts of one decision add up to
            // the 72 frames of the corpus.
            std::map<std::string, int> counts;
            for (const replay_table &t : at)
                for (const auto &row : t.rows) ++counts[row[t.column(d)]];
            for (const auto &kv : counts) expected.insert(lead + d + "," + kv.first + "," + std::to_string(kv.second));
        }
        // Stored only after the rows are built, since they need the replays of the value before.
        // After the loop it holds those of 0.5, which the last comparison with the baseline uses.
        previous = at;
    }
    const auto lines = lines_of(sweep.out);
    // Must be fatal: lines[0] and begin() + 1 below need at least one line.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "key,value,differ,flipped,output,decision,frames");
    const std::set<std::string> got(lines.begin() + 1, lines.end());
    EXPECT_EQ(got, expected);
    // The range flips some decision: the check above compared real changes.
    EXPECT_GT(frames_differing(previous, baseline), 0u);

    const tool_run table = run_tool(tool, with(inputs, {"-t", tuning, "--sweep", "thrd_tripod=0.2:0.5:0.1",
                                                        "--log-level", "0"}));
    // Three scenes of 24 frames make the 72 frames.
    EXPECT_NE(table.out.find("sweep thrd_tripod: 4 values, 3 sequences, 72 frames; the documents' own value 0.3\n"),
              std::string::npos) << table.out;
    EXPECT_NE(table.out.find("\nflip points: "), std::string::npos);
    // A decimal step reaches its end value though 0.3 - 0.1 is a little under 2 x 0.1.
    const tool_run decimal = run_tool(tool, {inputs[0], "-t", tuning, "--sweep", "thrd_tripod=0.1:0.3:0.1", "-f", "csv",
                                             "--log-level", "0"});
    // The leading newline ties the match to the start of a row, so the text cannot match inside
    // another cell. The search for 0.4 below checks that the range does not run past its end.
    EXPECT_NE(decimal.out.find("\nthrd_tripod,0.3,"), std::string::npos) << decimal.out;
    EXPECT_EQ(decimal.out.find("\nthrd_tripod,0.4,"), std::string::npos) << decimal.out;
    const tool_run jsonl = run_tool(tool, with(inputs, {"-t", tuning, "--sweep", "thrd_tripod=0.2:0.5:0.1", "-f",
                                                        "jsonl", "--log-level", "0"}));
    // JSON Lines has no header, so there is one line for each of the four values.
    EXPECT_EQ(lines_of(jsonl.out).size(), 4u);
    // rfind with position 0 only tries the start of the text, which makes this a starts-with test.
    EXPECT_EQ(jsonl.out.rfind("{\"key\":\"thrd_tripod\",\"value\":\"0.2\",", 0), 0u) << jsonl.out;
}

// Status 0 stands for no difference and status 1, in the next test, for at least one, so a script
// can tell the two results apart without reading the report.
TEST_F(WhatIf, CompareOfADocumentWithItselfIsEmptyAndExitsZero) {
    for (const char *format : {"table", "csv", "jsonl"}) {
        const tool_run r = run_tool(tool, with(all_scenes(), {"-t", tuning, "--compare", tuning, "-f", format,
                                                              "--log-level", "0"}));
        EXPECT_EQ(r.status, 0) << r.err;
        if (std::string(format) == "table")
            EXPECT_NE(r.out.find("compare: no difference in 264 frames of 11 sequences"), std::string::npos) << r.out;
        else
            EXPECT_LE(lines_of(r.out).size(), 1u) << r.out;  // at most the CSV header
    }
}

TEST_F(WhatIf, CompareReportsExactlyTheOutputsTwoReplaysDifferOn) {
    scratch_dir work;
    const std::string b = work / "b.xml";
    // The same value as in the --set test, but compared against the sample, so document A is the
    // sample and document B has 0.45.
    write_file(b, edited_sample("thrd_tripod", "0.45"));
    const std::vector<std::string> inputs = {scene("tripod_object"), scene("handheld_shake"), scene("moving_phone")};
    const tool_run r = run_tool(tool, with(inputs, {"-t", tuning, "--compare", b, "-f", "csv", "--log-level", "0"}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("compare: "), std::string::npos) << r.err;

    std::set<std::string> expected;
    const auto ta = replay_each(inputs, tuning), tb = replay_each(inputs, b);
    // Columns to the left of "flag" are left out of the comparison, and those from it to the end
    // are taken as outputs. The position found in the first table is used for all three.
    const size_t first_output = ta[0].column("flag");
    for (size_t s = 0; s < inputs.size(); ++s)
        for (size_t i = 0; i < ta[s].rows.size(); ++i)
            for (size_t c = first_output; c < ta[s].header.size(); ++c)
                if (ta[s].rows[i][c] != tb[s].rows[i][c])
                    expected.insert(inputs[s] + "," + std::to_string(i) + "," + ta[s].header[c] + "," +
                                    ta[s].rows[i][c] + "," + tb[s].rows[i][c]);
    // The report's third cell, the source, is dropped, since the expected rows are built without
    // it: sequence, frame, output, a and b remain.
    std::set<std::string> got;
    const auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "sequence,frame,source,output,a,b");
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto cells = split_csv(lines[i]);
        got.insert(cells[0] + "," + cells[1] + "," + cells[3] + "," + cells[4] + "," + cells[5]);
    }
    // Two empty sets would be equal too, so this makes sure the comparison has something to
    // compare.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);

    // --set changes A only: a key's change against the document as written.
    const tool_run set = run_tool(tool, with(inputs, {"-t", tuning, "--set", "thrd_tripod=0.45", "--compare", tuning,
                                                      "-f", "csv", "--log-level", "0"}));
    // Here A is the edited document and B the sample, the reverse of the first run. Each
    // difference appears with its a and b cells swapped, so the number of lines must match the
    // first report.
    const tool_run edited = run_tool(tool, with(inputs, {"-t", b, "--compare", tuning, "-f", "csv", "--log-level", "0"}));
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.out, edited.out);
    EXPECT_EQ(lines_of(set.out).size(), lines.size());

    const tool_run missing = run_tool(tool, {inputs[0], "-t", tuning, "--compare", work / "none.xml"});
    // A document that cannot be opened gives status 3, apart from the 2 of a wrong command line
    // and the 1 of differences found.
    EXPECT_EQ(missing.status, 3) << missing.err;
    EXPECT_NE(missing.err.find("none.xml: cannot open tuning document"), std::string::npos) << missing.err;
}

TEST_F(WhatIf, JobsAndShardsGiveTheSerialReport) {
    for (const char *format : {"table", "csv", "jsonl"}) {
        const std::vector<std::string> base = with(all_scenes(), {"-t", tuning, "-f", format, "--log-level", "0"});
        // One job is the reference for the parallel run and for the joined shards.
        const tool_run serial = run_tool(tool, with(base, {"--jobs", "1"}));
        const tool_run parallel = run_tool(tool, with(base, {"--jobs", "8"}));
        ASSERT_EQ(serial.status, 0) << serial.err;
        EXPECT_EQ(parallel.status, 0);
        // Byte equality means the report follows the order of the inputs, whichever replay
        // finishes first.
        EXPECT_EQ(parallel.out, serial.out) << format;
        // A lower bound, because a format may add lines of its own, such as the CSV header.
        EXPECT_GE(lines_of(serial.out).size(), 264u);  // every frame of 11 scenes
        // The shards are joined in the order of K with nothing between them, so for CSV the header
        // has to come from the first shard alone. Eleven scenes do not divide evenly by three, so
        // slices of unequal size are covered.
        std::string joined;
        for (int k = 1; k <= 3; ++k) {
            const tool_run part = run_tool(tool, with(base, {"--shard", std::to_string(k) + "/3", "--jobs", "4"}));
            EXPECT_EQ(part.status, 0) << part.err;
            joined += part.out;
        }
        EXPECT_EQ(joined, serial.out) << format;
    }
    // A sweep and a compare do not depend on the threads either.
    for (const std::vector<std::string> &q : {std::vector<std::string>{"--sweep", "thrd_tripod=0.1:0.5:0.1"},
                                              std::vector<std::string>{"--compare", tuning, "--set", "lls_in=150"}}) {
        const std::vector<std::string> base = with(with(all_scenes(), {"-t", tuning, "--log-level", "0"}), q);
        // Only the output is compared, as a compare that finds differences exits with 1 and not 0.
        EXPECT_EQ(run_tool(tool, with(base, {"-j", "1"})).out, run_tool(tool, with(base, {"-j", "8"})).out);
    }
}

TEST_F(WhatIf, ListFilesNameInputsRelativeToTheList) {
    scratch_dir work;
    // The list holds a comment line, an empty line and a path with blanks around it. The run must
    // equal one that names the two scenes directly.
    write_file(work / "abs.txt", "# two scenes\n" + scene("dark_bulb") + "\n\n  " + scene("outdoor") + "  \n");
    const std::vector<std::string> opts = {"-t", tuning, "-f", "csv", "--log-level", "0"};
    const tool_run listed = run_tool(tool, with({"@" + (work / "abs.txt")}, opts));
    const tool_run named = run_tool(tool, with({scene("dark_bulb"), scene("outdoor")}, opts));
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, named.out);
    mkdir((work / "lists").c_str(), 0777);
    // The entry names a file that does not exist, so the error message shows how the path was
    // resolved: the list's own directory is put in front, and the ".." is kept as written.
    write_file(work / "lists/rel.txt", "../abs.txt.d/none\n");
    const tool_run bad = run_tool(tool, with({"@" + (work / "lists/rel.txt")}, opts));
    EXPECT_EQ(bad.status, 3);
    EXPECT_NE(bad.err.find(work / "lists/../abs.txt.d/none"), std::string::npos) << bad.err;
}

// A dump directory among manifests: the per-frame options apply to the dumps,
// and a shard holding only manifests reads them as the whole run does.
TEST_F(WhatIf, ShardsOfAMixedCorpusConcatenateToTheWhole) {
    // --bv is a per-frame option, and the corpus puts the dump directory first, so later shards
    // can hold manifests without it.
    const std::vector<std::string> base = {BUNDLED_DUMPS, scene("dark_bulb"), scene("darkening"), "-t", tuning,
                                           "--bv", "400", "--log-level", "0", "-f", "jsonl"};
    const tool_run whole = run_tool(tool, base);
    ASSERT_EQ(whole.status, 0) << whole.err;
    // Ten lines come from the dumps and 24 from each of the two scenes, 58 in all.
    EXPECT_EQ(lines_of(whole.out).size(), 10u + 24u + 24u);
    std::string joined;
    for (int k = 1; k <= 3; ++k) {
        const tool_run part = run_tool(tool, with(base, {"--shard", std::to_string(k) + "/3"}));
        EXPECT_EQ(part.status, 0) << part.err;
        joined += part.out;
    }
    EXPECT_EQ(joined, whole.out);
    // More shards than inputs: some slices are empty, and still add up.
    joined.clear();
    // An empty slice has to print nothing, or the joined text would no longer equal the whole.
    for (int k = 1; k <= 5; ++k) joined += run_tool(tool, with(base, {"--shard", std::to_string(k) + "/5"})).out;
    EXPECT_EQ(joined, whole.out);
}
