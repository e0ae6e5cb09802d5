// Exposure class of the frame, class and backlit confidence of the first
// face, dark and bright shares, high-dynamic and dark-or-light indicators.
#include "exposure.h"

#include "base/log.h"
#include "base/timing.h"
#include "scene/hist_measures.h"
#include "scene/image_mean.h"
#include "scene/kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace halvo {

// Copies the whole key set and lays the eight numbered keys out as two arrays, so that a face
// class can index its bins directly. The numbering shifts by one: class 0 (no face) reads
// dark_low1 and dark_high1, class 3 reads dark_low4 and dark_high4.
exposure_config exposure_config_for(const exposure_keys &keys) {
    exposure_config c{};
    // Assigning through the base reference copies all keys at once, so a key added to
    // exposure_keys needs no line here.
    static_cast<exposure_keys &>(c) = keys;
    const int32_t dark_low[4] = {keys.dark_low1, keys.dark_low2, keys.dark_low3, keys.dark_low4};
    const int32_t dark_high[4] = {keys.dark_high1, keys.dark_high2, keys.dark_high3, keys.dark_high4};
    for (int i = 0; i < 4; ++i) {
        c.dark_low[i] = dark_low[i];
        c.dark_high[i] = dark_high[i];
    }
    return c;
}

namespace {

int32_t clamp32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Float sum of y_hist over bins first..last (clipped to the 256 bins), in bin order.
float hist_sum(const int32_t *y_hist, int32_t first, int32_t last) {
    // Clipping keeps the index inside y_hist for any bounds. A range that ends before it starts
    // sums to 0: low_th1 = 0 asks for bins 0 to -1, and high_th1 = 300 for bins 300 to 255.
    if (first < 0) first = 0;
    if (last > 255) last = 255;
    float s = 0.0f;
    for (int32_t i = first; i <= last; ++i) s += static_cast<float>(y_hist[i]);
    return s;
}

// The defaults are the answer for a frame without a usable face: class 0 with no confidence.
struct face_result {
    int32_t face = 0;
    float confidence = 0.0f;
};

// The backlit confidence of a backlit face: the mean difference over a
// multiple of dif_face_thrd_1 chosen by the scene's brightness, at most 1.
float backlit_confidence(const exposure_config &c, int32_t bv, float image_mean, float mean_difference) {
    // A larger scale asks for a larger difference before the confidence reaches 1. A bv on or
    // between the two bounds leaves the choice to the image mean.
    float scale;
    if (bv > c.bv_thd_bright)
        scale = 16.0f;
    else if (bv < c.bv_thd_dark)
        scale = 10.0f;
    else if (image_mean < static_cast<float>(c.avg_img_thd))
        scale = 8.4f;
    else
        scale = 9.2f;
    const float divisor = scale * static_cast<float>(c.dif_face_thrd_1);
    // A zero threshold leaves nothing to scale by: a backlit face is then fully confident.
    if (divisor == 0.0f) return 1.0f;
    // With dif_face_thrd_1 = 10 and a bv below bv_thd_dark the divisor is 100: a difference of 25
    // gives 0.25, and 100 or more gives 1. Nothing limits the ratio from below here; face_class
    // calls this only when the difference has reached the threshold.
    const float ratio = mean_difference / divisor;
    return ratio < 1.0f ? ratio : 1.0f;
}

// The first face's means against the image mean. A rectangle whose clamped
// spans leave a zero divisor (a row span of 0, a column span below 2) is no
// usable face: class 0, no face lines logged.
void face_measure(const luma_sum_kernels &k, const exposure_inputs &in, exposure_measures *m) {
    const face_record &f = *in.face_info;
    const int32_t w = in.img_width, h = in.img_height;
    // The corner is clamped into the image first and the far edge is then counted from the clamped
    // corner, so a face starting left of column 0 keeps its full width from column 0 on.
    const int32_t x0 = clamp32(f.face_left, 0, w - 1);
    const int32_t y0 = clamp32(f.face_top, 0, h - 1);
    // The addition is done in 64 bits because face_left + face_width can exceed the 32-bit range;
    // after the minimum the value fits again. x1 is the last column read, not one past it, hence
    // the bound w - 1.
    const int32_t x1 = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(x0) + f.face_width, static_cast<int64_t>(w) - 1));
    const int32_t y1 = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(y0) + f.face_height, static_cast<int64_t>(h) - 1));
    // Both ends are inclusive, so each span is one less than the columns or rows read. A negative
    // width or height gives a negative span and is caught by the test below.
    const int32_t span_x = x1 - x0, span_y = y1 - y0;
    const int32_t half = span_x / 2;
    // Returning here leaves face_usable false, as exposure_measure reset it, and exposure_decide
    // then skips the face class.
    if (span_y < 1 || half < 1) return;

    float left = 0.0f, right = 0.0f;
    const size_t stride = static_cast<size_t>(w);
    for (int32_t row = y0; row <= y1; ++row) {
        const uint8_t *line = in.image + static_cast<size_t>(row) * stride;
        // The running sum is handed in and returned, so one float accumulates over all rows. For
        // x0 = 10 and x1 = 110, half is 50: the left part takes the 51 columns 10 to 60 and the
        // right part the 50 columns 61 to 110. With an odd span both parts are equally wide.
        left = k.sum(left, line + x0, static_cast<size_t>(half) + 1);
        right = k.sum(right, line + x0 + half + 1, static_cast<size_t>(x1 - x0 - half));
    }
    // Divisors are products of spans, one row and one column short of the pixels summed.
    const float face_avg = (left + right) / static_cast<float>(static_cast<int64_t>(span_y) * span_x);
    // Both halves share this divisor although the left one may be a column wider. A uniform face
    // of value 100 with both spans 100 therefore reads 103.02 on the left, 101 on the right and
    // 102.01 overall, which matters when choosing dif_face_thrd_3.
    const float half_div = static_cast<float>(static_cast<int64_t>(span_y) * half);
    const float left_avg = left / half_div;
    const float right_avg = right / half_div;
    log_debug("in part1: image mean: %f\n", m->image_mean);
    log_debug("in part1: face_avg:\t%f\n", face_avg);
    m->face_usable = true;
    m->face_avg = face_avg;
    // Positive when the face is darker than the frame, which is the direction the backlit test
    // looks for.
    m->face_mean_difference = m->image_mean - face_avg;
    m->face_side_difference = std::fabs(left_avg - right_avg);
}

