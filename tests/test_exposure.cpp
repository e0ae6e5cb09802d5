// Exposure and backlit-face analysis (part1).
#include "scene/exposure.h"
#include "scene/hist_measures.h"
#include "scene/image_mean.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Checks the exposure and backlit-face detector by feeding it small synthetic frames whose mean,
// histogram and face are known in advance. A test changes a few fields of a scene whose defaults
// trip no rule, then run() calls the detector, copies the result into a plain struct and checks
// what must hold for any input. Some tests first take measures() on the same histogram, to prove
// that the input lands where the row needs it or to set a threshold exactly on the measured value.
// Log text is compared where a result is not an output, and the last test repeats the default
// scene through the public entry points.
struct outputs {
    int32_t flag = -7;
    int32_t face = -7;
    float prop_dark = NAN, prop_bright = NAN, confidence = NAN, high_dynamic = NAN, dark_or_light = NAN;
};

// The detector on the given inputs, its config built from `p`.
halvo::exposure_outputs detect(const std::vector<uint8_t> &image, const std::vector<int32_t> &y_hist,
                               int32_t hist_width, int32_t hist_height, int32_t w, int32_t h, int32_t bv,
                               const face_record &face, const halvo::tuning_param &p) {
    // The stage keys are taken from the tuning values on every call, so a test may change a
    // threshold between two runs of the same scene and the next run sees it.
    halvo::exposure_outputs out;
    halvo::detect_exposure(halvo::exposure_config_for(halvo::stage_keys_of<halvo::exposure_keys>(p)),
                           halvo::exposure_inputs{image.data(), y_hist.data(), hist_width, hist_height, w, h, bv,
                                                  &face},
                           &out);
    return out;
}

outputs outputs_of(const halvo::exposure_outputs &out) {
    outputs o;
    o.flag = out.flag;
    o.face = out.face;
    o.prop_dark = out.prop_dark;
    o.prop_bright = out.prop_bright;
    o.confidence = out.backlit_face_confidence;
    o.high_dynamic = out.high_dynamic_case;
    o.dark_or_light = out.dark_or_light_case;
    return o;
}

// A 64x32 frame (mean 128 unless set), a uniform histogram of N = 1024 and
// thresholds under which nothing fires by default: a light scene gives 6, a
// dark one 3.
struct scene {
    // The Y plane is 64 * 32 = 2048 bytes, a power of two, so means such as 146432 / 2048 = 71.5
    // are exact in float. The three size groups (w and h, the image vector, the histogram
    // dimensions) are independent fields: a test that changes one must change the others to match.
    int32_t w = 64, h = 32;
    std::vector<uint8_t> image = std::vector<uint8_t>(64 * 32 * 3 / 2, 128);
    // 256 bins of 4 samples make 1024, which must equal hist_width * hist_height; nothing here
    // checks that they agree.
    std::vector<int32_t> y_hist = std::vector<int32_t>(256, 4);
    int32_t hist_width = 32, hist_height = 32;
    // Above bv_thd_bright (100), so the default scene is light whatever its mean. Tests that need
    // the dark rules set bv to -1, below bv_thd_dark.
    int32_t bv = 150;
    face_record face{};
    halvo::tuning_param p{};

    scene() {
        p.enabled_range = 1;
        p.bv_thd_dark = 0;
        p.bv_thd_bright = 100;
        p.avg_img_thd = 128;
        p.dif_face_thrd_1 = 10;
        p.dif_face_thrd_3 = 3;
        // With 4 samples per bin, bins 0..9 give a dark share of 40/1024 and bins 250..255 a
        // bright share of 24/1024. Both stay far below the exposure thresholds of 0.5.
        p.low_th1 = 10;
        p.high_th1 = 250;
        p.low_th2 = 60;
        p.dark_narrow = 0.9f;
        p.bright_narrow = 0.8f;
        p.HP_range = 5;
        // This threshold is in tenths of the histogram, while f_underexp_thd below is compared
        // with the share itself; dark_high_area and dark_low_area differ in the same way.
        p.f_overexp_thd = 5.0f;   // prop_bright 0.5
        p.f_underexp_thd = 0.5f;
        // Far above the steepness of the default histogram, so the steepness and peak rules stay
        // out of play until a test lowers it.
        p.Hist_steep = 1e6f;
        // A share cannot exceed 1, so this bound is out of reach until a test lowers it.
        p.low_area_1 = 2.0f;
        // Out-of-reach peak thresholds let a row of the peak test enable one rule at a time by
        // lowering just the value it is about.
        for (float *f : {&p.peak_area_2, &p.peak_dis_2, &p.peak_area_3, &p.peak_dis_3, &p.peak_area_4, &p.peak_dis_4,
                         &p.peak_area_4e, &p.peak_dis_4e, &p.peak_area_5e, &p.peak_dis_5e, &p.peak_area_6e,
                         &p.peak_dis_6e, &p.peak_area_7e, &p.peak_dis_7e})
            *f = 1e9f;
        // Under the uniform histogram bins 0..10 hold 44/1024 and bins 250..255 hold 24/1024, both
        // short of the 0.5 needed, so a dark scene falls through to class 3.
        for (int32_t *lo : {&p.dark_low1, &p.dark_low2, &p.dark_low3, &p.dark_low4}) *lo = 10;
        for (int32_t *hi : {&p.dark_high1, &p.dark_high2, &p.dark_high3, &p.dark_high4}) *hi = 250;
        p.dark_low_area = 0.5f;
        p.dark_high_area = 5.0f;  // highlight share 0.5
    }

