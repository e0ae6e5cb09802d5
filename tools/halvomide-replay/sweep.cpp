// --sweep: one key over a range of values, per value the frames per decision,
// the frames that differ from the documents' own value and the flip points.
#include "whatif.h"
#include "text_util.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace halvo_replay {

namespace {

double range_number(const std::string &t, const std::string &arg) {
    char *end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    // Trailing characters and an empty part fail here; a number too large for a double comes back
    // as infinity and fails isfinite.
    if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(d))
        throw usage_error("--sweep: \"" + arg + "\": \"" + t + "\" is not a number");
    return d;
}

// from, from + step, ... up to `to`, within a millionth of a step: decimal
// steps are not exact in binary (0.3 - 0.1 is a little under 2 x 0.1).
std::vector<double> range_values(double from, double to, double step, const std::string &arg) {
    // A negative quotient means that the step leads away from TO, as in 0 to 10 by -1. FROM equal
    // to TO passes with any non-zero step and gives one value.
    if (step == 0 || (to - from) / step < 0)
        throw usage_error("--sweep: \"" + arg + "\": STEP must be non-zero and lead from FROM to TO");
    // For 0.1 to 0.3 by 0.1 the quotient is just under 2 and a plain floor would lose 0.3; the
    // margin lifts it to 2, and 1 more for FROM makes 3 values.
    const double count = std::floor((to - from) / step + 1e-6) + 1;
    if (count > static_cast<double>(max_sweep_values))
        throw usage_error("--sweep: \"" + arg + "\" gives " + int_text(static_cast<int64_t>(count)) +
                          " values, at most " + int_text(static_cast<int64_t>(max_sweep_values)));
    std::vector<double> values;
    // Each value is computed from FROM directly, so rounding errors do not add up along the range.
    for (int64_t i = 0; i < static_cast<int64_t>(count); ++i) values.push_back(from + static_cast<double>(i) * step);
    return values;
}

// Float keys are narrowed first, so the text shows the 32-bit value the key can hold. For the
// others a fraction is an error, because the cast would turn 2.5 into 2.
std::string number_text(double v, const halvo::tuning_key &key) {
    if (key.type == halvo::tuning_type_code_float) return float_value_text(static_cast<float>(v));
    if (v != std::floor(v)) throw usage_error(std::string("--sweep: ") + key.name + " takes integers");
    return int_text(static_cast<int64_t>(v));
}

// Whether some decision of frame `i` differs between two replays.
bool decisions_differ(const frame_result &x, const frame_result &y, const std::vector<size_t> &decisions) {
    // decisions holds indices into output_fields(). An output written in one replay and not in the
    // other is compared as not_written against its number.
    for (size_t k : decisions)
        if (decision_of(x, k) != decision_of(y, k)) return true;
    return false;
}

// Counts a frame once, however many of its decisions differ. Both sides must hold the same
// sequences with the same numbers of frames, since y is indexed by the positions of x unchecked.
size_t frames_differing(const std::vector<run_result> &x, const std::vector<run_result> &y,
                        const std::vector<size_t> &decisions) {
    size_t n = 0;
    for (size_t s = 0; s < x.size(); ++s)
        for (size_t i = 0; i < x[s].frames.size(); ++i)
            n += decisions_differ(x[s].frames[i], y[s].frames[i], decisions) ? 1 : 0;
    return n;
}

// Builds one histogram per decision: counts[d] maps a decision value to the number of frames that
// gave it, so each histogram adds up to the total of frames. differ and flipped are left to
// summarise_sweep.
sweep_point point_of(const std::string &value, const std::vector<run_result> &runs,
                     const std::vector<size_t> &decisions) {
    sweep_point p;
    p.value = value;
    p.counts.resize(decisions.size());
    for (const run_result &r : runs)
        for (const frame_result &fr : r.frames)
            for (size_t d = 0; d < decisions.size(); ++d) ++p.counts[d][decision_of(fr, decisions[d])];
    return p;
}

// Decision d moves when some frame's decision is not the same under every
// value and the documents' own.
std::vector<bool> moving_decisions(const std::vector<run_result> &baseline,
                                   const std::vector<std::vector<run_result>> &at,
                                   const std::vector<size_t> &decisions) {
    // Comparing with the baseline alone is enough: when two swept values disagree, at least one of
    // them differs from the baseline too.
    std::vector<bool> moves(decisions.size(), false);
    for (const auto &runs : at)
        for (size_t s = 0; s < runs.size(); ++s)
            for (size_t i = 0; i < runs[s].frames.size(); ++i)
                for (size_t d = 0; d < decisions.size(); ++d)
                    if (decision_of(runs[s].frames[i], decisions[d]) !=
                        decision_of(baseline[s].frames[i], decisions[d]))
                        moves[d] = true;
    return moves;
}

