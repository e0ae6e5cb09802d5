// The colour detector: conversions, the dark-light and bulb decision, the hue
// analysis and its gate, the timing lines, and the bounds that hold for
// tuning values outside the documented ranges.
#include "scene/color.h"
#include "scene/color_kernels.h"
#include "support/kernel_variants.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using halvo::kernel_isa;
using halvo::tuning_param;

namespace {

struct yuv {
    // Listed as Y, U, V, the order the brace initialisers use; in the frame itself V comes first
    // in each pair.
    uint8_t y, u, v;
};

// An NV21 frame of (2 qw) x (2 qh) pixels whose quarter-size samples are
// `s` (row after row). The three luma pixels of each 2x2 block that the
// subsampling skips hold 255 - Y, so reading the wrong pixel shows.
std::vector<uint8_t> quarter_frame(int32_t qw, int32_t qh, const std::vector<yuv> &s) {
    const int32_t w = 2 * qw, h = 2 * qh;
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
    for (int32_t r = 0; r < qh; ++r) {
        for (int32_t c = 0; c < qw; ++c) {
            const yuv &p = s[static_cast<size_t>(r) * qw + c];
            // Sample (r, c) owns the 2x2 block at row 2r, column 2c, and one chroma pair behind
            // the luma plane. With qw = qh = 10, sample (1, 2) has its luma at 2 * 20 + 4 = 44 and
            // its pair at 400 + 20 + 4 = 424.
            const size_t top = static_cast<size_t>(2 * r) * w + 2 * c;
            f[top] = p.y;
            f[top + 1] = f[top + w] = f[top + w + 1] = static_cast<uint8_t>(255 - p.y);
            const size_t chroma = static_cast<size_t>(w) * h + static_cast<size_t>(r) * w + 2 * c;
            f[chroma] = p.v;
            f[chroma + 1] = p.u;
        }
    }
    return f;
}

std::vector<uint8_t> uniform_frame(int32_t qw, int32_t qh, yuv p) {
    return quarter_frame(qw, qh, std::vector<yuv>(static_cast<size_t>(qw) * qh, p));
}

struct outputs {
    int32_t dark_light = -7, dark_bulb = -7, solid_color = -7;
    float solid_ratio = -7.0f;
    int32_t color_location = -7;
};

// The detector's work for one frame size; freed with the fixture.
class work_for {
public:
    // The work is sized by the pixel count of the full frame, not of the quarter plane. The result
    // is kept in ok_ and checked by run(), so a failed allocation shows in the test that uses the
    // work.
    work_for(int32_t w, int32_t h) : w_(w), h_(h) { ok_ = halvo::color_work_alloc(&work_, w * h); }
    ~work_for() { halvo::color_work_free(&work_); }
    halvo::color_work *get() { return &work_; }
    // Narrows the tuning to the colour keys, runs the detector over the held work and copies out
    // its results. The frame must have the size given to the constructor. Several tests call this
    // repeatedly on one object, so a result must not depend on what an earlier run left in the
    // planes.
    outputs run(const std::vector<uint8_t> &frame, int32_t bv, const tuning_param &p) {
        EXPECT_TRUE(ok_);
        outputs o;
        halvo::colour_outputs out;
        halvo::detect_colour(halvo::stage_keys_of<halvo::colour_keys>(p), &work_, halvo::colour_inputs{frame.data(), w_, h_, bv},
                             &out);
        o.dark_light = out.Dark_light;
        o.dark_bulb = out.dark_bulb;
        o.solid_color = out.solid_color;
        o.solid_ratio = out.solid_ratio;
        o.color_location = out.color_location;
        // Checked on each run, because the tests feed bounds and ranges far outside normal tuning
        // and a share must stay a number for all of them.
        EXPECT_FALSE(std::isnan(o.solid_ratio));
        return o;
    }

private:
    halvo::color_work work_{};
    int32_t w_, h_;
    bool ok_ = false;
};

// Tuning that keeps the dark-light test closed and opens the hue analysis
// (bv 0 reaches thrd_bv_2 0).
tuning_param hue_params() {
    tuning_param p{};
    p.enabled_color = 1;
    p.low_ratio_thrd = 2.0f;  // a share never reaches 2
    p.solid_ratio_thd = 0.5f;
    // With 0 here, a frame whose channel means differ at all can count as coloured. The range of 0
    // below narrows the hue window to the peak bin itself, so the reported share is the peak's own
    // count over all samples.
    p.diff_total_thd = 0;
    p.range = 0;
    return p;
}

using halvo_test::runnable_isas;

// ---------------------------------------------------------------- conversions

TEST(ColorConversion, ExamplesInFixedAndFloatForm) {
    struct row {
        yuv in;
        uint8_t fixed[3], flt[3];
    };
    // The second and third rows differ by one between the two forms (red 201 against 200, green
    // 136 against 135), so a sample converted by the wrong form fails. The grey row is the same in
    // both and checks only the neutral point.
    const row rows[] = {
        {{128, 128, 128}, {128, 128, 128}, {128, 128, 128}},
        {{100, 50, 200}, {201, 75, 0}, {200, 75, 0}},
        {{0, 0, 0}, {0, 136, 0}, {0, 135, 0}},
    };
    // 17 samples: two whole groups of eight in fixed point, the last in float;
    // through the per-step reference and through every variant's front pass
    // (one quarter-size row of a 34x2 frame).
    const int32_t n = 17;
    auto check = [&](const row &c, const std::vector<uint8_t> &r, const std::vector<uint8_t> &g,
                     const std::vector<uint8_t> &b, const std::string &form) {
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t *want = i < 16 ? c.fixed : c.flt;
            SCOPED_TRACE(form + " Y" + std::to_string(c.in.y) + " U" + std::to_string(c.in.u) + " V" +
                         std::to_string(c.in.v) + " sample " + std::to_string(i));
            EXPECT_EQ(r[i], want[0]);
            EXPECT_EQ(g[i], want[1]);
            EXPECT_EQ(b[i], want[2]);
        }
    };
    for (const row &c : rows) {
        std::vector<uint8_t> y(n, c.in.y), u(n, c.in.u), v(n, c.in.v), r(n), g(n), b(n);
        halvo::yuv_to_rgb_scalar(y.data(), u.data(), v.data(), n, r.data(), g.data(), b.data());
        check(c, r, g, b, "reference");
        // One quarter-size row of 17 samples stands for two luma rows of 34 bytes, 4 * 17 = 68,
        // and a single chroma row of 17 V, U pairs, 34 bytes.
        std::vector<uint8_t> luma(4 * n, c.in.y), chroma(2 * n);
        for (int32_t i = 0; i < n; ++i) {
            chroma[2 * i] = c.in.v;
            chroma[2 * i + 1] = c.in.u;
        }
        const uint8_t at_most[2] = {0, 0}, at_least[2] = {255, 255};
        for (kernel_isa isa : runnable_isas()) {
            halvo::color_front_sums sums;
            // The red plane still holds the previous pass's correct values. Refilling it with 0x5a
            // (90), which no row expects as red, makes a kernel that leaves red unwritten fail.
            std::fill(r.begin(), r.end(), 0x5a);
            halvo::color_kernels_for(isa).front(luma.data(), chroma.data(), 2 * n, n, 1, at_most, at_least,
                                                r.data(), g.data(), b.data(), &sums);
            check(c, r, g, b, halvo::kernel_isa_name(isa));
        }
    }
}

