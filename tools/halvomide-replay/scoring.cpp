/*
 * Matches replayed runs with labelled frame ranges and turns them into agreement scores, confusion
 * counts and gate messages. score_runs expands the ranges to one label per frame, reads the
 * decided code, has explain_frame find the nearest bound, and counts the result both in its clip's
 * score and in the pooled one. failed_gates and worse_outputs read only the pooled scores. The
 * lookup tables are function-local statics built on first use; some hold pointers into others, so
 * none may change once built.
 */
#include "scoring.h"

#include "text_util.h"
#include "whatif.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halvo_replay {

namespace {

// Which measure decides an output, and which of its bounds are the
// output's: the nearest of them is the one the margin is taken to.
// `own_call`: the output of a decision call, which runs on every frame; the
// others are decided on analysed frames and cached on skipped ones.
struct output_measure {
    const char *output, *measure;
    // Each key needs a row with this same measure in measure_bounds(); deciding_keys_unbound()
    // lists the pairs that have none.
    std::vector<const char *> keys;
    bool own_call;
};

// A row's position matters: output_bounds() is built in the same order, and explain_frame turns a
// row's address back into that index.
const std::vector<output_measure> &output_measures() {
    static const std::vector<output_measure> table = {
        {"flag", "bv", {"bv_thd_dark", "bv_thd_bright"}, false},
        {"face", "face_darkness", {"dif_face_thrd_1"}, false},
        {"solid_color", "solid_ratio", {"solid_ratio_thd"}, false},
        {"Dark_light", "bulb_spread", {"scatter_thd"}, false},
        {"dark_bulb", "bulb_spread", {"scatter_thd"}, false},
        {"stable_flag", "stable_value", {"th1_tri", "th2_han"}, false},
        {"local_movement_flag", "smoothed_diff", {"thrd_tripod", "thrd_stable"}, false},
        {"in_out_flag", "light_value",
         {"light_up_tmp0", "light_up_tmp1", "light_up_tmp2", "light_up_tmp3", "light_up_tmp4", "light_up_tmp5",
          "light_up_tmp6", "light_down_tmp0", "light_down_tmp1", "light_down_tmp2", "light_down_tmp3",
          "light_down_tmp4", "light_down_tmp5", "light_down_tmp6", "e_dark_value"},
         false},
        {"LLS_ready_flag", "bv", {"lls_in", "lls_out"}, true},
        {"flash", "bv", {"flash_BV_D", "flash_BV_U"}, true},
    };
    return table;
}

const output_measure *measure_of(size_t output) {
    static const std::vector<const output_measure *> by_output = [] {
        std::vector<const output_measure *> v(output_fields().size(), nullptr);
        // Rows whose output name the run record does not know are passed over here and reported by
        // deciding_keys_unbound(); outputs without a row keep a null pointer.
        for (const output_measure &m : output_measures())
            if (output_index(m.output) >= 0) v[static_cast<size_t>(output_index(m.output))] = &m;
        return v;
    }();
    return output < by_output.size() ? by_output[output] : nullptr;
}

// The tuning keys' values of each document as written, read once.
class document_keys {
public:
    std::optional<double> get(const run_result &run, const std::string &key) {
        // A failed read is cached as nullopt too, so a key without a number is looked up once per
        // tuning.
        const auto at = cache_.find({run.tuning, key});
        if (at != cache_.end()) return at->second;
        const std::string text = document_value(run.tuning, key);
        char *end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        std::optional<double> value;
        // The whole text has to be a number: "12" gives 12, while "12abc" or an empty text gives
        // nullopt.
        if (!text.empty() && end == text.c_str() + text.size()) value = v;
        cache_[{run.tuning, key}] = value;
        return value;
    }

private:
    // Keyed by the run's tuning and not its name, so runs that share a tuning share the entries.
    std::map<std::pair<std::string, std::string>, std::optional<double>> cache_;
};

}  // namespace

const std::vector<measure_bound> &measure_bounds() {
    // The macro turns each row of the .def file into one initializer and drops its meaning text;
    // the names become strings, which is why later lookups compare text.
    static const std::vector<measure_bound> table = {
#define MEASURE_THRESHOLD(measure, key, divisor, mask, meaning) {#measure, #key, divisor, mask},
#include "tuning/measure_thresholds.def"
#undef MEASURE_THRESHOLD
    };
    return table;
}

