// Tables behind the report: frame classes, decision outputs, measures, code
// meanings (output_codes.def) and the tuning keys that bound each measure
// (tuning/measure_thresholds.def).
#pragma once

#include "report.h"
#include "timeline.h"

#include <map>
#include <string>
#include <vector>

namespace halvo_report {

struct measure_threshold {
    const char *measure;
    const char *key;
    int divisor;
    int mask_bits;
    const char *meaning;
};
const std::vector<measure_threshold> &measure_thresholds();

// The bound on the measure's scale that a key's value gives.
double threshold_bound(const measure_threshold &t, double key_value);

// The bounds of `measure` that the key values give, keys with equal bounds
// merged into one line.
std::vector<threshold_line> thresholds_for(const std::string &measure, const std::map<std::string, double> &values);

}  // namespace halvo_report
