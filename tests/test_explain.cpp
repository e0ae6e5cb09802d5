// The explain records: on constructed frames each explained measure is the one
// that decided the output, and the pipeline's record says which stage ran.
#include "api/explain.h"
#include "scene/hist_measures.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace halvo;

namespace {

// Stability: one 8x8 tripod frame whose changed pixels put the smoothed
// difference (from 0) just below or at the threshold thrd_tripod / 10 = 0.2.
stability_outputs tripod_frame(int changed, float thrd_tripod) {
    // The zero window reads as no motion, below th1_tri, so the frame counts as tripod and
    // stable_flag is 0. A changed pixel differs by 100 and an unchanged one by 0, both far from
    // diff_thrd, so the number of changed pixels alone fixes the share.
    tuning_param p{};
    p.using_gyro_length = 4;
    p.th1_tri = 0.1f;
    p.th2_han = 1.0f;
    p.thrd_tripod = thrd_tripod;
    p.diff_thrd = 10;
    // A bv of 0 lies above this bound, so the darkness test, which would need the mean luma,
    // cannot stop the measurement.
    p.BV_thd_MD = -1000;
    std::vector<uint8_t> ref(64, 100), cur(64, 100);
    for (int i = 0; i < changed; ++i) cur[static_cast<size_t>(i)] = 200;
    std::vector<float> window(3 * 128, 0.0f);
    // The last member is the previous smoothed difference. Starting from 0, one call gives half
    // the measured share: 25 / 64 = 0.390625 becomes 0.1953125.
    stability_state s{stability_config_for(stage_keys_of<stability_keys>(p)), {}, 0.0f};
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
    // compile in a function that returns one.
    EXPECT_TRUE(stability_work_alloc(&s.work, 64, p.search_range));
    stability_outputs out;
    detect_stability(&s, stability_inputs{sensor_kind::gyro, window.data(), ref.data(), -1, cur.data(), 8, 8, 0}, &out);
    stability_work_free(&s.work);
    return out;
}

}  // namespace

TEST(Explain, StabilityThresholdIsTheOneApplied) {
    // 25 of 64 changed: share 0.390625, smoothed 0.1953125 < 0.2; 26: 0.203125 >= 0.2.
    for (int changed : {25, 26}) {
        SCOPED_TRACE(std::to_string(changed) + " changed");
        const stability_outputs out = tripod_frame(changed, 2.0f);
        const stability_explain &e = out.explain;
        EXPECT_EQ(e.stable_flag, 0);
        EXPECT_EQ(e.stable_value, 0.0f);
        EXPECT_EQ(e.measure, stability_measure::plain);
        EXPECT_EQ(e.measured_ratio, static_cast<float>(changed) / 64.0f);
        EXPECT_EQ(e.measured_ratio, out.diff_ratio);
        // Dividing by 128 is the share over 64 halved by the smoothing. Both divisors are powers
        // of two, so the values are exact in float and can be compared for equality.
        EXPECT_EQ(e.smoothed_diff, static_cast<float>(changed) / 128.0f);
        EXPECT_EQ(e.threshold, 0.2f);
        // The first check ties the flag to the explained numbers; the second pins it to the input.
        // With the first alone, a flag and a record that were wrong in the same way would still
        // pass.
        EXPECT_EQ(out.local_movement_flag, e.smoothed_diff >= e.threshold ? 1 : 0);
        EXPECT_EQ(out.local_movement_flag, changed == 26 ? 1 : 0);
    }
}