// Masks first, then divides. With a mask of 8 and a divisor of 4, a key value of 300 becomes 300 &
// 255 = 44, and the bound is 11.
double bound_of(const measure_bound &b, double key_value) {
    double v = key_value;
    // Converting NaN or infinity to an integer is undefined, so such values skip the mask; a
    // fraction is cut off by the conversion.
    if (b.mask > 0 && std::isfinite(v)) v = static_cast<double>(static_cast<int64_t>(v) & ((int64_t{1} << b.mask) - 1));
    // The decisions divide in single precision.
    return b.divisor == 1 ? v : static_cast<double>(static_cast<float>(v) / static_cast<float>(b.divisor));
}

// Looks for the name among the explained columns first, then the two inputs, then the written
// outputs, so an explained column wins over an input of the same name. An unknown or unwritten
// measure gives nullopt.
std::optional<double> measure_value(const run_result &r, size_t i, const std::string &measure) {
    const frame_result &fr = r.frames[i];
    // Bounded by both sizes, since a frame may hold fewer explained values than there are columns.
    for (size_t c = 0; c < r.explain_columns.size() && c < fr.explained.size(); ++c)
        if (r.explain_columns[c].name == measure) return fr.explained[c];
    if (measure == "bv") return r.input(i).bv;
    if (measure == "light_value") return r.input(i).light_value;
    const int k = output_index(measure);
    if (k < 0 || !fr.written[static_cast<size_t>(k)]) return std::nullopt;
    const uint32_t w = output_word(fr, static_cast<size_t>(k));
    // The word's bits are reinterpreted, not converted: 0x3F800000 reads as 1.0. A measure that
    // reaches this point must therefore name a float output.
    float f;
    static_assert(sizeof f == sizeof w, "a float output is one 32-bit word");
    std::memcpy(&f, &w, sizeof f);
    return f;
}

namespace {

// The frame whose analysis gave frame i its cached outputs.
size_t deciding_frame(const run_result &r, size_t i, const output_measure &m) {
    if (m.own_call) return i;
    // Counts down from i to 0 without letting the unsigned index wrap: for i = 2 it visits 2, 1,
    // 0. An analysed frame thus finds itself, and a skipped one the nearest analysed frame before
    // it. With none, the frame's own values are used.
    for (size_t j = i + 1; j-- > 0;)
        if (r.frames[j].cls == frame_class::analysed) return j;
    return i;
}

// The bounds of the measure-threshold table that are the output's own, in
// table order, for every entry of output_measures().
const std::vector<std::vector<const measure_bound *>> &output_bounds() {
    static const std::vector<std::vector<const measure_bound *>> table = [] {
        std::vector<std::vector<const measure_bound *>> t;
        for (const output_measure &m : output_measures()) {
            // Added even when no bound matches, so that the lists stay aligned with the rows of
            // output_measures().
            t.emplace_back();
            // Both names are compared as std::string, because == on the char pointers would
            // compare addresses.
            for (const measure_bound &b : measure_bounds())
                if (std::string(m.measure) == b.measure &&
                    std::find_if(m.keys.begin(), m.keys.end(), [&](const char *k) { return std::string(k) == b.key; }) !=
                        m.keys.end())
                    t.back().push_back(&b);
        }
        return t;
    }();
    return table;
}

// Picks the bound closest to the measure's value. For a value of 100 with bounds 80 and 130 the
// distances are 20 and 30, so the threshold is 80 and the margin is 20 when the label agrees, -20
// when it does not.
deciding_measure explain_frame(const run_result &r, const labelled_frame &lf, const key_lookup &keys) {
    deciding_measure d;
    const output_measure *m = measure_of(lf.output);
    if (m == nullptr) return d;
    d.measure = m->measure;
    d.value = measure_value(r, deciding_frame(r, lf.frame, *m), m->measure);
    for (const measure_bound *bp : output_bounds()[static_cast<size_t>(m - output_measures().data())]) {
        const measure_bound &b = *bp;
        const std::optional<double> kv = keys(r, b.key);
        // A key without a value drops only its own bound; the others still compete.
        if (!kv) continue;
        const double bound = bound_of(b, *kv);
        // The first usable bound is taken even when the measure has no value, so a threshold can
        // be reported without a margin. The strict comparison keeps the earlier bound in table
        // order on a tie.
        if (!d.threshold || (d.value && std::fabs(*d.value - bound) < std::fabs(*d.value - *d.threshold))) {
            d.threshold = bound;
            d.key = b.key;
        }
    }
    if (d.value && d.threshold) d.margin = (lf.agrees ? 1 : -1) * std::fabs(*d.value - *d.threshold);
    return d;
}

// Per sequence and output: the label of each frame (the last one given).
using frame_labels = std::map<std::pair<size_t, size_t>, std::map<size_t, const label_range *>>;

// Ranges include both ends, so 3 to 5 labels three frames, and a range whose last is below its
// first adds nothing. The maps hold pointers into `labels`, which must outlive them, and their
// ordering gives score_result its order by sequence, output and frame.
frame_labels labels_by_frame(const std::vector<label_range> &labels) {
    frame_labels by;
    for (const label_range &l : labels)
        for (int64_t f = l.first; f <= l.last; ++f) by[{l.sequence, l.output}][static_cast<size_t>(f)] = &l;
    return by;
}

// A frame without a written decision still appears in the confusion table but stays out of the
// labelled count and both weights, so it cannot lower the agreement.
void count(output_score &s, const labelled_frame &f) {
    s.confusion[expected_text(f.expected)][f.decided]++;
    if (!satisfiable(f)) {
        s.unsatisfiable++;
        return;
    }
    s.labelled++;
    s.weight += f.weight;
    if (f.agrees) {
        s.agreeing++;
        s.weight_agreeing += f.weight;
    }
}

// Adds an empty score on first sight of an output. The reference points into the vector and is
// good only until the next score is added, so use it at once.
output_score &score_of(std::vector<output_score> &scores, size_t output) {
    for (output_score &s : scores)
        if (s.output == output) return s;
    scores.push_back({});
    scores.back().output = output;
    return scores.back();
}

// Pooled scores are appended as outputs first turn up: if clip 0 labels output 5 and clip 1 output
// 2, they stand as 5, 2 until sorted.
void sort_by_output(std::vector<output_score> &scores) {
    std::sort(scores.begin(), scores.end(), [](const output_score &a, const output_score &b) { return a.output < b.output; });
}

}  // namespace

