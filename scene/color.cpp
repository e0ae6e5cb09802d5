#include "color.h"

#include "base/log.h"
#include "base/timing.h"
#include "scene/color_kernels.h"

#include <cstdlib>
#include <cstring>

namespace halvo {

bool color_work_alloc(color_work *work, int32_t n_pixels) {
    *work = color_work{};
    const size_t q = static_cast<size_t>(n_pixels > 0 ? n_pixels / 4 : 0);
    work->quarter = static_cast<int32_t>(q);
    // calloc(0) may return null; ask for one sample at least.
    const size_t samples = q > 0 ? q : 1;
    work->u_plane = static_cast<uint8_t *>(calloc(samples, 1));
    work->v_plane = static_cast<uint8_t *>(calloc(samples, 1));
    work->y_quarter = static_cast<uint8_t *>(calloc(samples, 1));
    work->r_plane = static_cast<uint8_t *>(calloc(samples, 1));
    work->g_plane = static_cast<uint8_t *>(calloc(samples, 1));
    work->b_plane = static_cast<uint8_t *>(calloc(samples, 1));
    work->hue_plane = static_cast<uint16_t *>(calloc(samples, sizeof(uint16_t)));
    work->bright_rows = static_cast<int32_t *>(malloc(samples * sizeof(int32_t)));
    work->bright_cols = static_cast<int32_t *>(malloc(samples * sizeof(int32_t)));
    if (!work->u_plane || !work->v_plane || !work->y_quarter || !work->r_plane || !work->g_plane ||
        !work->b_plane || !work->hue_plane || !work->bright_rows || !work->bright_cols) {
        color_work_free(work);
        return false;
    }
    return true;
}

void color_work_free(color_work *work) {
    free(work->u_plane);
    free(work->v_plane);
    free(work->y_quarter);
    free(work->r_plane);
    free(work->g_plane);
    free(work->b_plane);
    free(work->hue_plane);
    free(work->bright_rows);
    free(work->bright_cols);
    *work = color_work{};
}

static_assert(sizeof(color_work::hist_parts) == sizeof(int32_t) * 360 * hue_hist_parts,
              "the partial hue tables of the fused hue pass");

namespace {

// A luma threshold as a level the counting kernel compares against. Bins
// outside 0..255 do not exist: [0, t] holds nothing for t < 0 and every
// sample for t >= 255; [t, 255] every sample for t <= 0 and nothing for t > 255.
struct level_bound {
    uint8_t level;
    int kind;  // 0: count from the kernel, 1: none, 2: all
    int64_t resolve(int64_t counted, int64_t total) const { return kind == 0 ? counted : (kind == 1 ? 0 : total); }
};

level_bound at_most_bound(int32_t t) {
    if (t < 0) return {0, 1};
    if (t >= 255) return {255, 2};
    return {static_cast<uint8_t>(t), 0};
}

level_bound at_least_bound(int32_t t) {
    if (t > 255) return {255, 1};
    if (t <= 0) return {0, 2};
    return {static_cast<uint8_t>(t), 0};
}

// Integer sum of a plane's samples over their count, truncated; 0 for no sample.
int32_t plane_mean(uint64_t sum, int32_t count) {
    if (count < 1) return 0;
    return static_cast<int32_t>(sum / static_cast<uint64_t>(count));
}

// Counts the n samples of `s` (each below `bins`) into `hist`. Four partial
// tables take every fourth sample, so that a run of equal samples does not
// wait on one counter; integer counts, so the order does not matter.
template <typename T>
void count_samples(const T *s, int32_t n, int32_t bins, int32_t *parts, int32_t *hist) {
    int32_t *p0 = parts, *p1 = parts + bins, *p2 = parts + 2 * bins, *p3 = parts + 3 * bins;
    memset(parts, 0, sizeof(int32_t) * 4 * static_cast<size_t>(bins));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++p0[s[i]];
        ++p1[s[i + 1]];
        ++p2[s[i + 2]];
        ++p3[s[i + 3]];
    }
    for (; i < n; ++i) ++p0[s[i]];
    for (int32_t b = 0; b < bins; ++b) hist[b] = p0[b] + p1[b] + p2[b] + p3[b];
}

inline float share(int64_t count, int64_t total) { return static_cast<float>(count) / static_cast<float>(total); }

inline int32_t abs_i32(int32_t x) { return x < 0 ? -x : x; }

// Mean absolute deviation of the bright positions from their truncated
// mean, per axis, summed; m > 0.
float position_spread(const int32_t *rows, const int32_t *cols, int32_t m) {
    int64_t row_sum = 0, col_sum = 0;
    for (int32_t i = 0; i < m; ++i) {
        row_sum += rows[i];
        col_sum += cols[i];
    }
    const int64_t row_mean = row_sum / m, col_mean = col_sum / m;
    int64_t row_abs = 0, col_abs = 0;
    for (int32_t i = 0; i < m; ++i) {
        row_abs += rows[i] > row_mean ? rows[i] - row_mean : row_mean - rows[i];
        col_abs += cols[i] > col_mean ? cols[i] - col_mean : col_mean - cols[i];
    }
    const float row_dev = static_cast<float>(row_abs) / static_cast<float>(m);
    const float col_dev = static_cast<float>(col_abs) / static_cast<float>(m);
    return row_dev + col_dev;
}

// Whether the detector runs the fused kernels or the per-step composition.
enum class form { fused, steps };

int detect(form how, const color_kernels &k, color_work *work, const uint8_t *image, int32_t img_width,
           int32_t img_height, int32_t bv, const tuning_param *params, int32_t *Dark_light, int32_t *dark_bulb,
           int32_t *solid_color, float *solid_ratio, int32_t *color_location) {
    const tuning_param &p = *params;
    const bool debug = debug_on();
    if (debug) log_debug("enter part2\n");
    const double part_start = timing_start();

    const bool sized = img_width >= 2 && img_height >= 2;
    const int32_t qw = sized ? img_width / 2 : 0;
    const int32_t qh = sized ? img_height / 2 : 0;
    const int32_t n = qw * qh;
    const size_t w = static_cast<size_t>(img_width);
    const uint8_t *chroma = image + w * static_cast<size_t>(img_height);

    // Every luma test is a range count over the 256-bin histogram of the
    // quarter plane, [0, t] or [t, 255]; they are counted straight from the
    // samples, with the same integers. The histogram holds n samples (none
    // below 2x2, where n is 0).
    const level_bound dark_b = at_most_bound(p.low_thresd), bulb_dark_b = at_most_bound(p.low_thresd_bulb);
    const level_bound bright_b = at_least_bound(p.high_thresd), bulb_bright_b = at_least_bound(p.high_thresd_bulb);
    const uint8_t at_most[2] = {dark_b.level, bulb_dark_b.level};
    const uint8_t at_least[2] = {bright_b.level, bulb_bright_b.level};
    int64_t counts[4];
    uint64_t sums[3];
    // The quarter-size luma sample (r, c) for the bulb scan: luma[r * row_step + c * col_step].
    const uint8_t *luma = work->y_quarter;
    size_t row_step = static_cast<size_t>(qw), col_step = 1;

    if (how == form::fused) {
        // 1.-3. and the sums and counts of 4.-6. in one pass; only the RGB
        // planes are stored. The pass's time is logged as the chroma split's,
        // the other two steps take none of their own.
        double t = timing_start();
        color_front_sums front{};
        if (sized)
            k.front(image, chroma, w, qw, qh, at_most, at_least, work->r_plane, work->g_plane, work->b_plane,
                    &front);
        log_timing("nce: %.3f ms\n", t);
        t = timing_start();
        log_timing("ycd: %.3f ms\n", t);
        t = timing_start();
        log_timing("yr: %.3f ms\n", t);
        for (int c = 0; c < 4; ++c) counts[c] = front.counts[c];
        sums[0] = front.sum_r;
        sums[1] = front.sum_g;
        sums[2] = front.sum_b;
        // Even rows and columns of the frame's luma.
        luma = image;
        row_step = 2 * w;
        col_step = 2;
    } else {
        // 1. Chroma split: each V,U pair to v_plane and u_plane.
        double t = timing_start();
        if (sized) {
            for (int32_t r = 0; r < qh; ++r)
                deinterleave_scalar(chroma + static_cast<size_t>(r) * w, qw,
                                    work->v_plane + static_cast<size_t>(r) * qw,
                                    work->u_plane + static_cast<size_t>(r) * qw);
        }
        log_timing("nce: %.3f ms\n", t);

        // 2. Luma of every second row and column.
        t = timing_start();
        if (sized) {
            for (int32_t r = 0; r < qh; ++r)
                even_bytes_scalar(image + static_cast<size_t>(2 * r) * w, qw,
                                  work->y_quarter + static_cast<size_t>(r) * qw);
        }
        log_timing("ycd: %.3f ms\n", t);

        // 3. YUV to RGB.
        t = timing_start();
        yuv_to_rgb_scalar(work->y_quarter, work->u_plane, work->v_plane, n, work->r_plane, work->g_plane,
                          work->b_plane);
        log_timing("yr: %.3f ms\n", t);

        // 4./5. The level counts, 6. the plane sums.
        level_counts_scalar(work->y_quarter, n, at_most, at_least, counts);
        sums[0] = byte_sum_scalar(work->r_plane, n);
        sums[1] = byte_sum_scalar(work->g_plane, n);
        sums[2] = byte_sum_scalar(work->b_plane, n);
    }

    // 5. Counts and shares.
    const int64_t total = n;
    const int64_t dark = dark_b.resolve(counts[0], total);
    const int64_t bulb_dark = bulb_dark_b.resolve(counts[1], total);
    const int64_t bright = bright_b.resolve(counts[2], total);
    const int64_t bulb_bright = bulb_bright_b.resolve(counts[3], total);
    const float dark_share = share(dark, total);
    const float bright_share = share(bright, total);
    const float bulb_dark_share = share(bulb_dark, total);
    const float bulb_bright_share = share(bulb_bright, total);

    // 6. Channel means.
    const int32_t mean_r = plane_mean(sums[0], n);
    const int32_t mean_g = plane_mean(sums[1], n);
    const int32_t mean_b = plane_mean(sums[2], n);

    // 7. Dark scene with a bright region; a compact or strong one is a bulb.
    int32_t light = 0, bulb = 0;
    do {
        if (dark_share < p.low_ratio_thrd) break;
        if (bright_share < p.high_ratio_thrd / 100.0f) break;
        light = 1;
        if (bulb_dark_share < p.low_ratio_bulb_thrd) break;
        if (bulb_bright_share <= p.high_ratio_bulb_thrd / 10.0f) break;
        int32_t m = 0;
        if (sized) {
            for (int32_t r = 0; r < qh; ++r) {
                const uint8_t *row = luma + static_cast<size_t>(r) * row_step;
                for (int32_t c = 0; c < qw; ++c) {
                    if (row[static_cast<size_t>(c) * col_step] >= p.high_thresd_bulb) {
                        work->bright_rows[m] = r;
                        work->bright_cols[m] = c;
                        ++m;
                    }
                }
            }
        }
        // No bright sample (a negative or NaN bright bound): the spread
        // counts as below scatter_thd and is not computed.
        if (m == 0 || position_spread(work->bright_rows, work->bright_cols, m) < static_cast<float>(p.scatter_thd) ||
            (bulb_dark_share >= p.low_ratio_bulb_thrd_2 && bulb_bright_share >= p.high_ratio_bulb_thrd_2 / 10.0f))
            bulb = 1;
    } while (false);
    *Dark_light = bulb == 0 ? light : 0;
    *dark_bulb = bulb;

    // 8. Hue analysis only for a frame without a light, bright enough or colourful enough.
    const bool hue_gate = *Dark_light == 0 && *dark_bulb == 0 &&
                          (bv >= p.thrd_bv_2 || (mean_r >= p.thrd_color && mean_g >= p.thrd_color &&
                                                 mean_b >= p.thrd_color));
    if (!hue_gate) {
        *solid_color = 0;
        *solid_ratio = 0.0f;
        *color_location = 0;
    } else {
        // 9. Hue table.
        const double hue_start = timing_start();
        build_hue_scale(work->hue_scale);
        log_timing("rh_list: %.3f ms\n", hue_start);

        // 10./11. RGB to hue and the hue histogram; the fused kernel does
        // both and stores no hue plane.
        int32_t *hue_hist = work->hue_hist;
        const bool counted = static_cast<int64_t>(img_width) * img_height >= 4;
        if (how == form::fused) {
            if (counted)
                k.hue_histogram(work->r_plane, work->g_plane, work->b_plane, n, work->hue_scale, work->hist_parts,
                                hue_hist);
            else
                memset(hue_hist, 0, sizeof(work->hue_hist));
            log_timing("rh: %.3f ms\n", hue_start);
        } else {
            k.rgb_to_hue(work->r_plane, work->g_plane, work->b_plane, n, work->hue_scale, work->hue_plane);
            log_timing("rh: %.3f ms\n", hue_start);
            memset(hue_hist, 0, sizeof(work->hue_hist));
            if (counted) count_samples(work->hue_plane, n, 360, work->hist_parts, hue_hist);
        }

        // 11. The peak; on equal counts the highest hue wins.
        int32_t peak_count = -100000, peak = 0;
        for (int32_t bin = 0; bin < 360; ++bin) {
            if (hue_hist[bin] >= peak_count) {
                peak_count = hue_hist[bin];
                peak = bin;
            }
        }

        // 12. Share of the window of `range` degrees on each side of the
        // peak, wrapping round 360. A range above 360 is taken as 360.
        int64_t window = 0;
        if (p.range >= 0) {
            const int32_t half = p.range > 360 ? 360 : p.range;
            for (int32_t d = -half; d <= half; ++d) window += hue_hist[(peak + d + 360) % 360];
        }
        *solid_ratio = share(window, total);

        // 13. Solid colour: one hue dominates and the channel means differ enough.
        const int32_t spread = abs_i32(mean_r - mean_g) + abs_i32(mean_r - mean_b) + abs_i32(mean_g - mean_b);
        if (*solid_ratio >= p.solid_ratio_thd && spread > p.diff_total_thd) {
            *solid_color = 1;
            *color_location = peak;
        } else {
            *solid_color = 0;
            *color_location = 0;
        }
    }

    // 14.
    if (debug) {
        log_timing("part2: %.3f ms\n", part_start);
        log_debug("part2 success!\n");
    }
    return 0;
}

}  // namespace

