/*
 * Replays a set of sequences and scores the results against labels, for one setting, for two
 * tunings side by side or for each value of a sweep. label_mode is the entry: it parses the gates,
 * checks the tunings, gathers the labels and then picks one of the three modes. A mode lays out
 * its tasks in blocks of seqs.size(), one block per variant, replays them in a single corpus run
 * and cuts the results apart again by block number. Reports, scores and gate failures are
 * collected in a mode_output, whose status becomes 1 when a gate fails.
 */
#include "label_modes.h"

#include "explained.h"
#include "text_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace halvo_replay {

namespace {

// The first input of this shard's slice in the whole corpus.
size_t slice_first(const replay_options &o, size_t inputs) {
    return o.shard.empty() ? 0 : shard_range(inputs, parse_shard(o.shard)).first;
}

// Parses the gates afresh on each call, so label_mode can call it just to have bad text rejected
// early.
std::vector<score_gate> gates_of(const replay_options &o) {
    std::vector<score_gate> gates;
    for (const std::string &g : o.gates) gates.push_back(parse_gate(g));
    return gates;
}

std::vector<run_result> run_scored(const replay_options &o, const std::vector<sequence> &tasks,
                                   const corpus_progress &progress) {
    return run_corpus(tasks, jobs_of(o), progress, core_beside_shared());
}

// Shard numbers start at 1, and a run without shards counts as the first. The result decides who
// prints the CSV header, so the joined output of all shards has it once.
bool first_shard(const replay_options &o) { return o.shard.empty() || parse_shard(o.shard).index == 1; }

// The gates' messages go to stderr; any failure makes the status 1.
void apply_gates(mode_output &out, const std::string &failures) {
    out.note += failures;
    if (!failures.empty()) out.status = 1;
}

mode_output score_mode(const replay_options &o, std::vector<sequence> seqs, const std::vector<label_range> &labels,
                       document_store &docs, const corpus_progress &progress) {
    mode_output out;
    out.runs = run_scored(o, under_settings(seqs, {settings_of(o)}, docs), progress);
    // `r` refers to the scores now stored in `out`, so the report and the gates use the same
    // object that is returned.
    const score_result &r = out.scores.emplace(score_runs(out.runs, labels));
    out.report = format_scores(r, o.report_format(), first_shard(o));
    apply_gates(out, failed_gates(gates_of(o), r));
    return out;
}

// Four decimals, so 0.75 becomes "0.7500"; a missing agreement becomes "-" and stays distinct from
// an agreement of 0.
std::string fraction_text(const std::optional<double> &v) {
    if (!v) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", *v);
    return buf;
}

// Finds a score by its output index, not by position, because two score lists need not hold the
// same outputs. The pointer is null when there is none and otherwise lasts only as long as `v`.
const output_score *score_for(const std::vector<output_score> &v, size_t output) {
    for (const output_score &s : v)
        if (s.output == output) return &s;
    return nullptr;
}

// Marks both results with their variant name, a change the caller sees in its own objects. Formats
// other than the table are the two reports in a row, with the header left to A at most.
std::string side_by_side(score_result &a, score_result &b, output_format f, bool csv_header) {
    a.variant = "A";
    b.variant = "B";
    if (f != output_format::table) return format_scores(a, f, csv_header) + format_scores(b, f, false);
    size_t width = 12;
    // The two extra columns make room for the indent of the clip rows: a longest name of 15
    // characters gives a width of 17.
    for (const std::string &c : a.clips) width = std::max(width, c.size() + 2);
    std::string out = "scores under A (--tuning) and B (--compare):\n" + pad_right("output", 20) + " " +
                      pad_right("clip", width) + "  agreement A  agreement B\n";
    auto line = [width](const output_score &sa, const output_score *sb, const std::string &clip) {
        return pad_right(output_fields()[sa.output].name, 20) + " " + pad_right(clip, width) + " " +
               pad(fraction_text(sa.agreement()), 12) + " " + pad(fraction_text(sb ? sb->agreement() : std::nullopt), 12) +
               "\n";
    };
    // The rows follow A's outputs, and one that B lacks shows "-". Clips are matched by index,
    // which relies on both results listing the same clips in the same order, as scoring the same
    // sequences against the same labels does.
    for (const output_score &sa : a.pooled) {
        out += line(sa, score_for(b.pooled, sa.output), "(all)");
        for (size_t c = 0; c < a.clips.size(); ++c)
            if (const output_score *ca = score_for(a.per_clip[c], sa.output))
                out += line(*ca, score_for(b.per_clip[c], sa.output), "  " + a.clips[c]);
    }
    return out + "\nB in detail:\n" + format_scores(b, f);
}

mode_output compare_scores(const replay_options &o, std::vector<sequence> seqs, const std::vector<label_range> &labels,
                           document_store &docs, const corpus_progress &progress) {
    // A's tasks come first and B's are appended in the same order. With three sequences, tasks 0
    // to 2 are block 0 (A) and 3 to 5 are block 1 (B).
    std::vector<sequence> tasks = under_settings(seqs, {settings_of(o)}, docs);
    for (const sequence &s : seqs) {
        tasks.push_back(s);
        tasks.back().tuning = o.compare;  // B as written: --set changes A only
    }
    std::vector<run_result> all = run_scored(o, tasks, progress);
    mode_output out;
    out.runs = slice(all, 0, seqs.size());
    out.runs_b = slice(all, 1, seqs.size());
    score_result a = score_runs(out.runs, labels), b = score_runs(out.runs_b, labels);
    out.report = side_by_side(a, b, o.report_format(), first_shard(o));
    // Copied after side_by_side, so the stored scores carry the variant name "A".
    out.scores = a;
    // The gates judge B, although the stored scores are A's. With gate_no_worse, the outputs on
    // which B falls behind A count as failures too.
    apply_gates(out, failed_gates(gates_of(o), b) + (o.gate_no_worse ? worse_outputs(a, b) : ""));
    return out;
}

// ---- --sweep with labels: the values ranked by agreement ----

struct ranked_value {
    std::string value;
    score_result scores;
    std::optional<double> all;  // over every labelled output
};

// Best first; equal agreements keep the order of the values.
std::vector<size_t> ranking(const std::vector<ranked_value> &values) {
    std::vector<size_t> order(values.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        // A value without an agreement counts as -1 and so ranks behind even an agreement of 0.
        // Agreements of 0.8, none, 0.9 and 0.8 give the order 2, 0, 3, 1.
        return values[x].all.value_or(-1) > values[y].all.value_or(-1);
    });
    return order;
}

