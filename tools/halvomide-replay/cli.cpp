/*
 * Defines the command line of the replay tool with CLI11 and turns the parsed options into loaded
 * sequences. subcommand_form first rewrites the older flag form into a subcommand line, and the
 * parser built by define_subcommands fills one replay_options object that the other functions
 * read. load_sequences then expands the inputs, classifies them, checks them against the options
 * and loads the chosen shard. It needs a finished parse, because the callback of the chosen
 * subcommand sets the option group that the checks query. Mistakes in the options are thrown as
 * usage_error.
 */
#include "cli.h"
#include "raw_names.h"
#include "text_util.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace halvo_replay {

namespace {

const char *const tool = "halvomide-replay";

// The kind decides where per-frame values come from: a manifest brings its own, while dumps and
// raw streams take them from the options and sidecar files.
enum class input_kind { manifest, dump_dir, raw_stream };

// A directory holds dumps; "PATH@WxH" is a raw stream of that size; with
// --raw a file is a raw stream unless it is a ".jsonl" manifest; otherwise a
// file is a manifest.
input_kind kind_of(const std::string &input, bool raw) {
    // The directory test comes first, so a directory whose name ends in "@64x48" is still read as
    // dumps.
    if (is_directory(input)) return input_kind::dump_dir;
    if (split_size_suffix(input).size) return input_kind::raw_stream;
    // With --raw, "clip.jsonl" stays a manifest and "clip.nv21" becomes a raw stream. The length
    // test means a file named just ".jsonl" does not count as a manifest there.
    const bool jsonl = input.size() > 6 && input.compare(input.size() - 6, 6, ".jsonl") == 0;
    return raw && !jsonl ? input_kind::raw_stream : input_kind::manifest;
}

bool is_file(const std::string &path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts; a missing path makes stat
    // fail and gives false.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

frame_defaults defaults_of(const replay_options &o) {
    frame_defaults d;
    d.bv = o.bv;
    d.light_value = o.light_value;
    d.lls_cap_flag = o.lls_cap;
    // The parsers report bad text as input_error, but this text was typed as an option, so it is
    // rethrown as usage_error.
    try {
        // "none" means the same as leaving the option out: the list of faces stays empty.
        if (!o.face_text.empty() && o.face_text != "none") d.faces.push_back(parse_face(o.face_text, "--face"));
        d.gyro = constant_sensor(o.gyro_text, o.sensor_samples, "--gyro");
        d.acc = constant_sensor(o.acc_text, o.sensor_samples, "--acc");
    } catch (const input_error &e) {
        throw usage_error(e.what());
    }
    return d;
}

// Callers test that `size_text` is not empty before they come here; a malformed size becomes a
// usage_error.
frame_dims size_option(const replay_options &o) {
    try {
        return parse_size(o.size_text, "--size");
    } catch (const input_error &e) {
        throw usage_error(e.what());
    }
}

// The sidecar files a dump directory or raw stream carries along: given on
// the command line for a single input, else found beside it by name.
void apply_sidecars(sequence &seq, const std::string &input, input_kind kind, const replay_options &o) {
    // A dump directory "d" gives "d/sidecar.csv", and a raw stream "clip.nv21" gives
    // "clip.nv21.sidecar.csv".
    const std::string stem = kind == input_kind::dump_dir ? input + "/" : input + ".";
    const std::string sidecar = !o.sidecar.empty() ? o.sidecar : stem + "sidecar.csv";
    const std::string sensors = !o.sensor_log.empty() ? o.sensor_log : stem + "sensors.csv";
    // A path given as an option goes to the loader without an existence test, so a mistyped name
    // is not silently skipped. A file looked up by name is optional.
    if (!o.sidecar.empty() || is_file(sidecar)) load_sidecar(seq, sidecar);
    if (!o.sensor_log.empty() || is_file(sensors)) load_sensor_log(seq, sensors);
}

// A raw stream's frame size: its "@WxH", else --size, else a "_WxH" in its
// file name; nullopt without any.
std::optional<frame_dims> raw_size(const sized_input &raw, const replay_options &o) {
    if (raw.size) return raw.size;
    if (!o.size_text.empty()) return size_option(o);
    return size_in_file_name(raw.path);
}

sequence load_one(const std::string &input, input_kind kind, const replay_options &o, const frame_defaults &d) {
    // A manifest returns early: neither the frame defaults nor the sidecar files are applied to
    // it.
    if (kind == input_kind::manifest) return load_manifest(input, o.tuning);
    sequence seq;
    std::string path = input;
    if (kind == input_kind::dump_dir) {
        const frame_dims size = o.size_text.empty() ? dump_dir_size(input) : size_option(o);
        seq = load_dump_dir(input, size, d, o.tuning);
    } else {
        const sized_input raw = split_size_suffix(input);
        // The sidecar files are looked up by the path without its "@WxH", so the suffix does not
        // become part of their names.
        path = raw.path;
        // The size is dereferenced without a test. That relies on check_inputs having refused each
        // raw stream for which raw_size finds nothing.
        seq = load_raw_stream(path, *raw_size(raw, o), d, o.tuning);
    }
    // Sidecars come last because they are applied to the sequence just loaded.
    apply_sidecars(seq, path, kind, o);
    return seq;
}

// The option combinations that cannot work with these inputs.
void check_inputs(const replay_options &o, const std::vector<std::string> &inputs,
                  const std::vector<input_kind> &kinds) {
    size_t frames_without_values = 0;
    for (input_kind k : kinds) frames_without_values += k != input_kind::manifest ? 1 : 0;
    const bool values = !o.size_text.empty() || o.values->count_all() > 0 || !o.sidecar.empty() || !o.sensor_log.empty();
    // These options are refused when no input can use them. In a corpus that mixes manifests with
    // dumps or raw streams they pass, and load_one uses them for the latter alone.
    if (frames_without_values == 0 && values) {
        std::string msg = "--size, --sidecar, --sensor-log and the per-frame value options apply to dumps and raw "
                          "streams; a manifest carries its own";
        // A raw file given without --raw is classified as a manifest, so a lone input with --size
        // gets this hint.
        if (!o.size_text.empty() && inputs.size() == 1 && !o.raw) msg += " (for a raw NV21 stream give --raw)";
        throw usage_error(msg);
    }
    // All raw streams are tested before anything is loaded, including those outside the chosen
    // shard.
    for (size_t i = 0; i < inputs.size(); ++i)
        if (kinds[i] == input_kind::raw_stream && !raw_size(split_size_suffix(inputs[i]), o))
            throw usage_error(inputs[i] + ": a raw stream needs its frame size: --size WxH, " + inputs[i] +
                              "@WxH, or a _WxH in its file name");
    // In a corpus --raw may stand beside directories, since kind_of applies it to files; with a
    // directory as the sole input it would have no effect.
    if (o.raw && inputs.size() == 1 && kinds[0] == input_kind::dump_dir)
        throw usage_error(inputs[0] + ": --raw needs a file, this is a directory");
    // One file named on the command line cannot belong to several inputs, so a corpus has to use
    // the lookup by name.
    if ((!o.sidecar.empty() || !o.sensor_log.empty()) && (inputs.size() != 1 || frames_without_values != 1))
        throw usage_error("--sidecar and --sensor-log take a single dump directory or raw stream; in a corpus "
                          "put them beside each input (DIR/sidecar.csv, STREAM.sidecar.csv)");
}

// ---- Explained measures and the HTML report (--explain, --report) ----

CLI::Option *add_explain(CLI::App &app, replay_options &o) {
    return app.add_flag("--explain", o.explain, "run the internal core beside the shared library, check that both "
                        "agree on every output, and add the explained measures to the table, CSV and JSON Lines");
}

CLI::Option *add_report(CLI::App &app, replay_options &o) {
    CLI::Option *report =
        app.add_option("--report", o.report_path, "also write a self-contained HTML report to FILE")
            ->type_name("FILE.html");
    app.add_option("--report-preface", o.report_preface_path,
                   "put the HTML fragment of FILE (no script) at the top of the report, before the first section")
        ->type_name("FILE")
        ->needs(report);
    // Returning --report is enough for callers that exclude it: --report-preface needs --report,
    // so it falls under the same exclusion.
    return report;
}

CLI::Option *add_why(CLI::App &app, replay_options &o) {
    return app.add_option("--why", o.why, "instead of the frame table, print why each decision output has its value "
                          "on these frames: the code's meaning, the deciding measure against its threshold's key and "
                          "value, the branch")
        ->type_name("FRAME[,FRAME...]");
}

}  // namespace

// --report and --why need the internal core's measures just as --explain does, so any of the three
// switches it on.
bool core_beside(const replay_options &o) { return o.explain || !o.report_path.empty() || !o.why.empty(); }

std::vector<int64_t> why_frames(const std::string &text) {
    std::vector<int64_t> frames;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // For "3,5" the first pass takes "3" up to the comma at 1, and the next starts at 2 and
        // takes the rest. A trailing comma leaves an empty last item, which is refused below.
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char *end = nullptr;
        const long long n = std::strtoll(item.c_str(), &end, 10);
        // The digits test is stricter than strtoll, which would accept leading blanks and a plus
        // sign. Order and duplicates are kept as given.
        if (item.empty() || *end != '\0' || n < 0 || item.find_first_not_of("0123456789") != std::string::npos)
            throw usage_error("--why " + text + ": give frame numbers separated by commas, such as 3,5,7");
        frames.push_back(n);
        if (comma == std::string::npos) return frames;
        start = comma + 1;
    }
}

