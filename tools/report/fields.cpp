// The report's tables: the decision outputs and measures of a frame record,
// what their codes mean, and which tuning keys bound which measure.
#include "fields.h"

#include <cmath>
#include <cstdint>
#include <set>

namespace halvo_report {

// Pairs the name as text with a pointer to the frame_record member of the same name, so a .def row
// listed through this macro needs such a member or the build fails.
#define HALVO_REPORT_FIELD(name) {#name, &frame_record::name},
#define HALVO_REPORT_NO_FIELD(name)

// The same .def file fills this list and measure_fields; the two differ only in the order of the
// last two macro arguments, which decides the kind that yields a row. The table is built on the
// first call and the reference stays valid afterwards.
const std::vector<decision_field> &decision_fields() {
    static const std::vector<decision_field> fields = {
#define HALVO_RUN_OUTPUT(name, type, unit, kind, ...) \
    HALVO_REPORT_BY_KIND(kind, name, HALVO_REPORT_FIELD, HALVO_REPORT_NO_FIELD)
#include "api/run_outputs.def"
#undef HALVO_RUN_OUTPUT
    };
    return fields;
}

// The macro arguments are swapped against decision_fields, so rows that are left out there land
// here.
const std::vector<measure_field> &measure_fields() {
    static const std::vector<measure_field> fields = {
#define HALVO_RUN_OUTPUT(name, type, unit, kind, ...) \
    HALVO_REPORT_BY_KIND(kind, name, HALVO_REPORT_NO_FIELD, HALVO_REPORT_FIELD)
#include "api/run_outputs.def"
#undef HALVO_RUN_OUTPUT
    };
    return fields;
}

#undef HALVO_REPORT_FIELD
#undef HALVO_REPORT_NO_FIELD

const std::vector<code_entry> &code_table() {
    static const std::vector<code_entry> codes = {
#define HALVO_OUTPUT_CODE(output, code, meaning) {#output, code, meaning},
#include "api/run_outputs.def"
#undef HALVO_OUTPUT_CODE
    };
    return codes;
}

// Returns nullptr for a pair that is not in the table, so callers must test the result before
// using it as text.
const char *code_meaning(const std::string &output, int64_t code) {
    for (const code_entry &e : code_table())
        if (output == e.output && code == e.code) return e.meaning;
    return nullptr;
}

const std::vector<measure_threshold> &measure_thresholds() {
    static const std::vector<measure_threshold> table = {
#define MEASURE_THRESHOLD(measure, key, divisor, mask, meaning) {#measure, #key, divisor, mask, meaning},
#include "tuning/measure_thresholds.def"
#undef MEASURE_THRESHOLD
    };
    return table;
}

// Masks first, then divides. With 8 mask bits and divisor 10, a key value of 300 gives 300 & 255 =
// 44 and then 4.4 in single precision.
double threshold_bound(const measure_threshold &t, double key_value) {
    double v = key_value;
    // Infinity and NaN skip the mask because converting them to an integer is undefined; they pass
    // on to the division as they are. The cast drops a fraction, and the shift needs mask_bits
    // below 63.
    if (t.mask_bits > 0 && std::isfinite(v)) {
        const int64_t whole = static_cast<int64_t>(v);
        v = static_cast<double>(whole & ((int64_t{1} << t.mask_bits) - 1));
    }
    // The decisions divide in single precision.
    return t.divisor == 1 ? v : static_cast<double>(static_cast<float>(v) / static_cast<float>(t.divisor));
}

namespace {

// "light_up_tmp0, light_up_tmp1, light_up_tmp2" -> "light_up_tmp0..2": keys
// that differ only in a trailing digit and follow each other.
std::string compact_label(const std::vector<std::string> &keys) {
    std::string out;
    // Has no increment: each pass consumes a whole run, and i moves on to the first key after it.
    for (size_t i = 0; i < keys.size();) {
        const std::string &k = keys[i];
        size_t j = i + 1;
        // A run can't start at '9', as no single digit follows it. An empty key gives false, which
        // also keeps k.size() - 1 below from wrapping. A label that ends in a bracket is listed
        // singly.
        const bool digit = !k.empty() && k.back() >= '0' && k.back() <= '8';
        while (digit && j < keys.size() && keys[j].size() == k.size() &&
               keys[j].compare(0, k.size() - 1, k, 0, k.size() - 1) == 0 &&
               keys[j].back() == static_cast<char>(keys[j - 1].back() + 1))
            ++j;
        if (!out.empty()) out += ", ";
        out += j - i > 1 ? k + ".." + keys[j - 1].back() : k;
        i = j;
    }
    return out;
}

}  // namespace

std::vector<threshold_line> thresholds_for(const std::string &measure, const std::map<std::string, double> &values) {
    std::vector<threshold_line> lines;
    // Runs parallel to lines: keys[i] holds the labels that share the bound lines[i].value, in
    // table order.
    std::vector<std::vector<std::string>> keys;
    for (const measure_threshold &t : measure_thresholds()) {
        if (measure != t.measure) continue;
        const auto it = values.find(t.key);
        if (it == values.end()) continue;
        const double bound = threshold_bound(t, it->second);
        if (!std::isfinite(bound)) continue;  // a float key beyond its range: no line to draw
        std::string label = t.key;
        if (t.divisor != 1) label += "/" + std::to_string(t.divisor);
        if (t.mask_bits > 0) label += " (low " + std::to_string(t.mask_bits) + " bits)";
        bool merged = false;
        // Equality is exact, and a bound that is already present never gets a second line. Three
        // keys that all give 50 become one line at 50 with three labels.
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].value == bound) {
                keys[i].push_back(label);
                merged = true;
            }
        if (!merged) {
            lines.push_back({label, bound});
            keys.push_back({label});
        }
    }
    // Labels are joined only now, because a run such as "tmp0..2" can be seen only when the list
    // for its bound is complete.
    for (size_t i = 0; i < lines.size(); ++i) lines[i].label = compact_label(keys[i]);
    return lines;
}

namespace {

struct key_unit {
    const char *key;
    const char *unit;
};

const std::vector<key_unit> &key_units() {
    static const std::vector<key_unit> table = {
#define TUNING_KEY(name, type, role, unit, decides, meaning) {#name, unit},
#include "tuning/tuning_keys.def"
#undef TUNING_KEY
    };
    return table;
}

}  // namespace

std::string measure_unit(const std::string &measure) {
    // Scaled and masked rows are skipped since the key's unit describes the unscaled value. The
    // first remaining row whose key has a unit entry decides, and a unit of "-" is returned as
    // empty.
    for (const measure_threshold &t : measure_thresholds()) {
        if (measure != t.measure || t.divisor != 1 || t.mask_bits != 0) continue;
        for (const key_unit &k : key_units())
            if (t.key == std::string(k.key)) return std::string(k.unit) == "-" ? "" : k.unit;
    }
    return "";
}

}  // namespace halvo_report