TEST(ColorConversion, HundredByHundredFrameConvertsItsLastFourSamplesInFloat) {
    // The 50x50 quarter plane has 2500 samples, and 312 groups of eight cover 2496 of them. The
    // remainder belongs to the plane, not to each row: converting row by row would put the last
    // two samples of every 50 in float, and red would read 200 at sample 48 already.
    work_for work(100, 100);
    work.run(uniform_frame(50, 50, {100, 50, 200}), 0, hue_params());
    const halvo::color_work *cw = work.get();
    for (int32_t i = 0; i < 2500; ++i) {
        ASSERT_EQ(cw->r_plane[i], i < 2496 ? 201 : 200) << i;
        ASSERT_EQ(cw->g_plane[i], 75) << i;
        ASSERT_EQ(cw->b_plane[i], 0) << i;
    }
}

TEST(ColorHue, PrimaryAndSecondaryColoursAndGrey) {
    struct row {
        uint8_t r, g, b;
        uint16_t hue;
    };
    // Yellow and cyan are expected at 59 and 179, one below the 60 and 180 of the exact colour
    // wheel, because the table arithmetic works in whole numbers. Grey, black and white have no
    // spread between channels and give hue 0.
    const row rows[] = {{255, 0, 0, 0},     {0, 255, 0, 120},   {0, 0, 255, 240}, {255, 255, 0, 59},
                        {255, 0, 255, 300}, {0, 255, 255, 179}, {90, 90, 90, 0},  {0, 0, 0, 0},
                        {255, 255, 255, 0}};
    const int32_t cases = sizeof(rows) / sizeof(rows[0]);
    // Four rounds of the cases: the vector paths and a scalar remainder.
    const int32_t n = 4 * cases;
    std::vector<uint8_t> r(n), g(n), b(n);
    for (int32_t i = 0; i < n; ++i) {
        r[i] = rows[i % cases].r;
        g[i] = rows[i % cases].g;
        b[i] = rows[i % cases].b;
    }
    uint16_t table[halvo::hue_scale_size];
    halvo::build_hue_scale(table);
    // Entry 255 is entry 1 divided by 255 and cut to a whole number: 30720 / 255 = 120.47, stored
    // as 120. Entry 0 has no such quotient and is fixed at 0.
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[1], 30720);
    EXPECT_EQ(table[255], 120);
    for (kernel_isa isa : runnable_isas()) {
        // 999 is no hue, so a sample that a variant leaves unwritten shows up.
        std::vector<uint16_t> hue(n, 999);
        halvo::color_kernels_for(isa).rgb_to_hue(r.data(), g.data(), b.data(), n, table, hue.data());
        for (int32_t i = 0; i < n; ++i)
            EXPECT_EQ(hue[i], rows[i % cases].hue) << halvo::kernel_isa_name(isa) << " sample " << i;
    }
}

