// halvomide-tune set: values spliced into a document at their byte offsets,
// in process and as the built command.
#if defined(HALVO_TUNE_TOOL)

#include "splice.h"
#include "support/test_support.h"
#include "tune.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

using halvo_test::file_text;
using halvo_tools::tuning_setting;

// Binary mode keeps "\n" and "\r\n" as given, which the byte-for-byte CRLF cases depend on. The
// unnamed stream closes at the end of the statement, so the text is on disk before a caller reads
// it back.
void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// `text` with its only occurrence of `from` replaced by `to`.
std::string replaced(const std::string &text, const std::string &from, const std::string &to) {
    // A missing `from` is reported but not fatal, since a function that returns a value can't use
    // ASSERT. In that case at + 1 wraps round to 0, the second search finds nothing either, and
    // the text comes back unchanged.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
    return at == std::string::npos ? text : text.substr(0, at) + to + text.substr(at + from.size());
}

// The search resumes behind the match in the source text, so what was inserted is not scanned
// again. That is what lets "\n" become "\r\n" without looping. `from` must not be empty, because
// the position would then stop advancing.
std::string replaced_all(const std::string &text, const std::string &from, const std::string &to) {
    std::string out;
    size_t start = 0;
    for (size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size())
        out += text.substr(start, at - start) + to;
    return out + text.substr(start);
}

// Expects a document with bare "\n" line ends: "a\nb" becomes "a\r\nb", but a "\r\n" already there
// would turn into "\r\r\n".
std::string crlf(const std::string &text) { return replaced_all(text, "\n", "\r\n"); }

// The dump lines (key = value) of the document `text`.
std::vector<std::string> dump_of(const std::string &text) {
    // The values are read through a file because instance_values takes a path. `opened` separates
    // a document that loaded from one that failed to, which the printed values alone would not
    // show.
    halvo_test::temp_dir dir;
    const std::string path = dir.path() + "/d.xml";
    write_file(path, text);
    bool opened = false;
    std::ostringstream out;
    halvo_tune::write_dump(out, halvo_tune::instance_values(path, &opened));
    EXPECT_TRUE(opened);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The dump lines of `after` that differ from those of `before`.
std::vector<std::string> changed_lines(const std::string &before, const std::string &after) {
    // Lines are paired by position, so this relies on the dump listing the same keys in the same
    // order for both documents. The size check reports a mismatch, and the loop then stops at the
    // shorter list instead of reading past it.
    const std::vector<std::string> a = dump_of(before), b = dump_of(after);
    std::vector<std::string> changed;
    EXPECT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) changed.push_back(b[i]);
    return changed;
}

// Warnings are left out of the count, so a splice may draw a new warning without failing the
// comparison in SplicesOnlyTheChangedValues.
size_t errors_of(const std::string &text) {
    size_t n = 0;
    for (const halvo_tune::finding &f : halvo_tune::check_document(text)) n += f.error ? 1 : 0;
    return n;
}

std::string sample() { return file_text(HALVO_SAMPLE_TUNING); }

// A small document with the elements the loader reads in unusual forms.
const std::string odd_document = "<?xml version=\"1.0\"?>\n<UNIFORM_SD_12345>\n  <tuning_param>\n"
                                  "    <thrd_tripod type=\"float\"> 0.5 </thrd_tripod>\n"
                                  "    <!-- between keys -->\n"
                                  "    <diff_thrd type=\"uint8\"/>\n"
                                  "    <lls_in type=\"int\"></lls_in>\n"
                                  "    <lls_out type=\"int\" length=\"3\" default=\"7\">1 2 3</lls_out> <!-- tail -->\n"
                                  "    <flash_BV_D type=\"int\"><![CDATA[40]]></flash_BV_D>\n"
                                  "  </tuning_param>\n</UNIFORM_SD_12345>\n";

// `changed` follows the order of the dump, not that of `settings`: the case with two keys sets
// Acc_z_down_tmp1 first, yet expects the diff_thrd line first.
struct splice_case {
    const char *name;
    std::string doc;
    std::vector<tuning_setting> settings;
    std::string expected;                // the spliced document, byte for byte
    std::vector<std::string> changed;    // the dump lines that change
};

