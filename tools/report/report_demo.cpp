// halvomide-report-demo: writes one synthetic scene (halvomide-synth's),
// replays it through the shared library and writes the HTML report of it.
//
//   halvomide-report-demo --scene NAME --out REPORT.html [--tuning FILE]
//                         [--size WxH] [--frames N] [--work DIR]
#include "replay_adapter.h"
#include "synth.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct demo_args {
    std::string scene = "tripod_object", out, tuning = "data/tuning/sample.xml", size = "160x120", work;
    int frames = 24;
};

int usage() {
    std::fprintf(stderr, "usage: halvomide-report-demo --scene NAME --out REPORT.html [--tuning FILE] "
                         "[--size WxH] [--frames N] [--work DIR]\n");
    return 2;
}

bool parse(int argc, char **argv, demo_args &a) {
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        if (k == "--scene") a.scene = v;
        else if (k == "--out") a.out = v;
        else if (k == "--tuning") a.tuning = v;
        else if (k == "--size") a.size = v;
        else if (k == "--work") a.work = v;
        else if (k == "--frames") a.frames = std::atoi(v.c_str());
        else return false;
    }
    return !a.out.empty() && a.frames > 0;
}

}  // namespace

int main(int argc, char **argv) {
    demo_args a;
    if (!parse(argc, argv, a)) return usage();
    if (a.work.empty()) a.work = a.out + ".scene";
    try {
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
    } catch (const std::exception &e) {
        std::fprintf(stderr, "halvomide-report-demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