// The class of a usable first face and its backlit confidence.
face_result face_class(const exposure_config &c, const exposure_measures &m, exposure_explain *explain) {
    face_result r;
    // These three values reach the record only through this call; without a usable face they stay
    // at the zeros exposure_decide put there.
    explain->face_avg = m.face_avg;
    explain->face_mean_difference = m.face_mean_difference;
    explain->face_side_difference = m.face_side_difference;
    const float thr1 = static_cast<float>(c.dif_face_thrd_1);
    const float thr3 = static_cast<float>(c.dif_face_thrd_3);
    // Class 1 (backlit) needs a face darker than the frame by at least thr1 and evenly lit halves.
    // Uneven halves give class 3 however dark the face is, and class 2 is an even face that is not
    // dark enough. Only class 1 carries a confidence.
    if (m.face_mean_difference >= thr1 && m.face_side_difference <= thr3) {
        r.face = 1;
        r.confidence = backlit_confidence(c, m.bv, m.image_mean, m.face_mean_difference);
    } else {
        r.face = m.face_side_difference > thr3 ? 3 : 2;
    }
    return r;
}

// Peak rules of a light scene with a wide histogram: true for class 4.
bool peak_rules(const hist_measures &hm, const exposure_config &c) {
    const float spread = static_cast<float>(hm.peak_spread);
    const float mass = hm.peak_mass;
    // The comparisons differ on equality: with two peaks a spread or mass equal to its threshold
    // counts, with five to seven it does not. No peak, or more than seven, falls to the default
    // and so ends in class 6.
    switch (hm.peak_count) {
    case 1: return hm.dark_peak_count == 1 || hm.low_share_2 >= c.low_area_1;
    case 2: return mass >= c.peak_area_2 || spread >= c.peak_dis_2;
    case 3: {
        // A mass 1.2 times the threshold is enough without any spread: for peak_area_3 = 0.5 that
        // is 0.6. The product is formed in double and rounded to float once, before the comparison
        // with the float mass.
        const float bound = static_cast<float>(1.2 * static_cast<double>(c.peak_area_3));
        return (spread > c.peak_dis_3 && mass >= c.peak_area_3) || mass >= bound || hm.peak_spread > 170;
    }
    case 4:
        return (spread > c.peak_dis_4 && mass >= c.peak_area_4) || mass >= c.peak_area_4e ||
               spread > c.peak_dis_4e;
    case 5: return spread > c.peak_dis_5e || mass > c.peak_area_5e;
    case 6: return mass > c.peak_area_6e || spread > c.peak_dis_6e;
    case 7: return mass > c.peak_area_7e || spread > c.peak_dis_7e;
    default: return false;
    }
}