// ---------------------------------------------------------------- dark light and bulb

// Quarter plane 10 x 10 of luma 0 with bright (255) samples at `spots`.
std::vector<uint8_t> spot_frame(const std::vector<std::pair<int, int>> &spots) {
    // Chroma 128 keeps each sample grey, so only luma separates the spots from the background, and
    // the hue analysis, where it is reached, finds one single hue.
    std::vector<yuv> s(100, yuv{0, 128, 128});
    for (auto rc : spots) s[static_cast<size_t>(rc.first * 10 + rc.second)].y = 255;
    return quarter_frame(10, 10, s);
}

tuning_param light_params() {
    tuning_param p{};
    p.enabled_color = 1;
    p.low_thresd = 20;
    p.high_thresd = 200;
    p.low_thresd_bulb = 20;
    p.high_thresd_bulb = 250;
    // The ratio keys use three scales. The low ones are plain shares, high_ratio_thrd is in
    // hundredths (3.0 means 0.03), and the bulb's high ones are in tenths (0.3 means 0.03). A
    // value moved from one key to another has to be rescaled.
    p.low_ratio_thrd = 0.5f;
    p.high_ratio_thrd = 3.0f;       // bright share >= 0.03
    p.low_ratio_bulb_thrd = 0.5f;
    p.high_ratio_bulb_thrd = 0.3f;  // bulb-bright share > 0.03
    p.scatter_thd = 10;
    p.low_ratio_bulb_thrd_2 = 2.0f;  // second way closed
    p.high_ratio_bulb_thrd_2 = 0.0f;
    p.solid_ratio_thd = 0.5f;
    return p;
}

// The decision runs in steps. Dark and bright shares must both reach their bounds to give a light;
// only then is the bulb tried, and a bulb clears dark_light. The first way to a bulb needs enough
// bulb-dark samples, a bulb-bright share above its bound and a spread below scatter_thd. The
// second way ignores the spread and asks for two shares of its own.
TEST(ColorDarkLight, DecisionSteps) {
    // Four bright samples of 100 give a bright share of 0.04 and a dark share of 0.96, hence the
    // 0.96 and 0.97 bounds in the rows. The rows 0, 0, 9, 9 lie 4.5 from their mean on average,
    // and so do the columns, which makes a spread of 9.
    const std::vector<std::pair<int, int>> corners = {{0, 0}, {0, 9}, {9, 0}, {9, 9}};  // spread 4.5 + 4.5
    // Rows 2 to 6 have mean 4 and distances 2, 1, 0, 1, 2, on average 1.2; columns 3 to 7 give the
    // same around 5. The spread of 2.4 is well below scatter_thd 10, so the bulb-bright share
    // alone decides.
    std::vector<std::pair<int, int>> block;  // 5 x 5 block: share 0.25, spread 1.2 + 1.2
    for (int r = 2; r < 7; ++r)
        for (int c = 3; c < 8; ++c) block.push_back({r, c});
    struct row {
        const char *what;
        const std::vector<std::pair<int, int>> *spots;
        std::function<void(tuning_param &)> set;
        int32_t dark_light, dark_bulb;
    };
    // The block rows pin down a strict comparison: a share of 0.25 does not pass a bound of 2.5
    // tenths but passes 2.4. The second way accepts equality instead, as its 0.96 row shows.
    const row rows[] = {
        {"dark share below its bound", &corners, [](tuning_param &p) { p.low_ratio_thrd = 0.97f; }, 0, 0},
        {"bright share below its bound", &corners, [](tuning_param &p) { p.high_ratio_thrd = 5.0f; }, 0, 0},
        {"bulb-dark share below its bound", &corners, [](tuning_param &p) { p.low_ratio_bulb_thrd = 0.97f; }, 1,
         0},
        {"bulb-bright share exactly at its bound", &block, [](tuning_param &p) { p.high_ratio_bulb_thrd = 2.5f; },
         1, 0},
        {"bulb-bright share just above its bound", &block, [](tuning_param &p) { p.high_ratio_bulb_thrd = 2.4f; },
         0, 1},
        {"spread 9 not below scatter_thd 9", &corners, [](tuning_param &p) { p.scatter_thd = 9; }, 1, 0},
        {"spread 9 below scatter_thd 10", &corners, [](tuning_param &p) { p.scatter_thd = 10; }, 0, 1},
        {"scattered, second way reached at equality", &corners,
         [](tuning_param &p) {
             p.scatter_thd = 9;
             // The corners' spread of 9 now closes the first way, so a bulb can only come from the
             // second: 0.96 meets this bound exactly, and the bright share 0.04 exceeds 0.03.
             p.low_ratio_bulb_thrd_2 = 0.96f;  // bulb-dark share 96 / 100
             p.high_ratio_bulb_thrd_2 = 0.3f;
         },
         0, 1},
        {"scattered, second way missed", &corners,
         [](tuning_param &p) {
             p.scatter_thd = 9;
             p.low_ratio_bulb_thrd_2 = 0.97f;
             p.high_ratio_bulb_thrd_2 = 0.3f;
         },
         1, 0},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        tuning_param p = light_params();
        c.set(p);
        work_for work(20, 20);
        const outputs o = work.run(spot_frame(*c.spots), 0, p);
        EXPECT_EQ(o.dark_light, c.dark_light);
        EXPECT_EQ(o.dark_bulb, c.dark_bulb);
        if (o.dark_light == 1 || o.dark_bulb == 1) {
            // A light or a bulb closes the hue analysis.
            EXPECT_EQ(o.solid_color, 0);
            EXPECT_EQ(o.solid_ratio, 0.0f);
            EXPECT_EQ(o.color_location, 0);
        } else {
            // The grey frame's hues are all 0.
            EXPECT_EQ(o.solid_ratio, 1.0f);
        }
    }
}

