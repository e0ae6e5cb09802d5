#include "modes.h"

#include "explained.h"
#include "sensor_note.h"

#include "output_file.h"

#include <algorithm>
#include <memory>

namespace halvo_replay {

namespace {

// With --explain or --report the core runs beside the shared library.
observer_factory observer_of(const replay_options &o) { return core_beside(o) ? core_beside_shared() : nullptr; }

}  // namespace

// A job count of zero or less means one job for each available core.
int jobs_of(const replay_options &o) { return o.jobs > 0 ? o.jobs : available_cores(); }

// Must run before under_settings, which hands the tuning path to the document store. A manifest
// without "tuning" loads without error, so the gap first shows here.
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
    // Moves the runs out of `all`, so each variant can be sliced only once. `all` must hold at
    // least (v + 1) * per_variant runs.
    const auto from = all.begin() + static_cast<std::ptrdiff_t>(v * per_variant);
    return std::vector<run_result>(std::make_move_iterator(from),
                                   std::make_move_iterator(from + static_cast<std::ptrdiff_t>(per_variant)));
}

// The sweep key's text in the replayed documents.
std::string own_value(const std::vector<sequence> &tasks, size_t n, const std::string &key) {
    // Looks at the first n tasks, which are the baseline variant, so a --set of the swept key
    // shows up in the result.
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

namespace {

corpus_layout corpus_layout_of(const replay_options &o) {
    corpus_layout layout;
    layout.format = o.report_format();
    layout.csv_header = o.shard.empty() || parse_shard(o.shard).index == 1;
    layout.summary = !o.no_summary;
    if (o.explain) layout.explained_columns = explained_columns();
    return layout;
}

// Where a sequence's summary goes: after its frames in the table (a corpus's
// only with its summaries on), to stderr for CSV and JSON Lines.
struct summary_place {
    bool in_report = false, in_note = false;
};
summary_place summary_place_of(const replay_options &o) {
    const bool table = o.report_format() == output_format::table;
    return {table && !o.no_summary, !table && !o.no_summary};
}

// Text written to `file` in blocks of about 64 KB rather than a write a line.
class block_writer {
public:
    explicit block_writer(halvo_tools::output_file &file) : file_(file) {}
    void operator()(const std::string &text) {
        pending_ += text;
        if (pending_.size() >= 65536) flush();
    }
    void flush() {
        file_.write(pending_);
        pending_.clear();
    }

private:
    halvo_tools::output_file &file_;
    std::string pending_;
};

// A replay without --explain, --report or --why: each frame's line is
// written as it is replayed and only the summaries' counts are kept, so the
// memory does not grow with the frames. Standard output receives the lines
// as they come; a file is put in place only when the whole run succeeded.
mode_output streamed_replay(const replay_options &o, std::vector<sequence> tasks, const corpus_progress &progress) {
    const corpus_layout layout = corpus_layout_of(o);
    const bool corpus = o.corpus() || tasks.size() != 1;  // several inputs, or a --shard slice left empty
    const summary_place summary = summary_place_of(o);
    std::vector<std::string> names;
    for (const sequence &s : tasks) names.push_back(s.name);
    halvo_tools::output_file file(o.output.empty() ? "-" : o.output);
    block_writer blocks(file);
    if (corpus) blocks(corpus_head(layout));
    ordered_text text(tasks.size(), [&blocks](const std::string &t) { blocks(t); });
    std::vector<run_tally> tallies(tasks.size());
    const auto sink_for = [&](size_t i, const sequence &seq) -> frame_sink {
        const auto l =
            std::make_shared<const sequence_layout>(layout_of(layout.format, corpus, seq.name, seq.frames, {}));
        text.add(i, sequence_head(*l));
        return [&text, i, l](size_t index, const frame_input &in, const frame_result &fr) {
            text.add(i, frame_line(*l, index, in, fr));
        };
    };
    const auto finished = [&](size_t i, const run_tally &t) {
        tallies[i] = t;
        if (summary.in_report) text.add(i, summary_text(t));
        text.finish(i);
    };
    stream_corpus(std::move(tasks), jobs_of(o), progress, sink_for, finished);
    blocks.flush();
    file.commit();
    mode_output out;
    out.written = true;
    for (size_t i = 0; summary.in_note && i < tallies.size(); ++i)
        out.note += (corpus ? names[i] + ": " : "") + summary_text(tallies[i]);
    out.note += missing_sensor_note(tallies);
    return out;
}

}  // namespace

mode_output replay_mode(const replay_options &o, std::vector<sequence> seqs, document_store &docs,
                        const corpus_progress &progress) {
    check_tunings(seqs);
    std::vector<sequence> tasks = under_settings(std::move(seqs), {settings_of(o)}, docs);
    if (!core_beside(o)) return streamed_replay(o, std::move(tasks), progress);
    std::vector<run_result> runs = run_corpus(std::move(tasks), jobs_of(o), progress, observer_of(o));
    mode_output out;
    const summary_place summary = summary_place_of(o);
    if (o.corpus() || runs.size() != 1) {  // several inputs, or a --shard slice left empty
        out.report = format_corpus(runs, corpus_layout_of(o));
        for (size_t i = 0; summary.in_note && i < runs.size(); ++i)
            out.note += runs[i].name + ": " + format_summary(runs[i]);
    } else {
        out.report = format_frames(runs[0], o.report_format(), o.explain);
        if (summary.in_report) out.report += format_summary(runs[0]);
        if (summary.in_note) out.note += format_summary(runs[0]);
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
    // The list holds side A for every sequence, then side B in the same order. That is the layout
    // slice expects for variants 0 and 1.
    std::vector<sequence> tasks = under_settings(seqs, {settings}, docs);
    for (const sequence &s : seqs) {
        tasks.push_back(s);
        tasks.back().tuning = o.compare;  // B as written: --set changes A only
    }
    std::vector<run_result> all = run_corpus(std::move(tasks), jobs_of(o), progress, observer_of(o));
    mode_output out;
    out.runs = slice(all, 0, seqs.size());
    out.runs_b = slice(all, 1, seqs.size());
    // emplace returns a reference to the result stored inside `out`, so `r` is valid only while
    // out.compare is left alone.
    const compare_result &r = out.compare.emplace(compare_runs(out.runs, out.runs_b));
    out.report = format_compare(r, o.report_format());
    if (o.report_format() != output_format::table && !o.no_summary) out.note = format_compare_summary(r);
    // A status of 1 means that differences were found, not that the run failed.
    out.status = r.differences.empty() ? 0 : 1;
    return out;
}

}  // namespace halvo_replay