// Checks the hand-written table against the run record and the bounds table. An unknown output is
// listed by name, a missing bound as a pair such as "bv lls_in".
std::vector<std::string> deciding_keys_unbound() {
    std::vector<std::string> missing;
    for (const output_measure &m : output_measures()) {
        if (output_index(m.output) < 0) missing.push_back(m.output);
        for (const char *key : m.keys) {
            const auto bound = std::find_if(measure_bounds().begin(), measure_bounds().end(), [&](const measure_bound &b) {
                return std::string(b.measure) == m.measure && std::string(b.key) == key;
            });
            if (bound == measure_bounds().end()) missing.push_back(std::string(m.measure) + " " + key);
        }
    }
    return missing;
}

bool satisfiable(const labelled_frame &f) { return f.decided != not_written; }

// Weighted, not a share of frames: an agreeing frame of weight 2 and a disagreeing one of weight 1
// give 2/3, not 1/2.
std::optional<double> output_score::agreement() const {
    if (labelled == 0) return std::nullopt;
    return weight_agreeing / weight;
}

// Sums the weights before dividing instead of averaging the agreements: weights 90 and 10 with 90
// and 0 agreeing give 0.9, not 0.5.
std::optional<double> overall_agreement(const std::vector<output_score> &scores) {
    double weight = 0, agreeing = 0;
    for (const output_score &s : scores) {
        weight += s.weight;
        agreeing += s.weight_agreeing;
    }
    if (weight == 0) return std::nullopt;
    return agreeing / weight;
}

// Keeps the label's own order of codes, so "1|2" and "2|1" are separate rows of the confusion
// table.
std::string expected_text(const std::vector<int64_t> &codes) {
    std::string s;
    for (size_t i = 0; i < codes.size(); ++i) s += (i ? "|" : "") + int_text(codes[i]);
    return s;
}

std::string decided_text(int64_t code) { return code == not_written ? "-" : int_text(code); }

score_result score_runs(const std::vector<run_result> &runs, const std::vector<label_range> &labels) {
    // The cache lives for this call alone; capturing it by reference works because the lookup is
    // used only inside the call below.
    document_keys written;
    return score_runs(runs, labels, [&written](const run_result &run, const std::string &key) {
        return written.get(run, key);
    });
}

