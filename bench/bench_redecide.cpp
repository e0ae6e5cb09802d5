// Deciding a recorded 640x480 clip again under changed bounds against
// replaying it in full: the same instance and frames as the analysed frame,
// hand-held, 30 frames. The bounds change is a movement threshold.
#include "analysed_frame.h"
#include "workbench/redecide.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int32_t clip_width = 640, clip_height = 480;
constexpr int clip_frames = 30;

// The clip's run records, the outputs left as a fresh record has them.
std::vector<scene_param> clip_records(const halvo_bench::analysed_run &run) {
    std::vector<scene_param> records;
    for (int i = 0; i < clip_frames; ++i) {
        scene_param p = run.p;
        p.image = run.frames[i % 2].data();
        records.push_back(p);
    }
    return records;
}

// Every frame of the clip through the three calls on `inst`, recorded when
// `clip` is given.
void run_clip(scene_handle *inst, std::vector<scene_param> &records, halvo::clip_measures *clip) {
    for (scene_param &p : records) {
        halvoramide_run(inst, &p);
        halvoramide_run_LLS(inst, &p);
        halvoramide_run_flash(inst, &p);
        if (clip != nullptr) halvo::record_frame(clip, inst, p);
    }
}

halvo::tuning_param changed_bounds() {
    halvo::tuning_param t = halvo_bench::analysed_params(halvo_bench::run_kind::handheld);
    t.thrd_stable = 0.02f;
    return t;
}

void BM_replay_clip(benchmark::State &state) {
    halvo_bench::analysed_run run;
    if (!run.start(halvo_bench::run_kind::handheld, clip_width, clip_height)) {
        state.SkipWithError("no instance");
        return;
    }
    const halvo::tuning_param changed = changed_bounds();
    init_param ip{};
    ip.xml_location = "(benchmark)";
    ip.img_width = clip_width;
    ip.img_height = clip_height;
    for (auto _ : state) {
        scene_handle *inst = nullptr;
        if (halvo::instance_init(&inst, &ip, &changed) != 0) {
            state.SkipWithError("no instance");
            return;
        }
        std::vector<scene_param> records = clip_records(run);
        run_clip(inst, records, nullptr);
        halvoramide_deinit(&inst);
        benchmark::DoNotOptimize(records.data());
    }
    state.SetItemsProcessed(state.iterations() * clip_frames);
}

void BM_redecide_clip(benchmark::State &state) {
    halvo_bench::analysed_run run;
    if (!run.start(halvo_bench::run_kind::handheld, clip_width, clip_height)) {
        state.SkipWithError("no instance");
        return;
    }
    // The clip recorded once, on an instance of its own.
    const halvo::tuning_param recorded = halvo_bench::analysed_params(halvo_bench::run_kind::handheld);
    init_param ip{};
    ip.xml_location = "(benchmark)";
    ip.img_width = clip_width;
    ip.img_height = clip_height;
    scene_handle *inst = nullptr;
    if (halvo::instance_init(&inst, &ip, &recorded) != 0) {
        state.SkipWithError("no instance");
        return;
    }
    halvo::clip_measures clip = halvo::start_recording(inst, clip_width, clip_height);
    std::vector<scene_param> records = clip_records(run);
    run_clip(inst, records, &clip);
    halvoramide_deinit(&inst);
    const halvo::tuning_param changed = changed_bounds();
    for (auto _ : state) {
        std::vector<scene_param> decided = clip_records(run);
        std::string error;
        if (!halvo::redecide(clip, changed, &decided, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(decided.data());
    }
    state.SetItemsProcessed(state.iterations() * clip_frames);
}

}  // namespace

BENCHMARK(BM_replay_clip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_redecide_clip)->Unit(benchmark::kMillisecond);
