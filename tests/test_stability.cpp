// Stability and local-movement detection: the sensor classification, the
// brightness gate, the two frame differences, the smoothing and the cases the
// detector answers with "not measured".
#include "scene/stability.h"
#include "scene/stability_kernels.h"
#include "support/guarded_buffer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using halvo::stability_work;
using halvo::tuning_param;
using halvo_test::guarded_buffer;

namespace {

// Samples per axis. A window is one block of 3 * 128 floats, with x at 0, y at 128 and z at 256,
// so an index such as 2 * axis + 1 is the second z sample.
constexpr int axis = 128;

// Picks the sensor_kind that run() hands to the detector. Most tests loop over both values because
// the two sensors use different statistics but share the gate, the differences and the smoothing.
enum class sensor { gyro, acc };
const char *name(sensor s) { return s == sensor::gyro ? "gyro" : "acc"; }

// Owns one stability_work for the length of a test. The destructor frees what the constructor
// allocated, so copying is deleted: two holders of the same buffers would free them twice.
struct work_holder {
    stability_work w{};
    work_holder(int32_t n_pixels, int32_t search_range) {
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor. Allocation also reports true for sizes that leave
        // nothing to hold, which SizedForTheMostElongatedFrame relies on.
        EXPECT_TRUE(halvo::stability_work_alloc(&w, n_pixels, search_range));
    }
    ~work_holder() { halvo::stability_work_free(&w); }
    work_holder(const work_holder &) = delete;
    work_holder &operator=(const work_holder &) = delete;
};

// What one detector step gives back. The -7 defaults lie outside the results expected anywhere
// here, so a field that was not filled in shows up at once.
struct outputs {
    int32_t stable_flag = -7;
    int32_t local_movement_flag = -7;
    float diff_ratio = -7.0f;
    float smoothed_diff = 0.0f;
};

// Runs a single detector step without an instance. The caller passes the previous smoothed
// difference and gets the new one in the result, so a sequence of frames is made by feeding
// smoothed_diff back in.
outputs run(sensor s, stability_work *work, const float *window, const uint8_t *ref, const uint8_t *img,
            int32_t w, int32_t h, int32_t bv, const tuning_param &p, float smoothed) {
    // The state starts from the caller's work and is written back to it after the call, so the
    // holder still frees the right buffers and sees any change made to the record.
    halvo::stability_state state{halvo::stability_config_for(halvo::stage_keys_of<halvo::stability_keys>(p)), *work, smoothed};
    const halvo::stability_inputs in{s == sensor::gyro ? halvo::sensor_kind::gyro : halvo::sensor_kind::acc, window,
                                     ref, -1, img, w, h, bv};
    halvo::stability_outputs out;
    halvo::detect_stability(&state, in, &out);
    *work = state.work;
    outputs o;
    o.stable_flag = out.stable_flag;
    o.local_movement_flag = out.local_movement_flag;
    o.diff_ratio = out.diff_ratio;
    o.smoothed_diff = state.smoothed_diff;
    // Checked on every run, including those with NaN samples or no pixels: a NaN in smoothed_diff
    // would carry over into each later average.
    EXPECT_FALSE(std::isnan(o.diff_ratio));
    EXPECT_FALSE(std::isnan(o.smoothed_diff));
    return o;
}

// The fixed answer for a frame that could not be compared: flag 2, ratio 100 and a smoothed value
// reset to 1.0. stable_flag is left to the caller, since a frame can go unmeasured with the phone
// on a tripod, in the hand or moving.
void expect_not_measured(const outputs &o) {
    EXPECT_EQ(o.local_movement_flag, 2);
    EXPECT_EQ(o.diff_ratio, 100.0f);
    EXPECT_EQ(o.smoothed_diff, 1.0f);
}

// Baseline that the tests adjust one or two fields at a time. A statistic up to 0.1 is a tripod,
// up to 1.0 hand-held, and above that moving, taken over the first 4 samples of each axis.
tuning_param params() {
    tuning_param p{};
    p.using_gyro_length = 4;
    p.th1_tri = 0.1f;
    p.th2_han = 1.0f;
    p.thrd_tripod = 2.0f;  // tripod frames move from 0.2
    p.thrd_stable = 0.2f;
    p.diff_thrd = 10;
    p.search_range = 2;
    // With both thresholds at 0, a bv of 0 already opens the brightness gate, so tests that pass
    // bv 0 are measured unless something else prevents it.
    p.BV_thd_MD = 0;
    p.avg_img_thd_MD = 0;
    return p;
}

// All samples zero: stable_value 0, a tripod.
std::vector<float> still_window() { return std::vector<float>(3 * axis, 0.0f); }

// x alternates 0, 0.5: gyroscope statistic 0.25, accelerometer statistic 0.5;
// both hand-held with params().
std::vector<float> handheld_window() {
    // Both statistics lie above th1_tri 0.1 and below th2_han 1.0, so the flag is 1 and the
    // detector takes the shift-compensated path.
    std::vector<float> w(3 * axis, 0.0f);
    for (int i = 0; i < axis; ++i) w[static_cast<size_t>(i)] = (i % 2) ? 0.5f : 0.0f;
    return w;
}

// Noise from a fixed seed. The mt19937 sequence is defined by the standard, so a seed gives the
// same plane on each run; the cast keeps the low 8 bits of each draw.
std::vector<uint8_t> random_plane(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// A pair of planes where cur(y, x) == ref(y + dy, x + dx) wherever ref has
// that pixel: both are cut from one textured field.
struct shifted_pair {
    // Two w x h planes stored row by row, ref being the earlier frame and cur the one compared
    // with it.
    std::vector<uint8_t> ref, cur;
};
// Cuts ref at offset (16, 16) of a larger noise field and cur at (16 + dy, 16 + dx). With dy 3 and
// dx -2, cur(0, 2) is field(19, 16), which is ref(3, 0). Pixels whose partner falls outside ref
// still hold field noise, so the borders do not match.
shifted_pair textured_pair(int32_t w, int32_t h, int32_t dy, int32_t dx, uint32_t seed) {
    // Margin around the cut. |dy| and |dx| must not exceed it, or the index for cur would leave
    // its row or the field; the largest shift used here is 8.
    const int32_t m = 16;
    const int32_t fw = w + 2 * m, fh = h + 2 * m;
    std::mt19937 rng(seed);
    std::vector<uint8_t> field(static_cast<size_t>(fw) * static_cast<size_t>(fh));
    for (auto &b : field) b = static_cast<uint8_t>(rng());
    shifted_pair p;
    p.ref.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    p.cur.resize(p.ref.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            p.ref[static_cast<size_t>(y * w + x)] = field[static_cast<size_t>((y + m) * fw + x + m)];
            p.cur[static_cast<size_t>(y * w + x)] = field[static_cast<size_t>((y + m + dy) * fw + x + m + dx)];
        }
    return p;
}

// Kernel table for the instruction set that kernel_isa_best() reports, for tests that call the
// measures directly instead of going through run().
const halvo::stability_kernels &best() { return halvo::stability_kernels_for(halvo::kernel_isa_best()); }

}  // namespace

// Each row puts a threshold exactly on the statistic or one float below it. The flag is 0 when the
// value is <= th1_tri, else 1 when it is <= th2_han, else 2. For the gyroscope at 0.5, th1 just
// below 0.5 and th2 at 0.5 give 1.
TEST(StabilityFlag, ThresholdsAreInclusiveAndNaNIsMoving) {
    // x alternates 0, 1 over four samples: gyroscope statistic 0.5,
    // accelerometer statistic 1.0; y and z are still.
    std::vector<float> window = still_window();
    // Four samples are enough because using_gyro_length is 4; the other 124 of the axis stay zero
    // and are not part of the statistic.
    for (int i = 0; i < 4; ++i) window[static_cast<size_t>(i)] = static_cast<float>(i % 2);
    // The nearest float below the statistic is the smallest change that tells <= from <.
    const float below_half = std::nextafter(0.5f, 0.0f), below_one = std::nextafter(1.0f, 0.0f);
    struct row {
        sensor s;
        float th1, th2;
        int32_t flag;
    } rows[] = {
        {sensor::gyro, 0.5f, 2.0f, 0},       {sensor::gyro, below_half, 0.5f, 1},
        {sensor::gyro, 0.25f, below_half, 2}, {sensor::acc, 1.0f, 2.0f, 0},
        {sensor::acc, below_one, 1.0f, 1},    {sensor::acc, 0.5f, below_one, 2},
    };
    // The same plane serves as reference and current frame, so a measured row has a share of
    // exactly 0 and the outcome depends on the sensor alone.
    const std::vector<uint8_t> frame(64, 128);
    work_holder work(64, 2);
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(name(r.s)) + " th1 " + std::to_string(r.th1) + " th2 " + std::to_string(r.th2));
        tuning_param p = params();
        p.th1_tri = r.th1;
        p.th2_han = r.th2;
        // Starting from 0.2, a measured frame averages with share 0 to 0.1. Halving a float only
        // changes its exponent, so the result equals 0.1f exactly. It lies below both movement
        // thresholds of 0.2, hence flag 0.
        const outputs o = run(r.s, &work.w, window.data(), frame.data(), frame.data(), 8, 8, 0, p, 0.2f);
        EXPECT_EQ(o.stable_flag, r.flag);
        if (r.flag == 2) {
            expect_not_measured(o);
        } else {
            EXPECT_EQ(o.local_movement_flag, 0);
            EXPECT_EQ(o.diff_ratio, 0.0f);
            EXPECT_EQ(o.smoothed_diff, 0.1f);
        }
    }
    // A NaN sample makes stable_value NaN, which compares false: moving.
    window[2 * axis + 1] = std::numeric_limits<float>::quiet_NaN();
    for (sensor s : {sensor::gyro, sensor::acc}) {
        SCOPED_TRACE(name(s));
        tuning_param p = params();
        // With both thresholds infinite, every number would count as a tripod. Flag 2 can then
        // come only from the NaN failing both comparisons.
        p.th1_tri = p.th2_han = std::numeric_limits<float>::infinity();
        const outputs o = run(s, &work.w, window.data(), frame.data(), frame.data(), 8, 8, 0, p, 0.5f);
        EXPECT_EQ(o.stable_flag, 2);
        expect_not_measured(o);
    }
}