void check_explain_values(const replay_options &o) {
    if (!o.report_path.empty() && o.report_path == o.output)
        throw usage_error("--report and --output name the same file");
    // The parsed list is dropped; the call is made for the usage_error it throws on bad text. The
    // preface below is read for the same reason.
    if (!o.why.empty()) why_frames(o.why);
    report_preface(o);
}

std::string report_preface(const replay_options &o) {
    if (o.report_preface_path.empty()) return "";
    const std::string &path = o.report_preface_path;
    // The buffer is sized first because read_exact is asked for exactly that many bytes, from
    // offset 0.
    std::string text(static_cast<size_t>(regular_file_size(path, "--report-preface")), '\0');
    read_exact(path, 0, &text[0], text.size());
    std::string lower = text;
    // std::tolower is undefined for negative values, and bytes above 127 can be negative as plain
    // char, hence the unsigned char parameter.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The search runs on the lower-cased copy, so "<SCRIPT" is found too, while the returned text
    // keeps its own case.
    if (lower.find("<script") != std::string::npos)
        throw usage_error("--report-preface " + path + ": the fragment holds a script; the report takes none");
    return text;
}

// ---- end of the explained measures and the HTML report ----

namespace {

// The options every subcommand takes, after the subcommand's own: the
// inputs, how to read them, the tuning, the output and the threads. Returns
// the per-frame value group.
CLI::Option_group *define_common_options(CLI::App &app, replay_options &o) {
    app.add_option("input", o.inputs, "manifests (.jsonl), dump directories, raw NV21 streams, or @LIST files naming them")
        ->required();
    app.add_option("-t,--tuning", o.tuning, "tuning XML document (overrides the manifest headers')");
    app.add_flag("--raw", o.raw, "file INPUTs other than .jsonl are raw NV21 streams (ffmpeg -pix_fmt nv21 -f rawvideo)");
    app.add_option("-s,--size", o.size_text, "frame size WxH of raw streams and dumps (dumps: default from the histogram names)");
    // report_format relies on this check: it treats anything other than "csv" and "jsonl" as the
    // table.
    app.add_option("-f,--format", o.format, "table (compact), csv or jsonl (every output field)")
        ->check(CLI::IsMember({"table", "csv", "jsonl"}));
    app.add_option("-o,--output", o.output, "write the report to this file instead of standard output");
    app.add_flag("--no-summary", o.no_summary, "leave out the summary");
    app.add_option("--log-level", o.log_level, "the library's log level (0 silent, 2 errors, 4 info, 5 debug)")
        ->check(CLI::Range(0, 1000));
    app.add_option("--set", o.sets, "replay with tuning key KEY (KEY[i] for a numbered series) set to VALUE (repeatable)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);  // one setting per --set: the words after it are inputs
    app.add_option("-j,--jobs", o.jobs, "replay on N threads (default: the cores); the output does not depend on N")
        ->check(CLI::Range(1, 4096));
    app.add_option("--shard", o.shard, "replay only the K-th of N contiguous slices of the inputs")->type_name("K/N");
    app.add_option("--repeat", o.repeat, "replay each frame N times in a row (a still image as a sequence)")
        ->check(CLI::Range(1, 100000));
    // The options form a group so that count_all can tell whether any was given. The values alone
    // cannot: "--bv 0" equals the default but still counts as given.
    CLI::Option_group *values = app.add_option_group("per-frame values", "for dumps and raw streams, which do not carry them");
    values->add_option("--bv", o.bv, "exposure brightness value of every frame (default 0)");
    values->add_option("--light-value", o.light_value, "light level of every frame (default 0)");
    values->add_option("--lls-cap", o.lls_cap, "LLS_cap_flag of every frame (default 0)");
    values->add_option("--face", o.face_text, "one face LEFT,TOP,WIDTH,HEIGHT in every frame (default none)");
    values->add_option("--gyro", o.gyro_text, "gyroscope sample X,Y,Z repeated per frame (default none)");
    values->add_option("--acc", o.acc_text, "accelerometer sample X,Y,Z repeated per frame (default none)");
    values->add_option("--sensor-samples", o.sensor_samples, "sensor samples per axis and frame (default 8)")
        ->check(CLI::Range(0, HALVORAMIDE_SENSOR_SAMPLES));
    app.add_option("--sidecar", o.sidecar, "per-frame values of a dump directory or raw stream (CSV keyed by frame or time)");
    app.add_option("--sensor-log", o.sensor_log, "timestamped gyro/acc samples matched to the frames (CSV)");
    // Diagnostics of bad tuning (tuning_gate.h).
    app.add_flag("--allow-bad-tuning", o.allow_bad_tuning,
                 "replay a tuning document that does not load as the library does, with every value 0 "
                 "(else it is refused)");
    return values;
}

const char *const sweep_help = "replay once per value of KEY and count the decisions per value";
const char *const compare_help = "replay under --tuning (A, with any --set) and this document (B, as written), "
                                 "list every differing output";

// The plain replay. The dumps of the library would be written a second time
// by the core instance beside it, so --dump goes without --explain, --report
// and --why.
void define_run(CLI::App &app, replay_options &o) {
    // Each add function defines its option and returns it, so this chain both declares the three
    // options and makes --dump exclusive with each of them.
    CLI::Option *dump = app.add_option("--dump", o.dump_dir, "let the library write its debug dumps of every frame into "
                                       "DIR (a single input; not with --explain, --report or --why)");
    dump->excludes(add_explain(app, o))->excludes(add_report(app, o))->excludes(add_why(app, o));
}

void define_sweep(CLI::App &app, replay_options &o) {
    // The range is positional here, so it has to be declared before the inputs to receive the
    // first plain word.
    app.add_option("range", o.sweep, sweep_help)->type_name("KEY=FROM:TO:STEP")->required();
    add_explain(app, o);
    add_report(app, o);
}

void define_compare(CLI::App &app, replay_options &o) {
    app.add_option("b", o.compare, std::string(compare_help) + "; exit 1 when something differs")
        ->type_name("B.xml")
        ->required();
    add_explain(app, o);
    add_report(app, o);
}

// The scores of a replay, a sweep or a compare against the label files.
void define_score(CLI::App &app, replay_options &o) {
    app.add_option("--labels", o.labels_file, "also the labels of FILE (CSV, Label Studio JSON or CVAT XML), after "
                   "the label files beside the inputs (INPUT.labels.csv, DIR/labels.csv)")
        ->type_name("FILE");
    add_report(app, o);
    // In this subcommand the sweep and the compare are options, not positional arguments, but they
    // fill the same fields as the subcommands of those names. Code that must tell the cases apart
    // needs the command as well.
    CLI::Option *sweep = app.add_option("--sweep", o.sweep, std::string(sweep_help) + ", ranked by agreement")
                             ->type_name("KEY=FROM:TO:STEP");
    CLI::Option *compare = app.add_option("--compare", o.compare, std::string(compare_help) + ", scored side by side")
                               ->type_name("B.xml");
    sweep->excludes(compare);
    // --why explains one replay under one tuning, so it goes with neither a sweep nor a compare.
    add_why(app, o)->excludes(sweep)->excludes(compare);
    app.add_option("--gate", o.gates, "exit 1 when OUTPUT's agreement (or every output's, all=MIN) is below MIN, "
                   "from 0 to 1 (repeatable; with --compare, B's)")
        ->type_name("OUTPUT=MIN")
        ->allow_extra_args(false);
    // Without a second document there is no B to hold against A, so the flag needs --compare.
    app.add_flag("--gate-no-worse", o.gate_no_worse, "exit 1 when some output agrees less under B than under A")
        ->needs(compare);
    app.add_option("--label-frame-base", o.label_frame_base,
                   "the number of a clip's first frame in the label files (default: 0 for CSV and CVAT, 1 for "
                   "Label Studio)")
        ->check(CLI::IsMember({0, 1}));
}

// The request server of a search over tuning values (fit_serve.h).
void define_fit_serve(CLI::App &app, replay_options &o) {
    app.add_option("--labels", o.labels_file, "also the labels of FILE, after the label files beside the inputs; "
                   "without FILE only those beside the inputs")
        ->type_name("[=FILE]")
        ->expected(0, 1)
        ->allow_extra_args(false);  // --labels alone: the word after it is an input
    app.add_option("--label-frame-base", o.label_frame_base,
                   "the number of a clip's first frame in the label files (default: each format's own)")
        ->check(CLI::IsMember({0, 1}));
}

// The subcommands, in the order of the help; `flag` is the option of the
// form without a subcommand that asks for this one, and `flag_value` whether
// that option's value becomes the subcommand's first argument. An internal
// subcommand, which other tools run, has its own help but is left out of the
// tool's list.
struct subcommand_entry {
    const char *name;
    replay_command command;
    const char *help;
    // Adds the options and arguments that belong to this subcommand; define_subcommands calls it
    // before adding the common ones.
    void (*define)(CLI::App &, replay_options &);
    const char *flag;
    bool flag_value;
    bool internal;
};

// The first entry must stay "run": flag_subcommand uses it both as the default and as the mark
// that no flag has been found yet.
const subcommand_entry subcommands[] = {
    {"run", replay_command::run, "replay the inputs and print every frame's decisions (the default)", define_run,
     nullptr, false, false},
    {"sweep", replay_command::sweep, "replay once per value of a tuning key and count the decisions per value",
     define_sweep, "--sweep", true, false},
    {"compare", replay_command::compare, "replay under two tuning documents and list every differing output",
     define_compare, "--compare", true, false},
    {"score", replay_command::score, "score the decisions against label files, with gates on the agreement",
     define_score, "--labels", false, false},
    {"fit-serve", replay_command::fit_serve, "internal (halvomide-fit): replay once, then score candidate tuning "
     "values sent as JSON Lines on standard input", define_fit_serve, nullptr, false, true},
};

bool names_flag(const std::string &arg, const std::string &flag) {
    // rfind with position 0 is a prefix test. The added "=" keeps "--report" from matching
    // "--report-preface=x".
    return arg == flag || arg.rfind(flag + "=", 0) == 0;
}

// Whether `flag` is among the options (before any "--").
bool has_flag(const std::vector<std::string> &args, const char *flag) {
    for (const std::string &a : args) {
        // Words after "--" are plain arguments, even when they look like a flag.
        if (a == "--") return false;
        if (names_flag(a, flag)) return true;
    }
    return false;
}

// The subcommand a flag form asks for: a scored sweep or compare is a score.
const subcommand_entry &flag_subcommand(const std::vector<std::string> &args) {
    const subcommand_entry *found = &subcommands[0];
    for (const subcommand_entry &s : subcommands) {
        if (s.flag == nullptr || !has_flag(args, s.flag)) continue;
        // A flag that passes on no value wins at once. With "--sweep K=0:4:1 --labels", sweep is
        // noted first and score is then returned, so --sweep remains in the arguments as an option
        // of score.
        if (!s.flag_value) return s;
        // The first match is kept: given both --sweep and --compare, the result is sweep, and
        // --compare stays among the words for the parser to refuse.
        if (found == &subcommands[0]) found = &s;
    }
    return *found;
}

// The first "FLAG VALUE" or "FLAG=VALUE" taken out of `args`: its value.
std::string take_flag_value(std::vector<std::string> &args, const std::string &flag) {
    for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        // A flag that is the last word has no value: it stays in `args` and the result is empty.
        if (args[i] == flag && i + 1 < args.size()) {
            std::string value = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + 2));
            return value;
        }
        if (names_flag(args[i], flag) && args[i] != flag) {
            // Skipping the flag and one "=" leaves later equal signs alone: "--sweep=K=0:4:1"
            // gives "K=0:4:1".
            std::string value = args[i].substr(flag.size() + 1);
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            return value;
        }
    }
    return "";
}