TEST(Explain, StabilityNotMeasuredSaysWhy) {
    tuning_param p{};
    p.using_gyro_length = 4;
    // The motion of a zero window is 0, which is not below -1, so the same still window that means
    // tripod above means hand-held here.
    p.th1_tri = -1.0f;  // hand-held
    p.th2_han = 1.0f;
    p.BV_thd_MD = 100;
    p.avg_img_thd_MD = 150;
    p.diff_thrd = 10;
    // This one frame serves as both reference and current image, so a measurement that does take
    // place finds a share of exactly 0.
    std::vector<uint8_t> frame(64, 120);
    std::vector<float> window(3 * 128, 0.0f);
    // The mean luma is taken only when bv is below BV_thd_MD: bv 0 is below 100 and gives 120,
    // while bv 200 leaves mean_luma at -1. In the last row 8 > 2 x 1, so a central window remains
    // and the difference is measured.
    struct row {
        int32_t search_range;
        int32_t bv;
        stability_measure measure;
        int64_t mean_luma;
    } rows[] = {
        {2, 0, stability_measure::too_dark, 120},             // mean 120 below 150
        {4, 200, stability_measure::no_central_window, -1},    // 8 <= 2 x 4: no central window
        {1, 200, stability_measure::shift_compensated, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE("search_range " + std::to_string(r.search_range) + ", bv " + std::to_string(r.bv));
        // Set before the next two statements, since both the stage configuration and the size of
        // the work buffers are derived from it.
        p.search_range = r.search_range;
        // The smoothed difference starts at 0.5 so that a measured share of 0 shows as (0.5 + 0) /
        // 2 = 0.25, distinct from the 1.0 reported when nothing was measured.
        stability_state s{stability_config_for(stage_keys_of<stability_keys>(p)), {}, 0.5f};
        ASSERT_TRUE(stability_work_alloc(&s.work, 64, p.search_range));
        stability_outputs out;
        detect_stability(&s, stability_inputs{sensor_kind::gyro, window.data(), frame.data(), -1, frame.data(), 8, 8, r.bv},
                         &out);
        stability_work_free(&s.work);
        EXPECT_EQ(out.explain.stable_flag, 1);
        EXPECT_EQ(out.explain.measure, r.measure);
        EXPECT_EQ(out.explain.mean_luma, r.mean_luma);
        const bool measured = r.measure == stability_measure::shift_compensated;
        // A flag of 2 means that movement was not judged, and it has to appear exactly when the
        // measurement was skipped. The ratio of 100 and smoothed value of 1 below are the matching
        // placeholders; neither comes from the pixels.
        EXPECT_EQ(out.local_movement_flag == 2, !measured);
        EXPECT_EQ(out.explain.measured_ratio, measured ? 0.0f : 100.0f);
        EXPECT_EQ(out.explain.smoothed_diff, measured ? 0.25f : 1.0f);
    }
}

namespace {

// A 64x32 grey frame, a histogram of N = 1000 and keys under which nothing
// fires unless a case sets them.
struct exposure_case {
    // The luma plane is followed by half as many chroma bytes. All are 128, which gives the image
    // mean of 128 that the branch test expects.
    std::vector<uint8_t> image = std::vector<uint8_t>(64 * 32 * 3 / 2, 128);
    std::vector<int32_t> y_hist = std::vector<int32_t>(256, 0);
    face_record face{};
    int32_t bv = 10;  // light; -10 is dark
    tuning_param p{};

    // The bounds are placed out of reach: high_th1 lies past the last bin, 255, and the 1e9 peak
    // limits exceed what 1000 samples can produce. A case then lowers only the keys of the branch
    // it wants.
    exposure_case() {
        p.HP_range = 5;
        p.dark_narrow = 0.5f;
        p.bright_narrow = 0.5f;
        p.high_th1 = 256;
        p.f_overexp_thd = 10.0f;
        p.f_underexp_thd = 1.0f;
        p.dark_low_area = 1.0f;
        p.dark_high_area = 10.0f;
        p.low_area_1 = 1e9f;
        p.peak_area_3 = 1e9f;
        p.peak_dis_3 = 1e9f;
        // 250 bins of 4 make the 1000 samples passed as the sample count. Bins 250 to 255 stay
        // empty, which matters for the highlight share.
        for (int i = 0; i < 250; ++i) y_hist[static_cast<size_t>(i)] = 4;  // wide
    }
    // Three narrow peaks at 40, 120 and 200 over a low floor.
    void three_peaks() {
        // The total stays at 1000: a floor of 100 bins with 1 each, plus 3 x 300. A change to one
        // number must be balanced by the others, because the sample count is fixed in measures()
        // and run().
        y_hist.assign(256, 0);
        for (int i = 0; i < 100; ++i) y_hist[static_cast<size_t>(i)] = 1;
        for (int bin : {40, 120, 200}) y_hist[static_cast<size_t>(bin)] += 300;
    }
    // Computes the histogram measures directly, apart from the detector, to give expected values
    // and to derive thresholds. It reads y_hist and p as they are at the call, so set the
    // histogram, HP_range and the low thresholds first.
    hist_measures measures() const {
        hist_inputs in;
        in.y_hist = y_hist.data();
        in.sample_count = 1000;
        in.hp_range = p.HP_range;
        in.low_th1 = p.low_th1;
        in.low_th2 = p.low_th2;
        hist_measures m;
        compute_hist_measures(in, &m);
        return m;
    }
    // Leaves the case unchanged, so a test can run it, adjust a key and run it again.
    exposure_outputs run() const {
        exposure_outputs out;
        const exposure_inputs in{image.data(), y_hist.data(), 1000, 1, 64, 32, bv, &face};
        detect_exposure(exposure_config_for(stage_keys_of<exposure_keys>(p)), in, &out);
        return out;
    }
};

}  // namespace

TEST(Explain, ExposureBranchPerClass) {
    struct row {
        const char *name;
        // A plain function pointer, so the lambdas in the table cannot capture; each works only
        // through the case it is handed.
        void (*set)(exposure_case &);
        exposure_branch branch;
        int32_t flag;
    } rows[] = {
        {"narrow", [](exposure_case &c) { c.y_hist.assign(256, 0); c.y_hist[128] = 1000; },
         exposure_branch::narrow, 1},
        {"dark, shadows and highlights",
         [](exposure_case &c) { c.bv = -10; c.p.dark_low1 = 50; c.p.dark_high1 = 200; c.p.dark_low_area = 0.2f;
                                c.p.dark_high_area = 2.0f; },
         exposure_branch::dark_high_dynamic, 2},
        {"dark", [](exposure_case &c) { c.bv = -10; c.p.dark_low1 = 50; c.p.dark_high1 = 200; },
         exposure_branch::dark_plain, 3},
        {"over-exposed", [](exposure_case &c) { c.p.high_th1 = 200; c.p.f_overexp_thd = 1.0f; },
         exposure_branch::over_exposed, 5},
        {"under-exposed", [](exposure_case &c) { c.p.low_th1 = 100; c.p.f_underexp_thd = 0.3f; },
         exposure_branch::under_exposed, 4},
        {"flat", [](exposure_case &c) { c.p.Hist_steep = 1e6f; }, exposure_branch::flat, 6},
        {"steep", [](exposure_case &c) { c.p.Hist_steep = -1.0f; }, exposure_branch::steep, 4},
        {"peak rule",
         [](exposure_case &c) {
             // The histogram must be replaced before it is measured. Taking 0.9 of the measured
             // steepness puts the threshold just below it without a fixed number; the peak rule is
             // then reached, and a peak_area_3 of 0 lets it fire. The last row keeps 1e9 and falls
             // through.
             c.three_peaks();
             c.p.Hist_steep = c.measures().hist_steepness * 0.9f;
             c.p.peak_area_3 = 0.0f;
         },
         exposure_branch::peaks, 4},
        {"no peak rule",
         [](exposure_case &c) { c.three_peaks(); c.p.Hist_steep = c.measures().hist_steepness * 0.9f; },
         exposure_branch::no_peak_rule, 6},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        exposure_case c;
        r.set(c);
        // Measured after the case has been set up, so that it describes the same histogram and
        // keys as the run below.
        const hist_measures m = c.measures();
        const exposure_outputs out = c.run();
        const exposure_explain &e = out.explain;
        // The flag alone does not identify the branch: 4 comes from under-exposed, steep and
        // peaks, and 6 from flat and no_peak_rule. Hence both are checked.
        EXPECT_EQ(e.branch, r.branch);
        EXPECT_EQ(out.flag, r.flag);
        EXPECT_EQ(e.image_mean, 128.0f);
        EXPECT_EQ(e.dark_or_light, c.bv < 0 ? 1 : 2);
        EXPECT_EQ(e.narrow_ratio, m.narrow_ratio);
        EXPECT_EQ(e.narrow_ratio >= e.narrow_threshold, r.branch == exposure_branch::narrow);
        EXPECT_EQ(e.hist_steepness, m.hist_steepness);
        EXPECT_EQ(e.peak_count, m.peak_count);
        if (r.branch == exposure_branch::dark_high_dynamic || r.branch == exposure_branch::dark_plain) {
            // Both bounds are inclusive. Bins 0 to 50 are 51 bins of 4, a share of 0.204; bins 200
            // to 249 are 50 bins of 4, a share of 0.2, as the bins above 249 are empty.
            EXPECT_EQ(e.shadow_share, 51 * 4 / 1000.0f);
            EXPECT_EQ(e.highlight_share, 50 * 4 / 1000.0f);
        }
        if (r.branch == exposure_branch::peaks || r.branch == exposure_branch::no_peak_rule) {
            EXPECT_EQ(e.peak_count, 3);
            EXPECT_GT(e.hist_steepness, c.p.Hist_steep);
        }
    }
}

// The face's mean difference decides its class: at the threshold a backlit
// face (1), just above it a plain one (2).
TEST(Explain, ExposureFaceMeanDifferenceDecidesTheFaceClass) {
    exposure_case c;
    for (int y = 10; y <= 20; ++y)
        for (int x = 10; x <= 30; ++x) c.image[static_cast<size_t>(y) * 64 + static_cast<size_t>(x)] = 40;
    c.face = face_record{1, 10, 20, 10, 10};
    c.p.dif_face_thrd_3 = 255;
    c.p.dif_face_thrd_1 = 0;
    // The first run only reads the mean difference, from which the threshold under test is then
    // built.
    const exposure_outputs probe = c.run();
    const float difference = probe.explain.face_mean_difference;
    EXPECT_EQ(difference, probe.explain.image_mean - probe.explain.face_avg);
    EXPECT_LT(probe.explain.face_avg, probe.explain.image_mean);
    // The threshold is an integer, so the floor and the next integer bracket the difference. For a
    // difference of 78.07, for instance, 78 is reached and gives class 1, while 79 is not and
    // gives class 2.
    const int32_t at = static_cast<int32_t>(std::floor(difference));
    c.p.dif_face_thrd_1 = at;
    EXPECT_EQ(c.run().face, 1);
    c.p.dif_face_thrd_1 = at + 1;
    EXPECT_EQ(c.run().face, 2);
}

TEST(Explain, ColourSharesMeansAndHueGate) {
    // A grey 8x8 frame of luma 60: every sample dark by low_thresd 100.
    std::vector<uint8_t> frame(8 * 8 * 3 / 2, 128);
    // Only the 64 luma bytes are changed. The chroma stays at the neutral 128, which keeps the
    // three channel means equal.
    for (int i = 0; i < 64; ++i) frame[static_cast<size_t>(i)] = 60;
    tuning_param p{};
    p.low_thresd = 100;
    p.high_thresd = 200;
    p.low_ratio_thrd = 0.5f;
    p.high_ratio_thrd = 50.0f;
    p.thrd_bv_2 = 10;
    // A mean below 255 holds the gate shut on the colour side, which leaves bv to decide: 0 is
    // below thrd_bv_2, and 10 opens the gate by equality.
    p.thrd_color = 255;
    color_work work{};
    ASSERT_TRUE(color_work_alloc(&work, 64));
    for (int32_t bv : {0, 10}) {
        SCOPED_TRACE("bv " + std::to_string(bv));
        colour_outputs out;
        detect_colour(stage_keys_of<colour_keys>(p), &work, colour_inputs{frame.data(), 8, 8, bv}, &out);
        const colour_explain &e = out.explain;
        EXPECT_EQ(e.dark_share, 1.0f);
        EXPECT_EQ(e.bright_share, 0.0f);
        EXPECT_EQ(e.light, light_branch::no_bright);  // dark, but no bright region
        EXPECT_EQ(e.mean_r, e.mean_g);
        EXPECT_EQ(e.mean_g, e.mean_b);
        EXPECT_LT(e.mean_r, p.thrd_color);
        // Only bv opens the gate here.
        EXPECT_EQ(e.hue_gate, bv >= p.thrd_bv_2);
        if (e.hue_gate) {
            EXPECT_EQ(e.hue_share, out.solid_ratio);
            EXPECT_EQ(e.channel_spread, 0);
            EXPECT_EQ(out.solid_color, 0);  // no spread between the channel means
        }
    }
    color_work_free(&work);
}

// The bulb scan: four bright samples in a square of the quarter plane (spread
// 1.0) in a dark 8x8 frame; the thresholds pick the branch.
TEST(Explain, ColourLightBranchAndTheSpreadThatDecidedIt) {
    std::vector<uint8_t> frame(8 * 8 * 3 / 2, 128);
    for (int i = 0; i < 64; ++i) frame[static_cast<size_t>(i)] = 20;
    // The quarter plane keeps the even rows and columns, 16 samples here. These four pixels land
    // on its positions 0 and 1 in each direction, giving a bright share of 4 / 16 = 0.25 and a
    // dark share of 0.75. Pixels at odd positions would not be seen.
    for (int r : {0, 2})
        for (int c : {0, 2}) frame[static_cast<size_t>(r) * 8 + static_cast<size_t>(c)] = 250;
    tuning_param base{};
    base.low_thresd = 100;
    base.high_thresd = 200;
    base.low_thresd_bulb = 100;
    base.high_thresd_bulb = 200;
    base.low_ratio_thrd = 0.5f;
    base.high_ratio_thrd = 20.0f;   // bright share 0.25 >= 0.2
    base.high_ratio_bulb_thrd = 1.0f;  // 0.25 > 0.1
    base.low_ratio_bulb_thrd_2 = 0.5f;
    // The bulb dark share of 0.75 fails 0.9, so the first row ends before the scan. A spread of
    // 1.0 is compact under a threshold of 2 but not of 1, so equality is not enough. After that,
    // the bright share of 0.25 reaches the bound set by 2.0 but not the one set by 5.0.
    struct row {
        const char *name;
        float low_ratio_bulb_thrd;
        int32_t scatter_thd;
        float high_ratio_bulb_thrd_2;
        light_branch light;
        bool scanned;
    } rows[] = {
        {"bulb dark share too low", 0.9f, 2, 2.0f, light_branch::light, false},
        {"compact", 0.5f, 2, 2.0f, light_branch::compact_bulb, true},
        {"scattered but strong", 0.5f, 1, 2.0f, light_branch::strong_bulb, true},
        {"scattered", 0.5f, 1, 5.0f, light_branch::light, true},
    };
    color_work work{};
    ASSERT_TRUE(color_work_alloc(&work, 64));
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        tuning_param p = base;
        p.low_ratio_bulb_thrd = r.low_ratio_bulb_thrd;
        p.scatter_thd = r.scatter_thd;
        p.high_ratio_bulb_thrd_2 = r.high_ratio_bulb_thrd_2;
        colour_outputs out;
        detect_colour(stage_keys_of<colour_keys>(p), &work, colour_inputs{frame.data(), 8, 8, 0}, &out);
        const colour_explain &e = out.explain;
        EXPECT_EQ(e.dark_share, 0.75f);
        EXPECT_EQ(e.bright_share, 0.25f);
        EXPECT_EQ(e.bulb_dark_share, 0.75f);
        EXPECT_EQ(e.bulb_bright_share, 0.25f);
        EXPECT_EQ(e.light, r.light);
        // Without a scan the count and the spread stay 0, so a zero spread there does not mean
        // that the samples coincide.
        EXPECT_EQ(e.bright_samples, r.scanned ? 4 : 0);
        EXPECT_EQ(e.position_spread, r.scanned ? 1.0f : 0.0f);
        const bool bulb = r.light == light_branch::compact_bulb || r.light == light_branch::strong_bulb;
        EXPECT_EQ(out.dark_bulb, bulb ? 1 : 0);
        EXPECT_EQ(out.Dark_light, bulb ? 0 : 1);
        // Here bv 0 already reaches the thrd_bv_2 of 0, so it is the light or bulb found that
        // keeps the hue analysis off.
        EXPECT_FALSE(e.hue_gate);
    }
    color_work_free(&work);
}

