#include "color.h"

#include "base/log.h"
#include "base/timing.h"
#include "scene/color_kernels.h"

#include <cstdlib>
#include <cstring>

namespace halvo {

uint64_t color_work_bytes(int32_t n_pixels) {
    const uint64_t q = static_cast<uint64_t>(n_pixels > 0 ? n_pixels / 4 : 0);
    const uint64_t samples = q > 0 ? q : 1;
    // Six byte planes, the hue plane and the two position lists.
    return bytes_of(samples, 6 + sizeof(uint16_t) + 2 * sizeof(int32_t));
}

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


// The shares of the four level counts over the quarter plane's n samples.
struct level_shares {
    float dark, bright, bulb_dark, bulb_bright;
};

level_shares shares_of(const colour_config &c, const int64_t counts[4], int64_t total) {
    level_shares s;
    s.dark = share(at_most_bound(c.low_thresd).resolve(counts[0], total), total);
    s.bulb_dark = share(at_most_bound(c.low_thresd_bulb).resolve(counts[1], total), total);
    s.bright = share(at_least_bound(c.high_thresd).resolve(counts[2], total), total);
    s.bulb_bright = share(at_least_bound(c.high_thresd_bulb).resolve(counts[3], total), total);
    return s;
}

// Positions of the quarter-size samples at least high_thresd_bulb; returns their count.
int32_t bright_positions(const colour_config &c, const colour_front &front, int32_t qw, int32_t qh,
                         color_work *work) {
    int32_t m = 0;
    for (int32_t r = 0; r < qh; ++r) {
        const uint8_t *row = front.luma + static_cast<size_t>(r) * front.row_step;
        for (int32_t col = 0; col < qw; ++col) {
            if (row[static_cast<size_t>(col) * front.col_step] >= c.high_thresd_bulb) {
                work->bright_rows[m] = r;
                work->bright_cols[m] = col;
                ++m;
            }
        }
    }
    return m;
}

// 7. Dark scene with a bright region; a compact or strong one is a bulb.
light_branch light_step(const colour_config &c, const level_shares &s, const colour_front &front, int32_t qw,
                        int32_t qh, color_work *work, colour_explain *explain) {
    if (s.dark < c.low_ratio_thrd) return light_branch::not_dark;
    if (s.bright < c.high_ratio_thrd / 100.0f) return light_branch::no_bright;
    if (s.bulb_dark < c.low_ratio_bulb_thrd) return light_branch::light;
    if (s.bulb_bright <= c.high_ratio_bulb_thrd / 10.0f) return light_branch::light;
    const int32_t m = bright_positions(c, front, qw, qh, work);
    explain->bright_samples = m;
    // No bright sample (a negative or NaN bright bound): the spread counts as
    // below scatter_thd and is not computed.
    if (m == 0) return light_branch::compact_bulb;
    explain->position_spread = position_spread(work->bright_rows, work->bright_cols, m);
    if (explain->position_spread < static_cast<float>(c.scatter_thd)) return light_branch::compact_bulb;
    if (s.bulb_dark >= c.low_ratio_bulb_thrd_2 && s.bulb_bright >= c.high_ratio_bulb_thrd_2 / 10.0f)
        return light_branch::strong_bulb;
    return light_branch::light;
}

// 11. The hue histogram's peak; on equal counts the highest hue wins.
int32_t hue_peak(const int32_t *hue_hist) {
    int32_t peak_count = -100000, peak = 0;
    for (int32_t bin = 0; bin < 360; ++bin) {
        if (hue_hist[bin] >= peak_count) {
            peak_count = hue_hist[bin];
            peak = bin;
        }
    }
    return peak;
}

// 12. Samples in the window of `range` degrees on each side of the peak,
// wrapping round 360. A range above 360 is taken as 360.
int64_t hue_window(const int32_t *hue_hist, int32_t peak, int32_t range) {
    int64_t window = 0;
    if (range >= 0) {
        const int32_t half = range > 360 ? 360 : range;
        for (int32_t d = -half; d <= half; ++d) window += hue_hist[(peak + d + 360) % 360];
    }
    return window;
}

// 8.-12. Hue analysis of a frame without a light: the dominant hue, its
// window's share and how much the channel means differ.
void hue_step(const color_kernels &k, const colour_config &c, color_work *work, const colour_inputs &in,
              int32_t n, hue_histogram_pass hue_pass, colour_explain *e) {
    // 9. Hue table: made at compile time (hue_scale_table); its timing line
    // keeps its place in the log.
    const double hue_start = timing_start();
    log_timing("rh_list: %.3f ms\n", hue_start);
    // 10./11. RGB to hue and the hue histogram.
    hue_pass(k, work, n, static_cast<int64_t>(in.img_width) * in.img_height >= 4, hue_start);
    const int32_t peak = hue_peak(work->hue_hist);
    e->hue_peak = peak;
    e->hue_share = share(hue_window(work->hue_hist, peak, c.range), n);
    e->channel_spread =
        abs_i32(e->mean_r - e->mean_g) + abs_i32(e->mean_r - e->mean_b) + abs_i32(e->mean_g - e->mean_b);
}

// The fused kernel's hue pass: both steps, no hue plane stored.
void fused_hue_pass(const color_kernels &k, color_work *work, int32_t n, bool counted, double start) {
    if (counted)
        k.hue_histogram(work->r_plane, work->g_plane, work->b_plane, n, hue_scale_table(), work->hist_parts,
                        work->hue_hist);
    else
        memset(work->hue_hist, 0, sizeof(work->hue_hist));
    log_timing("rh: %.3f ms\n", start);
}

// 1.-3. and the sums and counts of 4.-6. in one pass; only the RGB planes are
// stored. The pass's time is logged as the chroma split's, the other two
// steps take none of their own. The quarter size is the frame's, none below
// 2 x 2.
colour_front fused_front(const color_kernels &k, const colour_config &c, color_work *work,
                         const colour_inputs &in) {
    const bool sized = in.img_width >= 2 && in.img_height >= 2;
    const int32_t qw = sized ? in.img_width / 2 : 0;
    const int32_t qh = sized ? in.img_height / 2 : 0;
    uint8_t at_most[2], at_least[2];
    colour_levels(c, at_most, at_least);
    const size_t w = static_cast<size_t>(in.img_width);
    const uint8_t *chroma = in.image + w * static_cast<size_t>(in.img_height);
    double t = timing_start();
    color_front_sums sums{};
    if (qw > 0 && qh > 0)
        k.front(in.image, chroma, w, qw, qh, at_most, at_least, work->r_plane, work->g_plane, work->b_plane, &sums);
    log_timing("nce: %.3f ms\n", t);
    t = timing_start();
    log_timing("ycd: %.3f ms\n", t);
    t = timing_start();
    log_timing("yr: %.3f ms\n", t);
    colour_front front;
    for (int i = 0; i < 4; ++i) front.counts[i] = sums.counts[i];
    front.sums[0] = sums.sum_r;
    front.sums[1] = sums.sum_g;
    front.sums[2] = sums.sum_b;
    // Even rows and columns of the frame's luma.
    front.luma = in.image;
    front.row_step = 2 * w;
    front.col_step = 2;
    return front;
}

}  // namespace