// No bulb-bright sample while the bulb test is reached: there are no
// positions to average, and the spread counts as below scatter_thd.
TEST(ColorDarkLight, NoBrightSampleWithNegativeOrNaNBoundIsABulb) {
    // The bulb-bright share is 0 here. It is above -1, but 0 > NaN is false, and a bulb is still
    // expected. So the detector must reject on share <= bound, which a NaN does not satisfy;
    // turning the comparison round would change the NaN case.
    const float bounds[] = {std::numeric_limits<float>::quiet_NaN(), -1.0f};
    for (float bound : bounds) {
        SCOPED_TRACE(bound);
        tuning_param p = light_params();
        // The frame has no bright sample, so the bound must be 0 for a share of 0 to reach it;
        // otherwise the decision would end before the bulb test.
        p.high_ratio_thrd = 0.0f;
        p.high_ratio_bulb_thrd = bound;
        p.high_thresd_bulb = 250;
        work_for work(20, 20);
        const outputs o = work.run(uniform_frame(10, 10, {10, 128, 128}), 0, p);
        EXPECT_EQ(o.dark_light, 0);
        EXPECT_EQ(o.dark_bulb, 1);
        EXPECT_EQ(o.solid_color, 0);
        EXPECT_EQ(o.solid_ratio, 0.0f);
        EXPECT_EQ(o.color_location, 0);
    }
}

// A 4000 x 3000 frame of bright luma: the row and column sums of its three
// million positions pass 2^31. Truncated means 749 and 999 give the spread
// 375 + 500.
TEST(ColorDarkLight, PositionSumsOfALargeFrame) {
    const int32_t w = 4000, h = 3000;
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2, 128);
    // Each luma pixel is bright, not only the subsampled ones, while the chroma stays at 128. The
    // quarter plane is 2000 x 1500, and its column numbers alone add up to 3000000 * 999.5, about
    // 2.998e9, which a signed 32-bit sum cannot hold.
    std::fill(frame.begin(), frame.begin() + static_cast<size_t>(w) * h, 255);
    tuning_param p = light_params();
    p.low_ratio_thrd = 0.0f;
    p.high_ratio_thrd = 0.0f;
    p.low_ratio_bulb_thrd = 0.0f;
    p.high_ratio_bulb_thrd = 0.0f;
    work_for work(w, h);
    // The two values lie on either side of the spread of 875. The ratio bounds of 0 let the shares
    // through, and light_params keeps the second way closed, so the spread alone separates bulb
    // from light. A sum that overflowed would move the means and the spread with them.
    for (int32_t scatter : {874, 876}) {
        p.scatter_thd = scatter;
        const outputs o = work.run(frame, 0, p);
        EXPECT_EQ(o.dark_bulb, scatter > 875 ? 1 : 0) << scatter;
        EXPECT_EQ(o.dark_light, scatter > 875 ? 0 : 1) << scatter;
    }
}

