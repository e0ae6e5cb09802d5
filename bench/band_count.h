// The band count of the analysed frame as the benchmarks write it out: an
// 8-table 256-bin count of the luma bytes outside the face band, the band
// placed as the analysed-frame benchmarks place the face (left W/3, top H/4,
// width W/6; from column x0 - 1.8 w to x0 + 2.8 w, rows from the top down).
#pragma once

#include "scene/hist_measures.h"

#include <cstddef>
#include <cstdint>

namespace halvo_bench {

// The luma span left of the band ends at lo_end, the one right of it starts
// at hi_start, from row y0 on; the face is that of analysed_run::start.
struct band_placement {
    int64_t y0, lo_end, hi_start;
};

inline band_placement bench_band(int32_t w, int32_t h) {
    const int64_t x0 = w / 3, y0 = h / 4, face_width = w / 6;
    const int64_t left = static_cast<int64_t>(static_cast<double>(face_width) * 1.8);
    const int64_t right = static_cast<int64_t>(static_cast<double>(face_width) * 2.8);
    const int64_t x_lo = x0 - left < 0 ? 0 : x0 - left;
    const int64_t x_hi = x0 + right > w - 1 ? w - 1 : x0 + right;
    return {y0, x_lo, x_hi + 1};
}

// The bytes of luma rows y_begin..y_end-1 outside the band added to `parts`:
// the rows above the band as one span, then each row's two spans.
inline void count_band_rows(uint32_t (&parts)[8][256], const uint8_t *luma, int32_t w, const band_placement &band,
                            int64_t y_begin, int64_t y_end) {
    const size_t stride = static_cast<size_t>(w);
    const int64_t above_end = y_end < band.y0 ? y_end : band.y0;
    if (above_end > y_begin)
        halvo::count_bytes_eightfold(parts, luma + static_cast<size_t>(y_begin) * stride,
                                     static_cast<size_t>(above_end - y_begin) * stride);
    for (int64_t row = y_begin > band.y0 ? y_begin : band.y0; row < y_end; ++row) {
        const uint8_t *line = luma + static_cast<size_t>(row) * stride;
        halvo::count_bytes_eightfold(parts, line, static_cast<size_t>(band.lo_end));
        halvo::count_bytes_eightfold(parts, line + band.hi_start, stride - static_cast<size_t>(band.hi_start));
    }
}

}  // namespace halvo_bench