    // Row-major with a stride of w and no bounds check; callers keep x below w and y below h.
    uint8_t &at(int32_t x, int32_t y) { return image[static_cast<size_t>(y) * w + x]; }

    // A 2x2-span face at (30, 10): its 3x3 pixels hold a in the two left
    // columns and 2a + d in the right one, so face_avg = 3a + 0.75d and
    // |left_avg - right_avg| = 1.5d. The other pixels are filled so that the
    // Y plane sums to `total` (image mean total / 2048).
    void put_face(int a, int d, int64_t total) {
        // The fields are the face count, height, width, left and top, in that order. For a = 20, d
        // = 2 the pixels are 20 and 42: they sum to 246, and 246 / (2 * 2) gives a face_avg of
        // 61.5, because the divisor is the product of the spans and not the nine pixels. 2a + d
        // must fit in a byte.
        face = {1, 2, 2, 30, 10};
        int64_t face_sum = 0;
        for (int32_t y = 10; y <= 12; ++y)
            for (int32_t x = 30; x <= 32; ++x) face_sum += x < 32 ? a : 2 * a + d;
        // The background gets what is left after the face, so the mean stays total / 2048 whatever
        // a and d are. The block skipped in set_total has the same fixed coordinates as the face
        // here, so the two must be moved together.
        set_total(total - face_sum, true);
        for (int32_t y = 10; y <= 12; ++y)
            for (int32_t x = 30; x <= 32; ++x) at(x, y) = static_cast<uint8_t>(x < 32 ? a : 2 * a + d);
    }

    // Fills the Y plane (but the face block when `skip_face`) to sum to `total`.
    void set_total(int64_t total, bool skip_face = false) {
        // Splits the sum evenly and hands the remainder out one by one from the top left. For 128
        // * 2048 - 1 over 2048 pixels, base is 127 and extra is 2047, so 2047 pixels become 128
        // and the last stays 127.
        const int64_t count = static_cast<int64_t>(w) * h - (skip_face ? 9 : 0);
        const int64_t base = total / count;
        int64_t extra = total - base * count;
        // Stops a total that would wrap when cast to a byte and silently give another mean. A
        // failing ASSERT returns from this helper only; the calling test goes on with the plane
        // unfilled.
        ASSERT_LE(base + (extra > 0), 255);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                if (skip_face && y >= 10 && y <= 12 && x >= 30 && x <= 32) continue;
                at(x, y) = static_cast<uint8_t>(base + (extra > 0 ? 1 : 0));
                if (extra > 0) --extra;
            }
    }

    // n must be the sum of the given counts, because it becomes the sample count that the shares
    // are divided by. The histogram is independent of the image: neither is derived from the
    // other.
    void set_hist(const std::map<int, int32_t> &bins, int32_t n) {
        y_hist.assign(256, 0);
        for (const auto &kv : bins) y_hist[static_cast<size_t>(kv.first)] = kv.second;
        hist_width = n;
        hist_height = 1;
    }

    // Every test that goes through here gets the invariant checks as well. They use EXPECT, so the
    // outputs are still returned to the caller after a failure.
    outputs run() const {
        const outputs o = outputs_of(detect(image, y_hist, hist_width, hist_height, w, h, bv, face, p));
        check_invariants(o);
        return o;
    }

    // What every call must give: no NaN, a class 1..6 with its high-dynamic
    // value, a dark or light class, and a confidence only for a backlit face.
    static void check_invariants(const outputs &o) {
        EXPECT_FALSE(std::isnan(o.prop_dark));
        EXPECT_FALSE(std::isnan(o.prop_bright));
        EXPECT_FALSE(std::isnan(o.confidence));
        EXPECT_GE(o.flag, 1);
        EXPECT_LE(o.flag, 6);
        // Classes 2, 4 and 5 are the high-dynamic ones: the dark scene with enough mass at both
        // ends, and the two light-scene exposure classes.
        const bool high = o.flag == 2 || o.flag == 4 || o.flag == 5;
        EXPECT_EQ(o.high_dynamic, high ? 1.0f : 0.0f) << "flag " << o.flag;
        EXPECT_TRUE(o.dark_or_light == 1.0f || o.dark_or_light == 2.0f);
        EXPECT_GE(o.face, 0);
        EXPECT_LE(o.face, 3);
        if (o.face != 1) {
            EXPECT_EQ(o.confidence, 0.0f);
        }
    }

    // The measures part1 works from (no face).
    halvo::hist_measures measures() const {
        halvo::hist_inputs in;
        in.y_hist = y_hist.data();
        in.sample_count = hist_width * hist_height;
        in.hp_range = p.HP_range;
        in.low_th1 = p.low_th1;
        in.low_th2 = p.low_th2;
        halvo::hist_measures m;
        halvo::compute_hist_measures(in, &m);
        return m;
    }
};

TEST(Part1, ScenesAreDarkOrLightByBvThenByTheImageMean) {
    struct row {
        int32_t bv;
        int64_t total;  // Y-plane sum; the mean is total / 2048
        float expected;
    } rows[] = {
        {-1, 200 * 2048, 1.0f},      // below bv_thd_dark
        {0, 128 * 2048, 2.0f},       // bv_thd_dark is not below it; mean equal to avg_img_thd is light
        {0, 128 * 2048 - 1, 1.0f},   // mean just below avg_img_thd
        {100, 127 * 2048, 1.0f},     // bv_thd_bright is not above it
        {100, 128 * 2048, 2.0f},
        {101, 0, 2.0f},              // above bv_thd_bright
    };
    // The first and last rows pair bv with a mean that would say the opposite (200 with bv -1, 0
    // with bv 101), which shows that the mean decides only from bv_thd_dark to bv_thd_bright, both
    // ends included.
    for (const row &r : rows) {
        scene s;
        s.bv = r.bv;
        s.set_total(r.total);
        EXPECT_EQ(s.run().dark_or_light, r.expected) << "bv " << r.bv << " total " << r.total;
    }
}