// Luma thresholds outside 0..255 count the bins that exist. Quarter plane:
// 40 samples of 240 in the top four rows, 60 of 10 below.
TEST(ColorDarkLight, LumaThresholdsOutsideTheLumaRange) {
    std::vector<yuv> s(100, yuv{10, 128, 128});
    for (int i = 0; i < 40; ++i) s[static_cast<size_t>(i)].y = 240;
    const std::vector<uint8_t> frame = quarter_frame(10, 10, s);
    // Base: light and a bulb through the second way (0.6 >= 0.5, 0.4 >= 0.3).
    tuning_param base{};
    base.low_thresd = 20;
    base.high_thresd = 200;
    base.low_thresd_bulb = 20;
    base.high_thresd_bulb = 230;
    base.low_ratio_thrd = 0.5f;
    base.high_ratio_thrd = 30.0f;
    base.low_ratio_bulb_thrd = 0.5f;
    base.high_ratio_bulb_thrd = 3.0f;
    // A spread is never negative, so it is never below 0: the first way is closed, and each bulb
    // in the rows comes through the second.
    base.scatter_thd = 0;
    base.low_ratio_bulb_thrd_2 = 0.5f;
    base.high_ratio_bulb_thrd_2 = 3.0f;
    struct row {
        const char *what;
        std::function<void(tuning_param &)> set;
        int32_t dark_light, dark_bulb;
    };
    // The extreme thresholds are paired with a row that keeps the normal threshold but demands a
    // share of 1. That row must fail with 0.6 or 0.4, so when INT_MAX or INT_MIN then passes, all
    // samples were really counted.
    const row rows[] = {
        {"base", [](tuning_param &) {}, 0, 1},
        {"low_thresd INT_MIN: nothing dark", [](tuning_param &p) { p.low_thresd = INT_MIN; }, 0, 0},
        {"low_thresd 20, all must be dark", [](tuning_param &p) { p.low_ratio_thrd = 1.0f; }, 0, 0},
        {"low_thresd INT_MAX: all dark",
         [](tuning_param &p) {
             p.low_thresd = INT_MAX;
             p.low_ratio_thrd = 1.0f;
         },
         0, 1},
        {"high_thresd 256: nothing bright", [](tuning_param &p) { p.high_thresd = 256; }, 0, 0},
        {"high_thresd INT_MAX: nothing bright", [](tuning_param &p) { p.high_thresd = INT_MAX; }, 0, 0},
        {"high_thresd 200, all must be bright", [](tuning_param &p) { p.high_ratio_thrd = 100.0f; }, 0, 0},
        {"high_thresd INT_MIN: all bright",
         [](tuning_param &p) {
             p.high_thresd = INT_MIN;
             p.high_ratio_thrd = 100.0f;
         },
         0, 1},
        {"low_thresd_bulb -1: nothing bulb-dark", [](tuning_param &p) { p.low_thresd_bulb = -1; }, 1, 0},
        {"low_thresd_bulb INT_MIN: nothing bulb-dark", [](tuning_param &p) { p.low_thresd_bulb = INT_MIN; }, 1,
         0},
        {"low_thresd_bulb 20, all must be bulb-dark",
         [](tuning_param &p) {
             p.low_ratio_bulb_thrd = 1.0f;
             p.low_ratio_bulb_thrd_2 = 1.0f;
         },
         1, 0},
        {"low_thresd_bulb INT_MAX: all bulb-dark",
         [](tuning_param &p) {
             p.low_thresd_bulb = INT_MAX;
             p.low_ratio_bulb_thrd = 1.0f;
             p.low_ratio_bulb_thrd_2 = 1.0f;
         },
         0, 1},
        {"high_thresd_bulb INT_MAX: nothing bulb-bright", [](tuning_param &p) { p.high_thresd_bulb = INT_MAX; },
         1, 0},
        {"high_thresd_bulb 230, all must be bulb-bright",
         [](tuning_param &p) {
             // 9.9 and not 10.0, since the first way compares strictly and even a full share of 1
             // would not exceed 1.0. The second way accepts equality, so it can demand the full
             // 10.0.
             p.high_ratio_bulb_thrd = 9.9f;
             p.high_ratio_bulb_thrd_2 = 10.0f;
         },
         1, 0},
        {"high_thresd_bulb INT_MIN: all bulb-bright",
         [](tuning_param &p) {
             p.high_thresd_bulb = INT_MIN;
             p.high_ratio_bulb_thrd = 9.9f;
             p.high_ratio_bulb_thrd_2 = 10.0f;
         },
         0, 1},
    };
    // One work serves all rows, so counts left over from an extreme threshold would show in the
    // row after it.
    work_for work(20, 20);
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        tuning_param p = base;
        c.set(p);
        const outputs o = work.run(frame, 0, p);
        EXPECT_EQ(o.dark_light, c.dark_light);
        EXPECT_EQ(o.dark_bulb, c.dark_bulb);
    }
}

