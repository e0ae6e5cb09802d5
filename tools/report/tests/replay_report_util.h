// The report halvomide-replay --report writes, and what an in-process replay
// of the same scenes (the core beside the shared library) says it must hold.
#pragma once

#include "../../halvomide-replay/tests/replay_test_util.h"
#include "explained.h"
#include "replay_adapter.h"
#include "synth.h"

#include <set>
#include <string>
#include <vector>

namespace halvo_report_test {

struct tool_report {
    replay_test::tool_run run;
    std::string page;                              // the written page
    std::vector<halvo_report::sequence_report> expected;  // the same scenes in process
};

// The timelines a section of `s` draws: decisions, measures and extra measures.
inline size_t plots_of(const halvo_report::sequence_report &s) {
    std::set<std::string> extras;
    for (const halvo_report::frame_record &f : s.frames)
        for (const auto &kv : f.extra) extras.insert(kv.first);
    return halvo_report::decision_fields().size() + halvo_report::measure_fields().size() + extras.size();
}

// Writes `scenes` under `dir`, replays them with --report and in process.
inline tool_report report_of_scenes(const std::string &dir, const std::vector<std::string> &scenes,
                                    const std::vector<std::string> &extra_args = {}) {
    tool_report r;
    std::vector<std::string> args;
    for (const std::string &scene : scenes) {
        halvo_synth::write_scene(scene, dir + "/" + scene, {160, 120}, 24, "");
        args.push_back(dir + "/" + scene + "/manifest.jsonl");
        halvo_replay::sequence seq = halvo_replay::load_manifest(args.back(), SAMPLE_TUNING);
        const halvo_replay::run_result run =
            halvo_replay::run_sequence(std::move(seq), nullptr, nullptr, halvo_replay::core_beside_shared());
        r.expected.push_back(halvo_report::from_replay(run, run.name, SAMPLE_TUNING, "test"));
    }
    const std::string page = dir + "/report.html";
    for (const std::string &a : {std::string("-t"), std::string(SAMPLE_TUNING), std::string("--report"), page})
        args.push_back(a);
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    r.run = replay_test::run_tool(REPLAY_TOOL, args);
    r.page = replay_test::read_file(page);
    return r;
}

}  // namespace halvo_report_test