TEST(Part1, DarkAndBrightShares) {
    struct row {
        int32_t low_th1, high_th1;
        float dark, bright;
    } rows[] = {{10, 250, 40 / 1024.0f, 24 / 1024.0f}, {0, 256, 0.0f, 0.0f}, {256, 0, 1.0f, 1.0f}, {1, 255, 4 / 1024.0f, 4 / 1024.0f}};
    // low_th1 is exclusive and high_th1 inclusive: 10 counts bins 0..9, 250 counts bins 250..255.
    // So 0 and 256 select no bins, and 256 and 0 select the whole histogram. The shares are
    // fractions of 1024, which float holds exactly, so EXPECT_EQ is fair.
    for (const row &r : rows) {
        scene s;
        s.p.low_th1 = r.low_th1;
        s.p.high_th1 = r.high_th1;
        const outputs o = s.run();
        EXPECT_EQ(o.prop_dark, r.dark) << r.low_th1;
        EXPECT_EQ(o.prop_bright, r.bright) << r.high_th1;
    }
}

TEST(Part1, FaceClassAndBacklitConfidence) {
    struct row {
        const char *name;
        bool with_face;
        int a, d;
        int64_t total;
        int32_t thr1;
        int32_t expected_face;
        float expected_confidence;
    } rows[] = {
        {"no face", false, 0, 0, 128 * 2048, 10, 0, 0.0f},
        {"darker by exactly thrd_1, halves apart by exactly thrd_3", true, 20, 2, 146432, 10, 1, 10.0f / 160.0f},  // mean 71.5
        {"darker by a hair less than thrd_1", true, 20, 2, 146431, 10, 2, 0.0f},
        {"halves apart by more than thrd_3", true, 20, 3, 200 * 2048, 10, 3, 0.0f},
        {"200 below the mean: capped at 1", true, 0, 0, 200 * 2048, 10, 1, 1.0f},
        {"80 below the mean: one half", true, 20, 0, 140 * 2048, 10, 1, 0.5f},
        {"brighter face", true, 60, 0, 100 * 2048, 10, 2, 0.0f},
        // dif_face_thrd_1 0: the confidence divisor is 0; a backlit face is fully confident.
        {"thrd_1 0, darker face", true, 20, 0, 140 * 2048, 0, 1, 1.0f},
        {"thrd_1 0, face as bright as the frame", true, 20, 0, 60 * 2048, 0, 1, 1.0f},
        {"thrd_1 0, brighter face", true, 20, 0, 50 * 2048, 0, 2, 0.0f},
    };
    // In this light scene the confidence is (mean - face_avg) / (16 * dif_face_thrd_1), capped at
    // 1. A mean of 140 and a face of 60 give 80 / 160 = 0.5, while a mean of 200 and a face of 0
    // give 1.25 and so 1.
    for (const row &r : rows) {
        scene s;
        s.p.dif_face_thrd_1 = r.thr1;
        if (r.with_face)
            s.put_face(r.a, r.d, r.total);
        else
            s.set_total(r.total);
        const outputs o = s.run();
        EXPECT_EQ(o.face, r.expected_face) << r.name;
        EXPECT_EQ(o.confidence, r.expected_confidence) << r.name;
    }
}

// The scale is 16 above bv_thd_bright and 10 below bv_thd_dark. Between them the mean of 140
// decides: 8.4 when it is below avg_img_thd, 9.2 when it reaches it. The expected confidences run
// from 0.5 to about 0.95, so the cap at 1 cannot hide a wrong scale.
TEST(Part1, ConfidenceScaleFollowsTheScene) {
    // Face 80 below the mean (140), dif_face_thrd_1 10.
    struct row {
        int32_t bv, avg_img_thd;
        float scale;
    } rows[] = {{150, 128, 16.0f}, {-5, 128, 10.0f}, {50, 141, 8.4f}, {50, 140, 9.2f}};
    for (const row &r : rows) {
        scene s;
        s.bv = r.bv;
        s.p.avg_img_thd = r.avg_img_thd;
        s.put_face(20, 0, 140 * 2048);
        const outputs o = s.run();
        EXPECT_EQ(o.face, 1);
        EXPECT_EQ(o.confidence, 80.0f / (r.scale * 10.0f)) << "bv " << r.bv << " avg_img_thd " << r.avg_img_thd;
    }
}

TEST(Part1, FaceRectanglesWithAZeroDivisorAreNoUsableFace) {
    struct row {
        const char *name;
        face_record f;
    } rows[] = {
        {"left edge at the last column: column span 0", {1, 2, 2, 63, 10}},
        {"left beyond the frame, clamped to the last column", {1, 2, 5, 900, 10}},
        {"width 1: half span G 0", {1, 2, 1, 30, 10}},
        {"height 0: row span 0", {1, 0, 4, 30, 10}},
        {"top at the last row: row span 0", {1, 4, 4, 30, 31}},
    };
    for (const row &r : rows) {
        scene s;
        s.face = r.f;
        // The face_avg line is logged at level 5. At a lower level the capture would be empty and
        // the search below would pass without proving anything.
        halvo_test::log_level_scope level(5);
        halvo_test::log_capture logs;
        const outputs o = s.run();
        EXPECT_EQ(o.face, 0) << r.name;
        EXPECT_EQ(o.confidence, 0.0f) << r.name;
        // The face has no part in the verdict, so the default light scene keeps its class 6.
        EXPECT_EQ(o.flag, 6) << r.name;
        // The absence of this line shows that the face step stopped before its average, and not
        // merely that its result was dropped.
        for (const std::string &m : logs.messages()) EXPECT_EQ(m.find("face_avg"), std::string::npos) << r.name;
    }
}

