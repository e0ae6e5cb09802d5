// Cost of the stability detector's frame work, read against BM_memcpy_frame
// of the same size: the tripod path (brightness gate and plain
// difference) and the hand-held path (gate and shift-compensated difference)
// per kernel variant, and the whole detector with the variant it picks.
#include "scene/kernels.h"
#include "scene/stability.h"
#include "scene/stability_kernels.h"
#include "tuning/tuning_param.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using halvo::kernel_isa;

// Two NV21 frames cut from one random field, the current one shifted by
// (2, -3) pixels against the reference: a hand-held pair.
struct frame_pair {
    std::vector<uint8_t> ref, cur;
    frame_pair(int32_t w, int32_t h) {
        const int32_t m = 4, fw = w + 2 * m;
        std::mt19937 rng(7);
        std::vector<uint8_t> field(static_cast<size_t>(fw) * static_cast<size_t>(h + 2 * m));
        for (auto &v : field) v = static_cast<uint8_t>(rng());
        const size_t frame = static_cast<size_t>(w) * static_cast<size_t>(h) * 3 / 2;
        ref.assign(frame, 128);
        cur.assign(frame, 128);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
                ref[i] = field[static_cast<size_t>((y + m) * fw + x + m)];
                cur[i] = field[static_cast<size_t>((y + m + 2) * fw + x + m - 3)];
            }
    }
};

using halvo_bench::pick_isa;
using halvo_bench::set_frame_bytes;

// Gate and plain difference, as a tripod frame runs them.
void BM_stability_tripod(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const kernel_isa isa = static_cast<kernel_isa>(state.range(2));
    if (!pick_isa(state, isa)) return;
    const halvo::stability_kernels &k = halvo::stability_kernels_for(isa);
    frame_pair frames(w, h);
    for (auto _ : state) {
        const uint64_t sum = k.byte_sum(frames.cur.data(), static_cast<int64_t>(w) * h);
        const float share = halvo::plain_difference(k, frames.ref.data(), frames.cur.data(), h, w, 20);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(share);
    }
    set_frame_bytes(state, w, h);
}

// Gate and shift-compensated difference, as a hand-held frame runs them.
void BM_stability_handheld(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const int32_t r = static_cast<int32_t>(state.range(2));
    const kernel_isa isa = static_cast<kernel_isa>(state.range(3));
    if (!pick_isa(state, isa)) return;
    const halvo::stability_kernels &k = halvo::stability_kernels_for(isa);
    frame_pair frames(w, h);
    halvo::stability_work work{};
    if (!halvo::stability_work_alloc(&work, w * h, r)) {
        state.SkipWithError("no work storage");
        return;
    }
    for (auto _ : state) {
        const uint64_t sum = k.byte_sum(frames.cur.data(), static_cast<int64_t>(w) * h);
        float share = 0.0f;
        const bool ok = halvo::shift_compensated_difference(k, &work, frames.ref.data(), frames.cur.data(), h, w,
                                                            20, r, &share);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(share);
    }
    halvo::stability_work_free(&work);
    set_frame_bytes(state, w, h);
}

// The projections of one frame alone (the hand-held path runs them twice).
void BM_stability_project(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const kernel_isa isa = static_cast<kernel_isa>(state.range(2));
    if (!pick_isa(state, isa)) return;
    const halvo::stability_kernels &k = halvo::stability_kernels_for(isa);
    frame_pair frames(w, h);
    std::vector<uint32_t> rows(static_cast<size_t>(h)), cols(static_cast<size_t>(w));
    for (auto _ : state) {
        k.project(frames.cur.data(), w, h, rows.data(), cols.data());
        benchmark::DoNotOptimize(rows.data());
        benchmark::DoNotOptimize(cols.data());
        benchmark::ClobberMemory();
    }
    set_frame_bytes(state, w, h);
}

// The whole gyroscope detector (sensor statistics, gate, difference,
// smoothing) with the variant it chooses itself.
void BM_part3_gyro(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const bool handheld = state.range(2) != 0;
    state.SetLabel(std::string(handheld ? "hand-held r 8, " : "tripod, ") +
                   halvo::kernel_isa_name(halvo::kernel_isa_best()));
    halvo::tuning_param p{};
    p.using_gyro_length = 32;
    p.th1_tri = handheld ? -1.0f : 1.0f;
    p.th2_han = 1.0f;
    p.thrd_tripod = 0.5f;
    p.thrd_stable = 0.05f;
    p.diff_thrd = 20;
    p.search_range = 8;
    frame_pair frames(w, h);
    halvo::stability_state s{halvo::stability_config_for(halvo::stage_keys_of<halvo::stability_keys>(p)), {}, 0.0f};
    if (!halvo::stability_work_alloc(&s.work, w * h, p.search_range)) {
        state.SkipWithError("no work storage");
        return;
    }
    std::vector<float> window(3 * 128, 0.0f);
    const halvo::stability_inputs in{halvo::sensor_kind::gyro, window.data(), frames.ref.data(), -1,
                                     frames.cur.data(), w, h, 0};
    halvo::stability_outputs out;
    for (auto _ : state) {
        halvo::detect_stability(&s, in, &out);
        benchmark::DoNotOptimize(out.diff_ratio);
    }
    halvo::stability_work_free(&s.work);
    set_frame_bytes(state, w, h);
}

