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

void BM_run_analysed_tripod(benchmark::State &state) {
    state.SetLabel(halvo::kernel_isa_name(halvo::kernel_isa_best()));
    run_frames(state, run_kind::tripod);
}

void BM_run_analysed_handheld_r8(benchmark::State &state) {
    state.SetLabel(halvo::kernel_isa_name(halvo::kernel_isa_best()));
    run_frames(state, run_kind::handheld);
}

}  // namespace

BENCHMARK(BM_memcpy_frame)->Apply(size_args);
BENCHMARK(BM_run_stages_off)->Apply(size_args);
BENCHMARK(BM_run_analysed_tripod)->Apply(size_args);
BENCHMARK(BM_run_analysed_handheld_r8)->Apply(size_args);
