// The colour kernels' scalar references and the table of variants.
#include "scene/color_kernels.h"
#include "scene/rows/color_walk.h"

#include <cstring>

namespace halvo {

namespace {

// A function cannot return a bare array, so the table is wrapped in a struct that hue_scale_of can
// build and return as a constant.
struct hue_scale_entries {
    uint16_t at[hue_scale_size];
};

constexpr hue_scale_entries hue_scale_of() {
    hue_scale_entries t{};
    // 30720 is 60 * 512, and hue_of drops the 512 with its shift by 9. For r 200, g 100, b 50 the
    // spread is 150, the entry 204, and 50 * 204 >> 9 gives hue 19. Starting at 1 avoids dividing
    // by zero; entry 0 stays 0, so grey samples get hue 0.
    for (int k = 1; k < hue_scale_size; ++k) t.at[k] = static_cast<uint16_t>(30720 / k);
    return t;
}

// Computed by the compiler: no frame divides or copies.
constexpr hue_scale_entries scale_table = hue_scale_of();

}  // namespace

const uint16_t *hue_scale_table() { return scale_table.at; }

void build_hue_scale(uint16_t *hue_scale) {
    // `at` is a true array here, so sizeof covers all 256 entries and the destination must hold as
    // many.
    memcpy(hue_scale, scale_table.at, sizeof scale_table.at);
}

// ---------------------------------------------------------------- per-step references

void deinterleave_scalar(const uint8_t *pairs, int32_t n, uint8_t *first, uint8_t *second) {
    for (int32_t i = 0; i < n; ++i) {
        first[i] = pairs[2 * i];
        second[i] = pairs[2 * i + 1];
    }
}

void even_bytes_scalar(const uint8_t *src, int32_t n, uint8_t *dst) {
    for (int32_t i = 0; i < n; ++i) dst[i] = src[2 * i];
}

void yuv_to_rgb_scalar(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t n, uint8_t *r,
                       uint8_t *g, uint8_t *b) {
    // For n = 21 samples 0 to 15 take the fixed-point form and 16 to 20 the floating one. The
    // split must stay exact because the forms can differ: y 0, u 228 gives blue 176 in fixed point
    // and 177 in floating point.
    const int32_t whole = n / 8 * 8;
    for (int32_t i = 0; i < whole; ++i) yuv_to_rgb_fixed(y[i], u[i], v[i], &r[i], &g[i], &b[i]);
    for (int32_t i = whole; i < n; ++i) yuv_to_rgb_float(y[i], u[i], v[i], &r[i], &g[i], &b[i]);
}

void level_counts_scalar(const uint8_t *src, int32_t n, const uint8_t at_most[2], const uint8_t at_least[2],
                         int64_t counts[4]) {
    int64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    // The four tests are independent and inclusive, so one sample can raise several counts.
    for (int32_t i = 0; i < n; ++i) {
        c0 += src[i] <= at_most[0];
        c1 += src[i] <= at_most[1];
        c2 += src[i] >= at_least[0];
        c3 += src[i] >= at_least[1];
    }
    counts[0] = c0;
    counts[1] = c1;
    counts[2] = c2;
    counts[3] = c3;
}

namespace {

// ---------------------------------------------------------------- scalar references

void rgb_to_hue_scalar(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n,
                       const uint16_t *hue_scale, uint16_t *hue) {
    for (int32_t i = 0; i < n; ++i) hue[i] = hue_of(r[i], g[i], b[i], hue_scale);
}

void front_scalar(const uint8_t *luma, const uint8_t *chroma, size_t stride, int32_t qw, int32_t qh,
                  const uint8_t at_most[2], const uint8_t at_least[2], uint8_t *r, uint8_t *g, uint8_t *b,
                  color_front_sums *out) {
    *out = color_front_sums{};
    // The split runs over the whole quarter plane, not per row, so each span also gets the index
    // of its first sample, j * qw.
    const size_t whole = fixed_samples(qw, qh);
    for (int32_t j = 0; j < qh; ++j)
        front_span(luma + 2 * static_cast<size_t>(j) * stride, chroma + static_cast<size_t>(j) * stride, 0, qw,
                   static_cast<size_t>(j) * static_cast<size_t>(qw), whole, at_most, at_least, r, g, b, out);
}

void hue_histogram_scalar(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n,
                          const uint16_t *hue_scale, int32_t *parts, int32_t *hist) {
    // The scratch keeps the counts of an earlier call, so it is cleared first.
    memset(parts, 0, sizeof(int32_t) * 360 * hue_hist_parts);
    // Sample 10 with hue 120 goes to table 2, at index 2 * 360 + 120 = 840. hue_of stays below
    // 360, so no count spills into the next table.
    for (int32_t i = 0; i < n; ++i) ++parts[(i % hue_hist_parts) * 360 + hue_of(r[i], g[i], b[i], hue_scale)];
    sum_hue_parts(parts, hist);
}

constexpr color_kernels scalar_kernels = {rgb_to_hue_scalar, front_scalar, hue_histogram_scalar, nullptr};

// Indexed by kernel_isa.
constexpr kernel_tables<color_kernels> tables = {&scalar_kernels, HALVO_X86_TABLE(color_kernels_sse2),
                                                 HALVO_X86_TABLE(color_kernels_avx2),
                                                 HALVO_NEON_TABLE(color_kernels_neon)};

}  // namespace

const color_kernels &color_kernels_for(kernel_isa isa) {
    return kernel_table(isa, tables);
}

}  // namespace halvo