std::vector<splice_case> splice_cases() {
    const std::string s = sample();
    // The whole line with its indentation and line end. Removing it gives the sample without
    // lls_in, for the cases that have to insert a key.
    const std::string lls = "    <lls_in type=\"int\">100</lls_in>\n";
    const std::string after_lls = "    <lls_out type=\"int\">";
    const std::string odd = odd_document;
    // Document text and dump text differ for floats: th2_han is written as 0.4 but dumped as
    // 0.400000006, and 0.2500000001 rounds to the float 0.25 before it is written. A key that is
    // absent gets a line of its own with its neighbours' indentation and line ending. For lls_out
    // the length attribute drops from 3 to 1 along with the text, so that it matches the single
    // token now there, while default stays.
    return {
        {"int", s, {{"lls_in", "-5"}}, replaced(s, ">100</lls_in>", ">-5</lls_in>"), {"lls_in = -5"}},
        {"uint8", s, {{"diff_thrd", "21"}}, replaced(s, ">20</diff_thrd>", ">21</diff_thrd>"), {"diff_thrd = 21"}},
        {"float", s, {{"thrd_tripod", "0.3125"}}, replaced(s, ">0.3</thrd_tripod>", ">0.3125</thrd_tripod>"),
         {"thrd_tripod = 0.3125"}},
        {"float read as --set reads it, written shortest", s,
         {halvo_tools::parse_setting("thrd_tripod=0.2500000001", "set"),
          halvo_tools::parse_setting("th2_han= 4e-1", "set")},
         replaced(replaced(s, ">0.3</thrd_tripod>", ">0.25</thrd_tripod>"), ">0.3</th2_han>", ">0.4</th2_han>"),
         {"th2_han = 0.400000006", "thrd_tripod = 0.25"}},
        {"numbered series and two keys", s, {{"Acc_z_down_tmp1", "-6.5"}, {"diff_thrd", "0"}},
         replaced(replaced(s, ">-7.0</Acc_z_down_tmp1>", ">-6.5</Acc_z_down_tmp1>"), ">20</diff_thrd>",
                  ">0</diff_thrd>"),
         {"diff_thrd = 0", "Acc_z_down_tmp1 = -6.5"}},
        {"absent key", replaced(s, lls, ""), {{"lls_in", "7"}},
         replaced(replaced(s, lls, ""), "</i6_reserved5>\n", "</i6_reserved5>\n    <lls_in type=\"int\">7</lls_in>\n"),
         {"lls_in = 7"}},
        {"CRLF document", crlf(s), {{"lls_in", "-5"}}, crlf(replaced(s, ">100</lls_in>", ">-5</lls_in>")),
         {"lls_in = -5"}},
        {"absent key in a CRLF document", crlf(replaced(s, lls, "")), {{"lls_in", "7"}},
         crlf(replaced(replaced(s, lls, ""), "</i6_reserved5>\n", "</i6_reserved5>\n    <lls_in type=\"int\">7</lls_in>\n")),
         {"lls_in = 7"}},
        {"spaces around the value", odd, {{"thrd_tripod", "0.25"}}, replaced(odd, "> 0.5 <", "> 0.25 <"),
         {"thrd_tripod = 0.25"}},
        {"self-closing element", odd, {{"diff_thrd", "9"}},
         replaced(odd, "<diff_thrd type=\"uint8\"/>", "<diff_thrd type=\"uint8\">9</diff_thrd>"), {"diff_thrd = 9"}},
        {"element without text", odd, {{"lls_in", "4"}}, replaced(odd, "></lls_in>", ">4</lls_in>"), {"lls_in = 4"}},
        {"length attribute that would take the default", odd, {{"lls_out", "8"}},
         replaced(odd, "length=\"3\" default=\"7\">1 2 3<", "length=\"1\" default=\"7\">8<"), {"lls_out = 8"}},
        {"CDATA", odd, {{"flash_BV_D", "41"}}, replaced(odd, "[40]", "[41]"), {"flash_BV_D = 41"}},
        {"absent key after a key with a comment on its line", odd, {{"flash_BV_U", "3"}},
         replaced(odd, "</flash_BV_D>\n", "</flash_BV_D>\n    <flash_BV_U type=\"int\">3</flash_BV_U>\n"),
         {"flash_BV_U = 3"}},
    };
}

}  // namespace

