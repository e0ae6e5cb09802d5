// Counting the luma bytes outside the face band into eight partial 256-bin
// tables: the spans of the plane that lie outside the band and a cursor that
// counts them a chunk at a time, so that the count can run interleaved with
// another pass over the plane (the image mean, scene/rows/luma_sum_walk.h).
//
// The counts are integers: the order in which the bytes are counted, and
// which partial table takes a byte, change no total.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halvo {

// Eight partial tables: the bytes of each 8-byte word go to the tables in
// turn, so that a run of equal values (common in smooth image areas) does
// not wait on one counter's increment.
using band_tables = uint32_t[8][256];

// The bytes of a width x height plane outside a band of columns from row
// first_row down: rows 0..first_row-1 whole, then in each row the columns
// 0..lo_end-1 and hi_start..width-1 (lo_end <= hi_start <= width).
struct band_spans {
    const uint8_t *plane = nullptr;
    size_t width = 0;
    size_t height = 0;
    size_t first_row = 0;
    size_t lo_end = 0;
    size_t hi_start = 0;

    size_t bytes() const { return first_row * width + (height - first_row) * (lo_end + width - hi_start); }
};

// Counts p[0..n-1], eight bytes a word.
inline void count_bytes(band_tables &part, const uint8_t *p, size_t n) {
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

// Walks the spans in plane order: the rows above the band as one span, then
// per band row the part left of the band and the part right of it.
class band_cursor {
public:
    explicit band_cursor(const band_spans &s)
        : s_(s), p_(s.plane), left_(s.first_row * s.width), row_(s.first_row) {}

    // Counts the next n bytes of the spans, or all that are left.
    void count(band_tables &part, size_t n) {
        while (n > 0) {
            if (left_ == 0 && !next_span()) return;
            const size_t take = n < left_ ? n : left_;
            count_bytes(part, p_, take);
            p_ += take;
            left_ -= take;
            n -= take;
        }
    }

    void count_rest(band_tables &part) { count(part, SIZE_MAX); }

private:
    // Moves to the next span that holds a byte; false after the last one.
    bool next_span() {
        do {
            if (right_next_) {
                p_ = s_.plane + row_ * s_.width + s_.hi_start;
                left_ = s_.width - s_.hi_start;
                ++row_;
            } else {
                if (row_ >= s_.height) return false;
                p_ = s_.plane + row_ * s_.width;
                left_ = s_.lo_end;
            }
            right_next_ = !right_next_;
        } while (left_ == 0);
        return true;
    }

    band_spans s_;
    const uint8_t *p_;
    size_t left_;              // bytes left in the current span
    size_t row_;               // the band row of the next span
    bool right_next_ = false;  // the next span is row_'s part right of the band
};

// Adds the counts of every byte of the spans to `part`, span by span (the
// cursor's order, without its bookkeeping between chunks).
inline void count_band(const band_spans &s, band_tables &part) {
    count_bytes(part, s.plane, s.first_row * s.width);
    for (size_t row = s.first_row; row < s.height; ++row) {
        const uint8_t *line = s.plane + row * s.width;
        count_bytes(part, line, s.lo_end);
        count_bytes(part, line + s.hi_start, s.width - s.hi_start);
    }
}

}  // namespace halvo
