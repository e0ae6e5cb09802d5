// Image mean (plain float loop against the exact block method) and the whole
// exposure stage alone. Arguments start with the frame's width and height, so
// every figure is read against BM_memcpy_frame of the same size.
#include "halvoramide.h"
#include "platform/host.h"
#include "scene/exposure.h"
#include "scene/hist_measures.h"
#include "scene/image_mean.h"
#include "scene/kernels.h"
#include "tuning/tuning_param.h"
#include "analysed_frame.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// content 0: noise over the whole byte range; 1: a smooth gradient with a little noise.
std::vector<uint8_t> luma_frame(int32_t w, int32_t h, int64_t content) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
    uint32_t x = 2463534242u;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t c = 0; c < w; ++c) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const size_t i = static_cast<size_t>(y) * w + c;
            f[i] = content == 0 ? static_cast<uint8_t>(x >> 24)
                                : static_cast<uint8_t>((c * 200 / w + y * 40 / h + (x >> 29)) & 255);
        }
    return f;
}

// range: width, height, content (0 noise, 1 gradient).
void run_sum(benchmark::State &state, float (*sum)(float, const uint8_t *, size_t)) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const size_t n = static_cast<size_t>(w) * h;
    const std::vector<uint8_t> frame = luma_frame(w, h, state.range(2));
    for (auto _ : state) {
        float s = sum(0.0f, frame.data(), n);
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_image_mean_reference(benchmark::State &state) { run_sum(state, &halvo::luma_sum_reference); }

void BM_image_mean_blocked_scalar(benchmark::State &state) { run_sum(state, &halvo::luma_sum_blocked_scalar); }

// range(3): the kernel variant.
void BM_image_mean_fast(benchmark::State &state) {
    const auto isa = static_cast<halvo::kernel_isa>(state.range(3));
    if (!halvo::kernel_isa_available(isa)) {
        state.SkipWithError("variant not available here");
        return;
    }
    state.SetLabel(halvo::kernel_isa_name(isa));
    run_sum(state, halvo::luma_sum_kernels_for(isa).sum);
}

// The face step's sums: every row of the bench face (left w/3, top h/4,
// w/6 x h/4) split into its left and right halves, each a span shorter than
// a few blocks, chained through the running sum as the face step does.
void run_face_halves(benchmark::State &state, float (*sum)(float, const uint8_t *, size_t)) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const std::vector<uint8_t> frame = luma_frame(w, h, 1);
    const int32_t x0 = w / 3, y0 = h / 4, x1 = x0 + w / 6, y1 = y0 + h / 4, g = (x1 - x0) / 2;
    for (auto _ : state) {
        float left = 0.0f, right = 0.0f;
        for (int32_t row = y0; row <= y1; ++row) {
            const uint8_t *line = frame.data() + static_cast<size_t>(row) * w;
            left = sum(left, line + x0, static_cast<size_t>(g) + 1);
            right = sum(right, line + x0 + g + 1, static_cast<size_t>(x1 - x0 - g));
        }
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (y1 - y0 + 1) * (x1 - x0 + 1));
}

void BM_face_halves_reference(benchmark::State &state) { run_face_halves(state, &halvo::luma_sum_reference); }

void BM_face_halves_blocked_scalar(benchmark::State &state) {
    run_face_halves(state, &halvo::luma_sum_blocked_scalar);
}

// range(2): the kernel variant.
void BM_face_halves_fast(benchmark::State &state) {
    const auto isa = static_cast<halvo::kernel_isa>(state.range(2));
    if (!halvo::kernel_isa_available(isa)) {
        state.SkipWithError("variant not available here");
        return;
    }
    state.SetLabel(halvo::kernel_isa_name(isa));
    run_face_halves(state, halvo::luma_sum_kernels_for(isa).sum);
}