int part2(color_work *work, const uint8_t *image, int32_t img_width, int32_t img_height, int32_t bv,
          const tuning_param *params, int32_t *Dark_light, int32_t *dark_bulb, int32_t *solid_color,
          float *solid_ratio, int32_t *color_location) {
    return detect(form::fused, color_kernels_for(kernel_isa_best()), work, image, img_width, img_height, bv, params,
                  Dark_light, dark_bulb, solid_color, solid_ratio, color_location);
}

int part2_with(const color_kernels &k, color_work *work, const uint8_t *image, int32_t img_width,
               int32_t img_height, int32_t bv, const tuning_param *params, int32_t *Dark_light, int32_t *dark_bulb,
               int32_t *solid_color, float *solid_ratio, int32_t *color_location) {
    return detect(form::fused, k, work, image, img_width, img_height, bv, params, Dark_light, dark_bulb,
                  solid_color, solid_ratio, color_location);
}

int part2_steps_with(const color_kernels &k, color_work *work, const uint8_t *image, int32_t img_width,
                     int32_t img_height, int32_t bv, const tuning_param *params, int32_t *Dark_light,
                     int32_t *dark_bulb, int32_t *solid_color, float *solid_ratio, int32_t *color_location) {
    return detect(form::steps, k, work, image, img_width, img_height, bv, params, Dark_light, dark_bulb,
                  solid_color, solid_ratio, color_location);
}

}  // namespace halvo
