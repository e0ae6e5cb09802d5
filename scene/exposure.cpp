// Exposure class of the frame, class and backlit confidence of the first
// face, dark and bright shares, high-dynamic and dark-or-light indicators.
#include "exposure.h"

#include "base/log.h"
#include "base/timing.h"
#include "scene/hist_measures.h"
#include "scene/image_mean.h"
#include "scene/kernels.h"

#include <algorithm>
#include <cmath>

namespace halvo {

namespace {

int32_t clamp32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Float sum of y_hist over bins first..last (clipped to the 256 bins), in bin order.
float hist_sum(const int32_t *y_hist, int32_t first, int32_t last) {
    if (first < 0) first = 0;
    if (last > 255) last = 255;
    float s = 0.0f;
    for (int32_t i = first; i <= last; ++i) s += static_cast<float>(y_hist[i]);
    return s;
}

struct face_result {
    int32_t face = 0;
    float confidence = 0.0f;
};

// Classes the first face against the image mean. A rectangle whose clamped
// spans leave a zero divisor (a row span of 0, a column span below 2) is no
// usable face: class 0, no face lines logged.
face_result face_step(const luma_sum_kernels &k, const uint8_t *y, int32_t w, int32_t h, int32_t bv,
                      const face_record &f, float image_mean, const tuning_param &p) {
    face_result r;
    const int32_t x0 = clamp32(f.face_left, 0, w - 1);
    const int32_t y0 = clamp32(f.face_top, 0, h - 1);
    const int32_t x1 = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(x0) + f.face_width, static_cast<int64_t>(w) - 1));
    const int32_t y1 = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(y0) + f.face_height, static_cast<int64_t>(h) - 1));
    const int32_t span_x = x1 - x0, span_y = y1 - y0;
    const int32_t g = span_x / 2;
    if (span_y < 1 || g < 1) return r;

    float left = 0.0f, right = 0.0f;
    const size_t stride = static_cast<size_t>(w);
    for (int32_t row = y0; row <= y1; ++row) {
        const uint8_t *line = y + static_cast<size_t>(row) * stride;
        left = k.sum(left, line + x0, static_cast<size_t>(g) + 1);
        right = k.sum(right, line + x0 + g + 1, static_cast<size_t>(x1 - x0 - g));
    }
    // Divisors are products of spans, one row and one column short of the pixels summed.
    const float face_avg = (left + right) / static_cast<float>(static_cast<int64_t>(span_y) * span_x);
    const float half_div = static_cast<float>(static_cast<int64_t>(span_y) * g);
    const float left_avg = left / half_div;
    const float right_avg = right / half_div;
    log_debug("in part1: image mean: %f\n", image_mean);
    log_debug("in part1: face_avg:\t%f\n", face_avg);

    const float dm = image_mean - face_avg;
    const float dh = std::fabs(left_avg - right_avg);
    const float thr1 = static_cast<float>(p.dif_face_thrd_1);
    const float thr3 = static_cast<float>(p.dif_face_thrd_3);
    if (dm >= thr1 && dh <= thr3) {
        r.face = 1;
        float scale;
        if (bv > p.bv_thd_bright)
            scale = 16.0f;
        else if (bv < p.bv_thd_dark)
            scale = 10.0f;
        else if (image_mean < static_cast<float>(p.avg_img_thd))
            scale = 8.4f;
        else
            scale = 9.2f;
        const float divisor = scale * thr1;
        // A zero threshold leaves nothing to scale by: a backlit face is then fully confident.
        if (divisor == 0.0f) {
            r.confidence = 1.0f;
        } else {
            const float c = dm / divisor;
            r.confidence = c < 1.0f ? c : 1.0f;
        }
    } else {
        r.face = dh > thr3 ? 3 : 2;
    }
    return r;
}

// Peak rules of a light scene with a wide histogram: true for class 4.
bool peak_rules(const hist_measures &hm, const tuning_param &p) {
    const float spread = static_cast<float>(hm.peak_spread);
    const float mass = hm.peak_mass;
    switch (hm.peak_count) {
    case 1: return hm.dark_peak_count == 1 || hm.low_share_2 >= p.low_area_1;
    case 2: return mass >= p.peak_area_2 || spread >= p.peak_dis_2;
    case 3: {
        const float bound = static_cast<float>(1.2 * static_cast<double>(p.peak_area_3));
        return (spread > p.peak_dis_3 && mass >= p.peak_area_3) || mass >= bound || hm.peak_spread > 170;
    }
    case 4:
        return (spread > p.peak_dis_4 && mass >= p.peak_area_4) || mass >= p.peak_area_4e ||
               spread > p.peak_dis_4e;
    case 5: return spread > p.peak_dis_5e || mass > p.peak_area_5e;
    case 6: return mass > p.peak_area_6e || spread > p.peak_dis_6e;
    case 7: return mass > p.peak_area_7e || spread > p.peak_dis_7e;
    default: return false;
    }
}

}  // namespace

