// The walkers of the stability kernels, written once for every instruction
// set: each is a template over a struct of rows (see scene/kernels.h) and
// owns the blocks that bound the vector counters, the tails and the
// projection's chunks of columns and blocks of rows.
//
// A row struct provides, with `lanes` bytes per vector:
//
//   sum_block, byte_sum_row(p, width)           sum of `width` bytes (a multiple
//                                               of lanes, at most sum_block)
//   byte_sum_last(p, rest)                      sum of the last `rest` of the
//                                               `lanes` bytes at p
//   count_block, count_changed_row(a, b, width, threshold),
//   count_changed_last(a, b, rest, threshold)   the same for the changed-pixel count
//   profile_step, profile_row(a, b, width)      sum of |a - b| over `width`
//                                               words (a multiple of profile_step)
//   chunk_columns, column_sums                  the projection's columns per
//                                               chunk and the 16-bit column sums
//                                               of a chunk
//   project_clear(sums, slots), lane_mask, project_mask(bytes, mask)
//                                               (a vector of `lanes` bytes)
//   project_rows4(p, stride, full, tail_at, masked, mask, sums, row_out)
//   project_row1(p, full, tail_at, masked, mask, sums, row_out)
//                                               four rows (one row) of a chunk:
//                                               `full` whole vectors and, when
//                                               `masked`, the vector at tail_at
//                                               with the lanes already counted
//                                               masked off by `mask`; column sums
//                                               added to sums[], row sums to
//                                               row_out[]
//   project_flush(sums, full, tail_at, masked, cols)
//                                               the column sums added to cols[]
#pragma once

#include "scene/stability_kernels.h"

#include <cstddef>