bool is_subcommand(const std::string &arg) {
    for (const subcommand_entry &s : subcommands)
        if (arg == s.name) return true;
    return false;
}

}  // namespace

void define_subcommands(CLI::App &app, replay_options &o) {
    // Exactly one subcommand is required; a line without one has to go through subcommand_form
    // first, which puts in "run".
    app.require_subcommand(1);
    for (const subcommand_entry &s : subcommands) {
        CLI::App *sub = app.add_subcommand(s.name, s.help);
        // CLI11 leaves a subcommand with an empty group name out of the help listing, though it
        // can still be run.
        if (s.internal) sub->group("");
        s.define(*sub, o);  // first: a subcommand's own argument comes before the inputs
        CLI::Option_group *values = define_common_options(*sub, o);
        const replay_command command = s.command;
        // The callback runs during the parse, after this loop has ended, so the command and the
        // group pointer are captured by value. `o` is captured by reference and must outlive the
        // parse. The group belongs to `app`, so `o.values` is valid only as long as `app` is.
        sub->callback([&o, values, command] {
            o.command = command;
            o.values = values;
        });
    }
}

subcommand_line subcommand_form(const std::vector<std::string> &args) {
    // A line already in subcommand form, or one asking for help or the version, passes through
    // unchanged and without a note.
    if (!args.empty() && (is_subcommand(args[0]) || args[0] == "-h" || args[0] == "--help" || args[0] == "--version"))
        return {args, ""};
    const subcommand_entry &s = flag_subcommand(args);
    subcommand_line line{{s.name}, ""};
    std::vector<std::string> rest = args;
    // "run" has no flag, so a plain line, even an empty one, just gets "run" in front and no note.
    if (s.flag != nullptr) {
        line.note = std::string(tool) + ": " + s.flag + " is now `" + tool + " " + s.name +
                    "`; the flag form keeps working\n";
        // "--sweep K=0:4:1 a.jsonl" becomes "sweep K=0:4:1 a.jsonl". For score the bare "--labels"
        // word is dropped, while "--labels=FILE" stays for the subcommand's own option.
        if (s.flag_value) line.args.push_back(take_flag_value(rest, s.flag));
        else rest.erase(std::remove(rest.begin(), rest.end(), std::string(s.flag)), rest.end());
    }
    line.args.insert(line.args.end(), rest.begin(), rest.end());
    return line;
}

