// The floor of an analysed frame: the work no form of it can avoid, each
// part written as the plainest fast scalar loop, on the frame and with the
// face placement of the analysed-frame benchmarks.
//
//   BM_floor_memcpy/W/H   memcpy of the NV21 frame (the queue store)
//   BM_floor_band/W/H     8-table 256-bin count of the luma bytes outside
//                         the face band
//   BM_floor_hue/W/H      8-table 360-bin count of the (W/2)x(H/2) hues of
//                         the quarter-size samples (the hue gate open)
//   BM_floor/W/H          the three one after another
//
// scripts/bench-ratios reads the analysed frame against BM_floor of the same
// size from the same run.
#include "band_count.h"
#include "bench_support.h"
#include "scene/color_kernels.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace halvo_bench;

struct floor_data {
    int32_t w, h;
    std::vector<uint8_t> frame, copy;
    std::vector<uint16_t> hues;
    band_placement band;
    uint32_t luma_parts[8][256];
    uint32_t hue_parts[8][360];

    floor_data(int32_t width, int32_t height)
        : w(width), h(height), frame(camera_frame(width, height)), copy(frame.size()),
          band(bench_band(width, height)) {
        uint16_t scale[halvo::hue_scale_size];
        halvo::build_hue_scale(scale);
        const uint8_t *chroma = frame.data() + static_cast<size_t>(w) * h;
        for (int32_t j = 0; j < h / 2; ++j)
            for (int32_t c = 0; c < w / 2; ++c) {
                uint8_t r, g, b;
                const size_t luma = 2 * static_cast<size_t>(j) * w + 2 * c, vu = static_cast<size_t>(j) * w + 2 * c;
                halvo::yuv_to_rgb_fixed(frame[luma], chroma[vu + 1], chroma[vu], &r, &g, &b);
                hues.push_back(halvo::hue_of(r, g, b, scale));
            }
    }
};

void floor_memcpy(floor_data &d) {
    memcpy(d.copy.data(), d.frame.data(), d.frame.size());
    benchmark::DoNotOptimize(d.copy.data());
    benchmark::ClobberMemory();
}

void floor_band(floor_data &d) {
    memset(d.luma_parts, 0, sizeof d.luma_parts);
    count_band_rows(d.luma_parts, d.frame.data(), d.w, d.band, 0, d.h);
    benchmark::DoNotOptimize(d.luma_parts);
    benchmark::ClobberMemory();
}

void floor_hue(floor_data &d) {
    memset(d.hue_parts, 0, sizeof d.hue_parts);
    const uint16_t *h = d.hues.data();
    const size_t n = d.hues.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        ++d.hue_parts[0][h[i]];
        ++d.hue_parts[1][h[i + 1]];
        ++d.hue_parts[2][h[i + 2]];
        ++d.hue_parts[3][h[i + 3]];
        ++d.hue_parts[4][h[i + 4]];
        ++d.hue_parts[5][h[i + 5]];
        ++d.hue_parts[6][h[i + 6]];
        ++d.hue_parts[7][h[i + 7]];
    }
    for (; i < n; ++i) ++d.hue_parts[i & 7][h[i]];
    benchmark::DoNotOptimize(d.hue_parts);
    benchmark::ClobberMemory();
}

template <void (*... Parts)(floor_data &)> void run_floor(benchmark::State &state) {
    floor_data d(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    for (auto _ : state) (Parts(d), ...);
    set_frame_bytes(state, d.w, d.h);
}

void BM_floor(benchmark::State &state) { run_floor<floor_memcpy, floor_band, floor_hue>(state); }
void BM_floor_memcpy(benchmark::State &state) { run_floor<floor_memcpy>(state); }
void BM_floor_band(benchmark::State &state) { run_floor<floor_band>(state); }
void BM_floor_hue(benchmark::State &state) { run_floor<floor_hue>(state); }

}  // namespace

BENCHMARK(BM_floor)->Apply(size_args);
BENCHMARK(BM_floor_memcpy)->Apply(size_args);
BENCHMARK(BM_floor_band)->Apply(size_args);
BENCHMARK(BM_floor_hue)->Apply(size_args);