int part1(const uint8_t *image, const int32_t *y_hist, int32_t hist_width, int32_t hist_height,
          int32_t img_width, int32_t img_height, int32_t bv, const face_record *face_info,
          const tuning_param *params, int32_t *flag, int32_t *face, float *prop_dark,
          float *prop_bright, float *backlit_face_confidence, float *high_dynamic_case,
          float *dark_or_light_case) {
    const tuning_param &p = *params;
    log_debug("enter part1\n");
    const double start = timing_start();
    const luma_sum_kernels &k = luma_sum_kernels_for(kernel_isa_best());

    const int32_t w = img_width, h = img_height;
    // The 32-bit product N, formed without signed overflow.
    const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(hist_width) * hist_height));
    const int64_t pixels = static_cast<int64_t>(w) * h;

    // Image mean: a float running sum over every luma byte.
    const float image_mean = k.sum(0.0f, image, static_cast<size_t>(pixels)) / static_cast<float>(pixels);

    // Dark and bright shares of y_hist.
    const float nf = static_cast<float>(n);
    const float dark_share = hist_sum(y_hist, 0, p.low_th1 - 1) / nf;
    const float bright_share = hist_sum(y_hist, p.high_th1, 255) / nf;

    // Face step on the first face.
    const bool has_face = face_info->faceNum >= 1;
    face_result fr;
    if (has_face) fr = face_step(k, image, w, h, bv, *face_info, image_mean, p);

    // Dark (1) or light (2) scene.
    int32_t dark_or_light;
    if (bv < p.bv_thd_dark)
        dark_or_light = 1;
    else if (bv > p.bv_thd_bright)
        dark_or_light = 2;
    else
        dark_or_light = image_mean >= static_cast<float>(p.avg_img_thd) ? 2 : 1;
    log_debug("in part1: dark_or_light: %d\n", dark_or_light);

    // Histogram measures and the narrow verdict.
    hist_inputs hi;
    hi.y_hist = y_hist;
    hi.sample_count = n;
    hi.y_plane = image;
    hi.img_width = w;
    hi.img_height = h;
    hi.face = has_face;
    if (has_face) {
        hi.x0 = clamp32(face_info->face_left, 0, w - 1);
        hi.y0 = clamp32(face_info->face_top, 0, h - 1);
        hi.fw = face_info->face_width;
    }
    hi.hp_range = p.HP_range;
    hi.low_th1 = p.low_th1;
    hi.low_th2 = p.low_th2;
    hist_measures hm;
    compute_hist_measures(hi, &hm);

    bool is_narrow;
    if (dark_or_light == 1) {
        is_narrow = hm.narrow_ratio >= p.dark_narrow;
    } else {
        const float t = static_cast<float>(hm.hist_peak) >= static_cast<float>(255 - p.HP_range) ? p.dark_narrow
                                                                                                 : p.bright_narrow;
        is_narrow = static_cast<double>(hm.low_share_1) <= 0.16 && hm.narrow_ratio >= t;
    }
    log_debug("in part1: narrow_ratio: %f\n", hm.narrow_ratio);

    // Exposure class and high-dynamic indicator.
    int32_t cls;
    float high_dynamic;
    if (is_narrow) {
        cls = 1;
        high_dynamic = 0.0f;
    } else if (dark_or_light == 1) {
        int32_t dark_low, dark_high;
        switch (fr.face) {
        case 1: dark_low = p.dark_low2; dark_high = p.dark_high2; break;
        case 2: dark_low = p.dark_low3; dark_high = p.dark_high3; break;
        case 3: dark_low = p.dark_low4; dark_high = p.dark_high4; break;
        default: dark_low = p.dark_low1; dark_high = p.dark_high1; break;
        }
        const float shadow = hist_sum(y_hist, 0, dark_low) / nf;
        const float highlight = hist_sum(y_hist, dark_high, 255) / nf;
        if (shadow >= p.dark_low_area && highlight >= p.dark_high_area / 10.0f) {
            cls = 2;
            high_dynamic = 1.0f;
        } else {
            cls = 3;
            high_dynamic = 0.0f;
        }
    } else {
        int32_t steep_bound = 0;
        const bool steep_bound_known = trunc_to_int32(static_cast<double>(p.Hist_steep) * 1.25, &steep_bound);
        if (bright_share >= p.f_overexp_thd / 10.0f) {
            cls = 5;
            high_dynamic = 1.0f;
        } else if (hm.low_share_1 >= p.f_underexp_thd) {
            cls = 4;
            high_dynamic = 1.0f;
        } else if (hm.hist_steepness <= p.Hist_steep) {
            cls = 6;
            high_dynamic = 0.0f;
        } else {
            // A NaN Hist_steep has no truncation: that test is not taken.
            const bool four = (steep_bound_known && hm.hist_steepness >= static_cast<float>(steep_bound)) ||
                              peak_rules(hm, p);
            cls = four ? 4 : 6;
            high_dynamic = four ? 1.0f : 0.0f;
        }
    }

    *flag = cls;
    *face = fr.face;
    *prop_dark = dark_share;
    *prop_bright = bright_share;
    *backlit_face_confidence = fr.confidence;
    *high_dynamic_case = high_dynamic;
    *dark_or_light_case = static_cast<float>(dark_or_light);

    log_debug("in part1: faceNum: %d\n", face_info->faceNum);
    log_debug("flag: %d\n", cls);
    log_timing("part1: %.3f ms\n", start);
    log_debug("part1 success!\n");
    return 0;
}

}  // namespace halvo