std::string decision_text(int64_t v) { return v == not_written ? "-" : int_text(v); }

// The map is walked in ascending order of decision, so equal histograms give equal text: 12 frames
// with 0 and 3 with 1 read "0:12 1:3".
std::string counts_text(const std::map<int64_t, size_t> &counts) {
    std::string t;
    for (const auto &kv : counts)
        t += (t.empty() ? "" : " ") + decision_text(kv.first) + ":" + int_text(static_cast<int64_t>(kv.second));
    return t;
}

// Decisions that move get a column; the others are only named in the last line, which keeps the
// table narrow.
std::string sweep_table(const sweep_result &r) {
    const auto decisions = decision_outputs();
    const auto &fields = output_fields();
    std::string out = "sweep " + r.key + ": " + int_text(static_cast<int64_t>(r.points.size())) + " values, " +
                      int_text(static_cast<int64_t>(r.sequences)) + " sequences, " +
                      int_text(static_cast<int64_t>(r.frames)) + " frames; the documents' own value " +
                      r.document_value + "\n";
    // Starts at 5, the length of the heading "value", and grows to the longest value.
    size_t value_width = 5;
    for (const sweep_point &p : r.points) value_width = std::max(value_width, p.value.size());
    // Sized for all decisions, also those not shown, so that the index d means the same in widths,
    // moves, counts and decisions.
    std::vector<size_t> widths(decisions.size(), 0);
    for (size_t d = 0; d < decisions.size(); ++d) {
        widths[d] = std::strlen(fields[decisions[d]].name);
        for (const sweep_point &p : r.points) widths[d] = std::max(widths[d], counts_text(p.counts[d]).size());
    }
    std::string head = pad("value", value_width) + "  differ  flipped";
    for (size_t d = 0; d < decisions.size(); ++d)
        if (r.moves[d]) head += "  " + pad_right(fields[decisions[d]].name, widths[d]);
    out += head + "\n";
    std::string flips;
    for (size_t v = 0; v < r.points.size(); ++v) {
        const sweep_point &p = r.points[v];
        // The first value has no predecessor to flip from and shows "-" instead of a count. The
        // widths 6 and 7 are those of the headings "differ" and "flipped".
        std::string line = pad(p.value, value_width) + "  " + pad(int_text(static_cast<int64_t>(p.differ)), 6) + "  " +
                           pad(v == 0 ? "-" : int_text(static_cast<int64_t>(p.flipped)), 7);
        for (size_t d = 0; d < decisions.size(); ++d)
            if (r.moves[d]) line += "  " + pad_right(counts_text(p.counts[d]), widths[d]);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
        // The value named is the one after the change: if 20 and 30 decide differently, 30 is
        // listed.
        if (v > 0 && p.flipped > 0)
            flips += (flips.empty() ? " " : ", ") + p.value + " (" + int_text(static_cast<int64_t>(p.flipped)) + " frames)";
    }
    out += "flip points:" + (flips.empty() ? std::string(" none") : flips) + "\n";
    std::string still;
    for (size_t d = 0; d < decisions.size(); ++d)
        if (!r.moves[d]) still += std::string(" ") + fields[decisions[d]].name;
    if (!still.empty()) out += "the same for every value:" + still + "\n";
    return out;
}

// One line per value, output and distinct decision, whether the output moves or not. differ and
// flipped repeat on each line of a value, so they must not be summed over lines. An empty decision
// means not written, and the first value has an empty flipped.
std::string sweep_csv(const sweep_result &r) {
    const auto decisions = decision_outputs();
    std::string out = "key,value,differ,flipped,output,decision,frames\n";
    for (size_t v = 0; v < r.points.size(); ++v) {
        const sweep_point &p = r.points[v];
        const std::string lead = r.key + "," + p.value + "," + int_text(static_cast<int64_t>(p.differ)) + "," +
                                 (v == 0 ? "" : int_text(static_cast<int64_t>(p.flipped))) + ",";
        for (size_t d = 0; d < decisions.size(); ++d)
            for (const auto &kv : p.counts[d])
                out += lead + output_fields()[decisions[d]].name + "," + (kv.first == not_written ? "" : int_text(kv.first)) +
                       "," + int_text(static_cast<int64_t>(kv.second)) + "\n";
    }
    return out;
}