TEST(Stability, MovingPhoneIsNotMeasuredAndNeverLooksAtTheFrames) {
    std::vector<float> window = still_window();
    // The swing of 50 puts both statistics far above th2_han 1.0. The bv of 1000 passed below
    // would open the brightness gate, so it is the moving flag alone that keeps the detector away
    // from the null frames.
    for (int i = 0; i < axis; ++i) window[static_cast<size_t>(i)] = static_cast<float>(i % 2) * 50.0f;
    work_holder work(64, 2);
    for (sensor s : {sensor::gyro, sensor::acc}) {
        SCOPED_TRACE(name(s));
        // Null frames: any read would fault.
        const outputs o = run(s, &work.w, window.data(), nullptr, nullptr, 8, 8, 1000, params(), 0.3f);
        EXPECT_EQ(o.stable_flag, 2);
        expect_not_measured(o);
    }
}

TEST(Stability, BrightnessGate) {
    // 8 x 8 plane of 50 with one pixel of 107: sum 3257, integer mean 50 (50.89 truncated).
    std::vector<uint8_t> frame(64, 50);
    // 63 * 50 + 107 = 3257, and 3257 / 64 is 50.89. Rounding to 51 instead of truncating would
    // open the gate in the first row, whose mean threshold is 51.
    frame[10] = 107;
    struct row {
        // The frame is measured when bv >= BV_thd_MD or the mean >= avg_img_thd_MD; it is refused
        // only when both fall short. The comparisons are signed: read as unsigned, the threshold
        // -1 would be beyond any mean.
        int32_t bv, bv_thd, avg_thd;
        bool measured;
    } rows[] = {
        {9, 10, 51, false},   // both below
        {10, 10, 51, true},   // bv equal to BV_thd_MD
        {9, 10, 50, true},    // mean equal to avg_img_thd_MD
        {-5, -4, 255, false}, // negative bv below
        {9, 10, -1, true},    // any mean passes a negative threshold
    };
    work_holder work(64, 2);
    for (const row &r : rows)
        for (sensor s : {sensor::gyro, sensor::acc})
            for (bool handheld : {false, true}) {
                SCOPED_TRACE(std::string(name(s)) + (handheld ? " hand-held" : " tripod") + " bv " +
                             std::to_string(r.bv) + " BV_thd_MD " + std::to_string(r.bv_thd) +
                             " avg_img_thd_MD " + std::to_string(r.avg_thd));
                tuning_param p = params();
                p.BV_thd_MD = r.bv_thd;
                p.avg_img_thd_MD = r.avg_thd;
                const std::vector<float> window = handheld ? handheld_window() : still_window();
                const outputs o =
                    run(s, &work.w, window.data(), frame.data(), frame.data(), 8, 8, r.bv, p, 0.2f);
                // The gate affects only the difference outputs. The sensor flag is reported
                // whether or not the frame is bright enough.
                EXPECT_EQ(o.stable_flag, handheld ? 1 : 0);
                if (r.measured) {
                    EXPECT_EQ(o.diff_ratio, 0.0f);
                    EXPECT_EQ(o.smoothed_diff, 0.1f);
                    EXPECT_EQ(o.local_movement_flag, 0);
                } else {
                    expect_not_measured(o);
                }
            }
}

