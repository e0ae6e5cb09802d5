// The luma statistics of an analysed frame that read the same luma rows: the
// image mean and the band count (exposure) and the colour front pass, as
// three passes over the frame against one walk over bands of rows that runs
// all three on a band while it is in the first-level cache. Each step is
// the library's own (the band count as the exposure stage counts it); the
// walk chains them band by band, which gives the passes' results, checked
// on every run.
// Arguments: width, height, rows per band (0: the three passes).
#include "scene/color_kernels.h"
#include "scene/image_mean.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// The band count's eight tables, a word at a time, over rows y_begin..y_end-1:
// whole rows above y0, from y0 down the columns outside x_lo..x_hi-1 (the
// exposure stage's count_outside_band).
struct band_tables {
    uint32_t part[8][256] = {};
    void span(const uint8_t *p, size_t n) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t v;
            memcpy(&v, p + i, sizeof v);
            ++part[0][v & 0xff];
            ++part[1][(v >> 8) & 0xff];
            ++part[2][(v >> 16) & 0xff];
            ++part[3][(v >> 24) & 0xff];
            ++part[4][(v >> 32) & 0xff];
            ++part[5][(v >> 40) & 0xff];
            ++part[6][(v >> 48) & 0xff];
            ++part[7][v >> 56];
        }
        for (; i < n; ++i) ++part[i & 7][p[i]];
    }
    void rows(const uint8_t *luma, size_t w, int32_t y_begin, int32_t y_end, int32_t y0, size_t x_lo, size_t x_hi) {
        for (int32_t y = y_begin; y < y_end; ++y) {
            const uint8_t *row = luma + w * static_cast<size_t>(y);
            if (y < y0) {
                span(row, w);
                continue;
            }
            span(row, x_lo);
            span(row + x_hi, w - x_hi);
        }
    }
};

void add_sums(halvo::color_front_sums *to, const halvo::color_front_sums &s) {
    to->sum_r += s.sum_r;
    to->sum_g += s.sum_g;
    to->sum_b += s.sum_b;
    for (int i = 0; i < 4; ++i) to->counts[i] += s.counts[i];
}

struct statistics_frame {
    int32_t w, h, qw, qh;
    std::vector<uint8_t> frame, r, g, b;
    int32_t y0;         // the band: the analysed frame's face, top H/4, left W/3, W/6 wide
    size_t x_lo, x_hi;
    statistics_frame(int32_t width, int32_t height)
        : w(width), h(height), qw(width / 2), qh(height / 2), frame(halvo_bench::camera_frame(width, height)),
          r(static_cast<size_t>(qw) * qh), g(r.size()), b(r.size()), y0(height / 4),
          x_lo(static_cast<size_t>(width / 3 - 18 * (width / 6) / 10)),
          x_hi(static_cast<size_t>(width / 3 + 28 * (width / 6) / 10)) {}
};

struct statistics {
    float sum = 0.0f;
    halvo::color_front_sums front{};
    band_tables band;
    bool operator==(const statistics &o) const {
        return memcmp(&sum, &o.sum, sizeof sum) == 0 && memcmp(&front, &o.front, sizeof front) == 0 &&
               memcmp(band.part, o.band.part, sizeof band.part) == 0;
    }
};

const uint8_t at_most[2] = {30, 60}, at_least[2] = {200, 230};

// The statistics of rows y..y+rows-1 (y even) added to `s`; the colour
// samples of a band whose sample count is not a multiple of 8 take the
// float tail of the pass, so bands other than the last are even multiples.
void band_statistics(statistics_frame &f, int32_t y, int32_t rows, statistics *s) {
    const halvo::kernel_isa isa = halvo::kernel_isa_best();
    const size_t stride = static_cast<size_t>(f.w);
    const uint8_t *luma = f.frame.data(), *chroma = luma + stride * f.h;
    s->sum = halvo::luma_sum_kernels_for(isa).sum(s->sum, luma + stride * y, stride * rows);
    s->band.rows(luma, stride, y, y + rows, f.y0, f.x_lo, f.x_hi);
    const int32_t j = y / 2, end = (y + rows) / 2 < f.qh ? (y + rows) / 2 : f.qh;
    if (end <= j) return;
    const size_t at = static_cast<size_t>(j) * f.qw;
    halvo::color_front_sums part{};
    halvo::color_kernels_for(isa).front(luma + 2 * stride * j, chroma + stride * j, stride, f.qw, end - j, at_most,
                                        at_least, f.r.data() + at, f.g.data() + at, f.b.data() + at, &part);
    add_sums(&s->front, part);
}

void walk(statistics_frame &f, int32_t band, statistics *s) {
    if (band == 0) {
        band_statistics(f, 0, f.h, s);
        return;
    }
    for (int32_t y = 0; y < f.h; y += band) band_statistics(f, y, f.h - y < band ? f.h - y : band, s);
}

void BM_luma_statistics(benchmark::State &state) {
    statistics_frame f(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const int32_t band = static_cast<int32_t>(state.range(2));
    statistics passes, walked;
    walk(f, 0, &passes);
    walk(f, band, &walked);
    if (!(passes == walked)) {
        state.SkipWithError("the walk's statistics differ from the passes'");
        return;
    }
    for (auto _ : state) {
        statistics s;
        walk(f, band, &s);
        benchmark::DoNotOptimize(s);
    }
    halvo_bench::set_frame_bytes(state, f.w, f.h);
    state.SetLabel(halvo::kernel_isa_name(halvo::kernel_isa_best()));
}
BENCHMARK(BM_luma_statistics)->Apply([](benchmark::internal::Benchmark *b) { halvo_bench::size_and(b, {0, 16}); });

}  // namespace
