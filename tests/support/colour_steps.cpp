/*
 * Runs the colour detector as separate passes that communicate through one color_work. step_front
 * splits the chroma, thins the luma and converts to RGB, in that order because each plane feeds a
 * later pass, then reduces the planes to counts and sums. colour_decide receives that front along
 * with hue_plane_pass as a callback, which reads the RGB planes step_front left behind.
 */
#include "colour_steps.h"

#include "base/timing.h"
#include "scene/color_kernels.h"

#include <cstring>

namespace halvo_test {

namespace {

// Counts the n samples of `s` (each below `bins`) into `hist`. Four partial
// tables take every fourth sample; integer counts, so the order does not matter.
void count_samples(const uint16_t *s, int32_t n, int32_t bins, int32_t *parts, int32_t *hist) {
    // `parts` needs room for 4 * bins counts, 1440 for the 360 hues.
    int32_t *p0 = parts, *p1 = parts + bins, *p2 = parts + 2 * bins, *p3 = parts + 3 * bins;
    memset(parts, 0, sizeof(int32_t) * 4 * static_cast<size_t>(bins));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++p0[s[i]];
        ++p1[s[i + 1]];
        ++p2[s[i + 2]];
        ++p3[s[i + 3]];
    }
    // The last n % 4 samples go to the first table: with n = 10, samples 8 and 9.
    for (; i < n; ++i) ++p0[s[i]];
    for (int32_t b = 0; b < bins; ++b) hist[b] = p0[b] + p1[b] + p2[b] + p3[b];
}

// The table's RGB to hue into the hue plane, then a plain histogram of it.
void hue_plane_pass(const halvo::color_kernels &k, halvo::color_work *work, int32_t n, bool counted,
                    double start) {
    k.rgb_to_hue(work->r_plane, work->g_plane, work->b_plane, n, halvo::hue_scale_table(), work->hue_plane);
    halvo::log_timing("rh: %.3f ms\n", start);
    // Cleared even when `counted` is false, so no counts from an earlier frame remain.
    memset(work->hue_hist, 0, sizeof(work->hue_hist));
    // Hues must stay below 360, since a larger one would count in the next partial table or past
    // the last.
    if (counted) count_samples(work->hue_plane, n, 360, work->hist_parts, work->hue_hist);
}

// 1.-6. one reference pass per step, storing every plane.
halvo::colour_front step_front(const halvo::colour_config &c, halvo::color_work *work,
                               const halvo::colour_inputs &in, int32_t qw, int32_t qh) {
    const size_t w = static_cast<size_t>(in.img_width);
    const uint8_t *chroma = in.image + w * static_cast<size_t>(in.img_height);
    const int32_t n = qw * qh;
    double t = halvo::timing_start();
    // Source rows advance by the full width w but the planes are packed at qw, so with w = 5 each
    // row gives 2 pairs and skips its last byte.
    for (int32_t r = 0; r < qh; ++r)
        halvo::deinterleave_scalar(chroma + static_cast<size_t>(r) * w, qw, work->v_plane + static_cast<size_t>(r) * qw,
                                   work->u_plane + static_cast<size_t>(r) * qw);
    halvo::log_timing("nce: %.3f ms\n", t);
    t = halvo::timing_start();
    // Only every second luma row is read, one per chroma row, so index i means the same position
    // in the y, u and v planes.
    for (int32_t r = 0; r < qh; ++r)
        halvo::even_bytes_scalar(in.image + static_cast<size_t>(2 * r) * w, qw,
                                 work->y_quarter + static_cast<size_t>(r) * qw);
    halvo::log_timing("ycd: %.3f ms\n", t);
    t = halvo::timing_start();
    halvo::yuv_to_rgb_scalar(work->y_quarter, work->u_plane, work->v_plane, n, work->r_plane, work->g_plane,
                             work->b_plane);
    halvo::log_timing("yr: %.3f ms\n", t);
    uint8_t at_most[2], at_least[2];
    halvo::colour_levels(c, at_most, at_least);
    halvo::colour_front front;
    halvo::level_counts_scalar(work->y_quarter, n, at_most, at_least, front.counts);
    front.sums[0] = halvo::byte_sum_scalar(work->r_plane, n);
    front.sums[1] = halvo::byte_sum_scalar(work->g_plane, n);
    front.sums[2] = halvo::byte_sum_scalar(work->b_plane, n);
    front.luma = work->y_quarter;
    // The steps describe the packed quarter plane, not the full image.
    front.row_step = static_cast<size_t>(qw);
    front.col_step = 1;
    return front;
}

}  // namespace

void colour_steps_with(const halvo::color_kernels &k, const halvo::colour_config &c, halvo::color_work *work,
                       const halvo::colour_inputs &in, halvo::colour_outputs *out) {
    const double start = halvo::colour_enter();
    const bool sized = in.img_width >= 2 && in.img_height >= 2;
    // A side below 2 makes both sizes 0 and every pass empty; halving two negative sides would
    // otherwise give a positive n.
    const halvo::colour_front front =
        step_front(c, work, in, sized ? in.img_width / 2 : 0, sized ? in.img_height / 2 : 0);
    halvo::colour_decide(k, c, work, in, front, &hue_plane_pass, start, out);
}

}  // namespace halvo_test