// ---------------------------------------------------------------- hue analysis

// Y 128, U 128, V 200: R 229, G 76, B 128, hue 339 (V is the first byte of a pair).
constexpr yuv reddish = {128, 128, 200};
// Y 128, U 200, V 128: R 128, G 103, B 255, hue 249.
constexpr yuv bluish = {128, 200, 128};

// While bv is below thrd_bv_2, each of the three channel means must reach thrd_color before the
// hue is analysed. Green has the lowest mean, 76, so it decides: 76 passes by equality and 77
// fails. A closed gate gives zeros, not the values of the run before.
TEST(ColorHueGate, ChannelMeansBelowThrdBv2) {
    struct row {
        int32_t bv, thrd_color;
        int32_t solid_color;
        float solid_ratio;
        int32_t color_location;
    };
    const row rows[] = {
        {-1, 100, 0, 0.0f, 0},   // G mean 76 below thrd_color
        {0, 100, 1, 1.0f, 339},  // bv reaches thrd_bv_2: the means do not count
        {-1, 76, 1, 1.0f, 339},  // each mean reaches thrd_color
        {-1, 77, 0, 0.0f, 0},
    };
    // A 16x16 frame has 64 quarter samples. They fill whole groups of eight, so the fixed-point
    // form converts them all and the noted hues hold exactly. Shares over 64 are exact in float,
    // which is why plain equality can compare them.
    work_for work(16, 16);
    for (const row &c : rows) {
        SCOPED_TRACE("bv " + std::to_string(c.bv) + " thrd_color " + std::to_string(c.thrd_color));
        tuning_param p = hue_params();
        p.thrd_bv_2 = 0;
        p.thrd_color = c.thrd_color;
        const outputs o = work.run(uniform_frame(8, 8, reddish), c.bv, p);
        EXPECT_EQ(o.dark_light, 0);
        EXPECT_EQ(o.dark_bulb, 0);
        EXPECT_EQ(o.solid_color, c.solid_color);
        EXPECT_EQ(o.solid_ratio, c.solid_ratio);
        EXPECT_EQ(o.color_location, c.color_location);
    }
}

TEST(ColorHuePeak, EqualCountsGoToTheHigherHue) {
    struct row {
        int reddish_count;  // of 64 samples; the rest are bluish
        bool reddish_first;
        int32_t peak, peak_count;
    };
    // The first two rows hold the same 32 to 32 tie in opposite order, so the winner must depend
    // on the hue and not on which came first. The other two tip the balance by one sample each
    // way.
    const row rows[] = {{32, true, 339, 32}, {32, false, 339, 32}, {33, true, 339, 33}, {31, false, 249, 33}};
    work_for work(16, 16);
    for (const row &c : rows) {
        SCOPED_TRACE(std::to_string(c.reddish_count) + (c.reddish_first ? " reddish first" : " bluish first"));
        std::vector<yuv> s(64);
        for (int i = 0; i < 64; ++i) {
            // Reddish samples fill the front or the back of the plane. With 31 and bluish first,
            // samples 0 to 32 are bluish and 33 to 63 reddish.
            const bool red = c.reddish_first ? i < c.reddish_count : i >= 64 - c.reddish_count;
            s[static_cast<size_t>(i)] = red ? reddish : bluish;
        }
        tuning_param p = hue_params();
        // A tie gives a share of only 0.5. A bound of 0 keeps the share test out of the way, so
        // color_location reports the peak in each row.
        p.solid_ratio_thd = 0.0f;
        const outputs o = work.run(quarter_frame(8, 8, s), 0, p);
        EXPECT_EQ(o.solid_color, 1);
        EXPECT_EQ(o.color_location, c.peak);
        EXPECT_EQ(o.solid_ratio, static_cast<float>(c.peak_count) / 64.0f);
    }
}

// A sample whose hue (through the reference conversions) is `hue`.
yuv sample_of_hue(int hue) {
    // Searches backwards: it tries luma levels in turn, middle first, with all chroma pairs, and
    // returns the first sample whose converted colour has the wanted hue.
    uint16_t table[halvo::hue_scale_size];
    halvo::build_hue_scale(table);
    for (int y : {128, 96, 160, 64, 192})
        for (int u = 0; u < 256; ++u)
            for (int v = 0; v < 256; ++v) {
                uint8_t r, g, b;
                // The fixed-point form is used, so the sample keeps its hue only where the
                // detector converts it in fixed point too, as in a plane whose size is a multiple
                // of eight.
                halvo::yuv_to_rgb_fixed(y, u, v, &r, &g, &b);
                if (halvo::hue_of(r, g, b, table) == hue)
                    return {static_cast<uint8_t>(y), static_cast<uint8_t>(u), static_cast<uint8_t>(v)};
            }
    // The failure is non-fatal, so a grey sample is returned for the test to carry on with.
    ADD_FAILURE() << "no sample of hue " << hue;
    return {128, 128, 128};
}