// Needs at least one value, since the best one supplies the title and the columns. The other
// values are looked up by output for those columns, and by position for the clips.
std::string sweep_table(const sweep_plan &plan, const std::string &own, const std::vector<ranked_value> &values) {
    const std::vector<size_t> order = ranking(values);
    const score_result &first = values[order[0]].scores;
    std::string out = "sweep " + plan.key + " against the labels: " + int_text(static_cast<int64_t>(values.size())) +
                      " values, the documents' own value " + own + " (*); best " + values[order[0]].value +
                      " (agreement " + fraction_text(values[order[0]].all) + ")\n";
    out += "rank " + pad_right("value", 12) + " " + pad("all", 8);
    for (const output_score &s : first.pooled) out += " " + pad(output_fields()[s.output].name, 8);
    for (const std::string &clip : first.clips) out += " " + pad(clip, 8);
    out += "\n";
    for (size_t rank = 0; rank < order.size(); ++rank) {
        const ranked_value &v = values[order[rank]];
        // The star depends on equal text, not equal numbers: "0.5" and "0.50" would not match.
        out += pad(int_text(static_cast<int64_t>(rank + 1)), 4) + " " + pad_right(v.value + (v.value == own ? " *" : ""), 12) +
               " " + pad(fraction_text(v.all), 8);
        for (const output_score &s : first.pooled) {
            const output_score *at = score_for(v.scores.pooled, s.output);
            // A heading longer than eight characters widens its column, so the cells take the
            // length of the name as their minimum to stay aligned.
            out += " " + pad(fraction_text(at ? at->agreement() : std::nullopt),
                             std::max<size_t>(8, std::strlen(output_fields()[s.output].name)));
        }
        for (size_t c = 0; c < first.clips.size(); ++c)
            out += " " + pad(fraction_text(overall_agreement(v.scores.per_clip[c])), std::max<size_t>(8, first.clips[c].size()));
        out += "\n";
    }
    return out;
}

// Writes one CSV or JSON Lines record. A null `clip` means all clips together and becomes an empty
// field or null; a missing agreement is written the same way, because "-" would not be a JSON
// number.
std::string sweep_record(output_format f, const std::string &key, const ranked_value &v, size_t rank, bool own,
                         const std::string *clip, const char *output, const std::optional<double> &agreement) {
    const std::string a = agreement ? fraction_text(agreement) : (f == output_format::csv ? "" : "null");
    if (f == output_format::csv)
        return key + "," + csv_quote(v.value) + "," + int_text(static_cast<int64_t>(rank)) + "," + (own ? "1" : "0") +
               "," + (clip ? csv_quote(*clip) : "") + "," + output + "," + a + "\n";
    return "{\"record\":\"sweep\",\"key\":" + json_quote(key) + ",\"value\":" + json_quote(v.value) + ",\"rank\":" +
           int_text(static_cast<int64_t>(rank)) + ",\"own\":" + (own ? "true" : "false") + ",\"clip\":" +
           (clip ? json_quote(*clip) : "null") + ",\"output\":" + json_quote(output) + ",\"agreement\":" + a + "}\n";
}

