// The whole run call against the unit of the suite, a memcpy of one NV21
// frame: with every stage off (frame control alone) and on an analysed frame
// with every stage on (a face present), on the tripod path and on the
// hand-held path with search_range 8. Every call is analysed (lib_interval 0)
// against the frame of the call before (frame_interval 1); two frames moved
// against each other alternate, so the hand-held path has a shift to find.
#include "api/instance.h"
#include "bench_support.h"
#include "halvoramide.h"
#include "platform/host.h"
#include "tuning/tuning_param.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

using namespace halvo_bench;

void BM_memcpy_frame(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    std::vector<uint8_t> src = camera_frame(w, h), dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    set_frame_bytes(state, w, h);
}

// The queue store as the run benchmarks feed it: the two alternating frames
// copied in turn into one slot. Three frames' bytes take part instead of the
// unit's two, which at 640x480 (1.4 MB against 0.9 MB) no longer fits a 1 MB
// second-level cache: the skipped and warm-up calls are read against this too.
void BM_memcpy_frame_pair(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const std::vector<uint8_t> src[2] = {camera_frame(w, h, 0, 0), camera_frame(w, h, 3, -2, 2)};
    std::vector<uint8_t> dst(src[0].size());
    int which = 0;
    for (auto _ : state) {
        memcpy(dst.data(), src[which].data(), dst.size());
        which ^= 1;
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    set_frame_bytes(state, w, h);
}

void run_frames(benchmark::State &state, run_kind kind) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    analysed_run run;
    if (!run.start(kind, w, h)) {
        state.SkipWithError("init failed");
        return;
    }
    for (auto _ : state) {
        run.step();
        benchmark::ClobberMemory();
    }
    if (!run.stages_ran()) state.SkipWithError("a stage did not run as this benchmark means it to");
    set_frame_bytes(state, w, h);
}

void BM_run_stages_off(benchmark::State &state) { run_frames(state, run_kind::stages_off); }

// Every stage on, but lib_interval skips each call after the first analysed
// one: the cached outputs are restored and the frame is stored.
void BM_run_skipped(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    analysed_run run;
    run.lib_interval = INT32_MAX;
    if (!run.start(run_kind::tripod, w, h)) {
        state.SkipWithError("init failed");
        return;
    }
    run.step();  // the analysed call
    for (auto _ : state) {
        run.step();
        benchmark::ClobberMemory();
    }
    if (run.inst->explain.path != halvo::frame_path::skipped) state.SkipWithError("the frame was not skipped");
    set_frame_bytes(state, w, h);
}

// Every stage on, each call a warm-up call (the instance's call count set
// back to 0 before it): the frame is only stored.
void BM_run_warm_up(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    analysed_run run;
    if (!run.start(run_kind::tripod, w, h)) {
        state.SkipWithError("init failed");
        return;
    }
    for (auto _ : state) {
        run.inst->calls = 0;
        run.step();
        benchmark::ClobberMemory();
    }
    if (run.inst->explain.path != halvo::frame_path::warm_up) state.SkipWithError("the call was no warm-up");
    set_frame_bytes(state, w, h);
}

void BM_run_analysed_tripod(benchmark::State &state) {
    state.SetLabel(halvo::kernel_isa_name(halvo::kernel_isa_best()));
    run_frames(state, run_kind::tripod);
}

void BM_run_analysed_tripod_gated(benchmark::State &state) {
    state.SetLabel(halvo::kernel_isa_name(halvo::kernel_isa_best()));
    run_frames(state, run_kind::tripod_gated);
}

void BM_run_analysed_handheld_r8(benchmark::State &state) {
    state.SetLabel(halvo::kernel_isa_name(halvo::kernel_isa_best()));
    run_frames(state, run_kind::handheld);
}

}  // namespace

BENCHMARK(BM_memcpy_frame)->Apply(size_args);
BENCHMARK(BM_memcpy_frame_pair)->Apply(size_args);
BENCHMARK(BM_run_stages_off)->Apply(size_args);
BENCHMARK(BM_run_skipped)->Apply(size_args);
BENCHMARK(BM_run_warm_up)->Apply(size_args);
BENCHMARK(BM_run_analysed_tripod)->Apply(size_args);
BENCHMARK(BM_run_analysed_tripod_gated)->Apply(size_args);
BENCHMARK(BM_run_analysed_handheld_r8)->Apply(size_args);
