// Single-precision running sums of luma bytes, as the exposure analysis
// needs them for the image mean and the face halves.
//
// The result is defined by the plain loop
//
//     float s = start;
//     for (size_t i = 0; i < n; ++i) s += (float)p[i];
//
// which is one dependent float addition per byte. The fast variants give the
// same bits with integer block sums (see image_mean.cpp for the argument):
// one walker over block rows (scene/rows/luma_sum_walk.h,
// scene/rows/luma_sum_rows_<isa>.cpp); scene/kernels.h tells how to add an
// instruction set.
#pragma once

#include "scene/band_count.h"
#include "scene/kernels.h"

#include <cstddef>
#include <cstdint>

namespace halvo {

// The plain loop above: the reference every variant must match bit for bit.
float luma_sum_reference(float start, const uint8_t *p, size_t n);

// The exact block method with portable scalar block statistics (no SIMD).
// `start` must be a value this family of functions can return: a
// non-negative whole number held exactly by a float, such as 0 or the result
// of an earlier call.
float luma_sum_blocked_scalar(float start, const uint8_t *p, size_t n);

// The whole plane's sum from 0 (luma_sum_reference(0, plane, width x
// height)), with the counts of the band spans added to `part`
// (count_band): the two passes one after the other.
float luma_sum_and_count_reference(const band_spans &spans, band_tables &part);

// The same in one pass, interleaved, with the portable block statistics.
float luma_sum_and_count_blocked_scalar(const band_spans &spans, band_tables &part);

struct luma_sum_row_set;

struct luma_sum_kernels {
    // Running float sum of p[0..n-1], continuing from `start` (see above).
    float (*sum)(float start, const uint8_t *p, size_t n);
    // The sum of the whole plane of `spans` from 0 and the band count into
    // `part`, as luma_sum_and_count_reference gives them; the fast variants
    // take both in one interleaved pass. Measured no faster than the two
    // passes on x86-64 (BM_luma_pass): the exposure stage takes them one
    // after the other.
    float (*sum_and_count)(const band_spans &spans, band_tables &part);
    // The block rows under the walker, for the tests (in the scalar table the
    // portable ones of luma_sum_blocked_scalar); scene/rows/luma_sum_walk.h.
    const luma_sum_row_set *rows;
};

// The table of `isa`; the scalar table (the reference loop) for a variant
// that this build or this processor lacks.
const luma_sum_kernels &luma_sum_kernels_for(kernel_isa isa);

}  // namespace halvo