// y_hist of N 1024 with `peak_count` samples at `peak` and one sample in
// each bin from 20 up, outside the window around the peak.
void narrow_hist(scene &s, int peak, int32_t peak_count, int h = 5) {
    // Leaves the dimensions alone, so it relies on the default N of 1024. h must equal HP_range,
    // or the filler would land inside the window that the detector measures.
    s.y_hist.assign(256, 0);
    s.y_hist[static_cast<size_t>(peak)] = peak_count;
    // The window keeps its 2h + 1 bins by sliding inward at the edges. With h = 5, peak 249 gives
    // bins 244..254, while peak 250 gives 245..255 and is no longer centred.
    const int lo = peak <= h ? 0 : (peak >= 255 - h ? 255 - 2 * h : peak - h);
    int32_t rest = 1024 - peak_count;
    // Starting at bin 20 keeps the dark share at 0, and skipping the window makes the narrow ratio
    // exactly peak_count / 1024. Bins 20..255 less the 11 of the window leave room for 225 single
    // samples, so peak_count must be at least 799.
    for (int b = 20; b < 256 && rest > 0; ++b)
        if (b < lo || b > lo + 2 * h) {
            s.y_hist[static_cast<size_t>(b)] = 1;
            --rest;
        }
    // Catches a peak_count too small for the filler to use up the remaining samples, which would
    // leave the histogram short of N.
    ASSERT_EQ(rest, 0);
}

TEST(Part1, NarrowVerdictInDarkAndLightScenes) {
    // dark_narrow 0.9, bright_narrow 0.8.
    struct row {
        const char *name;
        int32_t bv;
        int peak;
        int32_t peak_count;
        bool backlit_face;
        int32_t expected_flag;
    } rows[] = {
        {"dark, ratio 0.91", -1, 128, 932, false, 1},
        {"dark, ratio 0.88", -1, 128, 900, false, 3},
        {"dark, narrow with a backlit face", -1, 128, 932, true, 1},
        {"light, ratio 0.82 against bright_narrow", 150, 128, 840, false, 1},
        {"light, ratio 0.82, peak at 249: still bright_narrow", 150, 249, 840, false, 1},
        {"light, ratio 0.82, peak at 250 = 255 - HP_range: dark_narrow", 150, 250, 840, false, 6},
        {"light, ratio 0.91, peak at 250", 150, 250, 932, false, 1},
        {"light, ratio 0.78", 150, 128, 800, false, 6},
    };
    // The ratios are 932/1024 = 0.910, 900/1024 = 0.879, 840/1024 = 0.820 and 800/1024 = 0.781.
    // The count of 840 lies between the two thresholds, so the verdict on it shows which one was
    // applied.
    for (const row &r : rows) {
        scene s;
        s.bv = r.bv;
        s.p.high_th1 = 256;  // no bright share: a wide light histogram gives 6
        if (r.backlit_face) s.put_face(20, 0, 140 * 2048);
        narrow_hist(s, r.peak, r.peak_count);
        const outputs o = s.run();
        EXPECT_EQ(o.flag, r.expected_flag) << r.name;
        if (r.backlit_face) {
            EXPECT_EQ(o.face, 1) << r.name;
        }
    }
}

TEST(Part1, LightSceneWithManyDarkSamplesIsNotNarrow) {
    // Ratio 0.82 but low_share_1 = 184/1024 > 0.16.
    scene s;
    // 840 + 8 * 23 = 1024, so N is unchanged. The eight dark bins lie below low_th1 (10) and
    // outside the window around bin 128.
    s.y_hist.assign(256, 0);
    s.y_hist[128] = 840;
    for (int b = 0; b < 8; ++b) s.y_hist[static_cast<size_t>(b)] = 23;
    EXPECT_EQ(s.run().flag, 6);
    // The same share below 0.16 (163/1024) keeps it narrow.
    for (int b = 0; b < 8; ++b) s.y_hist[static_cast<size_t>(b)] = b < 5 ? 20 : 21;
    // Moves the 21 samples taken from the dark bins to bin 200. N and the ratio of 0.82 stay as
    // they were, so the dark share is the one thing that can flip the verdict.
    s.y_hist[200] = 1024 - 840 - 163;
    ASSERT_LE(static_cast<double>(s.measures().low_share_1), 0.16);
    EXPECT_EQ(s.run().flag, 1);
}