// A 4000 x 3000 plane of 255 sums to 3060000000, beyond a signed 32-bit sum;
// its mean is 255 and opens the gate at avg_img_thd_MD 255.
TEST(Stability, BrightnessGateOfALargeBrightFrame) {
    const int32_t w = 4000, h = 3000;
    // In a signed 32-bit sum the total would wrap to -1234967296 and the mean would come out
    // negative, far below the threshold of 255.
    const std::vector<uint8_t> frame(static_cast<size_t>(w) * h, 255);
    tuning_param p = params();
    // The bv of 0 passed to run() is below 100, so the mean has to open the gate.
    p.BV_thd_MD = 100;
    p.avg_img_thd_MD = 255;
    work_holder work(w * h, p.search_range);
    // Both paths are needed because they get the sum differently: the hand-held one takes it from
    // the projection it builds for the shift search.
    for (bool handheld : {false, true}) {
        SCOPED_TRACE(handheld ? "hand-held" : "tripod");
        const std::vector<float> window = handheld ? handheld_window() : still_window();
        const outputs o = run(sensor::gyro, &work.w, window.data(), frame.data(), frame.data(), w, h, 0, p, 0.5f);
        EXPECT_EQ(o.stable_flag, handheld ? 1 : 0);
        EXPECT_EQ(o.diff_ratio, 0.0f);
        EXPECT_EQ(o.smoothed_diff, 0.25f);
    }
    // Asks the kernel directly as well, so that an overflow in the sum is told apart from a
    // mistake in the gate. The count is 64-bit and the total must come back whole.
    EXPECT_EQ(best().byte_sum(frame.data(), static_cast<int64_t>(frame.size())), 3060000000ull);
}

// Each step sets smoothed = (previous + share) / 2. With share 0, 0.8 goes to 0.4, 0.2, 0.1 and
// 0.05. These are exact halvings, so EXPECT_EQ on floats is sound and the second step lands
// exactly on the movement threshold.
TEST(Stability, IdenticalFramesHalveTheSmoothedShare) {
    const std::vector<uint8_t> frame = random_plane(16, 12, 3);
    work_holder work(16 * 12, 2);
    for (sensor s : {sensor::gyro, sensor::acc})
        for (bool handheld : {false, true}) {
            SCOPED_TRACE(std::string(name(s)) + (handheld ? " hand-held" : " tripod"));
            const std::vector<float> window = handheld ? handheld_window() : still_window();
            float smoothed = 0.8f;
            // Tripod threshold 2.0 / 10 and hand-held threshold 0.2: equal counts as movement.
            const struct {
                float smoothed;
                int32_t movement;
            } expected[] = {{0.4f, 1}, {0.2f, 1}, {0.1f, 0}, {0.05f, 0}};
            for (const auto &e : expected) {
                const outputs o =
                    run(s, &work.w, window.data(), frame.data(), frame.data(), 16, 12, 0, params(), smoothed);
                EXPECT_EQ(o.diff_ratio, 0.0f);
                EXPECT_EQ(o.smoothed_diff, e.smoothed);
                EXPECT_EQ(o.local_movement_flag, e.movement);
                // Feeds the result into the next step, the part the instance's stored state plays
                // in the pipeline.
                smoothed = o.smoothed_diff;
            }
        }
}