// Only the changed values' bytes differ, and the values the loader reads
// differ in exactly the changed keys.
TEST(TuneSet, SplicesOnlyTheChangedValues) {
    for (const splice_case &c : splice_cases()) {
        SCOPED_TRACE(c.name);
        const std::string out = halvo_tune::splice_settings(c.doc, c.settings);
        // The byte comparison shows that comments, spacing and line ends survive. The dump
        // comparison below shows that the loader also reads the new values, which equal bytes in
        // `expected` would not prove.
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(changed_lines(c.doc, out), c.changed);
        // Compared with the source document rather than with zero, because odd_document lacks keys
        // such as frame_interval and so has errors before the splice. Filling in an absent key may
        // lower the count; no splice may raise it.
        EXPECT_LE(errors_of(out), errors_of(c.doc));
    }
}

// The self-closing tuning_param has to be opened into a start and an end tag. Its keys come out in
// the order of the settings, two spaces deeper than the element itself, and the end tag takes the
// element's own indentation.
TEST(TuneSet, ParameterElementWithoutKeysTakesTheNewOnes) {
    const std::string doc = "<UNIFORM_SD_12345>\n  <tuning_param/>\n</UNIFORM_SD_12345>\n";
    const std::string out = halvo_tune::splice_settings(doc, {{"lls_in", "3"}, {"lls_out", "-2"}});
    EXPECT_EQ(out, "<UNIFORM_SD_12345>\n  <tuning_param>\n    <lls_in type=\"int\">3</lls_in>\n"
                   "    <lls_out type=\"int\">-2</lls_out>\n  </tuning_param>\n</UNIFORM_SD_12345>\n");
    EXPECT_EQ(changed_lines(doc, out), (std::vector<std::string>{"lls_in = 3", "lls_out = -2"}));
}