// One object per value. The value is a string even for numeric keys, flipped is null for the first
// value, and each output maps its decisions, as string keys with "-" for not written, to numbers
// of frames.
std::string sweep_jsonl(const sweep_result &r) {
    const auto decisions = decision_outputs();
    std::string out;
    for (size_t v = 0; v < r.points.size(); ++v) {
        const sweep_point &p = r.points[v];
        std::string line = "{\"key\":" + json_quote(r.key) + ",\"value\":" + json_quote(p.value) +
                           ",\"differ\":" + int_text(static_cast<int64_t>(p.differ)) + ",\"flipped\":" +
                           (v == 0 ? std::string("null") : int_text(static_cast<int64_t>(p.flipped))) + ",\"counts\":{";
        for (size_t d = 0; d < decisions.size(); ++d) {
            line += std::string(d ? "," : "") + "\"" + output_fields()[decisions[d]].name + "\":{";
            bool first = true;
            for (const auto &kv : p.counts[d]) {
                line += std::string(first ? "" : ",") + "\"" + decision_text(kv.first) + "\":" +
                        int_text(static_cast<int64_t>(kv.second));
                first = false;
            }
            line += "}";
        }
        out += line + "}}\n";
    }
    return out;
}

}  // namespace

// Indices of the outputs that are not floats, in field order. The summary and the formatters each
// call this again, and counts[d] and moves[d] match their outputs only while the calls agree.
std::vector<size_t> decision_outputs() {
    std::vector<size_t> d;
    for (size_t k = 0; k < output_fields().size(); ++k)
        if (!output_fields()[k].is_float) d.push_back(k);
    return d;
}

int64_t decision_of(const frame_result &fr, size_t k) {
    // The cast to int32_t gives the word its sign before it is widened: 0xffffffff reads as -1,
    // not 4294967295.
    return fr.written[k] ? static_cast<int64_t>(static_cast<int32_t>(output_word(fr, k))) : not_written;
}

sweep_plan parse_sweep(const std::string &arg) {
    const size_t eq = arg.find('=');
    // Only the first '=' separates the key, and a key of no characters is refused before the
    // lookup.
    if (eq == std::string::npos || eq == 0) throw usage_error("--sweep: \"" + arg + "\" is not KEY=FROM:TO:STEP");
    const halvo::tuning_key &key = find_tuning_key(arg.substr(0, eq));
    const auto parts = split(arg.substr(eq + 1), ':');
    if (parts.size() != 3) throw usage_error("--sweep: \"" + arg + "\" is not KEY=FROM:TO:STEP");
    sweep_plan plan;
    plan.key = key.name;
    const auto numbers = range_values(range_number(parts[0], arg), range_number(parts[1], arg),
                                      range_number(parts[2], arg), arg);
    for (double v : numbers) {
        const std::string text = checked_tuning_value(key, number_text(v, key));
        // The numbers run in one direction, so equal texts can only be neighbours and a look at
        // the last one suffices. A float key from 1 by 1e-9 stops here, as 1 and 1.000000001 are
        // the same float.
        if (!plan.values.empty() && plan.values.back() == text)
            throw usage_error("--sweep: \"" + arg + "\": the step is too fine for " + key.type_name +
                              " values (" + text + " twice)");
        plan.values.push_back(text);
    }
    return plan;
}

// at[v] must hold the runs for plan.values[v], with the sequences in the order of baseline. differ
// compares with the baseline, flipped with the value before; the formatters print a placeholder
// for the first point's flipped.
sweep_result summarise_sweep(const sweep_plan &plan, const std::string &document_value,
                             const std::vector<run_result> &baseline,
                             const std::vector<std::vector<run_result>> &at) {
    const auto decisions = decision_outputs();
    sweep_result r;
    r.key = plan.key;
    r.document_value = document_value;
    r.sequences = baseline.size();
    for (const run_result &b : baseline) r.frames += b.frames.size();
    for (size_t v = 0; v < plan.values.size(); ++v) {
        sweep_point p = point_of(plan.values[v], at[v], decisions);
        p.differ = frames_differing(at[v], baseline, decisions);
        if (v > 0) p.flipped = frames_differing(at[v], at[v - 1], decisions);
        r.points.push_back(std::move(p));
    }
    r.moves = moving_decisions(baseline, at, decisions);
    return r;
}

std::string format_sweep(const sweep_result &r, output_format f) {
    switch (f) {
    case output_format::table: return sweep_table(r);
    case output_format::csv: return sweep_csv(r);
    case output_format::jsonl: return sweep_jsonl(r);
    }
    // Reached only for a format without a case above, which yields empty text.
    return "";
}

}  // namespace halvo_replay