TEST(Part1, DarkSceneBinPairFollowsTheFaceClass) {
    struct row {
        const char *name;
        int32_t face_class;
        std::function<void(scene &)> make_face;
    } rows[] = {
        {"no face", 0, [](scene &) {}},
        {"backlit face", 1, [](scene &s) { s.put_face(20, 0, 140 * 2048); }},
        {"brighter face", 2, [](scene &s) { s.put_face(80, 0, 128 * 2048); }},
        {"uneven face", 3, [](scene &s) { s.put_face(20, 10, 128 * 2048); }},
    };
    // Runs all 16 combinations of face class and good pair. Class 2 is expected just where the
    // pair index equals the face class; a detector reading the wrong pair would fail on two cells
    // of a row.
    for (const row &r : rows) {
        for (int32_t good = 0; good < 4; ++good) {
            scene s;
            s.bv = -1;
            r.make_face(s);
            int32_t *lows[] = {&s.p.dark_low1, &s.p.dark_low2, &s.p.dark_low3, &s.p.dark_low4};
            int32_t *highs[] = {&s.p.dark_high1, &s.p.dark_high2, &s.p.dark_high3, &s.p.dark_high4};
            // Only pair `good` gives both shares (201/256 and 206/256).
            *lows[good] = 200;
            *highs[good] = 50;
            const outputs o = s.run();
            // Confirms that the constructed face has the intended class; otherwise the flag check
            // below would be testing another pair.
            ASSERT_EQ(o.face, r.face_class) << r.name;
            EXPECT_EQ(o.flag, good == r.face_class ? 2 : 3) << r.name << " good pair " << good + 1;
        }
    }
}

TEST(Part1, DarkRuleSharesAreInclusiveBounds) {
    // Both shares are exactly 0.5, equal to dark_low_area and to dark_high_area in tenths. Raising
    // the latter to 5.1 asks for 0.51, and missing that one share is enough to drop to class 3.
    scene s;
    s.bv = -1;
    s.p.dark_low1 = 127;   // bins 0..127: 512/1024
    s.p.dark_high1 = 128;  // bins 128..255: 512/1024
    EXPECT_EQ(s.run().flag, 2);
    s.p.dark_high_area = 5.1f;
    EXPECT_EQ(s.run().flag, 3);
}

TEST(Part1, OverexposureBeatsUnderexposure) {
    // The changes build up on one scene: both shares of 0.5 first meet their thresholds, then
    // overexposure is put out of reach to uncover underexposure, then that one too. The order
    // matters, since class 5 would mask class 4.
    scene s;
    s.set_hist({{5, 512}, {252, 512}}, 1024);  // prop_bright 0.5, low_share_1 0.5
    EXPECT_EQ(s.run().flag, 5);
    s.p.f_overexp_thd = 5.1f;
    EXPECT_EQ(s.run().flag, 4);
    s.p.f_underexp_thd = 0.51f;
    EXPECT_EQ(s.run().flag, 6);
}

// A light, wide, peakless histogram whose steepness grows with d: 1000 per
// bin plus d on the even bins 10..240 (too low to be peaks).
void ripple(scene &s, int32_t d) {
    s.y_hist.assign(256, 1000);
    int32_t n = 256000;
    // Touches 116 bins, so d = 10 gives n = 256000 + 1160. The count is kept in step because the
    // dimensions set below must multiply to the real sum.
    for (int b = 10; b <= 240; b += 2) {
        s.y_hist[static_cast<size_t>(b)] += d;
        n += d;
    }
    s.hist_width = n;
    s.hist_height = 1;
}

TEST(Part1, SteepnessThresholdAndItsTruncatedBound) {
    struct row {
        float hist_steep;
        int32_t d;
        float steep_lo, steep_hi;  // where the measured steepness must lie
        int32_t expected_flag;
    } rows[] = {
        {3.0f, 0, 0.0f, 0.0f, 6},       // at most Hist_steep
        {3.0f, 10, 3.0f, 3.75f, 4},     // bound trunc(3.75) = 3: above 3 is class 4
        {8.0f, 25, 8.0f, 10.0f, 6},     // bound 10: (8, 10) goes to the peak rules (no peak: 6)
        {8.0f, 28, 10.0f, 11.0f, 4},
        // Values whose bound leaves the 32-bit range or has none.
        {NAN, 10, 3.0f, 3.75f, 6},      // no step taken: the peak rules decide
        {-3e9f, 10, 3.0f, 3.75f, 4},    // bound saturates at INT32_MIN
        {-INFINITY, 10, 3.0f, 3.75f, 4},
        {INFINITY, 10, 3.0f, 3.75f, 6},
        {2e9f, 10, 3.0f, 3.75f, 6},
    };
    // A steepness not above Hist_steep skips this step. Above it, the bound is trunc(1.25 *
    // Hist_steep): a steepness over the bound is class 4 at once, one between the two goes on to
    // the peak rules. For 3 the bound truncates back to 3, so nothing lies between.
    for (const row &r : rows) {
        scene s;
        ripple(s, r.d);
        s.p.Hist_steep = r.hist_steep;
        const halvo::hist_measures m = s.measures();
        // Without peaks the peak rules end in class 6, so a 4 in this test can come only from the
        // steepness bound.
        ASSERT_EQ(m.peak_count, 0);
        ASSERT_GE(m.hist_steepness, r.steep_lo);
        ASSERT_LE(m.hist_steepness, r.steep_hi);
        EXPECT_EQ(s.run().flag, r.expected_flag) << "Hist_steep " << r.hist_steep << " d " << r.d;
    }
}