namespace halvo {

// The stateless rows of one instruction set as plain functions, which the
// tests compare with the scalar references.
struct stability_row_set {
    int32_t lanes;
    int64_t sum_block, count_block;
    int32_t profile_step;
    uint64_t (*byte_sum_row)(const uint8_t *p, int64_t width);
    uint64_t (*byte_sum_last)(const uint8_t *p, int64_t rest);
    uint64_t (*count_changed_row)(const uint8_t *a, const uint8_t *b, int64_t width, uint8_t threshold);
    uint64_t (*count_changed_last)(const uint8_t *a, const uint8_t *b, int64_t rest, uint8_t threshold);
    uint64_t (*profile_row)(const uint32_t *a, const uint32_t *b, int32_t width);
};

// The tables the row files define (only where the build compiles them).
extern const stability_kernels stability_kernels_sse2;
extern const stability_kernels stability_kernels_avx2;
extern const stability_kernels stability_kernels_neon;

// The scalar references, which the walkers also take for their tails.
uint64_t count_changed_scalar(const uint8_t *a, const uint8_t *b, int64_t n, uint8_t threshold);
void project_scalar(const uint8_t *plane, int32_t width, int32_t height, uint32_t *rows, uint32_t *cols);
uint64_t profile_entry_scalar(const uint32_t *a, const uint32_t *b, int32_t n);

// 0x00 x 32 then 0xff x 32: the `lanes` bytes from tail_mask_of(lanes, rest)
// are a mask of the last `rest` lanes of a vector of 16 or 32 bytes.
alignas(64) inline constexpr uint8_t tail_mask_bytes[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
inline const uint8_t *tail_mask_of(int32_t lanes, int64_t rest) { return tail_mask_bytes + 32 - lanes + rest; }

// Column sums of the fast projections are gathered in 16-bit lanes over
// blocks of rows: a lane takes at most 255 per row, 65280 over a block. (The
// x86 rows add the bytes read as 16-bit words and, apart, their odd (high)
// bytes: over a block, the words' sum mod 2^16 is E + 256 * O with E and O
// the sums of the even and odd columns; both stay below 2^16 for at most 257
// rows (255 * 257 = 65535), so E is the words' sum minus 256 * O mod 2^16,
// exactly.)
constexpr int32_t project_block_rows = 256;

// Whole vectors in blocks of at most `block` bytes, then the last vector
// with the lanes already counted masked off, or the plain loop when n is
// shorter than a vector.
template <class Rows> uint64_t byte_sum_walk(const uint8_t *p, int64_t n) {
    const int64_t whole = n / Rows::lanes * Rows::lanes;
    uint64_t total = 0;
    for (int64_t i = 0; i < whole;) {
        const int64_t m = whole - i < Rows::sum_block ? whole - i : Rows::sum_block;
        total += Rows::byte_sum_row(p + i, m);
        i += m;
    }
    if (whole == n) return total;
    if (whole == 0) return byte_sum_scalar(p, n);
    return total + Rows::byte_sum_last(p + n - Rows::lanes, n - whole);
}

template <class Rows> uint64_t count_changed_walk(const uint8_t *a, const uint8_t *b, int64_t n, uint8_t threshold) {
    const int64_t whole = n / Rows::lanes * Rows::lanes;
    uint64_t total = 0;
    for (int64_t i = 0; i < whole;) {
        const int64_t m = whole - i < Rows::count_block ? whole - i : Rows::count_block;
        total += Rows::count_changed_row(a + i, b + i, m, threshold);
        i += m;
    }
    if (whole == n) return total;
    if (whole == 0) return count_changed_scalar(a, b, n, threshold);
    return total + Rows::count_changed_last(a + n - Rows::lanes, b + n - Rows::lanes, n - whole, threshold);
}

template <class Rows> uint64_t profile_entry_walk(const uint32_t *a, const uint32_t *b, int32_t n) {
    const int32_t whole = n / Rows::profile_step * Rows::profile_step;
    const uint64_t sum = whole > 0 ? Rows::profile_row(a, b, whole) : 0;
    return sum + profile_entry_scalar(a + whole, b + whole, n - whole);
}

// Rows are read whole, four at a time, in blocks of project_block_rows rows
// and chunks of at most chunk_columns + lanes columns; the columns' 16-bit
// sums stay on the stack (and in L1) while the rows stream by and are added
// to cols[] after each block. The last columns of a chunk that fill no whole
// vector are read as the chunk's last vector with the lanes already counted
// masked off (they add 0 to their columns).
template <class Rows>
void project_walk(const uint8_t *plane, int32_t width, int32_t height, uint32_t *rows, uint32_t *cols) {
    constexpr int32_t lanes = Rows::lanes;
    if (width < lanes) {
        project_scalar(plane, width, height, rows, cols);
        return;
    }
    const size_t stride = static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) cols[x] = 0;
    for (int32_t y = 0; y < height; ++y) rows[y] = 0;
    typename Rows::column_sums sums;
    for (int32_t x0 = 0; x0 < width;) {
        const int32_t span = width - x0 <= Rows::chunk_columns + lanes ? width - x0 : Rows::chunk_columns;
        const int32_t full = span / lanes;
        const int32_t rest = span % lanes;
        const int32_t tail_at = span - lanes;
        const bool masked = rest != 0;
        // Loaded once per chunk: the rows' stores could alias a byte load in the loop.
        typename Rows::lane_mask mask;
        Rows::project_mask(tail_mask_of(lanes, rest), mask);
        for (int32_t y0 = 0; y0 < height; y0 += project_block_rows) {
            const int32_t n_rows = height - y0 < project_block_rows ? height - y0 : project_block_rows;
            Rows::project_clear(sums, full + (masked ? 1 : 0));
            const uint8_t *p = plane + static_cast<size_t>(y0) * stride + x0;
            int32_t y = 0;
            for (; y + 4 <= n_rows; y += 4, p += 4 * stride)
                Rows::project_rows4(p, stride, full, tail_at, masked, mask, sums, rows + y0 + y);
            for (; y < n_rows; ++y, p += stride)
                Rows::project_row1(p, full, tail_at, masked, mask, sums, rows + y0 + y);
            Rows::project_flush(sums, full, tail_at, masked, cols + x0);
        }
        x0 += span;
    }
}

// A row file's table: the four walkers over one struct of rows and the row set.
#define HALVO_STABILITY_TABLE(Rows, suffix)                                                                     \
    static const stability_row_set stability_row_set_##suffix = {                                               \
        Rows::lanes,         Rows::sum_block,     Rows::count_block,        Rows::profile_step,                  \
        &Rows::byte_sum_row, &Rows::byte_sum_last, &Rows::count_changed_row, &Rows::count_changed_last,          \
        &Rows::profile_row};                                                                                    \
    const stability_kernels stability_kernels_##suffix = {byte_sum_##suffix, count_changed_##suffix,            \
                                                          project_##suffix, profile_entry_##suffix,             \
                                                          &stability_row_set_##suffix};

// The four walkers over one struct of rows.
#define HALVO_STABILITY_ENTRIES(Rows, target, suffix)                                                            \
    target HALVO_ROW_WALKER uint64_t byte_sum_##suffix(const uint8_t *p, int64_t n) {                           \
        return byte_sum_walk<Rows>(p, n);                                                                       \
    }                                                                                                           \
    target HALVO_ROW_WALKER uint64_t count_changed_##suffix(const uint8_t *a, const uint8_t *b, int64_t n,      \
                                                             uint8_t threshold) {                               \
        return count_changed_walk<Rows>(a, b, n, threshold);                                                    \
    }                                                                                                           \
    target HALVO_ROW_WALKER void project_##suffix(const uint8_t *plane, int32_t width, int32_t height,          \
                                                   uint32_t *rows, uint32_t *cols) {                            \
        project_walk<Rows>(plane, width, height, rows, cols);                                                   \
    }                                                                                                           \
    target HALVO_ROW_WALKER uint64_t profile_entry_##suffix(const uint32_t *a, const uint32_t *b, int32_t n) {  \
        return profile_entry_walk<Rows>(a, b, n);                                                               \
    }

}  // namespace halvo
