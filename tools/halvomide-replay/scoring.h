// Scores of a replay against expected decisions: per labelled output, the
// frames labelled and agreeing, the weighted agreement and the confusion of
// expected and decided codes, per clip and pooled; and per labelled frame
// the deciding measure against its nearest threshold, with the margin signed
// positive when the decision agrees with the label.
#pragma once

#include "formats.h"
#include "labels.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvo_replay {

// The measure that decides an output, against its nearest bound.
struct deciding_measure {
    std::string measure, key;  // empty when the output has no such measure
    std::optional<double> value, threshold;
    std::optional<double> margin;  // |value - threshold|, signed by agreement
};

struct labelled_frame {
    size_t sequence = 0, frame = 0, output = 0;
    std::vector<int64_t> expected;
    int64_t decided = 0;  // not_written: unsatisfiable
    double weight = 1;
    bool agrees = false;
    deciding_measure why;
};

bool satisfiable(const labelled_frame &f);

// The outputs and "measure key" pairs of the deciding measures that the
// run record or the measure-threshold table does not know (empty when
// every one is known).
std::vector<std::string> deciding_keys_unbound();

// Expected-code text ("1|2") -> decided code -> frames.
using confusion_table = std::map<std::string, std::map<int64_t, size_t>>;

struct output_score {
    size_t output = 0;
    size_t labelled = 0, agreeing = 0, unsatisfiable = 0;
    double weight = 0, weight_agreeing = 0;
    confusion_table confusion;
    std::optional<double> agreement() const;
};

struct score_result {
    std::string variant;  // which tuning in a compare ("A", "B"); "" otherwise
    std::vector<std::string> clips;           // the replayed sequences
    std::vector<labelled_frame> frames;       // by sequence, output, frame
    std::vector<output_score> pooled;         // the labelled outputs, in output order
    std::vector<std::vector<output_score>> per_clip;  // per sequence, its labelled outputs
};

// The frames of each label range replayed in `runs` (a later label of the
// same frame and output replaces an earlier one), decided and scored; the
// margins against the bounds' values in each run's document as written.
score_result score_runs(const std::vector<run_result> &runs, const std::vector<label_range> &labels);

// The value of a tuning key for a run's margins (nullopt: no bound to take).
using key_lookup = std::function<std::optional<double>(const run_result &run, const std::string &key)>;
// The same with the bounds' values from `keys`.
score_result score_runs(const std::vector<run_result> &runs, const std::vector<label_range> &labels,
                        const key_lookup &keys);

// The bound a tuning key gives a measure (tuning/measure_thresholds.def):
// the key's low `mask` bits (0: the whole value) divided by `divisor`.
struct measure_bound {
    const char *measure, *key;
    int divisor, mask;
};
const std::vector<measure_bound> &measure_bounds();
// The bound on the measure's scale for the key's value.
double bound_of(const measure_bound &b, double key_value);

// The measure's value on frame `i` of `r`: an explained column, a float
// output of the record, or an input (bv, light_value).
std::optional<double> measure_value(const run_result &r, size_t i, const std::string &measure);

// The weighted agreement over several outputs' frames.
std::optional<double> overall_agreement(const std::vector<output_score> &scores);

std::string expected_text(const std::vector<int64_t> &codes);
std::string decided_text(int64_t code);

// The score tables, then the disagreeing frames (consecutive ones folded).
// CSV: a record per score and per disagreeing frame; JSON Lines: a record
// per score and per labelled frame. `csv_header`: false for later shards.
std::string format_scores(const score_result &r, output_format f, bool csv_header = true);

// --gate OUTPUT=MIN (all=MIN): agreement of at least MIN, a fraction.
struct score_gate {
    std::string output;  // an output's name, or "all"
    double minimum = 0;
};
score_gate parse_gate(const std::string &text);

// The gates that fail on `r`, one message line each ("" when all hold).
std::string failed_gates(const std::vector<score_gate> &gates, const score_result &r);

// The outputs whose agreement in `b` is below that in `a`, one line each.
std::string worse_outputs(const score_result &a, const score_result &b);

}  // namespace halvo_replay