TEST(Part1, PeakRules) {
    // Spikes of equal height on an empty histogram: steepness 809.7, above
    // Hist_steep 700 and below its bound 875, so the peak rules decide.
    struct row {
        const char *name;
        std::vector<int> spikes;
        std::function<void(halvo::tuning_param &, const halvo::hist_measures &)> tune;
        int32_t expected_flag;
    } rows[] = {
        {"1 peak at 80 is dark", {80}, [](halvo::tuning_param &, const halvo::hist_measures &) {}, 4},
        {"1 peak at 81", {81}, [](halvo::tuning_param &, const halvo::hist_measures &) {}, 6},
        {"1 peak, low_share_2 reaches low_area_1", {81}, [](halvo::tuning_param &p, const halvo::hist_measures &) { p.low_th2 = 90; p.low_area_1 = 1.0f; }, 4},
        {"2 peaks, mass equal to peak_area_2", {40, 100}, [](halvo::tuning_param &p, const halvo::hist_measures &m) { p.peak_area_2 = m.peak_mass; }, 4},
        {"2 peaks, spread equal to peak_dis_2", {40, 100}, [](halvo::tuning_param &p, const halvo::hist_measures &) { p.peak_dis_2 = 60.0f; }, 4},
        {"2 peaks, spread below peak_dis_2", {40, 100}, [](halvo::tuning_param &p, const halvo::hist_measures &) { p.peak_dis_2 = 61.0f; }, 6},
        {"3 peaks, spread 170", {40, 125, 210}, [](halvo::tuning_param &, const halvo::hist_measures &) {}, 6},
        {"3 peaks, spread 171", {40, 125, 211}, [](halvo::tuning_param &, const halvo::hist_measures &) {}, 4},
        {"3 peaks, mass above 1.2 x peak_area_3", {40, 100, 160}, [](halvo::tuning_param &p, const halvo::hist_measures &) { p.peak_area_3 = 0.8f; }, 4},
        {"3 peaks, mass below 1.2 x peak_area_3", {40, 100, 160}, [](halvo::tuning_param &p, const halvo::hist_measures &) { p.peak_area_3 = 0.84f; }, 6},
        {"3 peaks, spread above peak_dis_3 and mass at peak_area_3", {40, 100, 160},
         [](halvo::tuning_param &p, const halvo::hist_measures &m) { p.peak_dis_3 = 119.0f; p.peak_area_3 = m.peak_mass; }, 4},
        {"3 peaks, spread equal to peak_dis_3", {40, 100, 160},
         [](halvo::tuning_param &p, const halvo::hist_measures &m) { p.peak_dis_3 = 120.0f; p.peak_area_3 = m.peak_mass; }, 6},
        {"4 peaks, spread above peak_dis_4e", {20, 60, 100, 140}, [](halvo::tuning_param &p, const halvo::hist_measures &) { p.peak_dis_4e = 119.0f; }, 4},
        {"4 peaks, spread equal to peak_dis_4e", {20, 60, 100, 140}, [](halvo::tuning_param &p, const halvo::hist_measures &) { p.peak_dis_4e = 120.0f; }, 6},
        {"4 peaks, mass equal to peak_area_4e", {20, 60, 100, 140}, [](halvo::tuning_param &p, const halvo::hist_measures &m) { p.peak_area_4e = m.peak_mass; }, 4},
        {"5 peaks, mass equal to peak_area_5e", {20, 50, 80, 110, 140},
         [](halvo::tuning_param &p, const halvo::hist_measures &m) { p.peak_area_5e = m.peak_mass; }, 6},
        {"5 peaks, mass above peak_area_5e", {20, 50, 80, 110, 140},
         [](halvo::tuning_param &p, const halvo::hist_measures &m) { p.peak_area_5e = std::nextafter(m.peak_mass, 0.0f); }, 4},
        {"6 peaks, mass equal to peak_area_6e", {20, 50, 80, 110, 140, 170},
         [](halvo::tuning_param &p, const halvo::hist_measures &m) { p.peak_area_6e = m.peak_mass; }, 6},
        {"6 peaks, spread above peak_dis_6e", {20, 50, 80, 110, 140, 170}, [](halvo::tuning_param &p, const halvo::hist_measures &) { p.peak_dis_6e = 149.0f; }, 4},
        {"7 peaks, spread equal to peak_dis_7e", {20, 50, 80, 110, 140, 170, 200}, [](halvo::tuning_param &p, const halvo::hist_measures &) { p.peak_dis_7e = 180.0f; }, 6},
        {"7 peaks, spread above peak_dis_7e", {20, 50, 80, 110, 140, 170, 200}, [](halvo::tuning_param &p, const halvo::hist_measures &) { p.peak_dis_7e = 179.0f; }, 4},
        {"8 peaks never", {20, 45, 70, 95, 120, 145, 170, 195},
         [](halvo::tuning_param &p, const halvo::hist_measures &) { p.peak_dis_7e = 0.0f; p.peak_area_7e = 0.0f; }, 6},
    };
    // Spread is the last peak minus the first, so spikes 40 and 100 give 60. The peak mass here is
    // close to 1: it passes 1.2 * 0.8 = 0.96 but not 1.2 * 0.84 = 1.008.
    for (const row &r : rows) {
        scene s;
        s.y_hist.assign(256, 0);
        for (int b : r.spikes) s.y_hist[static_cast<size_t>(b)] = 1000;
        s.hist_width = 1000 * static_cast<int32_t>(r.spikes.size());
        s.hist_height = 1;
        s.p.Hist_steep = 700.0f;
        // A single spike has a ratio of 1, which would pass the usual 0.8 and end as narrow before
        // the peak rules are reached.
        s.p.dark_narrow = s.p.bright_narrow = 2.0f;  // never narrow
        // Measured before tune, so that a row can set a threshold to exactly this peak mass, or to
        // the next float below it, and tell an inclusive bound from a strict one.
        const halvo::hist_measures m = s.measures();
        ASSERT_EQ(m.peak_count, static_cast<int32_t>(r.spikes.size())) << r.name;
        r.tune(s.p, m);
        EXPECT_EQ(s.run().flag, r.expected_flag) << r.name;
    }
}