score_result score_runs(const std::vector<run_result> &runs, const std::vector<label_range> &labels,
                        const key_lookup &keys) {
    score_result r;
    r.per_clip.resize(runs.size());
    for (const run_result &run : runs) r.clips.push_back(run.name);
    for (const auto &[where, frames] : labels_by_frame(labels)) {
        // Label sequences and frame numbers index the runs and their frames directly, so every
        // range must lie within the replay.
        const run_result &run = runs[where.first];
        for (const auto &[frame, label] : frames) {
            labelled_frame lf;
            lf.sequence = where.first;
            lf.output = where.second;
            lf.frame = frame;
            lf.expected = label->values;
            lf.weight = label->weight;
            lf.decided = decision_of(run.frames[frame], lf.output);
            lf.agrees = std::find(lf.expected.begin(), lf.expected.end(), lf.decided) != lf.expected.end();
            // Has to follow the agreement test, because explain_frame takes the margin's sign from
            // it.
            if (satisfiable(lf)) lf.why = explain_frame(run, lf, keys);
            count(score_of(r.per_clip[lf.sequence], lf.output), lf);
            count(score_of(r.pooled, lf.output), lf);
            // Moved only after both counts have read it.
            r.frames.push_back(std::move(lf));
        }
    }
    sort_by_output(r.pooled);
    for (auto &clip : r.per_clip) sort_by_output(clip);
    return r;
}

// Splits at the first "=": "flag=0.9" gives output "flag" and minimum 0.9. Without an "=" the
// output is left empty, which the check below refuses.
score_gate parse_gate(const std::string &text) {
    const size_t eq = text.find('=');
    score_gate g;
    g.output = text.substr(0, eq == std::string::npos ? 0 : eq);
    const std::string min = eq == std::string::npos ? "" : text.substr(eq + 1);
    char *end = nullptr;
    g.minimum = std::strtod(min.c_str(), &end);
    // The range test is written as a negation so that "nan", which strtod accepts, is refused as
    // well.
    if (g.output.empty() || min.empty() || end != min.c_str() + min.size() || !(g.minimum >= 0 && g.minimum <= 1))
        throw usage_error("--gate \"" + text + "\": give OUTPUT=MIN or all=MIN, MIN an agreement from 0 to 1");
    const int k = output_index(g.output);
    const std::vector<size_t> d = decision_outputs();
    if (g.output != "all" && (k < 0 || std::find(d.begin(), d.end(), static_cast<size_t>(k)) == d.end()))
        throw usage_error("--gate \"" + text + "\": " + g.output + " is not a decision output");
    return g;
}

namespace {

// For messages only. Gates compare the unrounded values, so an agreement of 0.89999 fails a
// minimum of 0.9 though both print as 0.9000.
std::string fraction_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

// Null when no label named the output; a score that exists may still have no agreement, if none of
// its frames was satisfiable.
const output_score *pooled_score(const score_result &r, const std::string &output) {
    for (const output_score &s : r.pooled)
        if (output_fields()[s.output].name == output) return &s;
    return nullptr;
}

}  // namespace

// A gate on "all" holds each pooled output to the minimum separately, so a strong output cannot
// make up for a weak one. An agreement equal to the minimum passes.
std::string failed_gates(const std::vector<score_gate> &gates, const score_result &r) {
    std::string out;
    for (const score_gate &g : gates) {
        std::vector<const output_score *> scores;
        // With no pooled score the loop below has nothing to test, and the gate would pass without
        // a word.
        if (g.output == "all" && r.pooled.empty()) out += "gate all: no labelled frame to measure\n";
        if (g.output == "all")
            for (const output_score &s : r.pooled) scores.push_back(&s);
        else
            scores.push_back(pooled_score(r, g.output));
        for (const output_score *s : scores) {
            const std::string name = s ? output_fields()[s->output].name : g.output;
            const std::optional<double> a = s ? s->agreement() : std::nullopt;
            // A gate that cannot be measured counts as failed.
            if (!a)
                out += "gate " + name + ": no labelled frame to measure\n";
            else if (*a < g.minimum)
                out += "gate " + name + ": agreement " + fraction_text(*a) + " is below " + fraction_text(g.minimum) + "\n";
        }
    }
    return out;
}

// Goes through A's outputs, so one labelled only in B is not compared. An output that A could not
// measure is skipped, and equal agreement is not worse.
std::string worse_outputs(const score_result &a, const score_result &b) {
    std::string out;
    for (const output_score &sa : a.pooled) {
        const output_score *sb = pooled_score(b, output_fields()[sa.output].name);
        const std::optional<double> va = sa.agreement();
        if (!va) continue;
        // B without a labelled frame of the output reads "-".
        std::string b_text = "-";
        if (sb != nullptr) {
            const std::optional<double> vb = sb->agreement();
            if (vb && *vb >= *va) continue;
            if (vb) b_text = fraction_text(*vb);
        }
        out += "gate " + std::string(output_fields()[sa.output].name) + ": agreement " + b_text +
               " under B is below " + fraction_text(*va) + " under A\n";
    }
    return out;
}

}  // namespace halvo_replay