// Dark (1) or light (2) scene: by bv, between the bv bounds by the image mean.
int32_t dark_or_light_of(const exposure_config &c, int32_t bv, float image_mean) {
    // Both bounds are strict, so a bv equal to either one is decided by the image mean.
    if (bv < c.bv_thd_dark) return 1;
    if (bv > c.bv_thd_bright) return 2;
    return image_mean >= static_cast<float>(c.avg_img_thd) ? 2 : 1;
}

// The histogram's sample count N, the 32-bit product the shares divide by,
// formed without signed overflow.
int32_t histogram_samples(int32_t hist_width, int32_t hist_height) {
    // The 64-bit product is reduced modulo 2^32 and read as signed. 65536 x 65536 becomes 0 and
    // 50000 x 50000 becomes -1794967296, which is why callers test for a positive count and not
    // just for zero.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(hist_width) * hist_height));
}

// The histogram measures, leaving out the band of the first face when there is one.
void measure_histogram(const exposure_config &c, const exposure_inputs &in, int32_t samples, bool has_face,
                       hist_measures *measures) {
    // The face fields are filled only when has_face is set. That flag follows the face count
    // alone, so a face that face_measure found unusable still has its band described here.
    hist_inputs hist_in;
    hist_in.y_hist = in.y_hist;
    hist_in.sample_count = samples;
    hist_in.y_plane = in.image;
    hist_in.img_width = in.img_width;
    hist_in.img_height = in.img_height;
    hist_in.face = has_face;
    if (has_face) {
        // The corner is clamped as in face_measure, but the width is passed on as the record gives
        // it.
        hist_in.x0 = clamp32(in.face_info->face_left, 0, in.img_width - 1);
        hist_in.y0 = clamp32(in.face_info->face_top, 0, in.img_height - 1);
        hist_in.face_width = in.face_info->face_width;
    }
    hist_in.hp_range = c.HP_range;
    hist_in.low_th1 = c.low_th1;
    hist_in.low_th2 = c.low_th2;
    compute_hist_measures(hist_in, measures);
}

// Whether the histogram is narrow; the threshold applied goes to `explain`.
bool narrow_verdict(const exposure_config &c, const hist_measures &hm, int32_t dark_or_light,
                    exposure_explain *explain) {
    // A dark scene has one threshold and no condition on the low share. The threshold is recorded
    // before the verdict, so the record shows it for frames that are not narrow too.
    if (dark_or_light == 1) {
        explain->narrow_threshold = c.dark_narrow;
        return hm.narrow_ratio >= c.dark_narrow;
    }
    // With HP_range = 20 a peak at bin 235 or above counts as high, and the light scene then uses
    // the threshold of the dark one.
    const bool peak_high = static_cast<float>(hm.hist_peak) >= static_cast<float>(255 - c.HP_range);
    const float threshold = peak_high ? c.dark_narrow : c.bright_narrow;
    explain->narrow_threshold = threshold;
    return static_cast<double>(hm.low_share_1) <= 0.16 && hm.narrow_ratio >= threshold;
}

// Class of a wide histogram in a dark scene, by the bins of the face class.
exposure_branch dark_scene_branch(const exposure_config &c, const exposure_measures &m, int32_t face,
                                  exposure_explain *explain) {
    // Keeps the index inside the four-element share arrays; a class outside 1 to 3 uses the bins
    // for no face.
    const int i = face >= 1 && face <= 3 ? face : 0;
    const float shadow = m.shadow_share[i];
    const float highlight = m.highlight_share[i];
    explain->shadow_share = shadow;
    explain->highlight_share = highlight;
    // dark_high_area is given in tenths of a share: 0.5 asks for 5% of the samples in the
    // highlight bins. dark_low_area is compared as it stands.
    if (shadow >= c.dark_low_area && highlight >= c.dark_high_area / 10.0f) return exposure_branch::dark_high_dynamic;
    return exposure_branch::dark_plain;
}

