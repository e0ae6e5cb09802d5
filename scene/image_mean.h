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
// The same, also giving the integer sum of the n bytes in *bytes.
float luma_sum_blocked_counted_scalar(float start, const uint8_t *p, size_t n, uint64_t *bytes);

struct luma_sum_row_set;

struct luma_sum_kernels {
    // Running float sum of p[0..n-1], continuing from `start` (see above).
    float (*sum)(float start, const uint8_t *p, size_t n);
    // The same sum, and in *bytes the integer sum of p[0..n-1] from the same
    // walk over the bytes.
    float (*sum_counted)(float start, const uint8_t *p, size_t n, uint64_t *bytes);
    // The block rows under the walker, for the tests (in the scalar table the
    // portable ones of luma_sum_blocked_scalar); scene/rows/luma_sum_walk.h.
    const luma_sum_row_set *rows;
};

// The table of `isa`; the scalar table (the reference loop) for a variant
// that this build or this processor lacks.
const luma_sum_kernels &luma_sum_kernels_for(kernel_isa isa);

struct luma_statistics;

// The running float sum of the `pixels` luma bytes of `plane`, from 0, with
// the best variant; with `with_bytes` their integer sum too, from the same
// walk.
luma_statistics luma_statistics_of(const uint8_t *plane, size_t pixels, bool with_bytes);

}  // namespace halvo
