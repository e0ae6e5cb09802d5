#include "modes.h"

#include "explained.h"
#include "sensor_note.h"

#include <algorithm>

namespace halvo_replay {

namespace {

// With --explain or --report the core runs beside the shared library.
observer_factory observer_of(const replay_options &o) { return core_beside(o) ? core_beside_shared() : nullptr; }

}  // namespace

int jobs_of(const replay_options &o) { return o.jobs > 0 ? o.jobs : available_cores(); }

void check_tunings(const std::vector<sequence> &seqs) {
    for (const sequence &s : seqs)
        if (s.tuning.empty())
            throw input_error(s.name + ": no tuning document: give --tuning or \"tuning\" in the manifest header");
}

// Every sequence once per list of settings, the documents edited to match;
// the last list takes the sequences themselves (no second copy of the frames).
std::vector<sequence> under_settings(std::vector<sequence> seqs,
                                     const std::vector<std::vector<tuning_setting>> &variants,
                                     document_store &docs) {
    std::vector<sequence> tasks;
    for (size_t v = 0; v < variants.size(); ++v)
        for (sequence &s : seqs) {
            const std::string tuning = docs.path_for(s.tuning, variants[v]);  // may be s.tuning itself
            tasks.push_back(v + 1 == variants.size() ? std::move(s) : s);
            tasks.back().tuning = tuning;
        }
    return tasks;
}

// The runs of variant v out of the runs of every variant.
std::vector<run_result> slice(std::vector<run_result> &all, size_t v, size_t per_variant) {
    const auto from = all.begin() + static_cast<std::ptrdiff_t>(v * per_variant);
    return std::vector<run_result>(std::make_move_iterator(from),
                                   std::make_move_iterator(from + static_cast<std::ptrdiff_t>(per_variant)));
}

// The sweep key's text in the replayed documents.
std::string own_value(const std::vector<sequence> &tasks, size_t n, const std::string &key) {
    std::string value;
    for (size_t i = 0; i < n; ++i) {
        const std::string v = document_value(tasks[i].tuning, key);
        if (i > 0 && v != value) return "(several)";
        value = v;
    }
    return value;
}

std::vector<tuning_setting> settings_of(const replay_options &o) {
    std::vector<tuning_setting> settings;
    for (const std::string &s : o.sets) settings.push_back(parse_setting(s, "--set"));
    return settings;
}

std::vector<std::vector<tuning_setting>> sweep_variants(const replay_options &o, const sweep_plan &plan) {
    const std::vector<tuning_setting> base = settings_of(o);
    std::vector<std::vector<tuning_setting>> variants = {base};
    for (const std::string &v : plan.values) {
        std::vector<tuning_setting> s = base;
        s.erase(std::remove_if(s.begin(), s.end(), [&](const tuning_setting &t) { return t.key == plan.key; }), s.end());
        s.push_back({plan.key, v});
        variants.push_back(s);
    }
    return variants;
}

mode_output replay_mode(const replay_options &o, std::vector<sequence> seqs, document_store &docs,
                        const corpus_progress &progress) {
    check_tunings(seqs);
    std::vector<run_result> runs = run_corpus(under_settings(std::move(seqs), {settings_of(o)}, docs), jobs_of(o), progress,
                                              observer_of(o));
    mode_output out;
    const output_format f = o.report_format();
    if (o.corpus() || runs.size() != 1) {  // several inputs, or a --shard slice left empty
        corpus_layout layout;
        layout.format = f;
        layout.csv_header = o.shard.empty() || parse_shard(o.shard).index == 1;
        layout.summary = !o.no_summary;
        if (o.explain) layout.explained_columns = explained_columns();
        out.report = format_corpus(runs, layout);
        if (f != output_format::table && !o.no_summary)
            for (const run_result &r : runs) out.note += r.name + ": " + format_summary(r);
    } else {
        out.report = format_frames(runs[0], f, o.explain);
        const std::string summary = o.no_summary ? "" : format_summary(runs[0]);
        // The summary follows the table; csv and jsonl stay machine-readable
        // and the summary goes to stderr.
        (f == output_format::table ? out.report : out.note) += summary;
    }
    out.note += missing_sensor_note(runs);
    out.runs = std::move(runs);
    return out;
}

mode_output sweep_mode(const replay_options &o, std::vector<sequence> seqs, document_store &docs,
                       const corpus_progress &progress) {
    check_tunings(seqs);
    const sweep_plan plan = parse_sweep(o.sweep);
    const std::vector<std::vector<tuning_setting>> variants = sweep_variants(o, plan);
    const size_t inputs = seqs.size();
    std::vector<sequence> tasks = under_settings(std::move(seqs), variants, docs);
    const std::string document = own_value(tasks, inputs, plan.key);
    std::vector<run_result> all = run_corpus(std::move(tasks), jobs_of(o), progress, observer_of(o));
    std::vector<run_result> baseline = slice(all, 0, inputs);
    std::vector<std::vector<run_result>> at;
    for (size_t v = 1; v < variants.size(); ++v) at.push_back(slice(all, v, inputs));
    mode_output out;
    out.sweep = summarise_sweep(plan, document, baseline, at);
    out.report = format_sweep(*out.sweep, o.report_format());
    out.runs = std::move(baseline);
    return out;
}

mode_output compare_mode(const replay_options &o, std::vector<sequence> seqs, document_store &docs,
                         const corpus_progress &progress) {
    check_tunings(seqs);
    const std::vector<tuning_setting> settings = settings_of(o);
    std::vector<sequence> tasks = under_settings(seqs, {settings}, docs);
    for (const sequence &s : seqs) {
        tasks.push_back(s);
        tasks.back().tuning = o.compare;  // B as written: --set changes A only
    }
    std::vector<run_result> all = run_corpus(std::move(tasks), jobs_of(o), progress, observer_of(o));
    mode_output out;
    out.runs = slice(all, 0, seqs.size());
    out.runs_b = slice(all, 1, seqs.size());
    const compare_result &r = out.compare.emplace(compare_runs(out.runs, out.runs_b));
    out.report = format_compare(r, o.report_format());
    if (o.report_format() != output_format::table && !o.no_summary) out.note = format_compare_summary(r);
    out.status = r.differences.empty() ? 0 : 1;
    return out;
}

}  // namespace halvo_replay
