// Hot loops of the stability detector: the byte sum of the brightness gate,
// the changed-pixel count of the frame differences, the row and column
// projections and the entries of the shift profiles. Each has a scalar
// reference; the fast variants give bit-identical results (every kernel is
// pure integer arithmetic without overflow, so the order of the additions
// does not matter). The fast variants are walkers over rows
// (scene/rows/stability_walk.h, scene/rows/stability_rows_<isa>.cpp);
// scene/kernels.h tells how to add an instruction set or a row.
#pragma once

#include "scene/kernels.h"

#include <cstdint>

namespace halvo {

struct stability_row_set;

struct stability_kernels {
    // Sum of the n bytes of p.
    uint64_t (*byte_sum)(const uint8_t *p, int64_t n);
    // Number of i in 0..n-1 with |a[i] - b[i]| >= threshold.
    uint64_t (*count_changed)(const uint8_t *a, const uint8_t *b, int64_t n, uint8_t threshold);
    // Projections of a plane of `height` rows of `width` bytes: rows[y] is the
    // sum of row y, cols[x] the sum of column x. Both arrays are overwritten.
    void (*project)(const uint8_t *plane, int32_t width, int32_t height, uint32_t *rows, uint32_t *cols);
    // Sum over k in 0..n-1 of |a[k] - b[k]|.
    uint64_t (*profile_entry)(const uint32_t *a, const uint32_t *b, int32_t n);
    // The rows under the walkers of a fast variant, for the tests (nullptr
    // in the scalar table); scene/rows/stability_walk.h.
    const stability_row_set *rows;
};

// The table of `isa`; the scalar table when this build or processor lacks it.
const stability_kernels &stability_kernels_for(kernel_isa isa);

}  // namespace halvo