// The hand-held detector as the pipeline runs it with frame_interval 1: the
// frames alternate, each is compared against the one before and then copied
// into the one-slot queue. With the projection cache (range(2) 1) the
// reference's projections are those made when it was the current frame, so
// only the current frame is projected; without it (0) both are. The queue
// copy is a memcpy of the NV21 frame in both.
void BM_part3_handheld_queue(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const bool cached = state.range(2) != 0;
    state.SetLabel(std::string(cached ? "projection cache, " : "no cache, ") +
                   halvo::kernel_isa_name(halvo::kernel_isa_best()));
    halvo::tuning_param p{};
    p.using_gyro_length = 32;
    p.th1_tri = -1.0f;
    p.th2_han = 1.0f;
    p.thrd_stable = 0.05f;
    p.diff_thrd = 20;
    p.search_range = 8;
    frame_pair frames(w, h);
    const size_t frame_bytes = frames.cur.size();
    std::vector<uint8_t> queue(frame_bytes);
    memcpy(queue.data(), frames.ref.data(), frame_bytes);
    halvo::stability_state s{halvo::stability_config_for(halvo::stage_keys_of<halvo::stability_keys>(p)), {}, 0.0f};
    halvo::stability_work &work = s.work;
    if (!halvo::stability_work_alloc(&work, w * h, p.search_range) ||
        (cached && !halvo::stability_cache_alloc(&work, w, h, queue.data(), frame_bytes, 1))) {
        halvo::stability_work_free(&work);
        state.SkipWithError("no work storage");
        return;
    }
    const uint8_t *images[2] = {frames.cur.data(), frames.ref.data()};
    std::vector<float> window(3 * 128, 0.0f);
    halvo::stability_outputs out{};
    int which = 0;
    for (auto _ : state) {
        const uint8_t *image = images[which];
        which ^= 1;
        const halvo::stability_inputs in{halvo::sensor_kind::gyro, window.data(), queue.data(), 0, image, w, h, 0};
        halvo::detect_stability(&s, in, &out);
        memcpy(queue.data(), image, frame_bytes);
        halvo::stability_cache_stored(&work, 0);
        benchmark::DoNotOptimize(out.diff_ratio);
        benchmark::ClobberMemory();
    }
    if (out.stable_flag != 1 || out.local_movement_flag == 2 ||
        (cached && work.cache_reuses != static_cast<int64_t>(state.iterations()) - 1))
        state.SkipWithError("the hand-held measure did not run as meant");
    halvo::stability_work_free(&work);
    set_frame_bytes(state, w, h);
}

const auto &sizes = halvo_bench::frame_sizes;
const auto &variants = halvo::all_kernel_isas;

void tripod_args(benchmark::internal::Benchmark *b) {
    for (const auto &s : sizes)
        for (kernel_isa isa : variants)
            if (halvo::kernel_isa_available(isa)) b->Args({s[0], s[1], static_cast<int64_t>(isa)});
}
void handheld_args(benchmark::internal::Benchmark *b) {
    for (const auto &s : sizes)
        for (int64_t r : {0, 8, 32})
            for (kernel_isa isa : variants)
                if (halvo::kernel_isa_available(isa)) b->Args({s[0], s[1], r, static_cast<int64_t>(isa)});
}
void part3_args(benchmark::internal::Benchmark *b) {
    for (const auto &s : sizes)
        for (int64_t handheld : {0, 1}) b->Args({s[0], s[1], handheld});
}

BENCHMARK(BM_stability_tripod)->Apply(tripod_args);
BENCHMARK(BM_stability_handheld)->Apply(handheld_args);
BENCHMARK(BM_stability_project)->Apply(tripod_args);
BENCHMARK(BM_part3_gyro)->Apply(part3_args);
BENCHMARK(BM_part3_handheld_queue)->Apply(part3_args);

}  // namespace