// A pixel counts when its absolute difference is >= diff_thrd. Each pair is tried in both
// directions, because 100 - 109 taken in unsigned bytes would wrap to 247 and count at threshold
// 10.
TEST(Stability, DifferenceEqualToThresholdCounts) {
    struct row {
        uint8_t ref, cur, thrd;
        bool counts;
    } rows[] = {
        {100, 110, 10, true}, {110, 100, 10, true}, {100, 109, 10, false}, {109, 100, 10, false},
        {0, 255, 255, true},  {1, 255, 255, false}, {7, 7, 0, true},       {7, 7, 1, false},
    };
    // 16 of the 64 pixels carry the pair; the others are equal and count only at threshold 0.
    work_holder work(64, 2);
    for (const row &r : rows)
        for (bool handheld : {false, true}) {
            SCOPED_TRACE(std::to_string(r.ref) + " vs " + std::to_string(r.cur) + " at " +
                         std::to_string(r.thrd) + (handheld ? " hand-held" : " tripod"));
            std::vector<uint8_t> ref(64, r.ref), cur(64, r.ref);
            // Every fourth pixel changes, 16 of 64, so the share is 0.25, which a float holds
            // exactly.
            for (int i = 0; i < 64; i += 4) cur[static_cast<size_t>(i)] = r.cur;
            tuning_param p = params();
            p.diff_thrd = r.thrd;
            p.search_range = 0;  // hand-held with r 0 compares unshifted
            const std::vector<float> window = handheld ? handheld_window() : still_window();
            const outputs o = run(sensor::gyro, &work.w, window.data(), ref.data(), cur.data(), 8, 8, 0, p, 0.0f);
            // At threshold 0 a difference of 0 also counts, so the 48 untouched pixels join in and
            // the share is 1.
            const float share = r.thrd == 0 ? 1.0f : (r.counts ? 0.25f : 0.0f);
            EXPECT_EQ(o.diff_ratio, share);
        }
}

// Through the instance: smoothed_diff starts at 0 after creation and at 1.0
// after a frame that was not measured.
TEST(Stability, SmoothingAfterCreationAndAfterAFrameNotMeasured) {
    tuning_param p = params();
    p.frame_interval = 1;
    p.enabled_movement = 1;
    // Leaves the mean to open the gate: A (100) and B (140) reach 50, C (10) does not, and D does
    // with (60 * 10 + 40 * 200) / 100 = 86.
    p.BV_thd_MD = 1000;
    p.avg_img_thd_MD = 50;
    const int32_t w = 10, h = 10;
    scene_handle *inst = halvo_test::create_instance(p, w, h);
    ASSERT_NE(inst, nullptr);
    std::vector<float> gyro(3 * axis, 0.0f);
    // Frames: A (mean 100), B = A with 40 pixels changed, C dark (mean 10), D = C with 40 changed.
    auto plane = [](uint8_t base, bool changed) {
        std::vector<uint8_t> f(150, 128);  // NV21: 100 luma bytes then 50 chroma bytes
        for (int i = 0; i < 100; ++i) f[static_cast<size_t>(i)] = base;
        // i runs over 0, 5, ..., 95 and i + 2 over 2, 7, ..., 97. The two sets do not meet, so
        // exactly 40 of the 100 luma bytes become 200.
        if (changed)
            for (int i = 0; i < 100; i += 5) f[static_cast<size_t>(i)] = f[static_cast<size_t>(i + 2)] = 200;
        return f;
    };
    const std::vector<uint8_t> frames[] = {plane(100, false), plane(100, true), plane(10, false), plane(10, true)};
    // Call 0 has nothing to compare with. Call 1 gives 0.4 and (0 + 0.4) / 2 = 0.2, which reaches
    // the tripod threshold. Call 2 is too dark and resets to 1.0. Call 3 gives (1.0 + 0.4) / 2 =
    // 0.7. Its ratio of 0.4 also shows that D is compared with the unmeasured C: against B, 60
    // pixels would differ.
    const struct {
        int32_t movement;
        float diff_ratio, smoothed;
    } expected[] = {{0, 0.0f, 0.0f}, {1, 0.4f, 0.2f}, {2, 100.0f, 1.0f}, {1, 0.4f, 0.7f}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        // A fresh record for each call, so anything remembered from frame to frame must come from
        // the instance.
        scene_param r{};
        r.image = frames[i].data();
        r.img_width = w;
        r.img_height = h;
        r.gyro_data = gyro.data();
        r.local_movement_flag = 0;
        r.diff_ratio = 0.0f;
        ASSERT_EQ(halvoramide_run(inst, &r), 0);
        EXPECT_EQ(r.local_movement_flag, expected[i].movement);
        EXPECT_EQ(r.diff_ratio, expected[i].diff_ratio);
        EXPECT_EQ(inst->units.stability.state.smoothed_diff,
                  expected[i].smoothed);
        // The first call is the warm-up, so the sensor flag is checked from the second call on.
        if (i > 0) {
            EXPECT_EQ(r.stable_flag, 0);
        }
    }
    halvoramide_deinit(&inst);
}

// Entry k of a profile stands for shift k - r. The lowest entry wins, the earliest one on a tie,
// and a result of +r is lowered to r - 1. Range 0 has a single entry and must give 0, not -1. In
// the last row, values cut to 32 bits would make entry 0 the first minimum and give -2 instead of
// 1.
TEST(Stability, PickShiftTakesTheFirstMinimumAndClampsPlusRange) {
    struct row {
        int32_t r;
        std::vector<uint64_t> profile;  // shifts -r..r
        int32_t shift;
    } rows[] = {
        {5, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1}, 4},    // minimum at +5, used as +4
        {5, {9, 9, 9, 2, 9, 9, 2, 9, 9, 9, 9}, -2},   // ties at -2 and +1
        {5, {0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0}, -5},   // -r stays -r
        {5, {9, 9, 9, 9, 9, 9, 9, 9, 9, 3, 9}, 4},    // +4 is in range
        {5, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, -5},   // all equal
        {1, {5, 5, 4}, 0},
        {0, {123}, 0},
        {2, {1ull << 40, (1ull << 40) - 1, 1ull << 41, 1ull << 33, 1ull << 32}, 1},  // beyond 32 bits
    };
    for (const row &r : rows) {
        SCOPED_TRACE("r " + std::to_string(r.r) + " expecting " + std::to_string(r.shift));
        EXPECT_EQ(halvo::pick_shift(r.profile.data(), r.r), r.shift);
    }
}

