// Shape measures of a frame's luma histogram: the peak and the share of a
// narrow window around it (from the caller's histogram), and, from a
// normalised histogram that may leave out a band around and below the first
// face, the dark shares, the steepness and the merged peaks.
//
// One pure computation over fixed-size arrays: no heap, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halvo {

constexpr int hist_bins = 256;

struct hist_inputs {
    const int32_t *y_hist = nullptr;  // 256 bins
    int32_t sample_count = 0;         // hist_width x hist_height, the divisor of y_hist
    const uint8_t *y_plane = nullptr; // read only when `face` is set
    int32_t img_width = 0;
    int32_t img_height = 0;
    bool face = false;                // a first face is present: leave out its band
    int32_t x0 = 0;                   // face_left clamped into 0..img_width-1
    int32_t y0 = 0;                   // face_top clamped into 0..img_height-1
    int32_t face_width = 0;           // face_width as the face record gives it
    int32_t hp_range = 0;             // HP_range
    int32_t low_th1 = 0;
    int32_t low_th2 = 0;
};

struct hist_measures {
    int32_t hist_peak = 0;
    float narrow_ratio = 0.0f;
    float local_hist[hist_bins] = {};
    float low_share_1 = 0.0f;
    float low_share_2 = 0.0f;
    float hist_steepness = 0.0f;
    int32_t peak_count = 0;           // number of merged peaks
    int32_t peak_spread = 0;
    int32_t dark_peak_count = 0;
    float peak_mass = 0.0f;
    int32_t peaks[hist_bins] = {};    // the merged peaks' bins, peaks[0..peak_count-1]
    // The band left out of local_hist (valid when the face band was used).
    int32_t band_x_lo = 0;
    int32_t band_x_hi = 0;
    int64_t counted_pixels = 0;       // divisor of the face-band local_hist; 0 without it
};

void compute_hist_measures(const hist_inputs &in, hist_measures *out);

// Adds the n bytes of p to eight partial tables, the bytes of each 8-byte
// word in turn, so that a run of equal values (common in smooth image areas)
// does not wait on one counter's increment; the tables' sum is the count.
inline void count_bytes_eightfold(uint32_t (&parts)[8][hist_bins], const uint8_t *p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        memcpy(&v, p + i, sizeof v);
        ++parts[0][v & 0xff];
        ++parts[1][(v >> 8) & 0xff];
        ++parts[2][(v >> 16) & 0xff];
        ++parts[3][(v >> 24) & 0xff];
        ++parts[4][(v >> 32) & 0xff];
        ++parts[5][(v >> 40) & 0xff];
        ++parts[6][(v >> 48) & 0xff];
        ++parts[7][v >> 56];
    }
    for (; i < n; ++i) ++parts[i & 7][p[i]];
}

// trunc(v) as a 32-bit integer, saturated to the 32-bit range; false (and
// `out` untouched) for NaN.
bool trunc_to_int32(double v, int32_t *out);

}  // namespace halvo