TEST(Explain, PostureLevelAndLightClass) {
    tuning_param p{};
    p.Acc_z_down_tmp0 = -10.0f;
    p.Acc_z_up_tmp6 = 10.0f;
    p.light_up_tmp6 = 500;
    p.light_down_tmp6 = 100;
    // One state serves all three calls, so the posture held after one light value carries over to
    // the next.
    posture_state s{posture_config_for(stage_keys_of<posture_keys>(p)), 0, 0};
    for (int32_t light : {600, 200, 50}) {
        posture_outputs out;
        detect_posture(&s, posture_inputs{light, 9.0f}, &out);
        const posture_explain &e = out.explain;
        EXPECT_EQ(e.acc_z, 9.0f);
        EXPECT_EQ(e.level, out.phone_posture);
        EXPECT_EQ(e.in_out, out.in_out_flag);
        EXPECT_EQ(e.light, light);
        // Only the keys of level 6 are set; other levels have zero bounds. With 500 and 100, the
        // lights 600, 200 and 50 fall in classes 0, 1 and 2.
        EXPECT_EQ(e.light_up, e.level == 6 ? 500u : 0u);
        // The bounds are unsigned, so the light is converted before comparing. A value of -1 would
        // become 4294967295 and land in class 0.
        const uint32_t as_unsigned = static_cast<uint32_t>(light);
        EXPECT_EQ(e.in_out, as_unsigned >= e.light_up ? 0 : as_unsigned >= e.light_down ? 1 : 2);
    }
}