TEST(ShiftCompensated, SearchRangeZeroEqualsThePlainDifference) {
    const struct {
        int32_t w, h;
        uint8_t thrd;
    } rows[] = {{1, 1, 10}, {7, 3, 0}, {16, 16, 40}, {33, 17, 128}, {64, 48, 10}, {641, 3, 255}};
    // Advanced for every plane, so a and b are unrelated noise and each size gets its own content.
    uint32_t seed = 11;
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        const std::vector<uint8_t> a = random_plane(r.w, r.h, seed++), b = random_plane(r.w, r.h, seed++);
        work_holder work(r.w * r.h, 0);
        float shifted = -1.0f;
        ASSERT_TRUE(halvo::shift_compensated_difference(best(), &work.w, a.data(), b.data(), r.h, r.w, r.thrd, 0,
                                                        &shifted));
        // Exact equality is required: with no shift and no border to leave out, both functions
        // must count the same pixels and divide by the same total.
        EXPECT_EQ(shifted, halvo::plain_difference(best(), a.data(), b.data(), r.h, r.w, r.thrd));
        // The detector: hand-held with r 0 reports what the tripod path reports.
        tuning_param p = params();
        // The two runs below differ only in the sensor window, which sends one through the plain
        // difference and the other through the shift search with range 0.
        p.search_range = 0;
        p.diff_thrd = r.thrd;
        const std::vector<float> still = still_window(), held = handheld_window();
        const outputs tripod = run(sensor::gyro, &work.w, still.data(), a.data(), b.data(), r.w, r.h, 0, p, 0.0f);
        const outputs handheld = run(sensor::gyro, &work.w, held.data(), a.data(), b.data(), r.w, r.h, 0, p, 0.0f);
        EXPECT_EQ(tripod.stable_flag, 0);
        EXPECT_EQ(handheld.stable_flag, 1);
        EXPECT_EQ(tripod.diff_ratio, handheld.diff_ratio);
    }
}

// The shifts run from -8 to 7 with range 8, the full span that can be used, since a best match at
// +8 would be lowered to 7.
TEST(ShiftCompensated, TexturedFrameShiftedByAFewPixels) {
    const int32_t w = 96, h = 64, r = 8;
    const struct {
        int32_t dy, dx;
    } shifts[] = {{3, -2}, {-4, 5}, {0, 7}, {-8, 0}, {7, -8}, {1, 1}};
    work_holder work(w * h, r);
    tuning_param p = params();
    p.search_range = r;
    p.diff_thrd = 20;
    p.thrd_stable = 0.05f;
    for (const auto &s : shifts) {
        SCOPED_TRACE("dy " + std::to_string(s.dy) + " dx " + std::to_string(s.dx));
        const shifted_pair pair = textured_pair(w, h, s.dy, s.dx, 5);
        const float plain = halvo::plain_difference(best(), pair.ref.data(), pair.cur.data(), h, w, p.diff_thrd);
        // Confirms that the pair really differs when unshifted. Two independent random bytes are
        // at least 20 apart in about 85% of cases, so a share of 0 further down can only come from
        // finding the shift.
        EXPECT_GT(plain, 0.8f);
        const std::vector<float> held = handheld_window();
        const outputs o = run(sensor::gyro, &work.w, held.data(), pair.ref.data(), pair.cur.data(), w, h, 0, p, 0.0f);
        EXPECT_EQ(o.stable_flag, 1);
        // Exactly 0 needs both dy and dx to be right and the comparison to stay inside the central
        // window, where every pixel of cur has its partner in ref.
        EXPECT_EQ(o.diff_ratio, 0.0f);
        EXPECT_EQ(o.local_movement_flag, 0);
    }
}

