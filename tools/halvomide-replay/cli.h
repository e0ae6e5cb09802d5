// The command line of halvomide-replay: its options, and the sequences its
// inputs make.
#pragma once

#include "replay.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace halvo_replay {

// What the tool does with its sequences: one subcommand each.
enum class replay_command { run, sweep, compare, score, fit_serve };

struct replay_options {
    replay_command command = replay_command::run;
    std::vector<std::string> inputs;  // as given, @LIST included
    std::string tuning, size_text, format = "table", output, dump_dir;
    std::string face_text, gyro_text, acc_text, sidecar, sensor_log;
    std::string sweep, compare, shard;
    std::vector<std::string> sets;
    bool raw = false, no_summary = false;
    int32_t log_level = -1, bv = 0, light_value = 0, lls_cap = 0, sensor_samples = 8, repeat = 1, jobs = 0;
    CLI::Option_group *values = nullptr;  // the per-frame value options
    // Diagnostics: replay a tuning document that does not load (tuning_gate.h).
    bool allow_bad_tuning = false;
    // The explained measures and the HTML report.
    bool explain = false;
    std::string report_path;
    std::string report_preface_path;  // --report-preface FILE; its text is read by report_preface()
    std::string why;  // --why FRAME[,FRAME...]
    // Expected decisions (label_modes.h): a label file besides those beside
    // the inputs, the gates, the frame base of label files (-1: each
    // format's own).
    std::string labels_file;
    std::vector<std::string> gates;
    bool gate_no_worse = false;
    int32_t label_frame_base = -1;

    output_format report_format() const;
    // Several inputs (or a list): every sequence is named in the report.
    bool corpus() const;
};

// The frame numbers of --why ("3,5,7"); throws usage_error for anything else.
std::vector<int64_t> why_frames(const std::string &text);

// Defines the subcommands of the tool and their options on `app`, bound to
// `o`; the subcommand parsed sets o.command.
void define_subcommands(CLI::App &app, replay_options &o);

// The command line of a flag form (no subcommand: --sweep K=..., --compare B,
// --labels, or a plain replay) as its subcommand's, with the line that names
// the subcommand for stderr ("" for the plain replay). A command line that
// names a subcommand, or only asks for help or the version, stays as it is.
struct subcommand_line {
    std::vector<std::string> args;  // without the program name
    std::string note;
};
subcommand_line subcommand_form(const std::vector<std::string> &args);

// --explain and --report: whether the core runs beside the shared library,
// and the values that cannot work together (usage_error).
bool core_beside(const replay_options &o);
void check_explain_values(const replay_options &o);

// The HTML fragment of --report-preface ("" without one); throws
// input_error when the file cannot be read, usage_error when it holds a
// script, which the page's policy would block anyway.
std::string report_preface(const replay_options &o);

// The sequences of every input, in input order, this shard's slice only.
// Throws usage_error for a command line that does not fit the inputs.
std::vector<sequence> load_sequences(const replay_options &o);

// Warnings about inputs that replay but mislead (stderr).
void warn_about_values(const replay_options &o);

}  // namespace halvo_replay