void colour_levels(const colour_config &c, uint8_t at_most[2], uint8_t at_least[2]) {
    at_most[0] = at_most_bound(c.low_thresd).level;
    at_most[1] = at_most_bound(c.low_thresd_bulb).level;
    at_least[0] = at_least_bound(c.high_thresd).level;
    at_least[1] = at_least_bound(c.high_thresd_bulb).level;
}

double colour_enter() {
    log_debug("enter part2\n");
    return timing_start();
}

void colour_measure_steps(const color_kernels &k, const colour_config &c, color_work *work, const colour_inputs &in,
                          const colour_front &front, hue_histogram_pass hue_pass, colour_explain *measures) {
    colour_explain &e = *measures;
    e = colour_explain{};
    const bool sized = in.img_width >= 2 && in.img_height >= 2;
    const int32_t qw = sized ? in.img_width / 2 : 0;
    const int32_t qh = sized ? in.img_height / 2 : 0;
    const int32_t n = qw * qh;
    // 5. Counts and shares, 6. channel means.
    const level_shares s = shares_of(c, front.counts, n);
    e.dark_share = s.dark;
    e.bright_share = s.bright;
    e.bulb_dark_share = s.bulb_dark;
    e.bulb_bright_share = s.bulb_bright;
    e.mean_r = plane_mean(front.sums[0], n);
    e.mean_g = plane_mean(front.sums[1], n);
    e.mean_b = plane_mean(front.sums[2], n);
    // 7. Light and bulb.
    e.light = light_step(c, s, front, qw, qh, work, &e);
    const bool lit = e.light != light_branch::not_dark && e.light != light_branch::no_bright;
    // 8. Hue analysis only for a frame without a light, bright enough or colourful enough.
    e.hue_gate = !lit && (in.bv >= c.thrd_bv_2 ||
                          (e.mean_r >= c.thrd_color && e.mean_g >= c.thrd_color && e.mean_b >= c.thrd_color));
    if (e.hue_gate) hue_step(k, c, work, in, n, hue_pass, &e);
}