TEST(ColorHueWindow, WrapsRoundZeroAndStaysInsideTheHistogram) {
    // 64 samples: 21 of hue 2 (the peak), 3 of 357, 5 of 7, 7 of 356, 9 of 8, 19 of 180.
    const std::pair<int, int> counts[] = {{2, 21}, {357, 3}, {7, 5}, {356, 7}, {8, 9}, {180, 19}};
    std::vector<yuv> s;
    for (auto hc : counts) s.insert(s.end(), static_cast<size_t>(hc.second), sample_of_hue(hc.first));
    // quarter_frame indexes 64 samples without checking, so a wrong total has to stop the test
    // here.
    ASSERT_EQ(s.size(), 64u);
    const std::vector<uint8_t> frame = quarter_frame(8, 8, s);
    struct row {
        int32_t range, window;
    };
    // The window runs from peak - range to peak + range and wraps at 360. For range 5 around hue 2
    // it starts at -3, which is bin 357, and ends at 7: 21 + 3 + 5 = 29. Bins met twice are
    // counted twice, so the share can pass 1: range 360 covers 721 bins and gives 149 / 64. Larger
    // ranges are cut to 360, so INT_MAX neither overflows nor runs on.
    const row rows[] = {
        {5, 21 + 3 + 5},              // bins 357..359 and 0..7
        {4, 21},                      // bins 358..359 and 0..6
        {6, 21 + 3 + 5 + 7 + 9},      // bins 356..359 and 0..8
        {0, 21},                      //
        {-1, 0},                      // a negative range gives an empty window
        {INT_MIN, 0},                 //
        {180, 64 + 0},                // bin 182 (empty) counted twice
        {177, 64 - 19},               // bins 185..359 and 0..179 miss hue 180
        {360, 2 * 64 + 21},           // every bin twice, the peak three times
        {361, 2 * 64 + 21},           // taken as 360
        {INT_MAX, 2 * 64 + 21},       //
    };
    work_for work(16, 16);
    for (const row &c : rows) {
        SCOPED_TRACE("range " + std::to_string(c.range));
        tuning_param p = hue_params();
        p.range = c.range;
        // An empty window has a share of 0, which still reaches a bound of 0. So solid_color is 1
        // in each row, and only the share tells the ranges apart.
        p.solid_ratio_thd = 0.0f;
        const outputs o = work.run(frame, 0, p);
        EXPECT_EQ(o.solid_ratio, static_cast<float>(c.window) / 64.0f);
        EXPECT_EQ(o.solid_color, 1);
        EXPECT_EQ(o.color_location, 2);
    }
}

// Y 128, U 130, V 128: R 128, G 127, B 131, hue 255 everywhere, channel-mean
// spread 1 + 3 + 4 = 8.
TEST(ColorSolid, NearlyGreyFrameReportsItsShareButNoSolidColour) {
    struct row {
        int32_t diff_total_thd, solid_color, color_location;
    };
    // The spread of 8 must exceed diff_total_thd: at 8 the frame counts as grey, at 7 as coloured.
    // Only solid_color and color_location are held back; the share is reported in both cases.
    const row rows[] = {{8, 0, 0}, {7, 1, 255}};
    work_for work(16, 16);
    for (const row &c : rows) {
        SCOPED_TRACE(c.diff_total_thd);
        tuning_param p = hue_params();
        p.solid_ratio_thd = 0.9f;
        p.diff_total_thd = c.diff_total_thd;
        const outputs o = work.run(uniform_frame(8, 8, {128, 130, 128}), 0, p);
        EXPECT_EQ(o.solid_ratio, 1.0f);
        EXPECT_EQ(o.solid_color, c.solid_color);
        EXPECT_EQ(o.color_location, c.color_location);
    }
}

TEST(ColorSolid, ShareBelowItsBoundIsNoSolidColour) {
    std::vector<yuv> s(64, reddish);
    for (int i = 0; i < 20; ++i) s[static_cast<size_t>(i)] = bluish;
    tuning_param p = hue_params();
    // The peak hue's share is still reported when it misses this bound, but solid_color and
    // color_location go to 0, as they do for a nearly grey frame.
    p.solid_ratio_thd = 0.75f;  // 44 / 64 = 0.6875
    work_for work(16, 16);
    const outputs o = work.run(quarter_frame(8, 8, s), 0, p);
    EXPECT_EQ(o.solid_ratio, 44.0f / 64.0f);
    EXPECT_EQ(o.solid_color, 0);
    EXPECT_EQ(o.color_location, 0);
}