// A true shift of +r is searched but used as r - 1; -r is used as found.
TEST(ShiftCompensated, BestShiftAtPlusRangeIsUsedAsRangeMinusOne) {
    // With r 5, a true shift of +5 is applied as 4, which sets unrelated noise side by side and
    // gives a share above 0.8. With r 6 the same +5 lies inside the range and matches fully, and
    // so does -5 with r 5.
    const int32_t w = 80, h = 60;
    const struct {
        int32_t dy, dx, r;
        bool matches;
    } rows[] = {
        {5, 0, 5, false}, {5, 0, 6, true}, {-5, 0, 5, true},
        {0, 5, 5, false}, {0, 5, 6, true}, {0, -5, 5, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE("dy " + std::to_string(row.dy) + " dx " + std::to_string(row.dx) + " r " + std::to_string(row.r));
        const shifted_pair pair = textured_pair(w, h, row.dy, row.dx, 9);
        // Made anew for each row because the work is tied to a search range and refuses a wider
        // one.
        work_holder work(w * h, row.r);
        float share = -1.0f;
        ASSERT_TRUE(halvo::shift_compensated_difference(best(), &work.w, pair.ref.data(), pair.cur.data(), h, w, 20,
                                                        row.r, &share));
        if (row.matches)
            EXPECT_EQ(share, 0.0f);
        else
            EXPECT_GT(share, 0.8f);
    }
}

TEST(SensorStatistics, ConstantAndRisingWindows) {
    for (int32_t length : {1, 2, 7, 33, 128}) {
        SCOPED_TRACE("length " + std::to_string(length));
        // For equal samples the accelerometer statistic is built from differences that are exactly
        // 0, so it is compared exactly. The gyroscope one may pick up rounding that grows with the
        // size of the constant, hence a tolerance scaled by |c|; for c 0 it must be exact.
        for (float c : {0.0f, 0.3f, -2.7f, 1e6f}) {
            const std::vector<float> samples(axis, c);
            EXPECT_NEAR(halvo::gyro_axis_statistic(samples.data(), length), 0.0f, std::fabs(c) * 1e-5f);
            if (length >= 2) {
                EXPECT_EQ(halvo::acc_axis_statistic(samples.data(), length), 0.0f);
            }
        }
        if (length < 2) continue;
        // A steady rise or fall gives the size of the step, without its sign. The step 0.1 has no
        // exact float form, so the comparison needs a tolerance.
        for (float step : {0.25f, -0.5f, 0.1f}) {
            std::vector<float> samples(axis);
            for (int i = 0; i < axis; ++i) samples[static_cast<size_t>(i)] = 3.0f + step * static_cast<float>(i);
            EXPECT_NEAR(halvo::acc_axis_statistic(samples.data(), length), std::fabs(step), 1e-5f);
        }
    }
    // Exact steps stay exact.
    std::vector<float> samples(axis);
    for (int i = 0; i < axis; ++i) samples[static_cast<size_t>(i)] = 0.25f * static_cast<float>(i);
    EXPECT_EQ(halvo::acc_axis_statistic(samples.data(), 128), 0.25f);
}

// A window shorter than the statistic needs (gyroscope L < 1, accelerometer
// L < 2) would divide by zero: such a frame is moving and not measured.
TEST(Stability, WindowsShorterThanTheStatisticNeedsAreNotMeasured) {
    const struct {
        sensor s;
        int32_t length;
        bool measured;
    } rows[] = {
        {sensor::gyro, 0, false}, {sensor::gyro, -3, false}, {sensor::gyro, 1, true},
        {sensor::acc, 0, false},  {sensor::acc, 1, false},   {sensor::acc, -3, false},
        {sensor::acc, 2, true},
    };
    const std::vector<uint8_t> frame(64, 90);
    // An all-zero window would be a tripod for any usable length, so flag 2 in the unmeasured rows
    // comes from the length alone.
    const std::vector<float> window = still_window();
    work_holder work(64, 2);
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(name(r.s)) + " using_gyro_length " + std::to_string(r.length));
        tuning_param p = params();
        p.using_gyro_length = r.length;
        const outputs o = run(r.s, &work.w, window.data(), frame.data(), frame.data(), 8, 8, 0, p, 0.2f);
        if (r.measured) {
            EXPECT_EQ(o.stable_flag, 0);
            EXPECT_EQ(o.local_movement_flag, 0);
            EXPECT_EQ(o.diff_ratio, 0.0f);
            EXPECT_EQ(o.smoothed_diff, 0.1f);
        } else {
            EXPECT_EQ(o.stable_flag, 2);
            expect_not_measured(o);
        }
    }
}

// A frame without pixels has no mean and no share: not measured, no division.
TEST(Stability, FrameWithoutPixelsIsNotMeasured) {
    const std::vector<uint8_t> frame(16, 90);
    work_holder work(16, 0);
    tuning_param p = params();
    p.search_range = 0;
    // The size -4 x -4 has a product of 16, so each side must be checked: a test on the pixel
    // count alone would let it through.
    for (const auto &size : {std::pair<int32_t, int32_t>{0, 4}, {4, 0}, {0, 0}, {-4, -4}})
        for (bool handheld : {false, true}) {
            SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second) +
                         (handheld ? " hand-held" : " tripod"));
            const std::vector<float> window = handheld ? handheld_window() : still_window();
            const outputs o = run(sensor::gyro, &work.w, window.data(), frame.data(), frame.data(), size.first,
                                  size.second, 0, p, 0.2f);
            // The sensor flag does not depend on the frame and is still reported.
            EXPECT_EQ(o.stable_flag, handheld ? 1 : 0);
            expect_not_measured(o);
        }
}

// Lengths beyond the window's 128 samples read the whole window and no further.
TEST(Stability, LengthBeyondTheWindowUsesTheWholeWindow) {
    // Holds exactly the 3 * 128 samples, so nothing valid lies behind the z axis. On x and y a
    // length of 200 would instead run into the next axis.
    guarded_buffer<float> window(3 * axis);
    ASSERT_TRUE(window.ok());
    std::mt19937 rng(4);
    for (size_t i = 0; i < window.size(); ++i) window[i] = static_cast<float>(rng() % 1000) / 1000.0f;
    const std::vector<uint8_t> frame(64, 90);
    work_holder work(64, 2);
    for (sensor s : {sensor::gyro, sensor::acc}) {
        SCOPED_TRACE(name(s));
        tuning_param p = params();
        // With th1_tri 0 and th2_han infinite, any finite statistic above 0 is hand-held, so both
        // runs go through the shift search whatever the random samples give.
        p.th1_tri = 0.0f;
        p.th2_han = std::numeric_limits<float>::infinity();
        p.using_gyro_length = 128;
        const outputs full = run(s, &work.w, window.data(), frame.data(), frame.data(), 8, 8, 0, p, 0.5f);
        p.using_gyro_length = 200;
        const outputs beyond = run(s, &work.w, window.data(), frame.data(), frame.data(), 8, 8, 0, p, 0.5f);
        EXPECT_EQ(full.stable_flag, 1);
        EXPECT_EQ(beyond.stable_flag, full.stable_flag);
        EXPECT_EQ(beyond.diff_ratio, full.diff_ratio);
    }
}

