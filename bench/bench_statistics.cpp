// The luma statistics of an analysed frame that read the same luma rows: the
// image mean and the band count (exposure), the colour front pass and, on
// the hand-held path, the projections (stability), as one pass each over the
// frame against one walk over bands of rows that runs them all on a band
// while it is in the first-level cache. Each step is the library's own (the
// band count as the exposure stage counts it); the walk chains them band by
// band, which gives the passes' results, checked on every run.
// Arguments: width, height, rows per band (0: a pass each), projections (1) or not (0).
#include "scene/color_kernels.h"
#include "scene/image_mean.h"
#include "scene/stability_kernels.h"
#include "band_count.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

void add_sums(halvo::color_front_sums *to, const halvo::color_front_sums &s) {
    to->sum_r += s.sum_r;
    to->sum_g += s.sum_g;
    to->sum_b += s.sum_b;
    for (int i = 0; i < 4; ++i) to->counts[i] += s.counts[i];
}

struct statistics_frame {
    int32_t w, h, qw, qh;
    std::vector<uint8_t> frame, r, g, b;
    std::vector<uint32_t> band_cols;  // a band's column sums, added to the frame's
    halvo_bench::band_placement band;
    statistics_frame(int32_t width, int32_t height)
        : w(width), h(height), qw(width / 2), qh(height / 2), frame(halvo_bench::camera_frame(width, height)),
          r(static_cast<size_t>(qw) * qh), g(r.size()), b(r.size()),
          band_cols(static_cast<size_t>(width)), band(halvo_bench::bench_band(width, height)) {}
};

struct statistics {
    explicit statistics(const statistics_frame &f) : rows(static_cast<size_t>(f.h)), cols(static_cast<size_t>(f.w)) {}
    std::vector<uint32_t> rows, cols;
    float sum = 0.0f;
    halvo::color_front_sums front{};
    uint32_t band[8][256] = {};
    bool operator==(const statistics &o) const {
        return memcmp(&sum, &o.sum, sizeof sum) == 0 && memcmp(&front, &o.front, sizeof front) == 0 &&
               memcmp(band, o.band, sizeof band) == 0 && rows == o.rows && cols == o.cols;
    }
};

const uint8_t at_most[2] = {30, 60}, at_least[2] = {200, 230};

// The statistics of rows y..y+rows-1 (y even) added to `s`. A band of 16
// rows holds 8 x qw colour samples, a multiple of 8, so only the last band
// reaches the front pass's float tail (the last N mod 8 samples), as one
// pass does.
void band_statistics(statistics_frame &f, int32_t y, int32_t rows, bool projected, statistics *s) {
    const halvo::kernel_isa isa = halvo::kernel_isa_best();
    const size_t stride = static_cast<size_t>(f.w);
    const uint8_t *luma = f.frame.data(), *chroma = luma + stride * f.h;
    s->sum = halvo::luma_sum_kernels_for(isa).sum(s->sum, luma + stride * y, stride * rows);
    halvo_bench::count_band_rows(s->band, luma, f.w, f.band, y, y + rows);
    if (projected) {
        halvo::stability_kernels_for(isa).project(luma + stride * y, f.w, rows, s->rows.data() + y, f.band_cols.data());
        for (int32_t x = 0; x < f.w; ++x) s->cols[static_cast<size_t>(x)] += f.band_cols[static_cast<size_t>(x)];
    }
    const int32_t j = y / 2, end = (y + rows) / 2 < f.qh ? (y + rows) / 2 : f.qh;
    if (end <= j) return;
    const size_t at = static_cast<size_t>(j) * f.qw;
    halvo::color_front_sums part{};
    halvo::color_kernels_for(isa).front(luma + 2 * stride * j, chroma + stride * j, stride, f.qw, end - j, at_most,
                                        at_least, f.r.data() + at, f.g.data() + at, f.b.data() + at, &part);
    add_sums(&s->front, part);
}

void walk(statistics_frame &f, int32_t band, bool projected, statistics *s) {
    if (band == 0) {
        band_statistics(f, 0, f.h, projected, s);
        return;
    }
    for (int32_t y = 0; y < f.h; y += band) band_statistics(f, y, f.h - y < band ? f.h - y : band, projected, s);
}

void BM_luma_statistics(benchmark::State &state) {
    statistics_frame f(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const int32_t band = static_cast<int32_t>(state.range(2));
    const bool projected = state.range(3) != 0;
    statistics passes(f), walked(f);
    walk(f, 0, projected, &passes);
    walk(f, band, projected, &walked);
    if (!(passes == walked)) {
        state.SkipWithError("the walk's statistics differ from the passes'");
        return;
    }
    for (auto _ : state) {
        statistics s(f);
        walk(f, band, projected, &s);
        benchmark::DoNotOptimize(s);
    }
    halvo_bench::set_frame_bytes(state, f.w, f.h);
    state.SetLabel(halvo::kernel_isa_name(halvo::kernel_isa_best()));
}
BENCHMARK(BM_luma_statistics)->Apply([](benchmark::internal::Benchmark *b) {
    for (const auto &size : halvo_bench::frame_sizes)
        for (int64_t projected : {0, 1})
            for (int64_t band : {0, 16}) b->Args({size[0], size[1], band, projected});
});

}  // namespace