void colour_outcome(const colour_config &c, const colour_explain &m, double start, colour_outputs *out) {
    out->explain = m;
    const bool bulb = m.light == light_branch::compact_bulb || m.light == light_branch::strong_bulb;
    out->Dark_light = m.light == light_branch::light ? 1 : 0;
    out->dark_bulb = bulb ? 1 : 0;
    // 13. Solid colour when one hue dominates and the channel means differ enough.
    const bool solid = m.hue_gate && m.hue_share >= c.solid_ratio_thd && m.channel_spread > c.diff_total_thd;
    out->solid_ratio = m.hue_gate ? m.hue_share : 0.0f;
    out->solid_color = solid ? 1 : 0;
    out->color_location = solid ? m.hue_peak : 0;
    // 14.
    if (debug_on()) {
        log_timing("part2: %.3f ms\n", start);
        log_debug("part2 success!\n");
    }
}

void colour_decide(const color_kernels &k, const colour_config &c, color_work *work, const colour_inputs &in,
                   const colour_front &front, hue_histogram_pass hue_pass, double start, colour_outputs *out) {
    colour_explain m;
    colour_measure_steps(k, c, work, in, front, hue_pass, &m);
    colour_outcome(c, m, start, out);
}

void colour_measure(const colour_config &c, color_work *work, const colour_inputs &in, colour_measures *m) {
    m->start = colour_enter();
    const color_kernels &k = color_kernels_for(kernel_isa_best());
    const colour_front front = fused_front(k, c, work, in);
    colour_measure_steps(k, c, work, in, front, &fused_hue_pass, &m->sensed);
}

void detect_colour_with(const color_kernels &k, const colour_config &c, color_work *work, const colour_inputs &in,
                        colour_outputs *out) {
    const double start = colour_enter();
    const colour_front front = fused_front(k, c, work, in);
    colour_decide(k, c, work, in, front, &fused_hue_pass, start, out);
}

void detect_colour(const colour_config &c, color_work *work, const colour_inputs &in, colour_outputs *out) {
    detect_colour_with(color_kernels_for(kernel_isa_best()), c, work, in, out);
}

namespace {

constexpr int32_t luma_max = 255;
constexpr size_t colour_switch = HALVO_LIMIT_STAGE(enabled_color);

const tuning_limit colour_limits[] = {
    HALVO_LIMIT_SWITCH(enabled_color),
    HALVO_LIMIT_CLAMP(low_thresd, 0, luma_max, colour_switch, "a luma level"),
    HALVO_LIMIT_CLAMP(high_thresd, 0, luma_max, colour_switch, "a luma level"),
    HALVO_LIMIT_CLAMP(low_thresd_bulb, 0, luma_max, colour_switch, "a luma level"),
    HALVO_LIMIT_CLAMP(high_thresd_bulb, 0, luma_max, colour_switch, "a luma level"),
    HALVO_LIMIT_CLAMP(range, 0, 360, colour_switch, "a half width of the hue circle in degrees"),
};

// Pairs whose order the decisions rely on.
const tuning_pair_rule colour_rules[] = {
    HALVO_PAIR_RULE(low_thresd, not_below, high_thresd, colour_switch,
                    "a luma from high_thresd to low_thresd counts as dark and as bright"),
    HALVO_PAIR_RULE(low_thresd_bulb, not_below, high_thresd_bulb, colour_switch,
                    "a luma from high_thresd_bulb to low_thresd_bulb counts as bulb-dark and as bulb-bright"),
};

int32_t pixels_of(const unit_setup &setup) { return setup.width * setup.height; }

}  // namespace

const tuning_limit_list colour_unit::limits = {"colour", HALVO_LIST_OF(colour_limits), HALVO_LIST_OF(colour_rules)};

buffer_need colour_unit::buffer_bytes(const keys &, const unit_setup &setup) {
    return {color_work_bytes(pixels_of(setup)), colour_switch};
}

bool colour_unit::init(const keys &k, const unit_setup &setup) {
    configure(k);
    return color_work_alloc(&state.work, pixels_of(setup));
}

unit_report colour_unit::measure(const unit_frame &frame, measures *m) {
    const scene_param &r = *frame.run;
    if (r.img_width < 2 || r.img_height < 2) {
        // The quarter-size planes of such a frame hold no sample.
        log_debug("frame %dx%d below 2x2, part2 pass!\n", r.img_width, r.img_height);
        return unit_not_run();
    }
    colour_measure(state.config, &state.work, colour_inputs{r.image, r.img_width, r.img_height, r.bv}, m);
    return unit_ran("part2_run: %.3f ms\n");
}

void colour_unit::decide(const measures &m, scene_param *p, explain_record *explain) {
    colour_outputs o;
    colour_outcome(state.config, m.sensed, m.start, &o);
    p->Dark_light = o.Dark_light;
    p->dark_bulb = o.dark_bulb;
    p->solid_color = o.solid_color;
    p->solid_ratio = o.solid_ratio;
    p->color_location = o.color_location;
    *explain = o.explain;
}

}  // namespace halvo