TEST(Part1, HighDynamicCasePerClass) {
    struct row {
        int32_t flag;
        float high_dynamic;
        std::function<void(scene &)> make;
    } rows[] = {
        {1, 0.0f, [](scene &s) { narrow_hist(s, 128, 932); }},
        {2, 1.0f, [](scene &s) { s.bv = -1; s.p.dark_low1 = 200; s.p.dark_high1 = 50; }},
        {3, 0.0f, [](scene &s) { s.bv = -1; }},
        {4, 1.0f, [](scene &s) { s.set_hist({{5, 600}, {128, 424}}, 1024); }},
        {5, 1.0f, [](scene &s) { s.set_hist({{128, 424}, {252, 600}}, 1024); }},
        {6, 0.0f, [](scene &) {}},
    };
    // Classes 4 and 5 use a bin share of 600/1024 = 0.586, above the 0.5 thresholds and below the
    // narrow ratio of 0.8. Checking the flag first ties each high-dynamic value to its class.
    for (const row &r : rows) {
        scene s;
        r.make(s);
        const outputs o = s.run();
        EXPECT_EQ(o.flag, r.flag);
        EXPECT_EQ(o.high_dynamic, r.high_dynamic) << "flag " << r.flag;
    }
}

TEST(Part1, FaceBandThatLeavesNoPixelGivesTheResultWithoutTheBand) {
    // W 16, H 8, face at (0, 0) 6 wide and 8 high: the band covers the frame.
    scene s;
    // trunc(6 * 2.8) = 16 equals this width, and the face is as high as the frame, so the band
    // takes in every pixel.
    s.w = 16;
    s.h = 8;
    s.image.assign(16 * 8 * 3 / 2, 0);
    for (size_t i = 0; i < 128; ++i) s.image[i] = static_cast<uint8_t>(i * 2);
    s.set_hist({{5, 40}, {128, 48}, {252, 40}}, 128);
    // Gives the histogram the frame's own shape; the product stays 128, the sum of its bins.
    s.hist_width = 16;
    s.hist_height = 8;
    s.p.f_underexp_thd = 0.3f;  // low_share_1 40/128 of local_hist gives class 4
    // This run must come before the face is set: it is the faceless reference that the second run
    // is compared with.
    const outputs without = s.run();
    s.face = {1, 8, 6, 0, 0};
    const outputs with = s.run();
    EXPECT_EQ(without.flag, 4);
    EXPECT_EQ(with.flag, without.flag);
    EXPECT_EQ(with.prop_dark, without.prop_dark);
    EXPECT_EQ(with.prop_bright, without.prop_bright);
}

TEST(Part1, FaceWidthsPastTheBandProductRangeGiveFiniteOutputs) {
    // trunc(face_width x 2.8) leaves the 32-bit range from 766958446 on.
    for (int32_t fw : {766958445, 766958446, INT32_MAX}) {
        // The widest case also makes left + width exceed the 32-bit range: 5 + 2147483647.
        scene s;
        s.face = {1, 4, fw, 5, 8};
        const outputs o = s.run();  // the face reaches the right edge; the band covers rows 8..31
        EXPECT_EQ(o.flag, 6) << fw;
        EXPECT_FALSE(std::isnan(o.confidence)) << fw;
    }
}

TEST(Part1, NegativeCountsBelowTheStartingMaximumGiveFiniteOutputs) {
    // The counts sum to -51200000 while N stays 1024, so the shares have no meaning here. The test
    // asks only that no NaN comes out and, through run(), that the classes stay in range.
    scene s;
    s.y_hist.assign(256, -200000);
    const outputs o = s.run();
    EXPECT_FALSE(std::isnan(o.prop_dark));
    EXPECT_FALSE(std::isnan(o.prop_bright));
}

// Each reading is 1.25 later than the one before, and 1.25 is exact in binary. The static value
// carries over between runs, but the difference between two successive readings does not change,
// which gives the logged 1.250 ms.
double fake_clock() {
    static double t = 0.0;
    t += 1.25;
    return t;
}

TEST(Part1, LogLinesInOrder) {
    // The replacement outlives this test unless it is undone at the end. The body uses EXPECT
    // only, since a failing ASSERT here would return early and leave the fake clock in place for
    // later tests.
    halvo::set_clock_source_for_test(&fake_clock);
    struct row {
        bool with_face;
        std::vector<std::string> lines;
    } rows[] = {
        {true,
         {"enter part1\n", "in part1: image mean: 140.000000\n", "in part1: face_avg:\t60.000000\n",
          "in part1: dark_or_light: 2\n", "in part1: narrow_ratio: 0.042969\n", "in part1: faceNum: 1\n", "flag: 6\n",
          "part1: 1.250 ms\n", "part1 success!\n"}},
        {false,
         {"enter part1\n", "in part1: dark_or_light: 2\n", "in part1: narrow_ratio: 0.042969\n",
          "in part1: faceNum: 0\n", "flag: 6\n", "part1: 1.250 ms\n", "part1 success!\n"}},
    };
    // Without a face the image mean line is missing, because bv 150 already settles the scene as
    // light and nothing else needs the mean. The ratio 0.042969 is 44/1024: a window of 11 bins
    // with 4 samples each.
    for (const row &r : rows) {
        scene s;
        if (r.with_face)
            s.put_face(20, 0, 140 * 2048);
        halvo_test::log_level_scope level(5);
        halvo_test::log_capture logs;
        s.run();
        EXPECT_EQ(logs.messages(), r.lines);
    }
    {
        scene s;
        s.put_face(20, 0, 140 * 2048);
        // One level lower must silence every line, the timing and success lines included.
        halvo_test::log_level_scope level(4);
        halvo_test::log_capture logs;
        s.run();
        EXPECT_TRUE(logs.messages().empty());
    }
    halvo::set_clock_source_for_test(nullptr);
}