// Class of a wide histogram in a light scene.
exposure_branch light_scene_branch(const exposure_config &c, const hist_measures &hm, float bright_share) {
    // The first test that holds decides, so reordering these changes classes: a frame that is both
    // over- and under-exposed gets class 5, not 4. f_overexp_thd is in tenths of a share,
    // f_underexp_thd is a plain share.
    if (bright_share >= c.f_overexp_thd / 10.0f) return exposure_branch::over_exposed;
    if (hm.low_share_1 >= c.f_underexp_thd) return exposure_branch::under_exposed;
    if (hm.hist_steepness <= c.Hist_steep) return exposure_branch::flat;
    // A NaN Hist_steep has no truncation: that test is not taken.
    int32_t steep_bound = 0;
    // Truncation lowers the bound: Hist_steep = 10 gives 12.5 and then 12, so a steepness of 11
    // goes on to the peak rules and 12 is steep. With Hist_steep = 2 the bound is 2 as well, and
    // every steepness that passed the flat test is steep.
    const bool steep_bound_known = trunc_to_int32(static_cast<double>(c.Hist_steep) * 1.25, &steep_bound);
    if (steep_bound_known && hm.hist_steepness >= static_cast<float>(steep_bound)) return exposure_branch::steep;
    return peak_rules(hm, c) ? exposure_branch::peaks : exposure_branch::no_peak_rule;
}

// The exposure class and whether it counts as high dynamic.
int32_t class_of(exposure_branch b, bool *high_dynamic) {
    switch (b) {
    case exposure_branch::narrow: *high_dynamic = false; return 1;
    case exposure_branch::dark_high_dynamic: *high_dynamic = true; return 2;
    case exposure_branch::dark_plain: *high_dynamic = false; return 3;
    case exposure_branch::over_exposed: *high_dynamic = true; return 5;
    case exposure_branch::under_exposed:
    case exposure_branch::steep:
    case exposure_branch::peaks: *high_dynamic = true; return 4;
    // Takes flat and no_peak_rule. A branch added to the enumeration also lands here as class 6
    // until it gets a case of its own.
    default: *high_dynamic = false; return 6;
    }
}

}  // namespace

void exposure_measure(const exposure_config &c, const exposure_inputs &in, exposure_measures *m) {
    log_debug("enter part1\n");
    *m = exposure_measures{};
    // The start time travels in the measures because exposure_decide logs the timing line, which
    // thus covers both steps and whatever runs between them.
    m->start = timing_start();
    const luma_sum_kernels &k = luma_sum_kernels_for(kernel_isa_best());
    m->bv = in.bv;
    // Read without a null test: face_info must point to a record even for a frame without faces,
    // with faceNum 0.
    m->face_count = in.face_info->faceNum;

    const int32_t samples = histogram_samples(in.hist_width, in.hist_height);
    const int64_t pixels = static_cast<int64_t>(in.img_width) * in.img_height;
    // Image mean: a float running sum over every luma byte.
    const float luma_sum = in.luma != nullptr ? in.luma->sum : k.sum(0.0f, in.image, static_cast<size_t>(pixels));
    // Needed before face_measure, which subtracts the face mean from it. The image must have at
    // least one pixel for the division to give a mean.
    m->image_mean = luma_sum / static_cast<float>(pixels);

    // Dark and bright shares of y_hist, and the dark-scene shares of every face class's bins.
    const float nf = static_cast<float>(samples);
    // The shares divide by width x height of the histogram, not by the sum of its bins, so they
    // are true fractions only if y_hist holds that many samples.
    m->samples = nf;
    // low_th1 itself is excluded: 30 counts bins 0 to 29. The dark_low bins below are included in
    // their sums.
    m->dark_share = hist_sum(in.y_hist, 0, c.low_th1 - 1) / nf;
    m->bright_share = hist_sum(in.y_hist, c.high_th1, 255) / nf;
    // All four classes are summed because the face class is known only once exposure_decide has
    // applied the face thresholds.
    for (int i = 0; i < 4; ++i) {
        m->shadow_share[i] = hist_sum(in.y_hist, 0, c.dark_low[i]) / nf;
        m->highlight_share[i] = hist_sum(in.y_hist, c.dark_high[i], 255) / nf;
    }

    const bool has_face = m->face_count >= 1;
    if (has_face) face_measure(k, in, m);

    measure_histogram(c, in, samples, has_face, &m->hist);
}

