#include "hist_measures.h"

#include <cmath>
#include <cstring>

namespace halvo {

bool trunc_to_int32(double v, int32_t *out) {
    if (std::isnan(v)) return false;
    if (v >= 2147483647.0)
        *out = INT32_MAX;
    else if (v <= -2147483648.0)
        *out = INT32_MIN;
    else
        *out = static_cast<int32_t>(v);  // truncates toward zero
    return true;
}

namespace {

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Histogram of the Y plane without the pixels of rows y0.. in columns
// x_lo..x_hi, counted in eight partial tables (count_bytes_eightfold);
// integer counts, so the order in which they are added does not matter.
void count_outside_band(const uint8_t *y_plane, int32_t width, int32_t height, int64_t y0,
                        int64_t x_lo, int64_t x_hi, uint32_t counts[hist_bins]) {
    uint32_t part[8][hist_bins] = {};
    const size_t w = static_cast<size_t>(width);
    // Columns left of the band end at lo_end, those right of it start at hi_start.
    const int64_t lo_end = clamp64(x_lo, 0, width);
    int64_t hi_start = clamp64(x_hi + 1, 0, width);
    if (hi_start < lo_end) hi_start = lo_end;
    const int64_t first_band_row = clamp64(y0, 0, height);
    // Rows above the band are contiguous: one span.
    count_bytes_eightfold(part, y_plane, static_cast<size_t>(first_band_row) * w);
    for (int64_t y = first_band_row; y < height; ++y) {
        const uint8_t *row = y_plane + static_cast<size_t>(y) * w;
        count_bytes_eightfold(part, row, static_cast<size_t>(lo_end));
        count_bytes_eightfold(part, row + hi_start, static_cast<size_t>(width - hi_start));
    }
    for (int i = 0; i < hist_bins; ++i) {
        uint32_t c = 0;
        for (int k = 0; k < 8; ++k) c += part[k][i];
        counts[i] = c;
    }
}

}  // namespace

namespace {

// 1. Histogram peak: the later bin wins ties.
int32_t histogram_peak(const int32_t *y_hist) {
    int32_t peak = 0;
    int32_t best = -100000;
    for (int i = 0; i < hist_bins; ++i) {
        if (y_hist[i] >= best) {
            best = y_hist[i];
            peak = i;
        }
    }
    return peak;
}

// 2. Share of the narrow window of 2h+1 bins around the peak, shifted
// inwards at both ends.
float narrow_window_ratio(const int32_t *y_hist, int32_t peak, int h, double samples) {
    int w_lo, w_hi;
    if (peak <= h) {
        w_lo = 0;
        w_hi = 2 * h;
    } else if (peak >= 255 - h) {
        w_lo = 255 - 2 * h;
        w_hi = 255;
    } else {
        w_lo = peak - h;
        w_hi = peak + h;
    }
    float window = 0.0f;
    for (int i = w_lo; i <= w_hi; ++i) window += static_cast<float>(y_hist[i]);
    return static_cast<float>(static_cast<double>(window) / samples);
}

// 3./4. local_hist counted afresh outside the band around and below the first
// face; false (nothing written) when the band leaves no pixel.
bool local_hist_outside_face(const hist_inputs &in, hist_measures *out) {
    int32_t left_reach = 0, right_reach = 0;
    trunc_to_int32(static_cast<double>(in.face_width) * 1.8, &left_reach);
    trunc_to_int32(static_cast<double>(in.face_width) * 2.8, &right_reach);
    // Raised to 0 and lowered to img_width-1 as the band is defined; the
    // other two bounds only matter for a negative face_width.
    const int64_t x_lo = clamp64(static_cast<int64_t>(in.x0) - left_reach, 0, in.img_width);
    const int64_t x_hi = clamp64(static_cast<int64_t>(in.x0) + right_reach, -1, in.img_width - 1);
    out->band_x_lo = static_cast<int32_t>(x_lo);
    out->band_x_hi = static_cast<int32_t>(x_hi);
    const int64_t counted = static_cast<int64_t>(in.img_width) * in.img_height -
                            (x_hi - x_lo + 1) * (static_cast<int64_t>(in.img_height) - in.y0);
    // A band that leaves no pixel would make every bin 0/0: keep y_hist / N then.
    if (counted <= 0) return false;
    uint32_t counts[hist_bins];
    count_outside_band(in.y_plane, in.img_width, in.img_height, in.y0, x_lo, x_hi, counts);
    const double d = static_cast<double>(counted);
    for (int i = 0; i < hist_bins; ++i)
        out->local_hist[i] = static_cast<float>(static_cast<double>(counts[i]) / d);
    out->counted_pixels = counted;
    return true;
}

// 5. Dark shares of local_hist: bins below low_th1, bins up to low_th2.
void dark_shares(const float *local_hist, const hist_inputs &in, hist_measures *out) {
    float share1 = 0.0f;
    const int end1 = in.low_th1 > hist_bins ? hist_bins : in.low_th1;
    for (int i = 0; i < end1; ++i) share1 += local_hist[i];
    out->low_share_1 = share1;
    float share2 = 0.0f;
    const int last2 = in.low_th2 > 255 ? 255 : in.low_th2;
    for (int i = 0; i <= last2; ++i) share2 += local_hist[i];
    out->low_share_2 = share2;
}

// 6. Steepness: mean step over steps 3..254-h, times 100000.
float steepness(const float *local_hist, int h) {
    float step[hist_bins - 1];
    for (int j = 0; j < hist_bins - 1; ++j) step[j] = std::fabs(local_hist[j + 1] - local_hist[j]);
    float step_sum = 0.0f;
    for (int j = 3; j <= 254 - h; ++j) step_sum += step[j];
    return step_sum / static_cast<float>(252 - h) * 100000.0f;
}

// 7. Raw peaks of local_hist over bins 3..255-h; returns their count.
int raw_peaks(const float *local_hist, int h, int32_t *raw) {
    const int last = 255 - h;
    float m = -100000.0f;
    for (int j = 3; j <= last; ++j)
        if (local_hist[j] > m) m = local_hist[j];
    const float threshold = static_cast<float>(static_cast<double>(m) * 0.125 * 1.5);
    int raw_count = 0;
    const int last_candidate = last > 254 ? 254 : last;
    for (int j = 3; j <= last_candidate; ++j) {
        const int a = j > h ? j - h : 0;
        const float v = local_hist[j];
        if (v > local_hist[j - 1] && v > local_hist[j + 1] && (v + (v - local_hist[a])) - local_hist[j + h] > threshold)
            raw[raw_count++] = j;
    }
    return raw_count;
}

// 8. Merging of peaks h bins apart or closer into `merged`; returns their count.
int merge_peaks(const float *local_hist, const int32_t *raw, int raw_count, int h, int32_t *merged) {
    int count = 0;
    if (raw_count == 1) {
        merged[count++] = raw[0];
    } else if (raw_count >= 2) {
        const int32_t p0 = raw[0], p1 = raw[1];
        if (p1 - p0 > h) {
            merged[count++] = p0;
            merged[count++] = p1;
        } else {
            merged[count++] = local_hist[p1] > local_hist[p0] ? p1 : p0;  // a tie keeps the earlier peak
        }
        for (int r = 2; r < raw_count; ++r) {
            const int32_t p = raw[r];
            if (p - merged[count - 1] > h)
                merged[count++] = p;
            else if (!(local_hist[merged[count - 1]] > local_hist[p]))
                merged[count - 1] = p;  // a tie takes the later peak
        }
    }
    for (int i = count; i < hist_bins; ++i) merged[i] = 0;
    return count;
}

// 9. Peak statistics. One running sum over every window in turn, so
// overlapping windows count their shared bins twice.
void peak_statistics(const float *local_hist, const int32_t *peaks, int count, int h, hist_measures *out) {
    out->peak_count = count;
    out->peak_spread = count >= 2 ? peaks[count - 1] - peaks[0] : 0;
    int dark = 0;
    float mass = 0.0f;
    for (int i = 0; i < count; ++i) {
        if (peaks[i] < 81) ++dark;
        const int first = peaks[i] > h ? peaks[i] - h : 0;
        const int last = peaks[i] > h ? peaks[i] + h : 2 * h;
        for (int b = first; b <= last; ++b) mass += local_hist[b];
    }
    out->dark_peak_count = dark;
    out->peak_mass = mass;
}

}  // namespace

void compute_hist_measures(const hist_inputs &in, hist_measures *out) {
    // HP_range is meant to lie in 1..127. Outside it the windows would leave
    // the 256 bins; clamping into 0..127 and stopping the peak search at bin
    // 254 keeps every index inside without touching any in-range result.
    const int h = in.hp_range < 0 ? 0 : (in.hp_range > 127 ? 127 : in.hp_range);
    const double samples = static_cast<double>(in.sample_count);
    float *local_hist = out->local_hist;

    out->hist_peak = histogram_peak(in.y_hist);
    out->narrow_ratio = narrow_window_ratio(in.y_hist, out->hist_peak, h, samples);

    // local_hist: y_hist / N, or counted afresh outside the face band.
    out->counted_pixels = 0;
    if (!(in.face && local_hist_outside_face(in, out)))
        for (int i = 0; i < hist_bins; ++i)
            local_hist[i] = static_cast<float>(static_cast<double>(in.y_hist[i]) / samples);

    dark_shares(local_hist, in, out);
    out->hist_steepness = steepness(local_hist, h);
    int32_t raw[hist_bins];
    const int raw_count = raw_peaks(local_hist, h, raw);
    const int count = merge_peaks(local_hist, raw, raw_count, h, out->peaks);
    peak_statistics(local_hist, out->peaks, count, h, out);
}

}  // namespace halvo
