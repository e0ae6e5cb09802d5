// Exposure and backlit-face analysis: the exposure class of the frame, the
// class and backlit confidence of its first face, the dark and bright shares
// and the high-dynamic and dark-or-light indicators. Logged as "part1".
#pragma once

#include "halvoramide.h"
#include "scene/explained_value.h"
#include "scene/hist_measures.h"
#include "scene/unit.h"
#include "tuning/stage_keys.h"

#include <cstddef>
#include <cstdint>

namespace halvo {

// The detector's keys, read once at creation, and the per-face-class bins
// the dark-scene rule picks from.
struct exposure_config : exposure_keys {
    int32_t dark_low[4];   // dark_low1..4, by face class 0 (none), 1, 2, 3
    int32_t dark_high[4];  // dark_high1..4
};

exposure_config exposure_config_for(const exposure_keys &keys);

struct exposure_inputs {
    const uint8_t *image;        // NV21; the luma plane is read
    const int32_t *y_hist;       // 256 bins
    int32_t hist_width, hist_height;
    int32_t img_width, img_height;
    int32_t bv;
    const face_record *face_info;
    const luma_statistics *luma = nullptr;  // the plane's sums made for the units; null: summed here
};

// The branch that decided the exposure class.
enum class exposure_branch : int32_t {
    narrow,            // class 1: the narrow window holds enough of the histogram
    dark_high_dynamic, // class 2: a dark scene with both shadows and highlights
    dark_plain,        // class 3
    over_exposed,      // class 5: the bright share reaches f_overexp_thd / 10
    under_exposed,     // class 4: low_share_1 reaches f_underexp_thd
    flat,              // class 6: steepness at most Hist_steep
    steep,             // class 4: steepness at least trunc(Hist_steep x 1.25)
    peaks,             // class 4: the peak rules of the peak count
    no_peak_rule,      // class 6: no peak rule held
};

struct exposure_explain {
    exposure_branch branch;
    float image_mean;
    float face_avg;            // 0 without a usable face
    float face_mean_difference; // image mean minus face_avg
    float face_side_difference; // |left half mean - right half mean|
    int32_t dark_or_light;     // 1 dark, 2 light
    float narrow_ratio;
    float narrow_threshold;    // the threshold the narrow test applied
    float shadow_share;        // dark scenes: the shares of the face class's bins
    float highlight_share;
    float hist_steepness;
    float low_share_1;
    int32_t peak_count;
    int32_t peak_spread;
    float peak_mass;
};

// The values of the record that the tools show, by name.
inline constexpr const char *exposure_branch_names[] = {
    "narrow", "dark_high_dynamic", "dark_plain", "over_exposed", "under_exposed", "flat", "steep", "peaks",
    "no_peak_rule"};

#define HALVO_EX(expr) HALVO_EXPLAINED(exposure_explain, expr)
inline constexpr explained_value<exposure_explain> exposure_explained[] = {
    {"exposure_branch", false, codes(exposure_branch_names), 17, HALVO_EX(e.branch)},
    {"image_mean", true, no_codes, 8, HALVO_EX(e.image_mean)},
    {"face_avg", true, no_codes, 8, HALVO_EX(e.face_avg)},
    {"face_darkness", true, no_codes, 0, HALVO_EX(e.face_mean_difference)},
    {"face_halves", true, no_codes, 0, HALVO_EX(e.face_side_difference)},
    {"dark_or_light", false, no_codes, 0, HALVO_EX(e.dark_or_light)},
    {"narrow_ratio", true, no_codes, 0, HALVO_EX(e.narrow_ratio)},
    {"narrow_threshold", true, no_codes, 0, HALVO_EX(e.narrow_threshold)},
    {"shadow_share", true, no_codes, 0, HALVO_EX(e.shadow_share)},
    {"highlight_share", true, no_codes, 0, HALVO_EX(e.highlight_share)},
    {"hist_steepness", true, no_codes, 0, HALVO_EX(e.hist_steepness)},
    {"low_share_1", true, no_codes, 0, HALVO_EX(e.low_share_1)},
    {"peak_count", false, no_codes, 0, HALVO_EX(e.peak_count)},
    {"peak_spread", false, no_codes, 0, HALVO_EX(e.peak_spread)},
    {"peak_mass", true, no_codes, 0, HALVO_EX(e.peak_mass)},
};
#undef HALVO_EX

struct exposure_outputs {
    int32_t flag;
    int32_t face;
    float prop_dark;
    float prop_bright;
    float backlit_face_confidence;
    float high_dynamic_case;
    float dark_or_light_case;
    exposure_explain explain;
};

// What the pixels and the histogram tell of one frame, before any threshold
// other than the bins that bound the shares is applied.
struct exposure_measures {
    int32_t bv;
    int32_t face_count;           // faceNum
    bool face_usable;             // a first face whose clamped spans leave a divisor
    float image_mean;
    float face_avg, face_mean_difference, face_side_difference;
    float dark_share, bright_share;  // prop_dark, prop_bright
    float samples;                // the histogram's sample count N
    float shadow_share[4];        // dark-scene shares of the bins of face class 0 (none), 1, 2, 3
    float highlight_share[4];
    hist_measures hist;           // the histogram's shape
    double start;                 // the start of the detector's timing line
};

// Classifies one frame; writes every output. The histogram must hold at least
// one sample (hist_width x hist_height > 0): the measure, then the decision.
void detect_exposure(const exposure_config &config, const exposure_inputs &in, exposure_outputs *out);
void exposure_measure(const exposure_config &config, const exposure_inputs &in, exposure_measures *m);
void exposure_decide(const exposure_config &config, const exposure_measures &m, exposure_outputs *out);

// The detector's state in an instance.
struct exposure_state {
    exposure_config config;
};

struct exposure_unit : unit_without_buffers<exposure_unit> {
    static constexpr const char *name = "exposure";
    static constexpr size_t switch_offset = offsetof(tuning_param, enabled_range);
    static constexpr size_t marker_offset = offsetof(scene_param, flag);
    static constexpr const char *passing_line = "part1 passing";
    static constexpr bool timed_from_pipeline = true;
    using keys = exposure_keys;
    using explain_record = exposure_explain;
    static const tuning_limit_list limits;

    void configure(const keys &k) { state.config = exposure_config_for(k); }
    using measures = exposure_measures;
    unit_report measure(const unit_frame &frame, measures *m);
    void decide(const measures &m, scene_param *out, explain_record *explain);
    luma_need luma_needs(const scene_param &run) const;

    exposure_state state;
};

}  // namespace halvo
