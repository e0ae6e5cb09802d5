// halvomide-replay and bad tuning: a document that does not load is refused
// (exit 3, the parser's description, line and byte offset) unless
// --allow-bad-tuning replays the all-zero record; --log-level filters the
// XML layer's lines as well as the library's.
#include "replay_test_util.h"
#include "tuning/tuning_param.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace replay_test;

namespace {

const std::string tool = REPLAY_TOOL;
const std::string dumps = BUNDLED_DUMPS;

std::vector<std::string> replay_args(const std::string &tuning, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {dumps, "--size", "64x48", "--tuning", tuning, "--bv", "400", "-f", "csv",
                                     "--no-summary"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Standard error without the note on the sensor outputs (the bundled dumps
// carry no samples).
std::string without_sensor_note(const std::string &err) {
    std::string out;
    for (const std::string &l : lines_of(err))
        if (l.rfind("halvomide-replay: note: ", 0) != 0) out += l + "\n";
    return out;
}

// Bad documents, each with the line and byte offset pugixml stops at.
struct bad_document {
    const char *what;
    std::string text;
    std::string place;  // ":LINE: " and the rest of the message after the path
};

std::vector<bad_document> bad_documents() {
    const std::string sample = read_file(SAMPLE_TUNING);
    return {
        {"truncated", sample.substr(0, 1997),
         ":41: error: the library cannot load this tuning document: Error parsing end element tag at byte offset "
         "1996 (status 13)"},
        {"mismatched tags", "<UNIFORM_SD_12345>\n<tuning_param>\n<a></b>\n",
         ":3: error: the library cannot load this tuning document: Start-end tags mismatch at byte offset 39 "
         "(status 14)"},
        {"empty", "",
         ":1: error: the library cannot load this tuning document: No document element found at byte offset 0 "
         "(status 16)"},
    };
}

}  // namespace

TEST(ReplayBadTuning, IsRefusedWithTheParsersPlaceUnlessAllowed) {
    scratch_dir dir;
    // The all-zero record from a document that loads: what an allowed bad document replays.
    write_file(dir / "zero.xml", "<UNIFORM_SD_12345><tuning_param/></UNIFORM_SD_12345>\n");
    const tool_run zero = run_tool(tool, replay_args(dir / "zero.xml", {"--allow-bad-tuning", "--log-level", "0"}));
    ASSERT_EQ(zero.status, 0) << zero.err;
    ASSERT_FALSE(zero.out.empty());
    for (const bad_document &d : bad_documents()) {
        SCOPED_TRACE(d.what);
        const std::string path = dir / "bad.xml";
        write_file(path, d.text);
        const tool_run refused = run_tool(tool, replay_args(path));
        EXPECT_EQ(refused.status, 3);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "halvomide-replay: " + path + d.place +
                                   "; --allow-bad-tuning replays it as the library does, with every value 0\n");
        // Compare's second document too.
        const tool_run compared = run_tool(tool, replay_args(SAMPLE_TUNING, {"--compare", path}));
        EXPECT_EQ(compared.status, 3);
        EXPECT_EQ(compared.out, "");

        const tool_run allowed = run_tool(tool, replay_args(path, {"--allow-bad-tuning", "--log-level", "0"}));
        EXPECT_EQ(allowed.status, 0) << allowed.err;
        EXPECT_EQ(allowed.out, zero.out);
        std::string warning = d.place;
        warning.replace(warning.find(": error: "), 9, ": warning: ");
        EXPECT_EQ(without_sensor_note(allowed.err), "halvomide-replay: " + path + warning +
                                   "; replaying the all-zero record (--allow-bad-tuning)\n");
    }
}

// A directory given as the document: refused by the checker, and with
// --allow-bad-tuning a --set edit names it instead of asking the XML parser
// for a directory's 2^63 bytes (the sanitizer build aborted).
TEST(ReplayBadTuning, DirectoryIsNotReadEvenWhenAllowed) {
    scratch_dir dir;
    const std::string folder = dir / "tuning.xml";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const tool_run refused = run_tool(tool, replay_args(folder));
    EXPECT_EQ(refused.status, 3) << refused.err;
    const tool_run edited =
        run_tool(tool, replay_args(folder, {"--allow-bad-tuning", "--log-level", "0", "--set", "thrd_tripod=0.5"}));
    EXPECT_EQ(edited.status, 3) << edited.err;
    EXPECT_EQ(edited.out, "");
    EXPECT_NE(edited.err.find(folder + ": cannot read the tuning document to edit it: not a regular file"),
              std::string::npos)
        << edited.err;
}

// Each level shows the same classes of line under every tag: the XML layer's
// debug lines (of which a bad document makes one a key and more) only from 5.
TEST(ReplayBadTuning, LogLevelFiltersTheXmlLayerToo) {
    scratch_dir dir;
    write_file(dir / "bad.xml", "<UNIFORM_SD_12345>\n<tuning_param>\n<a></b>\n");
    const struct {
        const char *level;
        bool errors, info, debug_library, debug_xml;
    } rows[] = {
        {"0", false, false, false, false},
        {"1", false, false, false, false},
        {"2", true, false, false, false},
        {"3", true, false, false, false},
        {"4", true, true, false, false},
        {"5", true, true, true, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string("--log-level ") + r.level);
        const tool_run run = run_tool(tool, replay_args(dir / "bad.xml", {"--allow-bad-tuning", "--log-level", r.level}));
        ASSERT_EQ(run.status, 0) << run.err;
        int errors = 0, info = 0, debug_library = 0, debug_xml = 0, other = 0;
        for (const std::string &l : lines_of(run.err)) {
            if (l.rfind("halvomide-replay: ", 0) == 0) continue;  // the tool's own warning
            errors += l.rfind("E/halvomide: ", 0) == 0;
            info += l.rfind("I/halvomide: ", 0) == 0;
            debug_library += l.rfind("D/halvomide: ", 0) == 0;
            debug_xml += l.rfind("D/qelt_xml: ", 0) == 0;
            other += l.rfind("E/", 0) != 0 && l.rfind("I/", 0) != 0 && l.rfind("D/", 0) != 0;
        }
        EXPECT_EQ(errors > 0, r.errors) << run.err;
        EXPECT_EQ(info > 0, r.info);
        EXPECT_EQ(debug_library > 0, r.debug_library);
        EXPECT_EQ(debug_xml >= static_cast<int>(halvo::tuning_key_count), r.debug_xml) << debug_xml;
        if (!r.debug_xml) {
            EXPECT_EQ(debug_xml, 0);
        }
        EXPECT_EQ(other, 0) << run.err;
    }
    // Without --log-level the caller's own filter stays in force.
    const tool_run theirs = run_tool(tool, replay_args(dir / "bad.xml", {"--allow-bad-tuning"}),
                                     {"HALVOMIDE_LOG_FILTER=qelt_xml:S"});
    EXPECT_EQ(theirs.err.find("D/qelt_xml: "), std::string::npos) << theirs.err;
    EXPECT_NE(theirs.err.find("E/halvomide: tuning is null!, use all 0 parameters"), std::string::npos);
}

// Documents that load but that the checker rejects: each refused with the
// checker's error at the key's line, and replayed as written when allowed.
TEST(ReplayBadTuning, CheckerErrorsAreRefusedUnlessAllowed) {
    const std::string sample = read_file(SAMPLE_TUNING);
    const struct {
        const char *what, *from, *to, *error;
    } rows[] = {
        {"comma decimal", ">0.3</thrd_tripod>", ">0,3</thrd_tripod>",
         ": error: key thrd_tripod: text \"0,3\" is not one number"},
        {"misspelt key", "thrd_tripod", "thrd_tripd", ": error: key thrd_tripod is missing; it stays 0"},
        {"300 in a uint8 key", ">20</diff_thrd>", ">300</diff_thrd>", ": error: key diff_thrd: value 300 is outside 0..255"},
    };
    scratch_dir dir;
    const tool_run good = run_tool(tool, replay_args(SAMPLE_TUNING, {"--log-level", "0"}));
    ASSERT_EQ(good.status, 0) << good.err;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string text = sample;
        for (size_t at = text.find(r.from); at != std::string::npos; at = text.find(r.from, at + 1))
            text.replace(at, strlen(r.from), r.to);
        ASSERT_NE(text, sample);
        const std::string path = dir / "bad.xml";
        write_file(path, text);
        const tool_run refused = run_tool(tool, replay_args(path, {"--log-level", "0"}));
        EXPECT_EQ(refused.status, 3);
        EXPECT_EQ(refused.out, "");
        EXPECT_NE(refused.err.find(r.error), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("--allow-bad-tuning replays it as written"), std::string::npos) << refused.err;

        const tool_run allowed = run_tool(tool, replay_args(path, {"--allow-bad-tuning", "--log-level", "0"}));
        EXPECT_EQ(allowed.status, 0) << allowed.err;
        EXPECT_EQ(lines_of(allowed.out).size(), lines_of(good.out).size());
        EXPECT_NE(allowed.err.find(r.error), std::string::npos) << allowed.err;
    }
}

// The sample draws no line at all; a warning is printed once, however many
// times the document is named, and does not refuse.
TEST(ReplayBadTuning, WarningsArePrintedOnceAndTheSampleDrawsNone) {
    const tool_run sample = run_tool(tool, replay_args(SAMPLE_TUNING, {"--log-level", "0"}));
    EXPECT_EQ(sample.status, 0);
    EXPECT_EQ(without_sensor_note(sample.err), "");
    scratch_dir dir;
    std::string text = read_file(SAMPLE_TUNING);
    const std::string from = "<add2 type=\"uint8\">0</add2>";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), "<add2 type=\"uint8\">7</add2>");
    const std::string path = dir / "warned.xml";
    write_file(path, text);
    const tool_run warned = run_tool(tool, replay_args(path, {"--compare", path, "--log-level", "0"}));
    EXPECT_EQ(warned.status, 0) << warned.err;
    const std::string line = "halvomide-replay: " + path + ":";
    const size_t first = warned.err.find(line);
    ASSERT_NE(first, std::string::npos) << warned.err;
    EXPECT_NE(warned.err.find("warning: key add2: value 7 has no effect", first), std::string::npos) << warned.err;
    EXPECT_EQ(warned.err.find(line, first + 1), std::string::npos) << warned.err;
}
