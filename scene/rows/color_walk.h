// The frame walkers of the colour kernels, written once for every
// instruction set: each is a template over a struct of rows (see
// scene/kernels.h) and owns the strides, the blocks that bound the vector
// counters and the tails, which take the scalar formulas.
//
// A row struct provides:
//
//   hue_step, hue_group, hue_lag   hue_row takes widths that are multiples of
//                                  hue_step; the histogram computes groups of
//                                  hue_group hues and counts group k - hue_lag
//                                  after computing group k (0: at once)
//   hue_row(r, g, b, width, hue)   the hues of `width` samples
//   front_step, front_block        front_row takes widths that are multiples
//                                  of front_step, at most front_block samples
//                                  between two front_flush calls
//   front_acc                      constants and vector sums of the front pass
//   front_start(acc, at_most, at_least), front_flush(acc),
//   front_total(acc, vector_samples, out)
//   front_row(luma, chroma, width, r, g, b, acc)
//                                  R, G, B of `width` quarter-size samples from
//                                  a luma row (every other byte) and a V, U
//                                  row, stored and added to acc
#pragma once

#include "scene/color_kernels.h"

#include <cstring>

namespace halvo {

// The stateless rows of one instruction set as plain functions, which the
// tests compare with the scalar references.
struct color_row_set {
    int32_t hue_step;
    void (*hue_row)(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t width, uint16_t *hue);
};

// The tables the row files define (only where the build compiles them).
extern const color_kernels color_kernels_sse2;
extern const color_kernels color_kernels_avx2;
extern const color_kernels color_kernels_neon;

// The first floor(N/8)*8 samples in flat order take the fixed-point form.
inline size_t fixed_samples(int32_t qw, int32_t qh) {
    return static_cast<size_t>(qw) * static_cast<size_t>(qh) / 8 * 8;
}

// Samples c = from..to-1 of one quarter-size row (flat index base + c) of
// the fused front pass, added to `acc`: the fixed-point form below flat index
// `whole`, the float form from there on.
inline void front_span(const uint8_t *luma_row, const uint8_t *chroma_row, int32_t from, int32_t to, size_t base,
                       size_t whole, const uint8_t at_most[2], const uint8_t at_least[2], uint8_t *r, uint8_t *g,
                       uint8_t *b, color_front_sums *acc) {
    for (int32_t c = from; c < to; ++c) {
        const size_t i = base + static_cast<size_t>(c);
        const int32_t y = luma_row[2 * c], v = chroma_row[2 * c], u = chroma_row[2 * c + 1];
        if (i < whole)
            yuv_to_rgb_fixed(y, u, v, &r[i], &g[i], &b[i]);
        else
            yuv_to_rgb_float(y, u, v, &r[i], &g[i], &b[i]);
        acc->sum_r += r[i];
        acc->sum_g += g[i];
        acc->sum_b += b[i];
        acc->counts[0] += y <= at_most[0];
        acc->counts[1] += y <= at_most[1];
        acc->counts[2] += y >= at_least[0];
        acc->counts[3] += y >= at_least[1];
    }
}

// hist[k] = the sum of the partial tables' bin k.
inline void sum_hue_parts(const int32_t *parts, int32_t *hist) {
    for (int k = 0; k < 360; ++k) {
        int32_t s = 0;
        for (int t = 0; t < hue_hist_parts; ++t) s += parts[t * 360 + k];
        hist[k] = s;
    }
}

// Counts m hues (m a multiple of 8, the first one at a sample index that is
// a multiple of 8): sample k into partial table k mod 8. The counts take
// their bins from loads that are ready at once, not from the end of the hue
// arithmetic; one scattered store per sample bounds the counting.
inline void count_block(const uint16_t *h, int32_t m, int32_t *parts) {
    for (int32_t k = 0; k < m; k += 8) {
        ++parts[h[k]];
        ++parts[360 + h[k + 1]];
        ++parts[720 + h[k + 2]];
        ++parts[1080 + h[k + 3]];
        ++parts[1440 + h[k + 4]];
        ++parts[1800 + h[k + 5]];
        ++parts[2160 + h[k + 6]];
        ++parts[2520 + h[k + 7]];
    }
}

template <class Rows>
void rgb_to_hue_walk(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n, const uint16_t *hue_scale,
                     uint16_t *hue) {
    const int32_t whole = n / Rows::hue_step * Rows::hue_step;
    if (whole > 0) Rows::hue_row(r, g, b, whole, hue);
    for (int32_t i = whole; i < n; ++i) hue[i] = hue_of(r[i], g[i], b[i], hue_scale);
}

// The hues of group k go to slot k mod (2 lag) of a ring while group k - lag
// is counted from its slot, so that the counting does not wait on the hue
// arithmetic of its own group.
template <class Rows>
void hue_histogram_walk(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n, const uint16_t *hue_scale,
                        int32_t *parts, int32_t *hist) {
    constexpr int32_t group = Rows::hue_group, lag = Rows::hue_lag, slots = lag > 0 ? 2 * lag : 1;
    static_assert(group % 8 == 0 && Rows::hue_step % 8 == 0 && group % Rows::hue_step == 0, "hue blocks");
    memset(parts, 0, sizeof(int32_t) * 360 * hue_hist_parts);
    alignas(32) uint16_t ring[slots * group];
    const int32_t groups = n / group;
    int32_t k = 0;
    for (; k < groups; ++k) {
        Rows::hue_row(r + group * k, g + group * k, b + group * k, group, ring + (k % slots) * group);
        if (k >= lag) count_block(ring + ((k - lag) % slots) * group, group, parts);
    }
    for (int32_t j = k >= lag ? k - lag : 0; j < k; ++j) count_block(ring + (j % slots) * group, group, parts);
    int32_t i = group * groups;
    const int32_t last = (n - i) / Rows::hue_step * Rows::hue_step;
    if (last > 0) {
        Rows::hue_row(r + i, g + i, b + i, last, ring);
        count_block(ring, last, parts);
        i += last;
    }
    for (; i < n; ++i) ++parts[(i % hue_hist_parts) * 360 + hue_of(r[i], g[i], b[i], hue_scale)];
    sum_hue_parts(parts, hist);
}

// Quarter-size row j: the vector rows take whole steps below flat index
// `whole` (the fixed-point samples), in pieces that end where the vector
// counters must be emptied; the rest of the row takes front_span.
template <class Rows>
void color_front_walk(const uint8_t *luma, const uint8_t *chroma, size_t stride, int32_t qw, int32_t qh,
                      const uint8_t at_most[2], const uint8_t at_least[2], uint8_t *r, uint8_t *g, uint8_t *b,
                      color_front_sums *out) {
    static_assert(Rows::front_block % Rows::front_step == 0, "front blocks");
    const size_t whole = fixed_samples(qw, qh);
    typename Rows::front_acc acc;
    Rows::front_start(acc, at_most, at_least);
    color_front_sums tail{};
    int64_t vector_samples = 0;
    int32_t room = Rows::front_block;
    for (int32_t j = 0; j < qh; ++j) {
        const uint8_t *ly = luma + 2 * static_cast<size_t>(j) * stride;
        const uint8_t *ch = chroma + static_cast<size_t>(j) * stride;
        const size_t base = static_cast<size_t>(j) * static_cast<size_t>(qw);
        const int32_t limit = base + static_cast<size_t>(qw) <= whole
                                  ? qw
                                  : (whole > base ? static_cast<int32_t>(whole - base) : 0);
        const int32_t end = limit / Rows::front_step * Rows::front_step;
        for (int32_t c = 0; c < end;) {
            const int32_t m = end - c < room ? end - c : room;
            Rows::front_row(ly + 2 * c, ch + 2 * c, m, r + base + c, g + base + c, b + base + c, acc);
            c += m;
            room -= m;
            if (room == 0) {
                Rows::front_flush(acc);
                room = Rows::front_block;
            }
        }
        vector_samples += end;
        if (end < qw) front_span(ly, ch, end, qw, base, whole, at_most, at_least, r, g, b, &tail);
    }
    Rows::front_total(acc, vector_samples, out);
    out->sum_r += tail.sum_r;
    out->sum_g += tail.sum_g;
    out->sum_b += tail.sum_b;
    for (int k = 0; k < 4; ++k) out->counts[k] += tail.counts[k];
}

// A row file's table: the three walkers over one struct of rows and the row set.
#define HALVO_COLOR_TABLE(Rows, suffix)                                                                          \
    static const color_row_set color_row_set_##suffix = {Rows::hue_step, &Rows::hue_row};                       \
    const color_kernels color_kernels_##suffix = {rgb_to_hue_##suffix, front_##suffix, hue_histogram_##suffix,   \
                                                  &color_row_set_##suffix};

// The three walkers over one struct of rows.
#define HALVO_COLOR_ENTRIES(Rows, target, suffix)                                                                   \
    target HALVO_ROW_WALKER void rgb_to_hue_##suffix(const uint8_t *r, const uint8_t *g, const uint8_t *b,         \
                                                      int32_t n, const uint16_t *hue_scale, uint16_t *hue) {       \
        rgb_to_hue_walk<Rows>(r, g, b, n, hue_scale, hue);                                                         \
    }                                                                                                              \
    target HALVO_ROW_WALKER void front_##suffix(const uint8_t *luma, const uint8_t *chroma, size_t stride,         \
                                                 int32_t qw, int32_t qh, const uint8_t at_most[2],                 \
                                                 const uint8_t at_least[2], uint8_t *r, uint8_t *g, uint8_t *b,    \
                                                 color_front_sums *out) {                                          \
        color_front_walk<Rows>(luma, chroma, stride, qw, qh, at_most, at_least, r, g, b, out);                     \
    }                                                                                                              \
    target HALVO_ROW_WALKER void hue_histogram_##suffix(const uint8_t *r, const uint8_t *g, const uint8_t *b,      \
                                                         int32_t n, const uint16_t *hue_scale, int32_t *parts,     \
                                                         int32_t *hist) {                                          \
        hue_histogram_walk<Rows>(r, g, b, n, hue_scale, parts, hist);                                              \
    }

}  // namespace halvo
