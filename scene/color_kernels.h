// Hot loops of the colour detector: a plain scalar reference and fast
// variants (SSE2 and AVX2 on x86-64, NEON on AArch64) that give bit-identical
// results on every input. The fast variants are walkers over rows
// (scene/rows/color_walk.h, scene/rows/color_rows_<isa>.cpp); scene/kernels.h
// tells how to add an instruction set or a row.
#pragma once

#include "scene/kernels.h"

#include <cstddef>
#include <cstdint>

namespace halvo {

// Channel sums and luma level counts gathered by the fused front pass.
struct color_front_sums {
    uint64_t sum_r, sum_g, sum_b;
    int64_t counts[4];  // as level_counts_scalar gives them over the quarter-size luma
};

// Partial hue histograms the fused hue pass counts into: consecutive samples
// go to different tables, so that a run of equal hues does not wait on one
// counter.
constexpr int hue_hist_parts = 8;

// The detector's per-step references, one pass each (plain loops): the fused
// kernels below do their work in one pass and are checked against them.
//
// Splits n interleaved byte pairs: first bytes to `first`, second bytes to `second`.
void deinterleave_scalar(const uint8_t *pairs, int32_t n, uint8_t *first, uint8_t *second);
// Copies the bytes at even offsets 0, 2, ..., 2(n-1) of `src` to `dst`.
void even_bytes_scalar(const uint8_t *src, int32_t n, uint8_t *dst);
// YUV to RGB over n samples: the first floor(n/8)*8 in 16-bit fixed point
// with saturation, the last n mod 8 in floating point.
void yuv_to_rgb_scalar(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t n, uint8_t *r, uint8_t *g,
                       uint8_t *b);
// Sum of n bytes: byte_sum_scalar in scene/kernels.h.
// Level counts of n luma samples in one pass: counts[0] and counts[1] are
// the numbers of samples at most at_most[0] and at_most[1], counts[2] and
// counts[3] the numbers at least at_least[0] and at_least[1]. They stand
// for range counts over a 256-bin histogram of the samples.
void level_counts_scalar(const uint8_t *src, int32_t n, const uint8_t at_most[2], const uint8_t at_least[2],
                         int64_t counts[4]);

struct color_row_set;

struct color_kernels {
    // Hue in degrees (0 to 359) of n RGB samples through `hue_scale`
    // (entry 0 is 0, entry k is floor(30720 / k)): the per-step hue, whose
    // vector arithmetic hue_histogram shares.
    void (*rgb_to_hue)(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n,
                       const uint16_t *hue_scale, uint16_t *hue);

    // The fused forms of the per-step references, which the detector runs.
    //
    // Chroma split, luma subsampling, YUV to RGB, channel sums and luma level
    // counts in one pass over an NV21 frame: quarter-size sample (j, c), j <
    // qh and c < qw, takes Y from luma[2j * stride + 2c] and V, U from
    // chroma[j * stride + 2c] and chroma[j * stride + 2c + 1]. Its R, G, B go
    // to r, g, b at j * qw + c, as yuv_to_rgb_scalar writes them over the
    // N = qw * qh samples in that order (the last N mod 8 in floating point); `out`
    // takes the sums of the three planes and the level counts of the
    // quarter-size luma. The U, V and luma planes are not stored.
    void (*front)(const uint8_t *luma, const uint8_t *chroma, size_t stride, int32_t qw, int32_t qh,
                  const uint8_t at_most[2], const uint8_t at_least[2], uint8_t *r, uint8_t *g, uint8_t *b,
                  color_front_sums *out);
    // The 360-bin histogram of the hues rgb_to_hue gives for n samples,
    // without storing the hues; `parts` is scratch of hue_hist_parts * 360
    // counts.
    void (*hue_histogram)(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n,
                          const uint16_t *hue_scale, int32_t *parts, int32_t hist[360]);
    // The stateless rows under the walkers of a fast variant, for the tests
    // (nullptr in the scalar table); scene/rows/color_walk.h.
    const color_row_set *rows;
};

// The table for `isa`; the scalar table (the plain loops) when that variant
// is not available.
const color_kernels &color_kernels_for(kernel_isa isa);

// Entries of the hue table.
constexpr int hue_scale_size = 256;
// The table, made at compile time; build_hue_scale copies it for a caller
// that holds its own.
const uint16_t *hue_scale_table();
void build_hue_scale(uint16_t *hue_scale);

// The per-sample formulas the kernels are built from.
inline uint8_t saturate_u8(int32_t x) { return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); }

// Fixed-point form (coefficients scaled by 64, arithmetic shift).
inline void yuv_to_rgb_fixed(int32_t y, int32_t u, int32_t v, uint8_t *r, uint8_t *g, uint8_t *b) {
    const int32_t uu = u - 128, vv = v - 128, y64 = 64 * y;
    // >> on a negative int is an arithmetic shift with GCC and Clang (floor division by 64).
    *r = saturate_u8((y64 + 90 * vv) >> 6);
    *g = saturate_u8((y64 - 46 * vv - 22 * uu) >> 6);
    *b = saturate_u8((y64 + 113 * uu) >> 6);
}

// Floating-point form: double, rounded to float, clamped, truncated.
inline uint8_t float_channel(double x) {
    float f = static_cast<float>(x);
    f = f < 0.0f ? 0.0f : (f > 255.0f ? 255.0f : f);
    return static_cast<uint8_t>(static_cast<int32_t>(f));
}
inline void yuv_to_rgb_float(int32_t y, int32_t u, int32_t v, uint8_t *r, uint8_t *g, uint8_t *b) {
    const double yy = y, uu = u - 128, vv = v - 128;
    *r = float_channel(yy + 1.402 * vv);
    *g = float_channel(yy - 0.344 * uu - 0.714 * vv);
    *b = float_channel(yy + 1.772 * uu);
}

inline uint16_t hue_of(int32_t r, int32_t g, int32_t b, const uint16_t *hue_scale) {
    const int32_t mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int32_t mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const int32_t s = hue_scale[mx - mn];
    int32_t h;
    if (r >= g && r >= b) {
        h = ((g - b) * s) >> 9;
        if (h < 0) h += 360;
    } else if (g >= b) {
        h = (((b - r) * s) >> 9) + 120;
    } else {
        h = (((r - g) * s) >> 9) + 240;
    }
    return static_cast<uint16_t>(h);
}

}  // namespace halvo