// ---------------------------------------------------------------- log lines

double fixed_clock() { return 1000.0; }

TEST(ColorLog, StepTimingsAtDebugLevel) {
    halvo_test::log_capture logs;
    // The constant clock makes each measured interval exactly 0.000 ms, so the log text can be
    // compared as a whole.
    halvo::set_clock_source_for_test(&fixed_clock);
    work_for work(16, 16);
    {
        halvo_test::log_level_scope level(5);
        work.run(uniform_frame(8, 8, reddish), 0, hue_params());
    }
    // The lines are copied before clear(), so each of the three runs is compared on its own.
    const std::vector<std::string> with_hue = logs.messages();
    logs.clear();
    {
        halvo_test::log_level_scope level(5);
        tuning_param p = hue_params();
        // bv 0 is now below thrd_bv_2, so the means count, and green's 76 misses 255. The hue
        // steps do not run, and their rh_list and rh lines must be absent, while the enclosing
        // part2 lines remain.
        p.thrd_bv_2 = 1;
        p.thrd_color = 255;  // gate closed
        work.run(uniform_frame(8, 8, reddish), 0, p);
    }
    const std::vector<std::string> without_hue = logs.messages();
    logs.clear();
    {
        // Level 4 is the highest that must stay silent, one below the level that gives the lines
        // above.
        halvo_test::log_level_scope level(4);
        work.run(uniform_frame(8, 8, reddish), 0, hue_params());
    }
    // The clock source is process-wide, so it is put back before the comparisons and no later test
    // measures with the constant one.
    halvo::set_clock_source_for_test(nullptr);
    EXPECT_EQ(with_hue, (std::vector<std::string>{"enter part2\n", "nce: 0.000 ms\n", "ycd: 0.000 ms\n",
                                                  "yr: 0.000 ms\n", "rh_list: 0.000 ms\n", "rh: 0.000 ms\n",
                                                  "part2: 0.000 ms\n", "part2 success!\n"}));
    EXPECT_EQ(without_hue, (std::vector<std::string>{"enter part2\n", "nce: 0.000 ms\n", "ycd: 0.000 ms\n",
                                                     "yr: 0.000 ms\n", "part2: 0.000 ms\n", "part2 success!\n"}));
    EXPECT_TRUE(logs.messages().empty());
}

// ---------------------------------------------------------------- in the frame pipeline

TEST(ColorPipeline, OutputsReachTheRunRecordAndTheSwitchIsHonoured) {
    tuning_param p = hue_params();
    p.frame_interval = 1;
    p.thrd_bv_2 = 0;
    struct row {
        int32_t enabled_color, solid_color, color_location;
    };
    // Only the value 1 switches the stage on; 2 counts as off, like 0. When it is off, the outputs
    // marked -5 stay untouched, but solid_color reads 99. The test never stores 99 and record()
    // starts the field at 0, so the run itself writes it.
    const row rows[] = {{1, 1, 339}, {2, 99, -5}, {0, 99, -5}};
    for (const row &c : rows) {
        SCOPED_TRACE(c.enabled_color);
        p.enabled_color = c.enabled_color;
        scene_handle *h = halvo_test::create_instance(p, 16, 16);
        halvo_test::frame_inputs in = halvo_test::make_inputs(16, 16, 3);
        // The image is replaced before record() is called, because the record keeps the address of
        // the image's bytes.
        in.image = uniform_frame(8, 8, reddish);
        scene_param r = in.record(16, 16);
        r.bv = 0;
        for (int call = 0; call < 2; ++call) {  // warm-up, then analysed
            // The marks are set again before each call, so what is checked comes from the second
            // call and not from the warm-up. solid_color is left out, as it gets a value even with
            // the stage off.
            r.Dark_light = r.dark_bulb = r.color_location = -5;
            r.solid_ratio = -5.0f;
            ASSERT_EQ(halvoramide_run(h, &r), 0);
        }
        EXPECT_EQ(r.solid_color, c.solid_color);
        EXPECT_EQ(r.color_location, c.color_location);
        EXPECT_EQ(r.solid_ratio, c.enabled_color == 1 ? 1.0f : -5.0f);
        EXPECT_EQ(r.Dark_light, c.enabled_color == 1 ? 0 : -5);
        EXPECT_EQ(r.dark_bulb, c.enabled_color == 1 ? 0 : -5);
        halvoramide_deinit(&h);
    }
}

}  // namespace