// A refusal is a thrown splice_error whose text contains the row's message. The first message ends
// in a colon and a space because the parser's own reason follows it. The last document is plain
// ASCII, so it is refused for the encoding it declares and not for its bytes.
TEST(TuneSet, DocumentsThatCannotTakeValuesAreRefused) {
    const struct {
        const char *name;
        std::string doc;
        std::string message;
    } rows[] = {
        {"not XML", "<UNIFORM_SD_12345><tuning_param>", "the library cannot load it: "},
        {"another root", "<other><tuning_param/></other>", "not a tuning document"},
        {"no parameter element", "<UNIFORM_SD_12345/>", "not a tuning document"},
        {"not UTF-8", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><UNIFORM_SD_12345><tuning_param/>"
                      "</UNIFORM_SD_12345>", "UTF-8 documents only"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        try {
            halvo_tune::splice_settings(r.doc, {{"lls_in", "1"}});
            // Reached only when splice_settings returns normally. An exception of another type
            // passes the handler below and fails the test as well.
            ADD_FAILURE() << "not refused";
        } catch (const halvo_tune::splice_error &e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

namespace {

// Pasted unquoted into shell command lines, so the path must not contain spaces or shell
// characters.
const std::string tool = HALVO_TUNE_TOOL;

}  // namespace

// The command writes the spliced document to a file or to stdout; check
// finds nothing in it and dump differs in the changed keys only.
TEST(TuneSetCommand, WritesTheSplicedDocument) {
    halvo_test::temp_dir dir;
    const std::string out = dir.path() + "/out.xml";
    // The quotes keep the shell from treating [2] as a file name pattern. The indexed form names
    // the element Acc_z_down_tmp2, as the expected text below shows.
    const std::string args = std::string(" set ") + HALVO_SAMPLE_TUNING + " 'Acc_z_down_tmp[2]=-3.75' thrd_tripod=0.1";
    // Fatal on failure, since the steps below read the file this command writes.
    ASSERT_EQ(halvo_test::run_shell(tool + args + " -o " + out).status, 0);
    const std::string expected = replaced(replaced(sample(), ">-4.0</Acc_z_down_tmp2>", ">-3.75</Acc_z_down_tmp2>"),
                                          ">0.3</thrd_tripod>", ">0.1</thrd_tripod>");
    EXPECT_EQ(file_text(out), expected);
    // With "-" as the output name the document goes to stdout and must be the same bytes as in the
    // file.
    EXPECT_EQ(halvo_test::run_shell(tool + args + " -o -").output, expected);
    const halvo_test::shell_result check = halvo_test::run_shell(tool + " check " + out);
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.output, "");
    const halvo_test::shell_result before = halvo_test::run_shell(tool + " dump " + HALVO_SAMPLE_TUNING), after = halvo_test::run_shell(tool + " dump " + out);
    // Using `replaced` on the dump also proves that each old line stood there exactly once. The
    // dump prints the stored float, so 0.3 appears as 0.300000012 and -4.0 as -4.
    EXPECT_EQ(after.output, replaced(replaced(before.output, "thrd_tripod = 0.300000012\n",
                                              "thrd_tripod = 0.100000001\n"),
                                     "Acc_z_down_tmp2 = -4\n", "Acc_z_down_tmp2 = -3.75\n"));
}

// Status 2 stands for arguments that are wrong in themselves, status 3 for files that cannot be
// read, used as a tuning document or written.
TEST(TuneSetCommand, ExitStatusOfBadArguments) {
    halvo_test::temp_dir dir;
    const std::string out = dir.path() + "/out.xml";
    const std::string sample_path = HALVO_SAMPLE_TUNING;
    const std::string not_tuning = dir.path() + "/other.xml";
    write_file(not_tuning, "<other/>\n");
    // Quoted rows carry a space into the tool within one argument. 1e39 is a valid number but
    // above the largest float, about 3.4e38. Acc_z_down_tmp[3] and Acc_z_down_tmp3 are two
    // spellings of one key, so giving both counts as giving it twice.
    const struct {
        std::string args;
        int status;
        std::string message;
    } rows[] = {
        {sample_path + " no_such_key=1", 2, "\"no_such_key\" is not a tuning key"},
        {sample_path + " diff_thrd=256", 2, "diff_thrd (uint8): 256 is outside 0..255"},
        {sample_path + " lls_in=1.5", 2, "lls_in (int): \"1.5\" is not an integer"},
        {sample_path + " thrd_tripod=1e39", 2, "does not fit in a single-precision float"},
        {sample_path + " 'lls_in= 5'", 2, "lls_in (int): \" 5\" is not an integer"},
        {sample_path + " 'thrd_tripod=0.5 '", 2, "thrd_tripod (float): \"0.5 \" is not a number"},
        {sample_path + " lls_in", 2, "\"lls_in\" is not KEY=VALUE"},
        {sample_path + " lls_in=1 lls_in=2", 2, "lls_in is given twice"},
        {sample_path + " 'Acc_z_down_tmp[3]=1' Acc_z_down_tmp3=2", 2, "Acc_z_down_tmp3 is given twice"},
        {sample_path, 2, "KEY=VALUE is required"},
        {dir.path() + "/missing.xml lls_in=1", 3, "missing.xml: No such file or directory"},
        {dir.path() + " lls_in=1", 3, "a directory, not a tuning document"},
        {not_tuning + " lls_in=1", 3, "other.xml: not a tuning document"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.args);
        const halvo_test::shell_result got = halvo_test::run_shell(tool + " set " + r.args + " -o " + out + " 2>&1");
        EXPECT_EQ(got.status, r.status);
        EXPECT_NE(got.output.find(r.message), std::string::npos) << got.output;
        struct stat st;
        // All rows share one output path, so this holds only while no earlier command has created
        // it. The run that does write the file therefore has to stay after the loop.
        EXPECT_NE(stat(out.c_str(), &st), 0) << "an output was written";
    }
    // frame_interval=0 is a well-formed int below the key's limit of 1, so the document is written
    // and the command succeeds with a warning. Redirecting stderr before stdout leaves only stderr
    // in the captured output.
    const halvo_test::shell_result limit =
        halvo_test::run_shell(tool + " set " + sample_path + " frame_interval=0 -o " + out + " 2>&1 >/dev/null");
    EXPECT_EQ(limit.status, 0);
    EXPECT_NE(limit.output.find("warning: " + out + ": the new values give an error: key frame_interval"),
              std::string::npos) << limit.output;
    // The same value that was a warning when setting is an error when the written document is
    // checked.
    EXPECT_EQ(halvo_test::run_shell(tool + " check " + out).status, 1);
    // The directory "no" was not created, so opening the output fails although the arguments and
    // the document are good.
    const halvo_test::shell_result unwritable = halvo_test::run_shell(tool + " set " + sample_path + " lls_in=1 -o " + dir.path() + "/no/out.xml 2>&1");
    EXPECT_EQ(unwritable.status, 3);
    EXPECT_NE(unwritable.output.find("no/out.xml"), std::string::npos) << unwritable.output;
}

#endif  // HALVO_TUNE_TOOL
