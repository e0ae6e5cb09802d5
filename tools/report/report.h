// The HTML report of a replay: a plain model of one or more frame sequences
// (what the library decided per frame, the measures it decided on, optional
// frame bytes for thumbnails) and the writer of one self-contained page.
//
// The page needs nothing beside it and loads nothing: styles are inline,
// plots are inline SVG, thumbnails are PNG data URIs, and a Content Security
// Policy of default-src 'none' forbids any request.
#pragma once

#include "base/frame_class.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvo_report {

using halvo::frame_class;

struct face_box {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

// HALVO_REPORT_BY_KIND(kind, name, D, M): D(name) for a decision output of
// api/run_outputs.def, M(name) for a measure or an input, nothing for a value
// that is only logged (it lands in frame_record::extra).
#define HALVO_REPORT_BY_KIND(kind, name, D, M) HALVO_REPORT_KIND_##kind(name, D, M)
#define HALVO_REPORT_KIND_decision(name, D, M) D(name)
#define HALVO_REPORT_KIND_measure(name, D, M) M(name)
#define HALVO_REPORT_KIND_input(name, D, M) M(name)
#define HALVO_REPORT_KIND_value(name, D, M)

// One frame. An output or measure that this frame's calls did not write is
// left empty (a warm-up frame writes none).
struct frame_record {
    int64_t number = 0;
    std::string source;
    frame_class cls = frame_class::warm_up;

    // Decision outputs and measures (bv and light_value are inputs, plotted
    // with the measures), as api/run_outputs.def names them.
#define HALVO_REPORT_DECISION_MEMBER(name) std::optional<int32_t> name;
#define HALVO_REPORT_MEASURE_MEMBER(name) std::optional<double> name;
#define HALVO_RUN_OUTPUT(name, type, unit, kind, ...) \
    HALVO_REPORT_BY_KIND(kind, name, HALVO_REPORT_DECISION_MEMBER, HALVO_REPORT_MEASURE_MEMBER)
#include "api/run_outputs.def"
#undef HALVO_RUN_OUTPUT
#undef HALVO_REPORT_DECISION_MEMBER
#undef HALVO_REPORT_MEASURE_MEMBER
    // Further named measures (explained measures, logged values), by name.
    std::map<std::string, double> extra;
    // Why a decision changed on this frame, by output name, e.g.
    // {"local_movement_flag", "smoothed diff 0.031 >= thrd_tripod/10 = 0.030"}.
    std::map<std::string, std::string> reasons;
    // Where a run of frames disagreeing with the labels starts, by output:
    // expected and decided codes and the deciding measure.
    std::map<std::string, std::string> disagreements;

    std::optional<face_box> face_rect;  // the first face, in frame pixels
    std::vector<uint8_t> nv21;          // optional frame bytes for a thumbnail
};

// An output that differs between two tuning documents (a --compare): its
// timeline under each, frame for frame.
struct compared_output {
    std::string output;
    bool discrete = true;  // a decision's codes; else a measure
    std::vector<std::optional<double>> a, b;
    size_t differing = 0;  // frames whose values differ
    // Why the output changed, by frame index, under each document.
    std::map<size_t, std::string> reasons_a, reasons_b;
};

// The labels of one decision output on a sequence: per frame the expected
// codes ("" unlabelled, "1|2") and how the decision compares with them.
enum class label_state : char { none, agrees, disagrees, unsatisfiable };
struct label_band {
    std::string output;
    std::vector<std::string> expected;
    std::vector<label_state> states;
};

// The score of one output against its labels.
struct label_score {
    std::string output;
    size_t labelled = 0, agreeing = 0, unsatisfiable = 0;
    double weight = 0, weight_agreeing = 0;
};

struct sequence_report {
    std::string input_name;
    int32_t width = 0, height = 0;
    std::string tuning_path;
    std::string tuning_sha256;  // hex; empty when unknown
    std::string tuning_edits;   // the replay's --set edits ("KEY=VALUE ..."); empty for none
    std::string library_version;
    std::string command_line;
    // Values of the tuning keys as the parameter record holds them; the keys
    // named in tuning/measure_thresholds.def are drawn on the measures' plots.
    std::map<std::string, double> tuning_values;
    std::vector<frame_record> frames;
    // A compare: the other document and the outputs that differ under it.
    std::string compare_tuning_path;
    std::string compare_tuning_sha256;                 // hex; empty when unknown
    std::map<std::string, double> compare_tuning_values;  // B's keys, as tuning_values
    std::vector<compared_output> compared;
    // Scored against labels: the labelled outputs' bands and scores.
    std::vector<label_band> label_bands;
    std::vector<label_score> label_scores;
    // Frame bytes for a thumbnail of frames[index] when its nv21 is empty;
    // returns false when they cannot be had. Called only for the frames that
    // get a thumbnail, so a long clip need not be held in memory.
    std::function<bool(size_t index, std::vector<uint8_t> &nv21)> load_frame;
};

// A --sweep over all sequences: per decision output whose decisions depend on
// the key, the frames of each code at every swept value.
struct sweep_series {
    std::string output;
    std::map<int64_t, std::vector<size_t>> counts;  // code -> frames per value
};
struct sweep_chart {
    std::string key, document_value;
    std::vector<std::string> values;  // the swept values in order
    size_t sequences = 0, frames = 0;
    std::vector<sweep_series> outputs;
};

struct report_options {
    std::string title = "halvomide report";
    size_t max_thumbnails = 200;  // over all sequences
    int thumbnail_width = 160;    // pixels, at most the frame width
    // PNG bytes of all thumbnails together: a thumbnail over its share is
    // made narrower until it fits (down to 64 pixels).
    size_t thumbnail_bytes = 3u << 20;
    int plot_width = 960;         // pixels of the time axis
    // The charting library of the interactive plots (Debian's libjs-dygraphs),
    // inlined; empty or unreadable: a static page.
    std::string dygraphs_path = "/usr/share/javascript/dygraphs/dygraph.min.js";
    // Plain-text notes shown under the title (what the input held that the
    // page leaves out).
    std::vector<std::string> notes;
    // HTML written by another tool (a fit's summary), put verbatim under the
    // title and notes, before the index and the first section. It runs under
    // the page's policy: styles and inline SVG work, scripts do not.
    std::string preface;
};

// One decision output or measure of frame_record, for tables and plots.
struct decision_field {
    const char *name;
    std::optional<int32_t> frame_record::*member;
};
struct measure_field {
    const char *name;
    std::optional<double> frame_record::*member;
};
const std::vector<decision_field> &decision_fields();
const std::vector<measure_field> &measure_fields();

// What a code of a decision output (or a special value of a measure) means;
// nullptr when the code is not known.
const char *code_meaning(const std::string &output, int64_t code);
struct code_entry {
    const char *output;
    int64_t code;
    const char *meaning;
};
const std::vector<code_entry> &code_table();

// The whole page; `sweeps` are drawn above the sequences.
std::string write_html(const std::vector<sequence_report> &sequences, const report_options &options,
                       const std::vector<sweep_chart> &sweeps = {});

// Writes the page to `path` as every tool output is written (output_file.h);
// throws halvo_tools::output_error, a std::runtime_error, naming the file when
// it cannot be written.
void write_html_file(const std::string &path, const std::vector<sequence_report> &sequences,
                     const report_options &options, const std::vector<sweep_chart> &sweeps = {});

// The chart of one sweep (inline SVG and its legend), and the timelines of
// one compared output (A above B).
std::string sweep_html(const sweep_chart &chart, int plot_width);

}  // namespace halvo_report
