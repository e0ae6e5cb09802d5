// Dark-bulb and solid-colour detection: whether a dark scene holds a bright
// light or a bulb, and whether one hue dominates the frame. Logged as "part2".
#pragma once

#include "scene/explained_value.h"
#include "scene/unit.h"
#include "tuning/stage_keys.h"

#include <cstddef>
#include <cstdint>

namespace halvo {

struct color_kernels;

// The colour detector's working storage, owned by its unit and sized at
// creation from the frame's pixel count N: six planes of Q = N / 4 bytes and
// one of Q 16-bit hues, the two position lists of the bright samples (Q
// entries each), the hue histogram and the hue table. A call allocates
// nothing. The planes start zeroed; the detector stores only the R, G, B
// planes, the per-step reference form of the tests every plane.
struct color_work {
    int32_t quarter;  // Q
    uint8_t *u_plane;
    uint8_t *v_plane;
    uint8_t *y_quarter;
    uint8_t *r_plane;
    uint8_t *g_plane;
    uint8_t *b_plane;
    uint16_t *hue_plane;
    int32_t *bright_rows;  // row of each bulb-bright sample
    int32_t *bright_cols;  // column of each bulb-bright sample
    int32_t hue_hist[360];
    int32_t hist_parts[8 * 360];  // partial counts while a histogram is built
};

// The bytes color_work_alloc takes for frames of `n_pixels`.
uint64_t color_work_bytes(int32_t n_pixels);
// Allocates the work for frames of `n_pixels`; false (with nothing held) on failure.
bool color_work_alloc(color_work *work, int32_t n_pixels);
void color_work_free(color_work *work);

// The detector's keys, read once at creation.
using colour_config = colour_keys;

struct colour_inputs {
    const uint8_t *image;  // NV21
    int32_t img_width, img_height;
    int32_t bv;
};

// The branch that decided Dark_light and dark_bulb.
enum class light_branch : int32_t {
    not_dark,        // the dark share is below low_ratio_thrd
    no_bright,       // dark, but the bright share is below high_ratio_thrd / 100
    light,           // a bright region that is no bulb: Dark_light 1
    compact_bulb,    // the bright samples lie close together: dark_bulb 1
    strong_bulb,     // scattered, but the bulb shares are strong: dark_bulb 1
};

struct colour_explain {
    float dark_share, bright_share, bulb_dark_share, bulb_bright_share;
    int32_t mean_r, mean_g, mean_b;
    light_branch light;
    int32_t bright_samples;   // bulb-bright samples found (0 when not searched)
    float position_spread;    // their spread (0 when not computed)
    bool hue_gate;            // the hue analysis ran
    int32_t hue_peak;
    float hue_share;          // the share of the hue window (solid_ratio)
    int32_t channel_spread;   // summed differences of the channel means
};

// The values of the record that the tools show, by name.
inline constexpr const char *light_branch_names[] = {"not_dark", "no_bright", "light", "compact_bulb",
                                                      "strong_bulb"};

#define HALVO_EX(expr) HALVO_EXPLAINED(colour_explain, expr)
inline constexpr explained_value<colour_explain> colour_explained[] = {
    {"dark_share", true, no_codes, 0, HALVO_EX(e.dark_share)},
    {"bright_share", true, no_codes, 0, HALVO_EX(e.bright_share)},
    {"bulb_dark_share", true, no_codes, 0, HALVO_EX(e.bulb_dark_share)},
    {"bulb_bright_share", true, no_codes, 0, HALVO_EX(e.bulb_bright_share)},
    {"mean_r", false, no_codes, 0, HALVO_EX(e.mean_r)},
    {"mean_g", false, no_codes, 0, HALVO_EX(e.mean_g)},
    {"mean_b", false, no_codes, 0, HALVO_EX(e.mean_b)},
    {"light_branch", false, codes(light_branch_names), 12, HALVO_EX(e.light)},
    {"bright_samples", false, no_codes, 0, HALVO_EX(e.bright_samples)},
    {"bulb_spread", true, no_codes, 9, HALVO_EX(e.position_spread)},
    {"hue_gate", false, no_codes, 0, HALVO_EX(e.hue_gate ? 1 : 0)},
    {"hue_peak", false, no_codes, 0, HALVO_EX(e.hue_peak)},
    {"hue_share", true, no_codes, 0, HALVO_EX(e.hue_share)},
    {"colour_spread", false, no_codes, 7, HALVO_EX(e.channel_spread)},
};
#undef HALVO_EX

struct colour_outputs {
    int32_t Dark_light;
    int32_t dark_bulb;
    int32_t solid_color;
    float solid_ratio;
    int32_t color_location;
    colour_explain explain;
};

// Analyses one frame of at least 2x2 whose (img_width / 2) * (img_height / 2)
// does not exceed the work's quarter size. Luma thresholds outside 0..255
// count the bins that exist (a bin range is clamped to 0..255); `range` above
// 360 is taken as 360, a negative `range` gives an empty hue window.
void detect_colour(const colour_config &config, color_work *work, const colour_inputs &in, colour_outputs *out);

// The same with the given kernel table; benchmarks and tests compare the
// variants through it.
void detect_colour_with(const color_kernels &kernels, const colour_config &config, color_work *work,
                        const colour_inputs &in, colour_outputs *out);

// The steps after the front pass, shared by the detector and the tests'
// per-step reference composition.

// Level counts (at most low_thresd, at most low_thresd_bulb, at least
// high_thresd, at least high_thresd_bulb) and R, G, B sums of the quarter
// planes, and where the quarter-size luma sample (r, c) lies:
// luma[r * row_step + c * col_step].
struct colour_front {
    int64_t counts[4];
    uint64_t sums[3];
    const uint8_t *luma;
    size_t row_step, col_step;
};

// The levels the counting kernels compare against.
void colour_levels(const colour_config &config, uint8_t at_most[2], uint8_t at_least[2]);

// Fills work->hue_hist from the R, G, B planes of n samples (counted: the
// frame has at least 4 pixels) and logs the "rh" timing line from `start`.
typedef void (*hue_histogram_pass)(const color_kernels &kernels, color_work *work, int32_t n, bool counted,
                                   double start);

// Logs the entry line and returns the start of the detector's timing line.
double colour_enter();

// What the frame's planes tell: the shares, the channel means, the light
// branch and, behind the hue gate, the hue measures (the explain record).
struct colour_measures {
    colour_explain sensed;
    double start;  // the start of the detector's timing line
};

// The pixel work of the detector: the front pass and the steps after it.
void colour_measure(const colour_config &config, color_work *work, const colour_inputs &in, colour_measures *m);
// The steps after the front pass that read the planes and the work.
void colour_measure_steps(const color_kernels &kernels, const colour_config &config, color_work *work,
                          const colour_inputs &in, const colour_front &front, hue_histogram_pass hue_pass,
                          colour_explain *measures);
// The outputs from the measures (the solid-colour thresholds), and the
// detector's closing log lines ("part2: ..." from `start`).
void colour_outcome(const colour_config &config, const colour_explain &measures, double start, colour_outputs *out);

// Decides every output from the front's measures and closes the detector's
// log lines ("part2: ..." from `start`): the steps, then the outcome.
void colour_decide(const color_kernels &kernels, const colour_config &config, color_work *work,
                   const colour_inputs &in, const colour_front &front, hue_histogram_pass hue_pass, double start,
                   colour_outputs *out);

// The detector's state in an instance.
struct colour_state {
    colour_config config;
    color_work work;
};

struct colour_unit {
    static constexpr const char *name = "colour";
    static constexpr size_t switch_offset = offsetof(tuning_param, enabled_color);
    static constexpr size_t marker_offset = offsetof(scene_param, solid_color);
    static constexpr const char *passing_line = "part2 passing";
    static constexpr bool timed_from_pipeline = false;
    using keys = colour_keys;
    using explain_record = colour_explain;
    static const tuning_limit_list limits;

    static buffer_need buffer_bytes(const keys &, const unit_setup &setup);
    bool init(const keys &k, const unit_setup &setup);
    void configure(const keys &k) { state.config = k; }
    void release() { color_work_free(&state.work); }
    using measures = colour_measures;
    unit_report measure(const unit_frame &frame, measures *m);
    void decide(const measures &m, scene_param *out, explain_record *explain);
    void frame_stored(int32_t) {}

    colour_state state;
};

}  // namespace halvo
