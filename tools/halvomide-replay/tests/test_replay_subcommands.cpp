// halvomide-replay's subcommands: each gives what its flag form gives, the
// flag forms name their subcommand once on stderr, and the options that do not
// belong to a subcommand are refused by the parser.
#include "replay_test_util.h"

#include <gtest/gtest.h>

using namespace replay_test;

namespace {

// Runs the built replay tool as a separate process and judges it by exit status, stdout and stderr
// alone. The suite setup makes the shared input once: scenes from the synth tool and a second
// tuning file, b.xml, both in one scratch directory. The tests then compare paired command lines,
// expect misplaced options to be refused, and search the help texts. They share that directory, so
// a test that left files in it could affect the ones after it.
const std::string tool = REPLAY_TOOL;
const std::string synth = SYNTH_TOOL;
const std::string tuning = SAMPLE_TUNING;

class Subcommands : public ::testing::Test {
protected:
    // The directory is assigned before the assertion, which returns from this function when it
    // fails. Teardown can still delete it then, but b.xml is not written.
    static void SetUpTestSuite() {
        dir_ = new scratch_dir;
        const tool_run r = run_tool(synth, {"--out", dir_->path()});
        ASSERT_EQ(r.status, 0) << r.err;
        // B of the compares: th1_tri raised, so that some frames differ.
        write_file(*dir_ / "b.xml", edited(read_file(tuning), "th1_tri", "0.2"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Replaces the text between the key's opening and closing tags, first occurrence only: with
    // key k and value 7, <k type="uint8">20</k> becomes <k type="uint8">7</k>. Searching for "
    // type=" after the name keeps a longer key with the same beginning from matching. The key must
    // be present, because otherwise end is npos and substr throws std::out_of_range.
    static std::string edited(const std::string &doc, const std::string &key, const std::string &value) {
        const size_t at = doc.find("<" + key + " type=");
        const size_t text = doc.find('>', at) + 1, end = doc.find("</" + key + ">", at);
        return doc.substr(0, text) + value + doc.substr(end);
    }
    static std::string scene() { return *dir_ / "tripod_object/manifest.jsonl"; }
    static std::string path(const std::string &name) { return *dir_ / name; }
    // Static because gtest builds a new fixture object for each test while the scenes are made
    // once. scene() and path() dereference it, so they work only between suite setup and teardown.
    static scratch_dir *dir_;
};
scratch_dir *Subcommands::dir_ = nullptr;

// Takes args by value, so a list such as in can be extended again and again without changing. The
// order is kept: what stands in args comes first on the command line.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(Subcommands, EachGivesWhatItsFlagFormGives) {
    const std::string b = path("b.xml"), labels = scene() + ".labels.csv";
    // The library silent: its own lines carry addresses.
    const std::vector<std::string> in = {scene(), "-t", tuning, "--log-level", "0"};
    struct pair_case {
        std::vector<std::string> sub, flags;
        const char *named;  // the subcommand the flag form's line names, "" for none
    };
    // The rows vary option order and both spellings, "--sweep X" and "--sweep=X". Bare --labels
    // stands last or before another option, never before the scene path, because it can also take
    // a value. Flag rows that join --labels with --compare or --sweep expect score to be named.
    // The range 0.02:0.2:0.06 reaches 0.2 after three steps, 0.02:0.2:0.09 after two.
    const pair_case cases[] = {
        {with({"run"}, in), in, ""},
        {with({"run"}, with(in, {"-f", "csv", "--set", "th1_tri=0.1"})), with(in, {"-f", "csv", "--set", "th1_tri=0.1"}), ""},
        {with({"run", "--explain", "-f", "jsonl"}, in), with({"--explain", "-f", "jsonl"}, in), ""},
        {with({"sweep", "th1_tri=0.02:0.2:0.06"}, in), with(in, {"--sweep", "th1_tri=0.02:0.2:0.06"}), "sweep"},
        {with({"sweep", "th1_tri=0.02:0.2:0.06", "-f", "csv"}, in), with({"--sweep=th1_tri=0.02:0.2:0.06", "-f", "csv"}, in),
         "sweep"},
        {with({"compare", b}, in), with(in, {"--compare", b}), "compare"},
        {with({"compare", b}, with(in, {"--set", "th1_tri=0.2"})), with(in, {"--compare=" + b, "--set", "th1_tri=0.2"}),
         "compare"},
        {with({"score"}, in), with(in, {"--labels"}), "score"},
        {with({"score", "--labels", labels, "-f", "csv"}, in), with({"--labels=" + labels, "-f", "csv"}, in), "score"},
        {with({"score", "--gate", "all=0.999"}, in), with(in, {"--labels", "--gate", "all=0.999"}), "score"},
        {with({"score", "--compare", b, "--gate-no-worse"}, in), with(in, {"--labels", "--compare", b, "--gate-no-worse"}),
         "score"},
        {with({"score", "--sweep", "th1_tri=0.02:0.2:0.09"}, in), with(in, {"--sweep", "th1_tri=0.02:0.2:0.09", "--labels"}),
         "score"},
        // Without --why: a build without the report writer (no libpng) has none.
        {with({"score", "--label-frame-base", "0"}, in), with(in, {"--labels", "--label-frame-base", "0"}), "score"},
    };
    for (const pair_case &c : cases) {
        const tool_run sub = run_tool(tool, c.sub), flags = run_tool(tool, c.flags);
        // Only score differs in name from its flag, --labels; sweep and compare share theirs. For
        // an empty name the line built below goes unused.
        const std::string flag = std::string(c.named) == "score" ? "labels" : c.named;
        const std::string line = "halvomide-replay: --" + flag + " is now `halvomide-replay " + c.named +
                                 "`; the flag form keeps working\n";
        // Index 1 is valid because every row has at least the scene path after its subcommand.
        SCOPED_TRACE(c.sub[0] + " " + c.sub[1]);
        // Needed beside the upper limit below, which -1 would pass.
        EXPECT_NE(sub.status, -1);
        // Both 0 and 1 are accepted, and the flag form must then return the same one; 2 is the
        // status of a usage error.
        EXPECT_LE(sub.status, 1) << sub.err;
        // Without this, two runs that both printed nothing would count as equal.
        EXPECT_FALSE(sub.out.empty());
        EXPECT_EQ(sub.out, flags.out);
        EXPECT_EQ(sub.status, flags.status) << flags.err;
        EXPECT_EQ(count_of(sub.err, "is now `"), 0u) << sub.err;
        if (*c.named) {
            EXPECT_EQ(count_of(flags.err, line), 1u) << flags.err;
            // The shorter text matches the notice for any subcommand, so a --labels --sweep row
            // fails if a sweep notice is printed besides the score one.
            EXPECT_EQ(count_of(flags.err, "is now `"), 1u) << flags.err;
            EXPECT_EQ(flags.err.substr(line.size()), sub.err);  // the line first, the rest as the subcommand's
        } else {
            EXPECT_EQ(flags.err, sub.err);
        }
    }
}

TEST_F(Subcommands, OptionsOutsideTheirSubcommandAreUsageErrors) {
    // dump is only a name here: nothing creates it, so its existence after a run shows that the
    // tool got as far as dumping.
    const std::string b = path("b.xml"), range = "th1_tri=0.02:0.2:0.06", dump = path("dumps");
    // Some options are refused only in combination: score takes --sweep or --compare but not both,
    // and --gate-no-worse needs --compare, with which the previous test accepts it.
    const std::vector<std::vector<std::string>> refused = {
        {"run", "--labels", "x.csv"},
        {"run", "--gate", "all=0.5"},
        {"run", "--gate-no-worse"},
        {"run", "--label-frame-base", "0"},
        {"run", "--sweep", range},
        {"run", "--compare", b},
        {"run", "--dump", dump, "--explain"},
        {"run", "--dump", dump, "--report", path("r.html")},
        {"run", "--dump", dump, "--why", "3"},
        {"sweep", range, "--compare", b},
        {"sweep", range, "--why", "3"},
        {"sweep", range, "--dump", dump},
        {"sweep", range, "--gate", "all=0.5"},
        {"compare", b, "--why", "3"},
        {"compare", b, "--dump", dump},
        {"compare", b, "--label-frame-base", "1"},
        {"compare", b, "--sweep", range},
        {"score", "--dump", dump},
        {"score", "--explain"},
        {"score", "--sweep", range, "--compare", b},
        {"score", "--gate-no-worse"},
        {"score", "--gate-no-worse", "--sweep", range},
        {"score", "--why", "3", "--compare", b},
        {"score", "--why", "3", "--sweep", range},
    };
    for (const std::vector<std::string> &args : refused) {
        // Scene and tuning are added to every row so that a missing input cannot be the reason for
        // the refusal.
        const tool_run r = run_tool(tool, with(args, {scene(), "-t", tuning}));
        std::string shown;
        for (const std::string &a : args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown << r.err;
        EXPECT_TRUE(r.out.empty()) << shown;
        // The parser's own message, before any input is read.
        EXPECT_NE(r.err.find("Run with --help for more information."), std::string::npos) << shown << r.err;
        // The directory is shared by the rows, so once one row creates it, the later rows fail
        // here too; the first failure is the one to look at.
        EXPECT_FALSE(exists(dump)) << shown;
    }
}

TEST_F(Subcommands, HelpListsSubcommandsAndTheirOptions) {
    const tool_run top = run_tool(tool, {"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char *name : {"run", "sweep", "compare", "score"}) {
        const std::string sub = std::string(name);
        // The newline, two-space indent and trailing space match an entry of the subcommand list,
        // not the same word inside a sentence.
        EXPECT_NE(top.out.find("\n  " + sub + " "), std::string::npos) << name << "\n" << top.out;
    }
    struct help_case {
        const char *sub;
        std::vector<std::string> has, lacks;
    };
    // For sweep and compare the first expected text is the placeholder of their positional
    // argument, which takes the place of the flag's value.
    const help_case cases[] = {
        {"run", {"--dump", "--explain", "--why", "--report", "-o,--output", "-f,--format"}, {"--gate", "--labels", "--sweep"}},
        {"sweep", {"KEY=FROM:TO:STEP", "--explain", "--report"}, {"--dump", "--why", "--gate", "--compare"}},
        {"compare", {"B.xml", "--explain", "--report"}, {"--dump", "--why", "--gate", "--sweep"}},
        {"score", {"--labels", "--gate", "--gate-no-worse", "--label-frame-base", "--compare", "--sweep", "--why"},
         {"--dump", "--explain"}},
    };
    for (const help_case &c : cases) {
        const tool_run r = run_tool(tool, {c.sub, "--help"});
        EXPECT_EQ(r.status, 0) << c.sub;
        for (const std::string &h : c.has) EXPECT_NE(r.out.find(h), std::string::npos) << c.sub << ": " << h;
        // The added space ends the option name, so a longer option that begins the same way does
        // not count as the one that must be absent.
        for (const std::string &l : c.lacks) EXPECT_EQ(r.out.find(l + " "), std::string::npos) << c.sub << ": " << l;
    }
}

}  // namespace