// Faces whose half-row sums pass 2^24, 2^25 and 2^26, rows of odd lengths
// (blocks and a tail) on tie-heavy bytes: the logged image mean and face_avg
// are those of the plain float loop, row by row as the face step sums.
TEST(Part1, LargeFaceSumsAreThoseOfThePlainLoop) {
    const int32_t w = 1101, h = 3001;
    std::vector<uint8_t> image(static_cast<size_t>(w) * h * 3 / 2);
    const uint8_t values[] = {1, 2, 3, 6, 128, 129, 192, 255, 254, 64};
    uint64_t x = 88172645463325252ull;
    // The fixed, non-zero start value makes the bytes the same on every run; this generator would
    // stay at 0 if started there. Only the Y plane is filled.
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        image[i] = (x >> 40) % 3 == 0 ? static_cast<uint8_t>(x >> 32) : values[(x >> 20) % 10];
    }
    std::vector<int32_t> y_hist(256, 0);
    // Counts the real pixels, so w and h can be passed as the histogram dimensions as well.
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) ++y_hist[image[i]];
    scene base;
    struct face_case {
        int32_t left, top, width, height;
    } faces[] = {{3, 1, 1000, 1000}, {0, 0, 1100, 3000}, {50, 7, 127, 2990}, {10, 2, 121, 2998}, {700, 5, 119, 2995}};
    for (const face_case &fc : faces) {
        const face_record face{1, fc.height, fc.width, fc.left, fc.top};
        // The face step's sums with the plain loop.
        const int32_t x0 = fc.left, y0 = fc.top;
        const int32_t x1 = std::min(x0 + fc.width, w - 1), y1 = std::min(y0 + fc.height, h - 1);
        // Both end columns are included: the left half has G + 1 columns and the right half the
        // remaining span - G. For width 1000, G is 500 and the halves take 501 and 500 columns.
        const int32_t g = (x1 - x0) / 2;
        float left = 0.0f, right = 0.0f;
        // The running sum is passed into each call instead of adding up row totals. Past 2^24 a
        // float cannot hold every integer, so additions round and the result depends on their
        // order.
        for (int32_t row = y0; row <= y1; ++row) {
            const uint8_t *line = image.data() + static_cast<size_t>(row) * w;
            left = halvo::luma_sum_reference(left, line + x0, static_cast<size_t>(g) + 1);
            right = halvo::luma_sum_reference(right, line + x0 + g + 1, static_cast<size_t>(x1 - x0 - g));
        }
        // 16777216 is 2^24. Below it the integer sums are exact in any order, and the comparison
        // would not exercise the rounding.
        ASSERT_GT(left, 16777216.0f) << fc.width;
        // Divides by the product of the spans, not by the number of pixels summed, as the detector
        // does.
        const float face_avg = (left + right) / static_cast<float>(static_cast<int64_t>(y1 - y0) * (x1 - x0));
        const float mean = halvo::luma_sum_reference(0.0f, image.data(), static_cast<size_t>(w) * h) /
                           static_cast<float>(static_cast<int64_t>(w) * h);
        char mean_line[64], face_line[64];
        std::snprintf(mean_line, sizeof mean_line, "in part1: image mean: %f\n", static_cast<double>(mean));
        std::snprintf(face_line, sizeof face_line, "in part1: face_avg:\t%f\n", static_cast<double>(face_avg));

        halvo_test::log_level_scope level(5);
        halvo_test::log_capture logs;
        // Calls the detector directly because the image is not the one in the scene; base supplies
        // the thresholds only. The outputs are dropped, since the two averages appear only in the
        // log.
        detect(image, y_hist, w, h, w, h, 150, face, base.p);
        const std::vector<std::string> lines = logs.messages();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], mean_line) << fc.width << "x" << fc.height;
        EXPECT_EQ(lines[2], face_line) << fc.width << "x" << fc.height;
    }
}

TEST(Part1, RunsThroughThePipelineWhenEnabled) {
    scene s;
    s.p.frame_interval = 1;
    // The size must match the 64x32 frame of the scene. The request below borrows pointers into s,
    // which therefore has to outlive the runs.
    scene_handle *h = halvo_test::create_instance(s.p, 64, 32);
    scene_param r{};
    r.image = s.image.data();
    r.y_hist = s.y_hist.data();
    r.hist_width = s.hist_width;
    r.hist_height = s.hist_height;
    r.img_width = 64;
    r.img_height = 32;
    r.bv = 150;
    r.face_info = &s.face;
    // The outputs are read after the third call and must equal those of a direct call on the same
    // scene: class 6, light, and a dark share of 40/1024.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(halvoramide_run(h, &r), 0);
    EXPECT_EQ(r.flag, 6);
    EXPECT_EQ(r.dark_or_light_case, 2.0f);
    EXPECT_EQ(r.prop_dark, 40 / 1024.0f);
    EXPECT_EQ(halvoramide_deinit(&h), 0);
}

}  // namespace