void exposure_decide(const exposure_config &c, const exposure_measures &m, exposure_outputs *out) {
    exposure_explain &explain = out->explain;
    // Cleared first because the face values and the dark-scene shares are written on some paths
    // only; otherwise an earlier frame's values could show through.
    explain = exposure_explain{};
    explain.image_mean = m.image_mean;
    face_result fr;
    if (m.face_count >= 1 && m.face_usable) fr = face_class(c, m, &explain);

    const int32_t dark_or_light = dark_or_light_of(c, m.bv, m.image_mean);
    explain.dark_or_light = dark_or_light;
    log_debug("in part1: dark_or_light: %d\n", dark_or_light);

    const hist_measures &hm = m.hist;
    // Called for every frame, since it also records the threshold; a narrow histogram then takes
    // precedence over the dark and light scene rules.
    const bool is_narrow = narrow_verdict(c, hm, dark_or_light, &explain);
    log_debug("in part1: narrow_ratio: %f\n", hm.narrow_ratio);
    explain.narrow_ratio = hm.narrow_ratio;
    explain.hist_steepness = hm.hist_steepness;
    explain.low_share_1 = hm.low_share_1;
    explain.peak_count = hm.peak_count;
    explain.peak_spread = hm.peak_spread;
    explain.peak_mass = hm.peak_mass;

    if (is_narrow)
        explain.branch = exposure_branch::narrow;
    else if (dark_or_light == 1)
        explain.branch = dark_scene_branch(c, m, fr.face, &explain);
    else
        explain.branch = light_scene_branch(c, hm, m.bright_share);
    bool high_dynamic = false;
    const int32_t cls = class_of(explain.branch, &high_dynamic);

    out->flag = cls;
    out->face = fr.face;
    out->prop_dark = m.dark_share;
    out->prop_bright = m.bright_share;
    out->backlit_face_confidence = fr.confidence;
    out->high_dynamic_case = high_dynamic ? 1.0f : 0.0f;
    out->dark_or_light_case = static_cast<float>(dark_or_light);

    log_debug("in part1: faceNum: %d\n", m.face_count);
    log_debug("flag: %d\n", cls);
    log_timing("part1: %.3f ms\n", m.start);
    log_debug("part1 success!\n");
}

void detect_exposure(const exposure_config &c, const exposure_inputs &in, exposure_outputs *out) {
    exposure_measures m;
    exposure_measure(c, in, &m);
    exposure_decide(c, m, out);
}

namespace {

// The steep test's bound trunc(Hist_steep x 1.25) saturates at the 32-bit
// range (a NaN skips the test): defined, but surely not meant.
bool steep_bound_advice(const tuning_param &record, char *text, size_t size) {
    // The text is written only when the function returns true. Hist_steep = 2e9 gives 2.5e9,
    // beyond the 32-bit range, and is reported as taken as 2147483647.
    const double bound = static_cast<double>(record.Hist_steep) * 1.25;
    if (!std::isnan(bound) && std::fabs(bound) < 2147483648.0) return false;
    snprintf(text, size,
             "makes the steep bound Hist_steep x 1.25 leave the 32-bit range; it is taken as %s",
             std::isnan(bound) ? "no bound (the test is skipped)" : (bound > 0 ? "2147483647" : "-2147483648"));
    return true;
}

// The ends of the 32-bit range, used where a key needs no bound on that side.
constexpr int64_t lowest = INT32_MIN;
constexpr int64_t highest = INT32_MAX;
constexpr int32_t luma_max = 255;
constexpr size_t exposure_switch = HALVO_LIMIT_STAGE(enabled_range);

// The upper bounds follow how each key is used: low_th1 may be 256 because its sum stops one bin
// earlier, while the dark_low keys name the last bin counted and stop at 255. Keys that start a
// range may exceed 255, which gives an empty sum. HP_range ends at 127 because 2 x 127 + 1 = 255
// bins fit and 128 would need 257.
const tuning_limit exposure_limits[] = {
    HALVO_LIMIT_SWITCH(enabled_range),
    HALVO_LIMIT_CLAMP(low_th1, 0, 256, exposure_switch, "a histogram bin bound"),
    HALVO_LIMIT_CLAMP(high_th1, 0, highest, exposure_switch, "a histogram bin bound"),
    HALVO_LIMIT_CLAMP(low_th2, lowest, luma_max, exposure_switch, "a histogram bin bound"),
    HALVO_LIMIT_CLAMP(HP_range, 1, 127, exposure_switch, "every peak window of 2h+1 bins must lie inside the 256 bins"),
    HALVO_LIMIT_CLAMP(dark_low1, lowest, luma_max, exposure_switch, "a histogram bin"),
    HALVO_LIMIT_CLAMP(dark_low2, lowest, luma_max, exposure_switch, "a histogram bin"),
    HALVO_LIMIT_CLAMP(dark_low3, lowest, luma_max, exposure_switch, "a histogram bin"),
    HALVO_LIMIT_CLAMP(dark_low4, lowest, luma_max, exposure_switch, "a histogram bin"),
    HALVO_LIMIT_CLAMP(dark_high1, 0, highest, exposure_switch, "a histogram bin"),
    HALVO_LIMIT_CLAMP(dark_high2, 0, highest, exposure_switch, "a histogram bin"),
    HALVO_LIMIT_CLAMP(dark_high3, 0, highest, exposure_switch, "a histogram bin"),
    HALVO_LIMIT_CLAMP(dark_high4, 0, highest, exposure_switch, "a histogram bin"),
    HALVO_LIMIT(Hist_steep).warning_only().applying(limit_rule::note, "").advised_by(&steep_bound_advice),
};

// Equality is reported here, unlike for low_th1 and high_th1, because both bins are inclusive:
// with dark_low and dark_high both 100, bin 100 counts as shadow and as highlight.
#define HALVO_DARK_BINS_RULE(n)                                                                           \
    HALVO_PAIR_RULE(dark_low##n, not_below, dark_high##n, exposure_switch,                                  \
                    "the dark-scene rule counts the bins from dark_high" #n " to dark_low" #n " as shadow and " \
                    "as highlight")

// Pairs whose order the decisions rely on.
const tuning_pair_rule exposure_rules[] = {
    HALVO_PAIR_RULE(bv_thd_dark, above, bv_thd_bright, exposure_switch,
                    "a bv between them is dark although above bv_thd_bright, and avg_img_thd never decides"),
    HALVO_PAIR_RULE(low_th1, above, high_th1, exposure_switch,
                    "the bins from high_th1 to low_th1 - 1 count in both prop_dark and prop_bright"),
    HALVO_DARK_BINS_RULE(1),
    HALVO_DARK_BINS_RULE(2),
    HALVO_DARK_BINS_RULE(3),
    HALVO_DARK_BINS_RULE(4),
    HALVO_PAIR_RULE(peak_area_4e, not_above, peak_area_4, exposure_switch,
                    "the combined four-peak test never decides: a peak_mass that meets peak_area_4 meets "
                    "peak_area_4e alone"),
    HALVO_PAIR_RULE(peak_dis_4e, not_above, peak_dis_4, exposure_switch,
                    "the combined four-peak test never decides: a peak_spread above peak_dis_4 is above "
                    "peak_dis_4e alone"),
};
#undef HALVO_DARK_BINS_RULE

}  // namespace

