// halvomide-report-demo: writes one synthetic scene (halvomide-synth's),
// replays it through the shared library and writes the HTML report of it;
// or, with --logcat, writes the report of a capture of the library's debug
// lines (no thumbnails: a log holds no frame).
//
//   halvomide-report-demo --scene NAME --out REPORT.html [--tuning FILE]
//                         [--size WxH] [--frames N] [--work DIR]
//   halvomide-report-demo --logcat CAPTURE.txt --out REPORT.html [--tuning FILE]
//
// The tuning checker runs on the document first: its errors refuse it
// (exit 3) unless --allow-bad-tuning.
//
// Exit status: 0 written; 1 bad arguments or input; 3 an output could not be
// written, or the tuning document has checker errors.
#include "capture_runs.h"
#include "document_gate.h"
#include "logcat_reader.h"
#include "output_file.h"
#include "replay_adapter.h"
#include "synth.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const char *const tool = "halvomide-report-demo";

struct demo_args {
    std::string scene = "tripod_object", out, tuning = "data/tuning/sample.xml", size = "160x120", work, logcat;
    int frames = 24;
    bool allow_bad_tuning = false;
};

int usage() {
    std::fprintf(stderr, "usage: halvomide-report-demo --scene NAME --out REPORT.html [--tuning FILE] "
                         "[--size WxH] [--frames N] [--work DIR] [--allow-bad-tuning]\n"
                         "       halvomide-report-demo --logcat CAPTURE.txt --out REPORT.html [--tuning FILE]\n");
    return 2;
}

bool parse(int argc, char **argv, demo_args &a) {
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        if (k == "--allow-bad-tuning") {
            a.allow_bad_tuning = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        if (k == "--scene") a.scene = v;
        else if (k == "--out") a.out = v;
        else if (k == "--tuning") a.tuning = v;
        else if (k == "--size") a.size = v;
        else if (k == "--work") a.work = v;
        else if (k == "--logcat") a.logcat = v;
        else if (k == "--frames") a.frames = std::atoi(v.c_str());
        else return false;
    }
    return !a.out.empty() && a.frames > 0;
}

// The sequences of a capture, with the tuning document's keys for the
// threshold lines when one is given.
int report_of_capture(const demo_args &a, const std::string &command) {
    std::ifstream in(a.logcat, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "halvomide-report-demo: %s: cannot read the capture\n", a.logcat.c_str());
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    halvo_report::logcat_capture cap = halvo_report::read_logcat(text, a.logcat);
    for (halvo_report::sequence_report &s : cap.sequences) {
        s.command_line = command;
        halvo_report::add_capture_tuning(s, a.tuning);
    }
    halvo_report::report_options o;
    o.title = "halvomide report: " + a.logcat;
    if (cap.sequences_left_out > 0) {
        o.notes.push_back(std::to_string(cap.sequences_left_out) + " more sequences (" +
                          std::to_string(cap.frames_left_out) + " frames) are left out: the report holds the first " +
                          std::to_string(halvo_report::max_capture_sequences) + " sequences of the capture to end.");
        std::fprintf(stderr, "halvomide-report-demo: %s\n", o.notes.back().c_str());
    }
    halvo_report::write_html_file(a.out, cap.sequences, o);
    std::printf("%s: %zu sequences from %zu lines (%zu of the library, %zu used)\n", a.out.c_str(), cap.sequences.size(),
                cap.lines, cap.library_lines, cap.used_lines);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    demo_args a;
    if (!parse(argc, argv, a)) return usage();
    if (a.work.empty()) a.work = a.out + ".scene";
    const std::string refused = halvo_tune::refused_findings("halvomide-report-demo", a.tuning, a.allow_bad_tuning);
    if (!refused.empty()) {
        std::fprintf(stderr, "%s\nhalvomide-report-demo: %s: the checker finds errors; --allow-bad-tuning uses it "
                             "as written\n", refused.c_str(), a.tuning.c_str());
        return 3;
    }
    try {
        if (!a.logcat.empty())
            return halvo_tools::finish_stdout(tool, report_of_capture(a, halvo_report::command_line_text(argc, argv)));
        const halvo_replay::frame_dims size = halvo_replay::parse_size(a.size, "--size");
        halvo_synth::write_scene(a.scene, a.work, size, a.frames, "");
        halvo_replay::sequence seq = halvo_replay::load_manifest(a.work + "/manifest.jsonl", a.tuning);
        const halvo_replay::run_result run = halvo_replay::run_sequence(std::move(seq));
        const auto t0 = std::chrono::steady_clock::now();
        const halvo_report::sequence_report s = halvo_report::from_replay(
            run, a.scene + " (" + a.work + "/manifest.jsonl)", a.tuning, halvo_report::command_line_text(argc, argv));
        halvo_report::report_options o;
        o.title = "halvomide report: " + a.scene;
        halvo_report::write_html_file(a.out, {s}, o);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%s: %zu frames, report written in %.1f ms\n", a.out.c_str(), s.frames.size(), ms);
    } catch (const halvo_tools::output_error &e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
        return halvo_tools::exit_output_failed;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
        return 1;
    }
    return halvo_tools::finish_stdout(tool, 0);
}