// Search ranges outside the limits: a negative range, or one that leaves no
// central window, is not measured hand-held; the tripod path does not use it.
TEST(Stability, SearchRangeOutsideItsLimits) {
    // A range is usable when r >= 0 and 2 * r is less than both sides. With r 4, a side of 8
    // leaves 8 - 8 = 0 pixels and a side of 9 leaves one. The extreme values guard against
    // doubling r in 32 bits, where it would overflow.
    const struct {
        int32_t w, h, r;
        bool measured;
    } rows[] = {
        {16, 12, -1, false},     {16, 12, std::numeric_limits<int32_t>::min(), false},
        {8, 20, 4, false},       {20, 8, 4, false},
        {9, 20, 4, true},        {20, 9, 4, true},
        {9, 9, 4, true},         {16, 12, std::numeric_limits<int32_t>::max(), false},
        {1, 1, 0, true},         {1, 5, 1, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + " r " + std::to_string(row.r));
        const size_t n = static_cast<size_t>(row.w) * static_cast<size_t>(row.h);
        guarded_buffer<uint8_t> ref(n), cur(n);
        ASSERT_TRUE(ref.ok() && cur.ok());
        std::mt19937 rng(static_cast<uint32_t>(n));
        // Both planes get the same bytes, so every measured row must report a share of 0.
        for (size_t i = 0; i < n; ++i) ref[i] = cur[i] = static_cast<uint8_t>(rng());
        // Some rows get a work that holds nothing. For 8 x 20 with r 4 the work does exist, as 9 *
        // 9 = 81 fits in 160 pixels, and the refusal has to come from the frame's shape.
        work_holder work(row.w * row.h, row.r);
        tuning_param p = params();
        p.search_range = row.r;
        for (bool handheld : {false, true}) {
            SCOPED_TRACE(handheld ? "hand-held" : "tripod");
            const std::vector<float> window = handheld ? handheld_window() : still_window();
            const outputs o = run(sensor::acc, &work.w, window.data(), ref.data(), cur.data(), row.w, row.h, 0, p, 0.5f);
            EXPECT_EQ(o.stable_flag, handheld ? 1 : 0);
            // The tripod path ignores search_range, so it measures in every row.
            if (row.measured || !handheld) {
                EXPECT_EQ(o.diff_ratio, 0.0f);
                EXPECT_EQ(o.smoothed_diff, 0.25f);
            } else {
                expect_not_measured(o);
            }
        }
    }
}

// Only W * H is known when the work is made: it holds the most elongated frame
// that leaves a central window, and refuses (not measured) what it cannot hold.
TEST(StabilityWork, SizedForTheMostElongatedFrame) {
    // The shortest side that leaves a central window is 2 * 8 + 1 = 17, and 1700 / 17 = 100 is
    // then the longest other side.
    const int32_t r = 8, n = 17 * 100;
    work_holder work(n, r);
    // One entry per row plus one per column: 17 + 100 = 117. Less elongated frames of the same
    // size need fewer, such as 34 + 50 = 84.
    EXPECT_EQ(work.w.projection_capacity, 117);
    EXPECT_EQ(work.w.profile_range, r);
    for (const auto &shape : {std::pair<int32_t, int32_t>{17, 100}, {100, 17}, {34, 50}}) {
        SCOPED_TRACE(std::to_string(shape.first) + "x" + std::to_string(shape.second));
        guarded_buffer<uint8_t> ref(n), cur(n);
        ASSERT_TRUE(ref.ok() && cur.ok());
        std::mt19937 rng(21);
        for (int32_t i = 0; i < n; ++i) ref[static_cast<size_t>(i)] = cur[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
        // One pixel off by less than the threshold: the frames still match unshifted.
        ref[static_cast<size_t>(n / 2)] = 100;
        cur[static_cast<size_t>(n / 2)] = 101;
        float share = -1.0f;
        EXPECT_TRUE(halvo::shift_compensated_difference(best(), &work.w, ref.data(), cur.data(), shape.second,
                                                        shape.first, 10, r, &share));
        EXPECT_EQ(share, 0.0f);
    }
    // Nothing to hold: no pixels, a negative range, a range no frame of n pixels can use.
    for (const auto &none : {std::pair<int32_t, int32_t>{0, 2}, {n, -1}, {n, 21}, {n, std::numeric_limits<int32_t>::max()}}) {
        // Range 21 would need at least 43 * 43 = 1849 pixels, more than the 1700 available. Such a
        // work is still valid to free.
        work_holder empty(none.first, none.second);
        EXPECT_EQ(empty.w.projections, nullptr);
        // A profile_range of -1 is below every usable range, so it marks a work that can serve no
        // search.
        EXPECT_EQ(empty.w.profile_range, -1);
    }
    work_holder largest(n, 20);  // 41 x 41 = 1681 <= 1700
    EXPECT_EQ(largest.w.profile_range, 20);
    // A frame larger than the work was made for, or a wider search, is not measured.
    const std::vector<uint8_t> frame = random_plane(64, 48, 1);
    work_holder small(100, 2);
    float share = -1.0f;
    // The 64 x 48 frame has far more pixels than the 100 this work was sized for.
    EXPECT_FALSE(halvo::shift_compensated_difference(best(), &small.w, frame.data(), frame.data(), 48, 64, 10, 2, &share));
    // Here the projections would fit, 64 + 48 = 112 against 117, so the refusal comes from range 9
    // exceeding the 8 the work was made for.
    EXPECT_FALSE(halvo::shift_compensated_difference(best(), &work.w, frame.data(), frame.data(), 48, 64, 10, 9, &share));
    // A refused call leaves the output as it was, so callers must look at the return value before
    // using the share.
    EXPECT_EQ(share, -1.0f);
}

TEST(Stability, LogLines) {
    halvo_test::log_level_scope level(5);
    const std::vector<uint8_t> frame = random_plane(16, 12, 2);
    work_holder work(16 * 12, 2);
    // The hand-held path adds three timing lines for its inner stages, and the accelerometer adds
    // its three axis values and their combined value. Lines with measured times are given only up
    // to the number.
    const struct {
        sensor s;
        bool handheld;
        std::vector<std::string> lines;  // prefixes, in order
    } rows[] = {
        {sensor::gyro, false, {"enter part3\n", "part3: ", "part3 success!\n"}},
        {sensor::gyro, true, {"enter part3\n", "part3_0: ", "part3_1: ", "part3_23: ", "part3: ", "part3 success!\n"}},
        {sensor::acc, false,
         {"enter part3\n", "acc stable x: 0.000000\n", "acc stable y: 0.000000\n", "acc stable z: 0.000000\n",
          "stable_value: 0.000000\n", "part3: ", "part3 success!\n"}},
        {sensor::acc, true,
         {"enter part3\n", "acc stable x: 0.500000\n", "acc stable y: 0.000000\n", "acc stable z: 0.000000\n",
          "stable_value: 0.500000\n", "part3_0: ", "part3_1: ", "part3_23: ", "part3: ", "part3 success!\n"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(name(row.s)) + (row.handheld ? " hand-held" : " tripod"));
        halvo_test::log_capture capture;
        const std::vector<float> window = row.handheld ? handheld_window() : still_window();
        run(row.s, &work.w, window.data(), frame.data(), frame.data(), 16, 12, 0, params(), 0.0f);
        const std::vector<std::string> got = capture.messages();
        // Fatal on a mismatch, because the loop below indexes both lists with the same i.
        ASSERT_EQ(got.size(), row.lines.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].compare(0, row.lines[i].size(), row.lines[i]), 0) << got[i];
            // A prefix that ends in a space stops before a time that varies from run to run, so
            // only the unit at the end of the line can be checked.
            if (row.lines[i].back() == ' ') {
                EXPECT_EQ(got[i].substr(got[i].size() - 4), " ms\n") << got[i];
            }
        }
    }
    // Below the debug level nothing is written.
    halvo_test::log_level_scope quiet(4);
    halvo_test::log_capture capture;
    const std::vector<float> held = handheld_window();
    run(sensor::acc, &work.w, held.data(), frame.data(), frame.data(), 16, 12, 0, params(), 0.0f);
    EXPECT_TRUE(capture.messages().empty());
}

