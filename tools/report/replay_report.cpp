/*
 * Builds the page for one replay invocation from the records it is given. Each run becomes a
 * section through from_replay; a compare converts the matching B run as well and merges its
 * timelines, hash, key values and reasons into A's section. A sweep is reshaped from counts per
 * swept value into one line per code. The finished sections and chart then go to the HTML writer,
 * and the elapsed time and file size are returned.
 */
#include "replay_report.h"

#include "label_adapter.h"
#include "replay_adapter.h"
#include "sha256.h"

#include <chrono>
#include <cstring>
#include <set>
#include <sys/stat.h>

namespace halvo_report {

namespace {

// Empty when the frame did not write output k, which keeps a gap distinct from a real zero.
std::optional<double> output_value(const halvo_replay::frame_result &fr, size_t k) {
    if (k >= fr.written.size() || !fr.written[k]) return std::nullopt;
    const uint32_t w = halvo_replay::output_word(fr, k);
    // Going through int32_t keeps the sign: the word 0xFFFFFFFF becomes -1, not 4294967295.
    if (!halvo_replay::output_fields()[k].is_float) return static_cast<double>(static_cast<int32_t>(w));
    float v;
    std::memcpy(&v, &w, sizeof v);
    return static_cast<double>(v);
}

// Keeps one entry per frame, gaps included, so positions in the series are frame indexes.
std::vector<std::optional<double>> output_series(const halvo_replay::run_result &r, size_t k) {
    std::vector<std::optional<double>> out;
    out.reserve(r.frames.size());
    for (const halvo_replay::frame_result &fr : r.frames) out.push_back(output_value(fr, k));
    return out;
}

// A section of a run replayed from a --set copy names the document the copy
// was made from, its hash and the edits; the values drawn stay the copy's.
void name_user_document(sequence_report &s, const halvo_replay::document_store *documents) {
    // The lookup uses the copy's path, so it has to come before tuning_path is replaced. Without a
    // store or a recorded origin the section stays as it is.
    const halvo_replay::document_store::origin *o = documents ? documents->origin_of(s.tuning_path) : nullptr;
    if (o == nullptr) return;
    s.tuning_path = o->source;
    s.tuning_sha256 = sha256_file_hex(o->source);
    for (const halvo_replay::tuning_setting &t : o->settings)
        s.tuning_edits += (s.tuning_edits.empty() ? "" : " ") + t.key + "=" + t.value;
}

// The reasons of one output's changes, by frame index.
std::map<size_t, std::string> reasons_of(const sequence_report &s, const std::string &output) {
    std::map<size_t, std::string> out;
    for (size_t i = 0; i < s.frames.size(); ++i) {
        const auto it = s.frames[i].reasons.find(output);
        if (it != s.frames[i].reasons.end()) out[i] = it->second;
    }
    return out;
}

// B's side of a compare: its document, hash, key values and reasons.
void add_compare_side(sequence_report &a, const sequence_report &b) {
    // Expects a.compared to be filled already, since the reasons are attached to its entries. The
    // path of B's document is set by the caller.
    a.compare_tuning_sha256 = b.tuning_sha256;
    a.compare_tuning_values = b.tuning_values;
    for (compared_output &c : a.compared) {
        c.reasons_a = reasons_of(a, c.output);
        c.reasons_b = reasons_of(b, c.output);
    }
}

}  // namespace

sweep_chart chart_of(const halvo_replay::sweep_result &r) {
    sweep_chart c;
    c.key = r.key;
    c.document_value = r.document_value;
    c.sequences = r.sequences;
    c.frames = r.frames;
    for (const halvo_replay::sweep_point &p : r.points) c.values.push_back(p.value);
    const std::vector<size_t> outputs = halvo_replay::decision_outputs();
    for (size_t j = 0; j < outputs.size(); ++j) {
        // Here j is a position among the decision outputs, which also indexes moves and each
        // point's counts; outputs[j] translates it to a position in output_fields().
        if (j >= r.moves.size() || !r.moves[j]) continue;
        sweep_series s;
        s.output = halvo_replay::output_fields()[outputs[j]].name;
        // The codes of all points are gathered first so that every line gets one entry per swept
        // value. Counts of {0: 10} and then {0: 7, 1: 3} give 10, 7 for code 0 and 0, 3 for code
        // 1. Frames without a written value are left out, so the counts at a value can add up to
        // less than its frames.
        std::set<int64_t> codes;
        for (const halvo_replay::sweep_point &p : r.points)
            for (const auto &kv : p.counts[j])
                if (kv.first != halvo_replay::not_written) codes.insert(kv.first);
        for (int64_t code : codes) {
            std::vector<size_t> &line = s.counts[code];
            for (const halvo_replay::sweep_point &p : r.points) {
                const auto it = p.counts[j].find(code);
                line.push_back(it == p.counts[j].end() ? 0 : it->second);
            }
        }
        c.outputs.push_back(std::move(s));
    }
    return c;
}

std::vector<compared_output> compared_outputs(const halvo_replay::run_result &a, const halvo_replay::run_result &b,
                                              const halvo_replay::compare_result &r, size_t index) {
    // Being ordered by output index, the map also fixes the order in which the compared outputs
    // appear.
    std::map<size_t, size_t> differing;  // output -> frames
    for (const halvo_replay::difference &d : r.differences)
        if (d.sequence == index) ++differing[d.output];
    std::vector<compared_output> out;
    for (const auto &[k, frames] : differing) {
        compared_output c;
        c.output = halvo_replay::output_fields()[k].name;
        c.discrete = !halvo_replay::output_fields()[k].is_float;
        // The full series are stored, not just the differing frames, so both timelines cover the
        // whole run.
        c.a = output_series(a, k);
        c.b = output_series(b, k);
        c.differing = frames;
        out.push_back(std::move(c));
    }
    return out;
}

report_written write_replay_report(const std::string &path, const replay_records &records,
                                   const std::string &command_line) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<sequence_report> sections;
    // The runs pointer must be set; the other pointers in records may be null, and each then drops
    // its part of the page.
    const std::vector<halvo_replay::run_result> &runs = *records.runs;
    for (size_t i = 0; i < runs.size(); ++i) {
        sections.push_back(from_replay(runs[i], runs[i].name, runs[i].tuning, command_line));
        name_user_document(sections.back(), records.documents);
        // Runs are paired by index, and a run of A with no counterpart in B gets a plain section.
        if (records.compare != nullptr && records.runs_b != nullptr && i < records.runs_b->size()) {
            sections.back().compare_tuning_path = records.compare_tuning;
            const halvo_replay::run_result &b = (*records.runs_b)[i];
            sections.back().compared = compared_outputs(runs[i], b, *records.compare, i);
            // B is converted in full because its reasons come from its own decisions and tuning
            // values. The record is temporary: add_compare_side copies out what the section needs.
            sequence_report side_b = from_replay(b, b.name, b.tuning, command_line);
            name_user_document(side_b, records.documents);
            add_compare_side(sections.back(), side_b);
        }
        if (records.scores != nullptr) add_label_records(sections.back(), *records.scores, i);
    }
    std::vector<sweep_chart> sweeps;
    if (records.sweep != nullptr) sweeps.push_back(chart_of(*records.sweep));
    report_options o;
    o.title = runs.size() == 1 ? "halvomide report: " + runs[0].name
                               : "halvomide report: " + std::to_string(runs.size()) + " sequences";
    o.preface = records.preface;
    write_html_file(path, sections, o, sweeps);
    report_written w;
    // Taken after the page is written, so it covers conversion and output together.
    w.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    struct stat st {};
    // If the file's status cannot be read, bytes stays 0 and the call still returns normally.
    if (stat(path.c_str(), &st) == 0) w.bytes = static_cast<size_t>(st.st_size);
    return w;
}

}  // namespace halvo_report
