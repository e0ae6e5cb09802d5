// Tables behind the report: frame classes, decision outputs, measures, code
// meanings (api/run_outputs.def) and the tuning keys that bound each measure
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

// The unit of a measure: that of the tuning keys it is compared with as they
// are (no divisor, no mask); empty when none has one.
std::string measure_unit(const std::string &measure);

// What is left for the thumbnails of a page: places, PNG bytes, and the
// thumbnails still to come that share them.
struct thumbnail_budget {
    size_t slots = 0, bytes = 0, planned = 0;
};

// Frames of a sequence that get a thumbnail (within the places left).
size_t thumbnail_events(const sequence_report &s);
std::string thumbnails_html(const sequence_report &s, const report_options &o, thumbnail_budget &budget);

}  // namespace halvo_report