const tuning_limit_list exposure_unit::limits = {"exposure", HALVO_LIST_OF(exposure_limits),
                                                HALVO_LIST_OF(exposure_rules)};

luma_need exposure_unit::luma_needs(const scene_param &run) const {
    luma_need need;
    // Must stay the same test as in measure, which uses the shared sum whenever frame.luma is set;
    // a frame measured without having asked for the sum would have no claim on it.
    need.sum = histogram_samples(run.hist_width, run.hist_height) > 0;  // the frames it measures take the image mean
    return need;
}

unit_report exposure_unit::measure(const unit_frame &frame, measures *m) {
    const scene_param &r = *frame.run;
    const int32_t samples = histogram_samples(r.hist_width, r.hist_height);
    // Also catches products that wrapped to zero or below. The measures are left untouched, so
    // they hold nothing to decide on for this frame.
    if (samples <= 0) {
        log_debug("histogram %dx%d holds no sample, part1 pass!\n", r.hist_width, r.hist_height);
        return unit_not_run();
    }
    // The values are matched by position to the fields of exposure_inputs. The sizes and bv are
    // neighbours of the same type, so a swapped pair would compile silently.
    const exposure_inputs in{r.image, r.y_hist, r.hist_width, r.hist_height, r.img_width, r.img_height,
                             r.bv,    r.face_info, frame.luma};
    exposure_measure(state.config, in, m);
    return unit_ran("part1_run: %.3f ms\n");
}

void exposure_unit::decide(const measures &m, scene_param *p, explain_record *explain) {
    exposure_outputs o;
    // Works from the measures and the configured thresholds alone, without reading pixels or the
    // histogram again; configure must have filled state.config before.
    exposure_decide(state.config, m, &o);
    p->flag = o.flag;
    p->face = o.face;
    p->prop_dark = o.prop_dark;
    p->prop_bright = o.prop_bright;
    p->backlit_face_confidence = o.backlit_face_confidence;
    p->high_dynamic_case = o.high_dynamic_case;
    p->dark_or_light_case = o.dark_or_light_case;
    *explain = o.explain;
}

}  // namespace halvo
