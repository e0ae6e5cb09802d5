// The what-if questions of a tuning engineer, answered by plain replays:
// a sweep of one key over a range of values, and the comparison of two
// tuning documents frame by frame. The results are plain records so that a
// report can draw them as well as the text formats below print them.
#pragma once

#include "formats.h"
#include "tuning_edit.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halvo_replay {

// --sweep KEY=FROM:TO:STEP: the key and every value, in canonical form.
struct sweep_plan {
    std::string key;
    std::vector<std::string> values;
};

// Values beyond this many are refused as a likely slip of the step.
constexpr size_t max_sweep_values = 1000;

sweep_plan parse_sweep(const std::string &arg);

// The integer outputs: the decisions a sweep counts.
std::vector<size_t> decision_outputs();

// The decision of a frame: its word, or not_written.
constexpr int64_t not_written = INT64_MIN;
int64_t decision_of(const frame_result &fr, size_t k);

struct sweep_point {
    std::string value;
    // Per decision output (in decision_outputs() order): frames per decision.
    std::vector<std::map<int64_t, size_t>> counts;
    size_t differ = 0;   // frames whose decisions differ from the documents' own value
    size_t flipped = 0;  // frames whose decisions differ from the previous value (0 for the first)
};

struct sweep_result {
    std::string key;
    std::string document_value;  // the key's text in the replayed documents, or "(several)"
    size_t sequences = 0, frames = 0;
    std::vector<sweep_point> points;
    std::vector<bool> moves;  // per decision output: some frame's decision depends on the value
};

// `baseline`: the replays under the documents as they stand; `at[v]`: the
// replays with value v (the same sequences in the same order).
sweep_result summarise_sweep(const sweep_plan &rule, const std::string &document_value,
                             const std::vector<run_result> &baseline,
                             const std::vector<std::vector<run_result>> &at);

std::string format_sweep(const sweep_result &r, output_format f);

// One output of one frame that differs between two documents.
struct difference {
    size_t sequence = 0;  // index into the compared runs
    size_t frame = 0;
    size_t output = 0;  // index into output_fields()
    std::string a, b;   // the values ("-": not written)
};

struct compare_result {
    std::vector<std::string> sequence_names;
    std::vector<std::string> sources;  // per difference: the frame's source label
    std::vector<difference> differences;
    size_t frames = 0;
};

compare_result compare_runs(const std::vector<run_result> &a, const std::vector<run_result> &b);

// The differences (table: then the summary per sequence and output).
std::string format_compare(const compare_result &r, output_format f);
// The summary per sequence and output and the closing count.
std::string format_compare_summary(const compare_result &r);

}  // namespace halvo_replay
