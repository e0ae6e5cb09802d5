// halvomide-replay: replays frame sequences through libQelthalvomide.
//
// Exit status: 0 done (a compare: nothing differs); 1 a compare found
// differences, or a --gate on the label scores failed; 2 bad command line;
// 3 bad input or output (the message names the file and line); 4 a library
// call failed. On any failure nothing is written to --output; a plain
// replay (no --explain, --report or --why) writes its frames to standard
// output as they are replayed, so a failing one may have printed its first
// frames there.
#include "fit_serve.h"
#include "label_modes.h"
#include "modes.h"
#include "text_util.h"
#ifdef HALVO_REPLAY_REPORT
#include "replay_adapter.h"
#include "capture_mode.h"
#include "replay_report.h"
#include "why_text.h"
#endif
#include "tuning_gate.h"

#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace halvo_replay;

namespace {

const char *const tool = "halvomide-replay";

enum exit_status { exit_done = 0, exit_differs = 1, exit_usage = 2, exit_input = 3, exit_library = 4 };

std::string real_path(const std::string &p) {
    char *r = realpath(p.c_str(), nullptr);
    if (r == nullptr) return p;
    std::string s = r;
    free(r);
    return s;
}

std::string temp_dir() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The library takes its log level and dump switches from the property file
// named by HALVOMIDE_PROPERTIES and its dump directory from
// HALVOMIDE_DUMP_DIR. The tool writes its own property lines into a temporary
// file, followed by the lines of the caller's file, so that the first match,
// which the library uses, is the tool's.
class property_override {
public:
    ~property_override() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    void add(const std::string &line) { lines_ += line + "\n"; }
    bool empty() const { return lines_.empty(); }
    void install() {
        std::string content = lines_;
        if (const char *prev = std::getenv("HALVOMIDE_PROPERTIES")) {
            std::ifstream in(prev, std::ios::binary);
            std::ostringstream ss;
            ss << in.rdbuf();
            content += ss.str();
        }
        std::string name = temp_dir() + "/halvomide-replay-props-XXXXXX";
        const int fd = mkstemp(&name[0]);
        if (fd < 0) throw input_error(name + ": cannot create the property file: " + std::strerror(errno));
        path_ = name;
        const bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        close(fd);
        if (!ok) throw input_error(path_ + ": cannot write the property file");
        setenv("HALVOMIDE_PROPERTIES", path_.c_str(), 1);
    }

private:
    std::string lines_;
    std::string path_;
};

// Progress on stderr, only when it is a terminal, at most five times a second.
class progress_line {
public:
    progress_line() : on_(isatty(STDERR_FILENO) == 1) {}
    void operator()(size_t done, size_t total) {
        if (!on_ || total < 2) return;
        const auto now = std::chrono::steady_clock::now();
        if (done < total && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        std::fprintf(stderr, "\r%s: frame %zu/%zu", tool, done, total);
        if (done == total) std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }

private:
    bool on_;
    std::chrono::steady_clock::time_point last_{};
};

// The library's log level: --log-level; fit-serve's standard error carries
// its own diagnostics, so there the library is silent unless asked.
int32_t log_level_of(const replay_options &o) {
    return o.log_level < 0 && o.command == replay_command::fit_serve ? 0 : o.log_level;
}

// The property lines of --log-level and --dump.
void install_properties(const replay_options &o, property_override &props) {
    if (const int32_t level = log_level_of(o); level >= 0) {
        props.add("persist.vendor.cam.halvomide.log=" + std::to_string(level));
        install_log_filter(level);  // the XML layer's lines too
    }
    if (!o.dump_dir.empty()) {
        // The library's dump directory buffer holds 512 bytes; a longer
        // name would send the dumps to the phone's directory instead.
        if (o.dump_dir.size() > 500) throw usage_error("--dump: the directory name is longer than 500 bytes");
        if (o.inputs.size() != 1 || o.corpus())
            throw usage_error("--dump takes a single input (the dumps of several would mix)");
        if (real_path(o.dump_dir) == real_path(o.inputs[0]))
            throw usage_error(o.dump_dir + ": --dump must not be the directory being replayed");
        for (size_t at = 1; at <= o.dump_dir.size(); ++at) {  // with its parents, as mkdir -p
            if (at != o.dump_dir.size() && o.dump_dir[at] != '/') continue;
            const std::string part = o.dump_dir.substr(0, at);
            const mode_t mode = at == o.dump_dir.size() ? 0755 : 0777;  // the dumps' own: only its owner writes
            if (!is_directory(part) && mkdir(part.c_str(), mode) != 0)
                throw input_error(part + ": cannot create the dump directory: " + std::strerror(errno));
        }
        halvo_tools::check_private_directory(o.dump_dir);
        props.add("persist.vendor.cam.halvomide.in=yes");
        props.add("persist.vendor.cam.halvomide.y_hist=yes");
        setenv("HALVOMIDE_DUMP_DIR", o.dump_dir.c_str(), 1);
    }
    if (!props.empty()) props.install();
}

// The sequences of captures, which the report draws as the library logged them.
#ifdef HALVO_REPLAY_REPORT
using captured_sequences = std::vector<halvo_report::sequence_report>;
#else
struct captured_sequences {
    bool empty() const { return true; }
};
#endif

// `docs` holds the --set copies of the documents, which the report reads too.
mode_output run_mode(const replay_options &o, document_store &docs, captured_sequences &captured) {
#ifdef HALVO_REPLAY_REPORT
    if (capture_inputs(o)) return capture_mode(o, captured);
#else
    (void)captured;
#endif
    check_explain_values(o);
    std::vector<sequence> seqs = load_sequences(o);
    warn_about_values(o);
    settings_of(o);  // a bad --set is a command-line error before any replay
    check_tuning_documents(o, seqs);
    property_override props;
    install_properties(o, props);
    progress_line progress;
    const corpus_progress show = [&](size_t done, size_t total) { progress(done, total); };
    switch (o.command) {
    case replay_command::score: return label_mode(o, std::move(seqs), docs, show);
    case replay_command::fit_serve: return fit_serve_mode(o, std::move(seqs), std::cin);
    case replay_command::sweep: return sweep_mode(o, std::move(seqs), docs, show);
    case replay_command::compare: return compare_mode(o, std::move(seqs), docs, show);
    case replay_command::run: break;
    }
    return replay_mode(o, std::move(seqs), docs, show);
}

#ifdef HALVO_REPLAY_REPORT
// --report of captures: the logged sequences, each with the command line.
void write_capture_report(const std::string &path, captured_sequences &captured, const std::string &command_line,
                          const std::string &preface) {
    for (halvo_report::sequence_report &s : captured) s.command_line = command_line;
    halvo_report::report_options options;
    options.title = "halvomide report: " + (captured.size() == 1 ? captured[0].input_name : "captures");
    options.preface = preface;
    try {
        halvo_report::write_html_file(path, captured, options);
    } catch (const std::runtime_error &e) {
        throw input_error(e.what());
    }
    std::fprintf(stderr, "%s: report %s\n", tool, path.c_str());
}
#endif

// --report: the HTML page of the mode's records.
void write_report(const replay_options &o, const mode_output &out, const document_store &docs,
                  const std::string &command_line, captured_sequences &captured) {
    if (o.report_path.empty()) return;
#ifdef HALVO_REPLAY_REPORT
    if (!captured.empty()) return write_capture_report(o.report_path, captured, command_line, report_preface(o));
    halvo_report::replay_records records;
    records.runs = &out.runs;
    records.runs_b = out.runs_b.empty() ? nullptr : &out.runs_b;
    records.sweep = out.sweep ? &*out.sweep : nullptr;
    records.compare = out.compare ? &*out.compare : nullptr;
    records.compare_tuning = o.compare;
    records.scores = out.scores ? &*out.scores : nullptr;
    records.documents = &docs;
    records.preface = report_preface(o);
    try {
        const halvo_report::report_written w = halvo_report::write_replay_report(o.report_path, records, command_line);
        std::fprintf(stderr, "%s: report %s: %zu bytes in %.0f ms\n", tool, o.report_path.c_str(), w.bytes,
                     w.milliseconds);
    } catch (const std::runtime_error &e) {
        throw input_error(e.what());
    }
#else
    (void)out;
    (void)docs;
    (void)command_line;
    (void)captured;
    throw usage_error("--report: this build has no report writer (it needs libpng and nettle)");
#endif
}

// --why: the reasons on the chosen frames take the place of the frame table
// and its summary; a corpus names each sequence.
void explain_why(const replay_options &o, mode_output &out) {
    if (o.why.empty()) return;
#ifdef HALVO_REPLAY_REPORT
    const std::vector<int64_t> frames = why_frames(o.why);
    out.report.clear();
    out.note.clear();
    for (const run_result &r : out.runs) {
        if (out.runs.size() > 1) out.report += "== " + r.name + "\n";
        try {
            out.report += halvo_report::why_text(r, frames);
        } catch (const std::out_of_range &e) {
            throw usage_error(e.what());
        }
    }
#else
    (void)out;
    throw usage_error("--why: this build has no report writer (it needs libpng and nettle)");
#endif
}

// The text of the mode to standard output or --output, its summary to
// stderr; then the report.
int emit(const replay_options &o, mode_output &out, const document_store &docs, const std::string &command_line,
         captured_sequences &captured) {
    explain_why(o, out);
    write_report(o, out, docs, command_line, captured);
    if (!out.written) halvo_tools::write_output(o.output, out.report);
    if (!out.note.empty()) std::fputs(out.note.c_str(), stderr);
    return out.status;
}

// The command line as the report's header shows it.
std::string command_line_of(int argc, char **argv) {
#ifdef HALVO_REPLAY_REPORT
    return halvo_report::command_line_text(argc, argv);
#else
    (void)argc;
    (void)argv;
    return "";
#endif
}

int fail(const std::exception &e, int status) {
    std::fprintf(stderr, "%s: %s\n", tool, e.what());
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Replays captured or synthetic frames through libQelthalvomide's public API: one "
                 "instance per sequence, halvoramide_run, halvoramide_run_LLS and "
                 "halvoramide_run_flash per frame. INPUT is a JSON Lines manifest, a directory of the "
                 "library's debug dumps, or a raw NV21 stream (with --raw and --size); several INPUTs "
                 "replay as a corpus. `" + std::string(tool) + " SUBCOMMAND --help` lists a subcommand's options.",
                 tool};
    app.set_version_flag("--version", std::string(tool) + " " + HALVO_VERSION);
    replay_options o;
    define_subcommands(app, o);
    try {
        subcommand_line line = subcommand_form(std::vector<std::string>(argv + 1, argv + argc));
        std::fputs(line.note.c_str(), stderr);
        std::reverse(line.args.begin(), line.args.end());  // CLI11 takes the arguments last first
        app.parse(line.args);
    } catch (const CLI::ParseError &e) {
        const int rc = app.exit(e);
        return halvo_tools::finish_stdout(tool, rc == 0 ? exit_done : exit_usage);
    }
    try {
        document_store docs;
        captured_sequences captured;
        mode_output out = run_mode(o, docs, captured);
        return halvo_tools::finish_stdout(tool, emit(o, out, docs, command_line_of(argc, argv), captured));
    } catch (const usage_error &e) {
        return fail(e, exit_usage);
    } catch (const library_error &e) {
        return fail(e, exit_library);
    } catch (const std::exception &e) {
        return fail(e, exit_input);
    }
}