// A hand-held frame that passes the gate on its mean alone takes the byte sum
// from its own projection and the shift estimate reuses that projection: the
// share is the one the measure gives on its own, and a mean one below the
// threshold still closes the gate.
namespace {
TEST(Stability, HandHeldGateOnTheMeanReusesTheProjection) {
    const int32_t w = 37, h = 29;
    // With search_range 2, the dx of 2 sits at +r and is applied as 1. The planes stay misaligned
    // and the share is well above 0, which makes the comparison with the detector's ratio a
    // meaningful one.
    const shifted_pair pair = textured_pair(w, h, -1, 2, 5);
    int64_t sum = 0;
    for (uint8_t b : pair.cur) sum += b;
    // Truncated like the detector's own mean, so that mean and mean + 1 fall on either side of the
    // gate.
    const int32_t mean = static_cast<int32_t>(sum / (w * h));
    tuning_param p = params();
    p.BV_thd_MD = 1000;  // bv never opens the gate
    p.diff_thrd = 30;
    work_holder work(w * h, p.search_range);
    float alone = -1.0f;
    // The reference value: the measure called directly, with no gate before it.
    ASSERT_TRUE(halvo::shift_compensated_difference(halvo::stability_kernels_for(halvo::kernel_isa_best()), &work.w,
                                                    pair.ref.data(), pair.cur.data(), h, w, p.diff_thrd,
                                                    p.search_range, &alone));
    // The projections of the last call are stale: the gate must make its own.
    const std::vector<uint8_t> other = random_plane(w, h, 9);
    float ignored;
    // Leaves the projections of an unrelated frame in the work. If the detector used them as they
    // stand, both its mean and its shift would belong to that frame.
    halvo::shift_compensated_difference(halvo::stability_kernels_for(halvo::kernel_isa_best()), &work.w,
                                        other.data(), other.data(), h, w, p.diff_thrd, p.search_range, &ignored);
    for (sensor s : {sensor::gyro, sensor::acc}) {
        SCOPED_TRACE(name(s));
        p.avg_img_thd_MD = mean;
        // The temporary window lives until the end of this full expression, so its pointer stays
        // valid throughout run().
        const outputs o =
            run(s, &work.w, handheld_window().data(), pair.ref.data(), pair.cur.data(), w, h, 0, p, 0.0f);
        EXPECT_EQ(o.stable_flag, 1);
        // Compares the bits rather than a near value: reusing the projection must lead to the same
        // shift and the same count.
        EXPECT_EQ(memcmp(&o.diff_ratio, &alone, sizeof(float)), 0) << o.diff_ratio << " vs " << alone;
        // One above the mean closes the gate even though the projection has already been made, and
        // the ratio must then be the fixed 100.
        p.avg_img_thd_MD = mean + 1;
        expect_not_measured(
            run(s, &work.w, handheld_window().data(), pair.ref.data(), pair.cur.data(), w, h, 0, p, 0.0f));
    }
}
}  // namespace
