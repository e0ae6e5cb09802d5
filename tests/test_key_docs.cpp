// The key reference: its columns in the key table, the not-read marks against
// the library's sources, and the committed page against the generator.
#if defined(HALVO_TUNE_TOOL) && defined(HALVO_SOURCE_DIR)

#include "key_docs.h"
#include "support/test_support.h"
#include "tuning/tuning_param.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Holds the key table against the other places that describe the same keys: the tuning record, the
// public header, the sources that read the fields, and the Markdown page. Small helpers turn files
// and generator output into strings, and the tests search or compare those strings. The files are
// read from the source tree when the tests run, so the tree must still be where it was at build
// time.
const std::string source_dir = HALVO_SOURCE_DIR;
// Printed as advice when the page is stale; the last test puts together its own command.
const char *const page_command = "build/tools/halvomide-tune/halvomide-tune docs -o docs/tuning-keys.md";

using halvo_test::file_text;

std::string generated_page() {
    std::ostringstream out;
    halvo_tune::write_key_docs(out);
    return out.str();
}

// The cast is needed because isalnum is undefined for negative char values.
bool is_identifier_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `text` reads a field `name` (".name" or "->name", a whole word).
bool reads_field(const std::string &text, const std::string &name) {
    // Tries every occurrence, since the first may be part of a longer word. The text is not
    // parsed, so a match inside a comment counts as a read.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const size_t end = at + name.size();
        // Only the end needs this test, as the accepted prefixes fix what stands before: for "ab",
        // ".abc" is passed over and "->ab" counts.
        if (end < text.size() && is_identifier_char(text[end])) continue;
        if (at >= 1 && text[at - 1] == '.') return true;
        if (at >= 2 && text[at - 1] == '>' && text[at - 2] == '-') return true;
        // A stage switch that the frame pipeline reads through its unit's switch offset.
        const std::string through_offset = "offsetof(tuning_param, ";
        if (at >= through_offset.size() &&
            text.compare(at - through_offset.size(), through_offset.size(), through_offset) == 0)
            return true;
    }
    return false;
}

// The sources of the stages and the frame control, which are all that read
// the tuning record for an output.
std::string reader_sources() {
    // Files come in no fixed order, which is harmless for a search; the line feed after each keeps
    // words at the joins apart.
    std::string all;
    for (const char *dir : {"scene", "api"})
        for (const auto &entry : std::filesystem::recursive_directory_iterator(source_dir + "/" + dir)) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".cpp" || ext == ".h") all += file_text(entry.path().string()) + "\n";
        }
    return all;
}

// The output fields of the run record, from the public header's "out" lines.
bool is_output_field(const std::string &header, const std::string &name) {
    // The name, its ";" or "[" and the out mark must share one line of the header. The space in
    // front stops a longer name with the same ending from matching.
    std::istringstream lines(header);
    std::string line;
    while (std::getline(lines, line))
        if ((line.find(" " + name + ";") != std::string::npos || line.find(" " + name + "[") != std::string::npos) &&
            line.find("/* out") != std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST(KeyDocs, EveryKeyHasItsColumnsInRecordOrder) {
    const std::vector<halvo_tune::key_doc> keys = halvo_tune::key_doc_list();
    // Must stop the test on a mismatch, because the loop uses one index for both tables.
    ASSERT_EQ(keys.size(), halvo::tuning_key_count);
    for (size_t i = 0; i < keys.size(); ++i) {
        const halvo_tune::key_doc &key = keys[i];
        EXPECT_STREQ(key.name, halvo::tuning_keys[i].name);
        EXPECT_STREQ(key.type, halvo::tuning_keys[i].type_name);
        EXPECT_GT(strlen(key.meaning), 0u) << key.name << " has no meaning";
        EXPECT_GT(strlen(key.unit), 0u) << key.name << " has no unit";
        EXPECT_GT(strlen(key.decides), 0u) << key.name << " decides nothing, not even \"none\"";
        EXPECT_GT(strlen(key.stage), 0u) << key.name << " stands under no TUNING_STAGE";
        EXPECT_TRUE(std::filesystem::exists(source_dir + "/docs/" + key.page))
            << key.name << ": docs/" << key.page << " does not exist";
    }
}

TEST(KeyDocs, DecidesNamesOutputsOfTheRunRecord) {
    const std::string header = file_text(source_dir + "/include/halvoramide.h");
    ASSERT_FALSE(header.empty());
    for (const halvo_tune::key_doc &key : halvo_tune::key_doc_list())
        for (const std::string &item : halvo_tune::decided_outputs(key))
            EXPECT_TRUE(item == "every output" || is_output_field(header, item))
                << key.name << ": \"" << item << "\" is no output of scene_param";
}

// A key is marked not read exactly when no file of scene/ or api/ reads its
// field.
TEST(KeyDocs, NotReadMarksMatchTheLibrarySources) {
    const std::string sources = reader_sources();
    // With no text every key would look unread and the real cause would be buried.
    ASSERT_FALSE(sources.empty());
    size_t unread = 0;
    for (const halvo_tune::key_doc &key : halvo_tune::key_doc_list()) {
        EXPECT_EQ(halvo_tune::key_unread(key), !reads_field(sources, key.name))
            << key.name << (halvo_tune::key_unread(key) ? " is marked not read but scene/ or api/ reads it"
                                                         : " decides outputs but nothing in scene/ or api/ reads it");
        unread += halvo_tune::key_unread(key) ? 1 : 0;
    }
    // Keeps the comparison from passing just because the search finds every name.
    EXPECT_GT(unread, 0u);
}

TEST(KeyDocs, CommittedPageIsCurrent) {
    const std::string committed = file_text(source_dir + "/docs/tuning-keys.md");
    // Compared as a bool so that a mismatch prints the advice and not two whole pages.
    EXPECT_TRUE(committed == generated_page())
        << "docs/tuning-keys.md is not what the key table gives; after building, run\n    " << page_command
        << "\n(or cmake --build build --target key-docs) and commit the page";
}

TEST(KeyDocs, CommandWritesTheGeneratedPage) {
    halvo_test::temp_dir dir;
    const std::string path = dir.path() + "/keys.md";
    const std::string command = std::string(HALVO_TUNE_TOOL) + " docs -o " + path;
    // The shell splits this line at blanks, so neither path may contain any.
    const int status = system(command.c_str());
    // system returns a wait status; the exit code in it means something only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    EXPECT_TRUE(file_text(path) == generated_page());
}

#endif