// The histogram measures alone; range(2) 1 counts local_hist from the Y plane
// outside the bench face's band (the band histogram), 0 takes y_hist / N.
// The counter "counted" is the number of pixels counted per call.
void BM_hist_measures(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const std::vector<uint8_t> frame = luma_frame(w, h, 1);
    std::vector<int32_t> hist(256, 0);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) ++hist[frame[i]];
    halvo::hist_inputs in;
    in.y_hist = hist.data();
    in.sample_count = w * h;
    in.y_plane = frame.data();
    in.img_width = w;
    in.img_height = h;
    in.face = state.range(2) != 0;
    in.x0 = w / 3;
    in.y0 = h / 4;
    in.face_width = w / 6;
    in.hp_range = 5;
    in.low_th1 = 30;
    in.low_th2 = 60;
    halvo::hist_measures m;
    for (auto _ : state) {
        halvo::compute_hist_measures(in, &m);
        benchmark::DoNotOptimize(m.peak_count);
        benchmark::ClobberMemory();
    }
    state.counters["counted"] = static_cast<double>(m.counted_pixels);
    if (m.counted_pixels > 0) state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * m.counted_pixels);
}

// The exposure stage on its own: range(2) 1 puts a face in the frame.
void BM_part1(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const std::vector<uint8_t> frame = luma_frame(w, h, 1);
    std::vector<int32_t> hist(256, 0);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) ++hist[frame[i]];
    // The exposure keys of the analysed-frame benchmarks; bv 150 makes a light scene.
    halvo::tuning_param p = halvo_bench::analysed_params(halvo_bench::run_kind::tripod);
    p.bv_thd_bright = 100;
    face_record face{};
    if (state.range(2) != 0) face = {1, h / 4, w / 6, w / 3, h / 4};
    const halvo::exposure_config config = halvo::exposure_config_for(halvo::stage_keys_of<halvo::exposure_keys>(p));
    const halvo::exposure_inputs in{frame.data(), hist.data(), w, h, w, h, 150, &face};
    halvo::exposure_outputs out;
    for (auto _ : state) {
        halvo::detect_exposure(config, in, &out);
        benchmark::DoNotOptimize(out.flag);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h);
}

}  // namespace

void mean_args(benchmark::internal::Benchmark *b) {
    for (const auto &s : halvo_bench::frame_sizes)
        for (int64_t content : {0, 1}) b->Args({s[0], s[1], content});
}
void mean_isa_args(benchmark::internal::Benchmark *b) {
    for (const auto &s : halvo_bench::frame_sizes)
        for (int64_t content : {0, 1})
            for (halvo::kernel_isa isa : halvo::all_kernel_isas)
                if (isa != halvo::kernel_isa::scalar && halvo::kernel_isa_available(isa))
                    b->Args({s[0], s[1], content, static_cast<int64_t>(isa)});
}

void face_isa_args(benchmark::internal::Benchmark *b) {
    for (const auto &s : halvo_bench::frame_sizes)
        for (halvo::kernel_isa isa : halvo::all_kernel_isas)
            if (isa != halvo::kernel_isa::scalar && halvo::kernel_isa_available(isa))
                b->Args({s[0], s[1], static_cast<int64_t>(isa)});
}
void face_args(benchmark::internal::Benchmark *b) {
    for (const auto &s : halvo_bench::frame_sizes) b->Args({s[0], s[1]});
}

BENCHMARK(BM_image_mean_reference)->Apply(mean_args);
BENCHMARK(BM_image_mean_blocked_scalar)->Apply(mean_args);
BENCHMARK(BM_image_mean_fast)->Apply(mean_isa_args);
BENCHMARK(BM_face_halves_reference)->Apply(face_args);
BENCHMARK(BM_face_halves_blocked_scalar)->Apply(face_args);
BENCHMARK(BM_face_halves_fast)->Apply(face_isa_args);
BENCHMARK(BM_hist_measures)->Apply([](benchmark::internal::Benchmark *b) { halvo_bench::size_and(b, {0, 1}); });
BENCHMARK(BM_part1)->Apply([](benchmark::internal::Benchmark *b) { halvo_bench::size_and(b, {0, 1}); });