output_format replay_options::report_format() const {
    return format == "csv" ? output_format::csv : format == "jsonl" ? output_format::jsonl : output_format::table;
}

bool replay_options::corpus() const {
    if (inputs.size() > 1) return true;
    // A single "@LIST" counts as a corpus even if it names one input, because the decision is made
    // on the arguments as written, before lists are expanded.
    return !inputs.empty() && inputs[0].size() > 1 && inputs[0][0] == '@';
}

std::vector<sequence> load_sequences(const replay_options &o) {
    const std::vector<std::string> inputs = expand_input_lists(o.inputs);
    std::vector<input_kind> kinds;
    // `kinds` runs parallel to `inputs`: the same index names the same input in the checks and in
    // the loading loop.
    for (const std::string &in : inputs) kinds.push_back(kind_of(in, o.raw));
    // The whole corpus decides what the options mean, so that every shard
    // reads its inputs as the whole run does.
    if (!inputs.empty()) check_inputs(o, inputs, kinds);
    // The range is half open: without --shard, five inputs give 0 to 5 and the loop loads indexes
    // 0 to 4.
    const auto range = o.shard.empty() ? std::make_pair(size_t{0}, inputs.size())
                                       : shard_range(inputs.size(), parse_shard(o.shard));
    // The defaults are built once for all inputs, so a bad --face, --gyro or --acc stops the run
    // before any sequence is loaded.
    const frame_defaults d = defaults_of(o);
    std::vector<sequence> seqs;
    for (size_t i = range.first; i < range.second; ++i) {
        seqs.push_back(load_one(inputs[i], kinds[i], o, d));
        // Frames are repeated after load_one has applied the sidecars, so the sidecar rows are
        // matched to the frames as loaded, not to their copies.
        repeat_frames(seqs.back(), o.repeat);
    }
    return seqs;
}

void warn_about_values(const replay_options &o) {
    // With no samples per frame there is nothing to repeat, and with a sensor log the user has
    // already followed the advice given below.
    if (o.sensor_samples == 0 || !o.sensor_log.empty()) return;
    // The pairs hold references to the option texts, so no string is copied.
    for (const auto &[option, text] : {std::pair<const char *, const std::string &>{"--gyro", o.gyro_text},
                                       std::pair<const char *, const std::string &>{"--acc", o.acc_text}}) {
        if (text.empty() || text == "none") continue;
        // The warning goes to standard error, which keeps it out of a report written to standard
        // output.
        std::fprintf(stderr,
                     "%s: warning: %s repeats one sample in every frame: its spread is 0, so the stability "
                     "stage sees a phone at rest; a sensor log (--sensor-log) carries real samples\n",
                     tool, option);
    }
}

}  // namespace halvo_replay