// Each value gives one record over everything, one per output and one per clip: with two outputs
// and three clips that makes six. The values appear in rank order, counted from 1.
std::string sweep_records(output_format f, const sweep_plan &plan, const std::string &own,
                          const std::vector<ranked_value> &values, bool csv_header) {
    std::string out = f == output_format::csv && csv_header ? "key,value,rank,own,clip,output,agreement\n" : "";
    const std::vector<size_t> order = ranking(values);
    for (size_t rank = 0; rank < order.size(); ++rank) {
        const ranked_value &v = values[order[rank]];
        const bool is_own = v.value == own;
        out += sweep_record(f, plan.key, v, rank + 1, is_own, nullptr, "all", v.all);
        for (const output_score &s : v.scores.pooled)
            out += sweep_record(f, plan.key, v, rank + 1, is_own, nullptr, output_fields()[s.output].name, s.agreement());
        for (size_t c = 0; c < v.scores.clips.size(); ++c)
            out += sweep_record(f, plan.key, v, rank + 1, is_own, &v.scores.clips[c], "all",
                                overall_agreement(v.scores.per_clip[c]));
    }
    return out;
}

mode_output sweep_scores(const replay_options &o, std::vector<sequence> seqs, const std::vector<label_range> &labels,
                         document_store &docs, const corpus_progress &progress) {
    const sweep_plan plan = parse_sweep(o.sweep);
    const std::vector<std::vector<tuning_setting>> variants = sweep_variants(o, plan);
    const std::vector<sequence> tasks = under_settings(seqs, variants, docs);
    // Read from the tasks before the run, where the first block holds the documents with no swept
    // value applied.
    const std::string own = own_value(tasks, seqs.size(), plan.key);
    std::vector<run_result> all = run_scored(o, tasks, progress);
    std::vector<ranked_value> values;
    // Variant 0 is the run under the documents' own value, so the swept values start at 1 and
    // plan.values is one behind. With four sequences, variant 2 covers tasks 8 to 11 and belongs
    // to plan.values[1].
    for (size_t v = 1; v < variants.size(); ++v) {
        std::vector<run_result> runs = slice(all, v, seqs.size());
        ranked_value rv{plan.values[v - 1], score_runs(runs, labels), std::nullopt};
        rv.all = overall_agreement(rv.scores.pooled);
        values.push_back(std::move(rv));
    }
    mode_output out;
    out.runs = slice(all, 0, seqs.size());
    const output_format f = o.report_format();
    out.report = f == output_format::table ? sweep_table(plan, own, values)
                                           : sweep_records(f, plan, own, values, first_shard(o));
    const score_result &own_scores = out.scores.emplace(score_runs(out.runs, labels));
    // The gates look at the documents' own value, not at the best one found, so a good sweep value
    // cannot hide a failing current setting.
    apply_gates(out, failed_gates(gates_of(o), own_scores));
    return out;
}

}  // namespace

// Collects labels from the files beside this shard's inputs and then from the common labels file.
// `seqs` holds only the shard's sequences while the inputs are those of the whole corpus, so
// seqs[0] corresponds to inputs[first].
std::vector<label_range> corpus_labels(const replay_options &o, const std::vector<sequence> &seqs) {
    const std::vector<std::string> inputs = expand_input_lists(o.inputs);
    const size_t first = slice_first(o, inputs.size());
    std::vector<label_entry> entries;
    // A shard that starts at input 4 with three sequences reads the labels beside inputs 4, 5 and
    // 6.
    for (size_t i = first; i < first + seqs.size() && i < inputs.size(); ++i) {
        const std::string beside = labels_beside(inputs[i]);
        if (beside.empty()) continue;
        for (label_entry &e : load_labels(beside, o.label_frame_base)) {
            // Ties the entry to the input it was found beside. Entries from the common file, added
            // below, do not get this mark here.
            e.beside = inputs[i];
            entries.push_back(std::move(e));
        }
    }
    if (!o.labels_file.empty())
        for (label_entry &e : load_labels(o.labels_file, o.label_frame_base)) entries.push_back(std::move(e));
    return resolve_labels(entries, seqs, inputs, first);
}

mode_output label_mode(const replay_options &o, std::vector<sequence> seqs, document_store &docs,
                       const corpus_progress &progress) {
    gates_of(o);  // a bad --gate is a command-line error before any replay
    check_tunings(seqs);
    // The labels are resolved before the modes start, so a problem found in them comes up before
    // time is spent on replays.
    const std::vector<label_range> labels = corpus_labels(o, seqs);
    // The sweep is tested first and therefore wins if a comparison is set as well.
    if (!o.sweep.empty()) return sweep_scores(o, std::move(seqs), labels, docs, progress);
    if (!o.compare.empty()) return compare_scores(o, std::move(seqs), labels, docs, progress);
    return score_mode(o, std::move(seqs), labels, docs, progress);
}

}  // namespace halvo_replay
