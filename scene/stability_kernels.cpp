// The stability kernels' scalar references and the table of variants.
#include "scene/stability_kernels.h"
#include "scene/rows/stability_walk.h"

#include <cstddef>

namespace halvo {

uint64_t count_changed_scalar(const uint8_t *a, const uint8_t *b, int64_t n, uint8_t threshold) {
    uint64_t count = 0;
    for (int64_t i = 0; i < n; ++i) {
        // Subtracts the smaller from the larger, so the difference is 0 to 255 whichever frame
        // comes first.
        const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        // The threshold itself counts: 10 against 14 is a change at threshold 4 but not at 5.
        // Threshold 0 counts every pixel.
        count += d >= threshold ? 1u : 0u;
    }
    return count;
}

void project_scalar(const uint8_t *plane, int32_t width, int32_t height, uint32_t *rows, uint32_t *cols) {
    // Columns are accumulated across rows and so must start at zero, whereas each row sum is
    // simply assigned. The rows 1, 2 and 3, 4 give row sums 3, 7 and column sums 4, 6.
    for (int32_t x = 0; x < width; ++x) cols[x] = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *row = plane + static_cast<size_t>(y) * static_cast<size_t>(width);
        uint32_t sum = 0;
        for (int32_t x = 0; x < width; ++x) {
            sum += row[x];
            cols[x] += row[x];
        }
        rows[y] = sum;
    }
}

uint64_t profile_entry_scalar(const uint32_t *a, const uint32_t *b, int32_t n) {
    uint64_t sum = 0;
    // Ordering the operands matters because they are unsigned: 3 - 5 would wrap to a huge value
    // instead of giving 2.
    for (int32_t k = 0; k < n; ++k) sum += a[k] > b[k] ? a[k] - b[k] : b[k] - a[k];
    return sum;
}

namespace {

const stability_kernels scalar_table = {byte_sum_scalar, count_changed_scalar, project_scalar,
                                        profile_entry_scalar, nullptr};

// Indexed by kernel_isa.
constexpr kernel_tables<stability_kernels> tables = {&scalar_table, HALVO_X86_TABLE(stability_kernels_sse2),
                                                     HALVO_X86_TABLE(stability_kernels_avx2),
                                                     HALVO_NEON_TABLE(stability_kernels_neon)};

}  // namespace

const stability_kernels &stability_kernels_for(kernel_isa isa) { return kernel_table(isa, tables); }

}  // namespace halvo
