// The colour detector and its kernels, scalar reference against the fast
// variants; read against BM_memcpy_frame of the same size.
// Arguments: width, height, kernel variant (0 scalar, 1 sse2, 2 avx2, 3 neon).
#include "scene/color.h"
#include "scene/color_kernels.h"
#include "tuning/tuning_param.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using halvo::kernel_isa;
using halvo_bench::noise_bytes;
using halvo_bench::set_frame_bytes;

struct frame_case {
    int32_t w, h;
    size_t frame_bytes, quarter;
};

frame_case case_of(const benchmark::State &state) {
    frame_case c;
    c.w = static_cast<int32_t>(state.range(0));
    c.h = static_cast<int32_t>(state.range(1));
    c.frame_bytes = static_cast<size_t>(c.w) * c.h * 3 / 2;
    c.quarter = static_cast<size_t>(c.w / 2) * (c.h / 2);
    return c;
}

// The kernel table of the variant argument; null (and the run skipped) when
// this machine cannot run it.
const halvo::color_kernels *kernels_of(benchmark::State &state) {
    const kernel_isa isa = static_cast<kernel_isa>(state.range(2));
    return halvo_bench::pick_isa(state, isa) ? &halvo::color_kernels_for(isa) : nullptr;
}

// The whole detector with the hue analysis on (no light, bv at thrd_bv_2),
// on a frame of noise or on a flat grey frame (long runs of equal samples);
// or, with the hue gate closed (bv below thrd_bv_2, thrd_color above every
// mean), on the frame of noise.
void part2_run(benchmark::State &state, bool flat, bool hue_gate = true) {
    const halvo::color_kernels *k = kernels_of(state);
    if (k == nullptr) return;
    const frame_case c = case_of(state);
    std::vector<uint8_t> frame = flat ? std::vector<uint8_t>(c.frame_bytes, 128) : noise_bytes(c.frame_bytes, 2);
    halvo::tuning_param p{};
    p.enabled_color = 1;
    p.low_ratio_thrd = 2.0f;
    p.range = 10;
    p.solid_ratio_thd = 0.5f;
    if (!hue_gate) {
        p.thrd_bv_2 = 1;
        p.thrd_color = 256;
    }
    halvo::color_work work{};
    if (!halvo::color_work_alloc(&work, c.w * c.h)) {
        state.SkipWithError("out of memory");
        return;
    }
    const halvo::colour_config config = halvo::stage_keys_of<halvo::colour_keys>(p);
    const halvo::colour_inputs in{frame.data(), c.w, c.h, 0};
    halvo::colour_outputs out;
    for (auto _ : state) {
        halvo::detect_colour_with(*k, config, &work, in, &out);
        benchmark::DoNotOptimize(out.solid_ratio);
        benchmark::ClobberMemory();
    }
    set_frame_bytes(state, c.w, c.h);
    halvo::color_work_free(&work);
}

void BM_color_part2(benchmark::State &state) { part2_run(state, false); }
void BM_color_part2_flat(benchmark::State &state) { part2_run(state, true); }
void BM_color_part2_gate_closed(benchmark::State &state) { part2_run(state, false, false); }

// One stage over the planes of one frame.
struct planes {
    explicit planes(const frame_case &c)
        : frame(noise_bytes(c.frame_bytes, 3)), y(noise_bytes(c.quarter, 4)), u(noise_bytes(c.quarter, 5)),
          v(noise_bytes(c.quarter, 6)), r(c.quarter), g(c.quarter), b(c.quarter), hue(c.quarter) {
        halvo::build_hue_scale(table);
    }
    std::vector<uint8_t> frame, y, u, v, r, g, b;
    std::vector<uint16_t> hue;
    uint16_t table[halvo::hue_scale_size];
};

void BM_color_rgb_to_hue(benchmark::State &state) {
    const halvo::color_kernels *k = kernels_of(state);
    if (k == nullptr) return;
    const frame_case c = case_of(state);
    planes pl(c);
    for (auto _ : state) {
        k->rgb_to_hue(pl.y.data(), pl.u.data(), pl.v.data(), static_cast<int32_t>(c.quarter), pl.table,
                      pl.hue.data());
        benchmark::ClobberMemory();
    }
    set_frame_bytes(state, c.w, c.h);
}

// The fused front pass over one frame: RGB planes, channel sums, level counts.
void BM_color_front(benchmark::State &state) {
    const halvo::color_kernels *k = kernels_of(state);
    if (k == nullptr) return;
    const frame_case c = case_of(state);
    planes pl(c);
    const uint8_t at_most[2] = {20, 40}, at_least[2] = {240, 200};
    halvo::color_front_sums sums;
    for (auto _ : state) {
        k->front(pl.frame.data(), pl.frame.data() + static_cast<size_t>(c.w) * c.h, static_cast<size_t>(c.w),
                 c.w / 2, c.h / 2, at_most, at_least, pl.r.data(), pl.g.data(), pl.b.data(), &sums);
        benchmark::DoNotOptimize(sums);
        benchmark::ClobberMemory();
    }
    set_frame_bytes(state, c.w, c.h);
}

// The fused hue pass over the RGB planes of one frame: hues into the histogram.
void BM_color_hue_histogram(benchmark::State &state) {
    const halvo::color_kernels *k = kernels_of(state);
    if (k == nullptr) return;
    const frame_case c = case_of(state);
    planes pl(c);
    std::vector<int32_t> parts(360 * halvo::hue_hist_parts), hist(360);
    for (auto _ : state) {
        k->hue_histogram(pl.y.data(), pl.u.data(), pl.v.data(), static_cast<int32_t>(c.quarter), pl.table,
                         parts.data(), hist.data());
        benchmark::DoNotOptimize(hist.data());
        benchmark::ClobberMemory();
    }
    set_frame_bytes(state, c.w, c.h);
}

void frame_sizes(benchmark::internal::Benchmark *b) { halvo_bench::size_isa_args(b); }

}  // namespace

BENCHMARK(BM_color_part2)->Apply(frame_sizes);
BENCHMARK(BM_color_part2_flat)->Apply(frame_sizes);
BENCHMARK(BM_color_part2_gate_closed)->Apply(frame_sizes);
BENCHMARK(BM_color_rgb_to_hue)->Apply(frame_sizes);
BENCHMARK(BM_color_front)->Apply(frame_sizes);
BENCHMARK(BM_color_hue_histogram)->Apply(frame_sizes);
