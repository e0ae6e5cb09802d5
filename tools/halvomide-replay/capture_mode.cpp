/*
 * Prints the outputs recorded in captures in the formats of a replay, without replaying frames.
 * capture_inputs decides whether a run is about captures at all; capture_mode then refuses options
 * that need frames, checks the tuning document and reads the captures in input order. Their runs
 * are collected for the formatted output, and their sequences go to the caller's vector for the
 * report.
 */
#include "capture_mode.h"

#include "capture_runs.h"
#include "formats.h"
#include "raw_names.h"
#include "tuning_gate.h"

#include <stdexcept>

namespace halvo_replay {

namespace {

// What a capture cannot answer: it holds the logged outputs, not frames.
void check_capture_options(const replay_options &o) {
    // Pairs "was it given" with the option's name; the first one given is named in the error.
    // `o.values` is dereferenced, so the subcommand's callback must have set it before. A --repeat
    // of 1 passes, as it changes nothing.
    const std::pair<bool, const char *> replay_only[] = {
        {!o.sweep.empty(), "--sweep"},   {!o.compare.empty(), "--compare"},   {o.explain, "--explain"},
        {!o.why.empty(), "--why"},       {!o.sets.empty(), "--set"},          {!o.dump_dir.empty(), "--dump"},
        {o.raw, "--raw"},                {o.repeat != 1, "--repeat"},         {!o.sidecar.empty(), "--sidecar"},
        {!o.sensor_log.empty(), "--sensor-log"}, {o.values->count_all() > 0, "the per-frame value options"},
    };
    for (const auto &[given, name] : replay_only)
        if (given)
            throw usage_error(std::string(name) + " needs frames to replay; a capture holds the outputs the library "
                              "logged (replay the frames themselves for it)");
}

// --size, else a "_WxH" in the capture's file name; 0 x 0 (unknown) without.
frame_dims capture_size(const replay_options &o, const std::string &path) {
    if (o.size_text.empty()) return size_in_file_name(path).value_or(frame_dims{});
    try {
        return parse_size(o.size_text, "--size");
    } catch (const input_error &e) {
        // The bad size came from the command line, so it is reported as a usage error instead of
        // an input error.
        throw usage_error(e.what());
    }
}

}  // namespace

bool capture_inputs(const replay_options &o) {
    size_t captures = 0;
    // An @LIST names inputs to replay, whatever its own extension.
    for (const std::string &in : o.inputs) captures += in[0] != '@' && halvo_report::is_capture_path(in) ? 1 : 0;
    // Two captures among three inputs are refused, while three of three pass and none gives false.
    if (captures > 0 && captures != o.inputs.size())
        throw usage_error("captures (.log, .logcat, .txt) and inputs to replay go in separate runs");
    return captures > 0;
}

mode_output capture_mode(const replay_options &o, std::vector<halvo_report::sequence_report> &sequences) {
    check_capture_options(o);
    if (!o.tuning.empty()) {
        // There are no frames to load, so a sequence holding just the document's path carries it
        // through the check, before any capture is read.
        sequence doc;
        doc.tuning = o.tuning;
        check_tuning_documents(o, {doc});
    }
    mode_output out;
    for (const std::string &path : o.inputs) {
        halvo_report::capture_input cap;
        try {
            cap = halvo_report::read_capture(path, capture_size(o, path));
        } catch (const std::runtime_error &e) {
            throw input_error(e.what());
        }
        // The tuning values must be added before the sequences are moved out of `cap` below.
        if (!o.tuning.empty())
            for (halvo_report::sequence_report &s : cap.sequences) halvo_report::add_capture_tuning(s, o.tuning);
        for (halvo_replay::run_result &r : cap.runs) out.runs.push_back(std::move(r));
        for (halvo_report::sequence_report &s : cap.sequences) sequences.push_back(std::move(s));
        out.note += "halvomide-replay: " + cap.summary;
    }
    const output_format f = o.report_format();
    // Runs are counted here, not files: one capture with two runs takes the corpus branch. For CSV
    // and JSON Lines the summary goes into the note, which keeps it out of the rows.
    if (out.runs.size() == 1) {
        out.report = format_frames(out.runs[0], f);
        const std::string summary = o.no_summary ? "" : format_summary(out.runs[0]);
        (f == output_format::table ? out.report : out.note) += summary;
    } else {
        corpus_layout layout;
        layout.format = f;
        layout.summary = !o.no_summary;
        out.report = format_corpus(out.runs, layout);
    }
    return out;
}

}  // namespace halvo_replay