// Through the instance: the path and each stage's outcome.
TEST(Explain, InstanceRecordsThePathAndEachStage) {
    // The colour stage gets no enabling key and must report off, whereas stability and posture are
    // enabled but lack sensor data and must report passed.
    tuning_param p{};
    p.frame_interval = 1;
    p.lib_interval = 1;
    p.enabled_range = 1;
    p.enabled_movement = 1;
    p.enabled_in_out = 1;
    p.HP_range = 1;
    scene_handle *h = halvo_test::create_instance(p, 16, 8);
    ASSERT_NE(h, nullptr);
    halvo_test::frame_inputs in = halvo_test::make_inputs(16, 8, 4);
    // Fetched once, before the first run; the checks in the loop rely on each run updating this
    // same record in place.
    const frame_explain *e = instance_explain(h);
    EXPECT_EQ(e->path, frame_path::none);
    const frame_path paths[] = {frame_path::warm_up, frame_path::analysed, frame_path::skipped};
    for (int call = 0; call < 3; ++call) {
        scene_param r = in.record(16, 8);
        // Cleared on every pass because the record is built anew for each call.
        r.gyro_data = nullptr;
        r.acc_data = nullptr;
        ASSERT_EQ(halvoramide_run(h, &r), 0);
        EXPECT_EQ(e->path, paths[call]);
        EXPECT_EQ(e->frame_id, call);
    }
    // Read after the third call, whose path is skipped, so the stage outcomes have to remain in
    // the record across a skipped frame.
    EXPECT_EQ(e->outcome[exposure_index], unit_status::ran);
    EXPECT_EQ(e->outcome[colour_index], unit_status::off);
    EXPECT_EQ(e->outcome[stability_index], unit_status::passed);  // no sensor data
    EXPECT_EQ(e->outcome[posture_index], unit_status::passed);
    EXPECT_EQ(e->exposure.image_mean >= 0.0f, true);
    // The record was obtained from this instance, so all reads through e come before it is
    // released.
    halvoramide_deinit(&h);
}
