// The replay's fields come from the run-output table: every output word of
// the run record has a field in record order and a CSV column, and the Python
// package's committed copy of the table is current.
#include "python_tables.h"
#include "replay.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <sstream>

using namespace halvo_replay;

namespace {

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The words from the first output to out_reserved: every one an output.
constexpr size_t first_output = offsetof(scene_param, flag);
constexpr size_t reserved_words = offsetof(scene_param, out_reserved);

}  // namespace

TEST(ReplayTables, EveryOutputWordHasOneFieldInRecordOrder) {
    const auto &fields = output_fields();
    ASSERT_EQ(fields.size(), (reserved_words - first_output) / 4);
    for (size_t k = 0; k < fields.size(); ++k)
        EXPECT_EQ(fields[k].offset, first_output + 4 * k)
            << fields[k].name << ": the outputs follow the record, one word each, none missing";
}

TEST(ReplayTables, EveryOutputIsACsvAndJsonlColumn) {
    run_result r;
    r.size = {2, 2};
    r.inputs.resize(1);
    r.frames.resize(1);
    r.frames[0].written.assign(output_fields().size(), true);
    const std::string csv = format_frames(r, output_format::csv);
    const std::string head = csv.substr(0, csv.find('\n'));
    const std::string jsonl = format_frames(r, output_format::jsonl);
    for (const output_field &o : output_fields()) {
        EXPECT_NE(head.find(std::string(",") + o.name), std::string::npos) << o.name << " is no CSV column";
        EXPECT_NE(jsonl.find(std::string("\"") + o.name + "\":"), std::string::npos) << o.name << " is no JSONL key";
    }
}

TEST(ReplayTables, CommittedPythonTableIsCurrent) {
    const std::string committed = file_text(std::string(SOURCE_DIR) + "/python/src/halvomide/_outputs.py");
    EXPECT_TRUE(committed == python_tables_module())
        << "python/src/halvomide/_outputs.py is not what api/run_outputs.def gives; after building, run\n    "
        << python_tables_command << "\n(or cmake --build build --target python-tables) and commit it";
}
