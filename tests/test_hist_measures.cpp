// Shape measures of the luma histogram.
#include "scene/hist_measures.h"
#include "support/guarded_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using halvo::hist_inputs;
using halvo::hist_measures;

// The bins always number 256, the size the measures index. A count of 0 is the marker for "use the
// sum", so a histogram with a true sample count of 0 cannot be expressed through this type.
struct hist {
    std::vector<int32_t> bins = std::vector<int32_t>(256, 0);
    int32_t n = 0;  // 0: the sum of the bins
};

// Runs the measures without setting any face or plane field, so it is the helper for everything
// that comes from the histogram alone. Tests that need a band go through measure_with_face.
hist_measures measure(const hist &h, int32_t hp_range = 5, int32_t low_th1 = 50, int32_t low_th2 = 60) {
    hist_inputs in;
    in.y_hist = h.bins.data();
    int64_t sum = 0;
    for (int32_t b : h.bins) sum += b;
    // An explicit count wins over the sum, which lets a test fix the divisor apart from the bins:
    // an empty histogram with n 1000 still has something to divide by. The sum is built in 64 bits
    // but must fit 32 here.
    in.sample_count = h.n != 0 ? h.n : static_cast<int32_t>(sum);
    in.hp_range = hp_range;
    in.low_th1 = low_th1;
    in.low_th2 = low_th2;
    hist_measures m;
    halvo::compute_hist_measures(in, &m);
    return m;
}

void expect_finite(const hist_measures &m) {
    EXPECT_TRUE(std::isfinite(m.narrow_ratio));
    EXPECT_TRUE(std::isfinite(m.low_share_1));
    EXPECT_TRUE(std::isfinite(m.low_share_2));
    EXPECT_TRUE(std::isfinite(m.hist_steepness));
    EXPECT_TRUE(std::isfinite(m.peak_mass));
    // The ASSERT leaves this helper at the first bad bin instead of reporting up to 256 of them;
    // the calling test itself carries on.
    for (float v : m.local_hist) ASSERT_TRUE(std::isfinite(v));
}

// Bins not named stay 0. The keys index the vector unchecked, so they must lie in 0..255.
hist spikes(const std::map<int, int32_t> &at, int32_t n = 0) {
    hist h;
    for (const auto &kv : at) h.bins[static_cast<size_t>(kv.first)] = kv.second;
    h.n = n;
    return h;
}

TEST(HistPeak, LargestBinWithTiesGoingToTheLaterBin) {
    struct row {
        const char *name;
        std::map<int, int32_t> bins;
        int32_t expected;
    } rows[] = {
        {"single maximum", {{17, 9}, {200, 3}}, 17},
        {"tie moves to the later bin", {{10, 50}, {200, 50}, {100, 49}}, 200},
        {"empty histogram: every bin ties, the last wins", {}, 255},
    };
    // The fixed count of 1000 is there for the empty row, whose bins add up to 0.
    for (const row &r : rows) EXPECT_EQ(measure(spikes(r.bins, 1000)).hist_peak, r.expected) << r.name;
}

TEST(HistPeak, EveryBinBelowTheStartingMaximumLeavesBinZero) {
    hist h;
    // Every bin is negative and equal, so no bin replaces the initial position 0, unlike the
    // all-zero histogram, where the last bin wins. The count is set by hand because the bins sum
    // to -51200000.
    for (auto &b : h.bins) b = -200000;
    h.n = 1000;
    const hist_measures m = measure(h);
    EXPECT_EQ(m.hist_peak, 0);
    expect_finite(m);
}

// The window keeps its full width at the ends instead of being cut: peak 252 with h 5 would want
// 247..257 and gets 245..255, peak 3 would want -2..8 and gets 0..10.
TEST(NarrowRatio, WindowOf2hPlus1BinsShiftedInwardsAtTheEnds) {
    // Bin i holds i+1 samples plus 1000 at the peak, so each window has its own sum.
    struct row {
        int peak;
        int h;
        int lo, hi;
    } rows[] = {
        {3, 5, 0, 10},   {5, 5, 0, 10},     {6, 5, 1, 11},     {128, 5, 123, 133},
        {249, 5, 244, 254}, {250, 5, 245, 255}, {252, 5, 245, 255}, {255, 5, 245, 255},
        {0, 127, 0, 254}, {200, 127, 1, 255}, {127, 1, 126, 128},
    };
    for (const row &r : rows) {
        hist h;
        for (int i = 0; i < 256; ++i) h.bins[static_cast<size_t>(i)] = i + 1;
        // The ramp reaches at most 256, so adding 1000 makes any chosen bin the single maximum,
        // even bin 0 with 1001.
        h.bins[static_cast<size_t>(r.peak)] += 1000;
        h.n = 100000;
        const hist_measures m = measure(h, r.h);
        ASSERT_EQ(m.hist_peak, r.peak);
        // A float sum is exact here, since all bins together hold 33896 samples, far below 2^24.
        // The division is then done in double and rounded to float once, which the exact
        // comparison depends on.
        float sum = 0.0f;
        for (int i = r.lo; i <= r.hi; ++i) sum += static_cast<float>(h.bins[static_cast<size_t>(i)]);
        // Checks the table row itself: lo and hi must span the full window.
        EXPECT_EQ(r.hi - r.lo + 1, 2 * r.h + 1);
        EXPECT_EQ(m.narrow_ratio, static_cast<float>(static_cast<double>(sum) / 100000.0))
            << "peak " << r.peak << " h " << r.h;
    }
}

TEST(LocalHist, WithoutAFaceIsYHistOverN) {
    hist h;
    for (int i = 0; i < 256; ++i) h.bins[static_cast<size_t>(i)] = (i * 37) % 101;
    const hist_measures m = measure(h);
    int64_t n = 0;
    for (int32_t b : h.bins) n += b;
    double total = 0.0;
    for (int i = 0; i < 256; ++i) {
        // Exact equality holds only for a division in double followed by one rounding to float;
        // dividing in float could differ in the last bit.
        EXPECT_EQ(m.local_hist[i], static_cast<float>(static_cast<double>(h.bins[static_cast<size_t>(i)]) / n));
        total += m.local_hist[i];
    }
    EXPECT_NEAR(total, 1.0, 1e-5);
    // No plane was read, so the pixel count stays 0 even though local_hist is filled.
    EXPECT_EQ(m.counted_pixels, 0);
}

// A Y plane and the face inputs of the band.
struct plane {
    // Rows are stored one after another with no padding, so the stride equals w. The size is
    // multiplied as size_t, and at() does no bounds check.
    int32_t w, h;
    std::vector<uint8_t> y;
    plane(int32_t w_, int32_t h_, uint8_t v) : w(w_), h(h_), y(static_cast<size_t>(w_) * h_, v) {}
    uint8_t &at(int32_t x, int32_t row) { return y[static_cast<size_t>(row) * w + x]; }
};

// The plane and y_hist are independent inputs, so tests fill them with different values to show
// which one a measure was taken from. Unlike measure(), this passes yh.n straight on: a histogram
// left at n 0 is not summed.
hist_measures measure_with_face(const plane &p, const hist &yh, int32_t x0, int32_t y0, int32_t fw) {
    hist_inputs in;
    in.y_hist = yh.bins.data();
    in.sample_count = yh.n;
    in.y_plane = p.y.data();
    in.img_width = p.w;
    in.img_height = p.h;
    in.face = true;
    in.x0 = x0;
    in.y0 = y0;
    in.face_width = fw;
    in.hp_range = 5;
    in.low_th1 = 50;
    in.low_th2 = 60;
    hist_measures m;
    halvo::compute_hist_measures(in, &m);
    return m;
}

TEST(LocalHist, FaceBandLeavesOutColumnsAroundTheFaceFromItsTopRowDown) {
    // fw 3: x_lo = x0 - trunc(5.4) = x0 - 5, x_hi = x0 + trunc(8.39...) = x0 + 8.
    plane p(100, 10, 3);  // outside the band, rows y0..: value 3
    const int32_t x0 = 40, y0 = 3, fw = 3;
    for (int32_t row = 0; row < p.h; ++row)
        for (int32_t x = 0; x < p.w; ++x) {
            if (row < y0)
                p.at(x, row) = 1;  // above the face: counted whole
            else if (x >= 35 && x <= 48)
                p.at(x, row) = 2;  // the band: left out
        }
    // All samples sit in bin 7, a value the plane never holds, so any share found in local_hist[7]
    // would have come from the wrong source.
    hist yh = spikes({{7, 1000}}, 1000);
    const hist_measures m = measure_with_face(p, yh, x0, y0, fw);
    EXPECT_EQ(m.band_x_lo, 35);
    EXPECT_EQ(m.band_x_hi, 48);
    // The band is 14 columns wide (35..48) and covers the 7 rows 3..9, so 1000 - 98 = 902 pixels
    // remain: 300 from the three rows above the face and 7 * 86 = 602 beside the band.
    const int64_t counted = 100 * 10 - 14 * 7;
    EXPECT_EQ(m.counted_pixels, counted);
    EXPECT_EQ(m.local_hist[1], static_cast<float>(300.0 / counted));
    EXPECT_EQ(m.local_hist[2], 0.0f);
    EXPECT_EQ(m.local_hist[3], static_cast<float>((7.0 * 86.0) / counted));
    EXPECT_EQ(m.local_hist[7], 0.0f);  // y_hist plays no part
    // The peak and narrow ratio still come from y_hist.
    EXPECT_EQ(m.hist_peak, 7);
    // The window around peak 7 is 2..12 and holds all 1000 samples.
    EXPECT_EQ(m.narrow_ratio, 1.0f);
}

// The counting of local_hist (word loads, several partial tables) against a
// plain per-pixel count, on random and on smooth planes of odd sizes that end
// at an inaccessible page, for bands at the edges, inside and beyond the plane.
TEST(LocalHist, CountsMatchAPlainCountOnRandomPlanes) {
    // A fixed seed repeats the same planes and bands on every run, so a failing trace can be
    // reproduced.
    std::mt19937 rng(23);
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {7, 3}, {9, 17}, {33, 5}, {64, 48}, {101, 67}, {640, 13}};
    for (const auto &wh : sizes) {
        const int32_t w = wh.first, h = wh.second;
        for (int smooth = 0; smooth < 2; ++smooth) {
            halvo_test::guarded_buffer<uint8_t> y(static_cast<size_t>(w) * h);
            // The smooth plane makes neighbouring pixels fall into the same one or two bins over
            // and over (value 100 + column / 16, plus 0 or 1), while the random one spreads them
            // over all 256.
            for (size_t i = 0; i < y.size(); ++i)
                y[i] = smooth ? static_cast<uint8_t>(100 + (i % static_cast<size_t>(w)) / 16 + (rng() & 1))
                              : static_cast<uint8_t>(rng());
            for (int trial = 0; trial < 12; ++trial) {
                const int32_t x0 = static_cast<int32_t>(rng() % static_cast<uint32_t>(w));
                const int32_t y0 = static_cast<int32_t>(rng() % static_cast<uint32_t>(h));
                // Trial 0 forces a face of zero width; the others draw from 0 up to and including
                // the plane's width.
                const int32_t fw = trial == 0 ? 0 : static_cast<int32_t>(rng() % static_cast<uint32_t>(w + 1));
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " x0 " + std::to_string(x0) + " y0 " +
                             std::to_string(y0) + " fw " + std::to_string(fw));
                hist_inputs in;
                hist yh = spikes({{7, 1000}}, 1000);
                in.y_hist = yh.bins.data();
                in.sample_count = yh.n;
                in.y_plane = y.data();
                in.img_width = w;
                in.img_height = h;
                in.face = true;
                in.x0 = x0;
                in.y0 = y0;
                in.face_width = fw;
                in.hp_range = 5;
                in.low_th1 = 50;
                in.low_th2 = 60;
                hist_measures m;
                halvo::compute_hist_measures(in, &m);
                // The plain count takes the band limits from the result under test, so this checks
                // the counting only. Wrong limits would go unnoticed here; the tests with fixed
                // bands cover those.
                int64_t counts[256] = {}, counted = 0;
                for (int32_t row = 0; row < h; ++row)
                    for (int32_t x = 0; x < w; ++x)
                        if (row < y0 || x < m.band_x_lo || x > m.band_x_hi) {
                            ++counts[y[static_cast<size_t>(row) * w + x]];
                            ++counted;
                        }
                if (counted == 0) continue;  // the y_hist fallback, tested on its own
                ASSERT_EQ(m.counted_pixels, counted);
                for (int b = 0; b < 256; ++b) {
                    const float want = static_cast<float>(static_cast<double>(counts[b]) / static_cast<double>(counted));
                    ASSERT_EQ(memcmp(&m.local_hist[b], &want, sizeof(float)), 0) << "bin " << b;
                }
            }
        }
    }
}

TEST(LocalHist, BandAcrossTheWholeWidthCountsOnlyTheRowsAbove) {
    plane p(16, 8, 200);
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t x = 0; x < 16; ++x) p.at(x, row) = 10;
    // With x0 2 and width 6 the band runs from 2 - 10 to 2 + 16, which is clamped to columns
    // 0..15. Only the 4 rows of 16 pixels above the face are left, 64 in all, each of value 10.
    const hist_measures m = measure_with_face(p, spikes({{99, 128}}, 128), 2, 4, 6);
    EXPECT_EQ(m.band_x_lo, 0);
    EXPECT_EQ(m.band_x_hi, 15);
    EXPECT_EQ(m.counted_pixels, 64);
    EXPECT_EQ(m.local_hist[10], 1.0f);
    EXPECT_EQ(m.local_hist[200], 0.0f);
}

TEST(LocalHist, BandThatLeavesNoPixelFallsBackToYHistOverN) {
    // W 16, H 8, face at (0, 0) 6 wide: the band covers columns 0..15 from row 0,
    // so the counted-pixel number is 16*8 - 16*8 = 0.
    plane p(16, 8, 77);
    hist yh;
    for (int i = 0; i < 256; ++i) yh.bins[static_cast<size_t>(i)] = i % 3;
    // The bins add up to 255, not 128, so the shares total almost 2. The test is about the divisor
    // being the given count, and 128 keeps each quotient exact.
    yh.n = 16 * 8;
    const hist_measures m = measure_with_face(p, yh, 0, 0, 6);
    expect_finite(m);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(m.local_hist[i], static_cast<float>(static_cast<double>(yh.bins[static_cast<size_t>(i)]) / 128.0));
}

TEST(LocalHist, FaceWidthsWhoseBandProductsPassThe32BitRangeSaturate) {
    // trunc(fw * 2.8) passes INT32_MAX from fw 766958446 on; the band then
    // simply reaches the right edge.
    plane p(64, 16, 50);
    for (int32_t row = 0; row < 8; ++row)
        for (int32_t x = 0; x < 64; ++x) p.at(x, row) = 9;
    // The products with 2.8 are 2147483646 for the first width and 2147483648.8 for the second, on
    // either side of INT32_MAX. Even the first passes the range once x0 = 5 is added, so the right
    // edge needs care beyond the saturating conversion.
    for (int32_t fw : {766958445, 766958446, 2147483647}) {
        const hist_measures m = measure_with_face(p, spikes({{5, 1}}, 1), 5, 8, fw);
        EXPECT_EQ(m.band_x_lo, 0) << fw;
        EXPECT_EQ(m.band_x_hi, 63) << fw;
        EXPECT_EQ(m.counted_pixels, 64 * 8) << fw;
        EXPECT_EQ(m.local_hist[9], 1.0f) << fw;
        expect_finite(m);
    }
}

// NaN is reported by the return value and leaves the output as it was, hence the 7 still in v.
// Infinities and values out of range succeed and give the nearest limit.
TEST(TruncToInt32, SaturatesAndRefusesNaN) {
    int32_t v = 7;
    EXPECT_FALSE(halvo::trunc_to_int32(NAN, &v));
    EXPECT_EQ(v, 7);
    struct row {
        double in;
        int32_t out;
    } rows[] = {{3.75, 3},           {-3.75, -3},         {2147483646.9, 2147483646}, {2147483647.0, INT32_MAX},
                {1e10, INT32_MAX},   {INFINITY, INT32_MAX}, {-2147483648.5, INT32_MIN}, {-INFINITY, INT32_MIN}};
    for (const row &r : rows) {
        ASSERT_TRUE(halvo::trunc_to_int32(r.in, &v));
        EXPECT_EQ(v, r.out) << r.in;
    }
}

// The two thresholds differ in their end: low_th1 is exclusive and low_th2 inclusive. So 50 takes
// the 50 bins 0..49 while 60 takes the 61 bins 0..60, and 256 and 255 both take everything.
TEST(DarkShares, BoundsAtBothEnds) {
    hist h;
    for (auto &b : h.bins) b = 4;  // each bin 1/256 of N = 1024, exact
    struct row {
        int32_t low_th1, low_th2;
        float share1, share2;
    } rows[] = {{0, -1, 0.0f, 0.0f}, {1, 0, 1 / 256.0f, 1 / 256.0f}, {50, 60, 50 / 256.0f, 61 / 256.0f},
                {256, 255, 1.0f, 1.0f}};
    for (const row &r : rows) {
        const hist_measures m = measure(h, 5, r.low_th1, r.low_th2);
        EXPECT_EQ(m.low_share_1, r.share1) << r.low_th1;
        EXPECT_EQ(m.low_share_2, r.share2) << r.low_th2;
    }
}

// Step i lies between bins i and i+1, so a spike at s touches steps s-1 and s. With h 5 the steps
// 3..249 count, 247 in all: spike 3 has only step 3 inside, spike 250 only step 249, and spike 251
// none.
TEST(Steepness, StepsThreeTo254MinusHOverTheirCount) {
    // A spike holding all samples makes the two steps beside it 1.0 each.
    struct row {
        int spike;
        int h;
        int steps_counted;
    } rows[] = {{2, 5, 0},   {3, 5, 1},   {100, 5, 2}, {249, 5, 2},
                {250, 5, 1}, {251, 5, 0}, {128, 1, 2}, {254, 1, 1}};
    for (const row &r : rows) {
        const hist_measures m = measure(spikes({{r.spike, 1000}}), r.h);
        // Divide first, then scale by 100000: the comparison is exact, so the order of the float
        // operations matters.
        const float expected = static_cast<float>(r.steps_counted) / static_cast<float>(252 - r.h) * 100000.0f;
        EXPECT_EQ(m.hist_steepness, expected) << "spike " << r.spike << " h " << r.h;
    }
}

struct peak_row {
    const char *name;
    std::map<int, int32_t> bins;
    std::vector<int32_t> merged;
};

void check_peaks(const peak_row &r, int32_t h = 5) {
    const hist_measures m = measure(spikes(r.bins, 1024), h);
    // Must stop here on a mismatch, as the loop below reads m.peaks by the expected length.
    ASSERT_EQ(m.peak_count, static_cast<int32_t>(r.merged.size())) << r.name;
    for (size_t i = 0; i < r.merged.size(); ++i) EXPECT_EQ(m.peaks[i], r.merged[i]) << r.name << " #" << i;
    // Fewer than two peaks have no distance between them, so the spread is 0.
    const int32_t spread = r.merged.size() >= 2 ? r.merged.back() - r.merged.front() : 0;
    EXPECT_EQ(m.peak_spread, spread) << r.name;
}

// The tie rules differ on purpose in the table: 40 and 44 at equal height keep 40, but once 44 has
// beaten 40, an equal 48 replaces it. Peaks up to h apart merge (40/45) and h + 1 apart do not
// (40/46). A change to either comparison must keep both results.
TEST(Peaks, SearchAndMergingWithBothTieRules) {
    const peak_row rows[] = {
        {"no peak in a flat histogram", {}, {}},
        {"plateau of two equal bins is no peak", {{100, 300}, {101, 300}}, {}},
        {"single spike", {{100, 300}}, {100}},
        {"40/44 tie keeps the earlier", {{40, 100}, {44, 100}}, {40}},
        {"40/44 taller later survives", {{40, 100}, {44, 120}}, {44}},
        {"40/44 taller earlier survives", {{40, 120}, {44, 100}}, {40}},
        {"40/45 are h apart and merge", {{40, 100}, {45, 100}}, {40}},
        {"40/46 stay apart", {{40, 100}, {46, 100}}, {40, 46}},
        {"40/44/48: later tie takes the later", {{40, 100}, {44, 120}, {48, 120}}, {48}},
        {"40/44/48: taller 44 stays", {{40, 100}, {44, 120}, {48, 110}}, {44}},
        {"40/44/48 with 48 taller", {{40, 100}, {44, 120}, {48, 130}}, {48}},
        {"three apart", {{40, 100}, {125, 100}, {210, 100}}, {40, 125, 210}},
        {"bins 0..2 and above 255-h are not searched", {{2, 100}, {251, 100}, {120, 100}}, {120}},
        {"a spike below the prominence threshold", {{100, 1000}, {160, 90}}, {100}},
        {"a spike just above it", {{100, 1000}, {160, 94}}, {100, 160}},
    };
    for (const peak_row &r : rows) check_peaks(r);
}

TEST(Peaks, DarkPeakCountStopsAtBin80) {
    EXPECT_EQ(measure(spikes({{80, 100}})).dark_peak_count, 1);
    EXPECT_EQ(measure(spikes({{81, 100}})).dark_peak_count, 0);
    // The limit is inclusive, so the peak at 81 is found but not counted as dark.
    EXPECT_EQ(measure(spikes({{20, 100}, {60, 100}, {81, 100}})).dark_peak_count, 2);
}

TEST(Peaks, MassCountsOverlappingWindowsTwice) {
    // N 1024 keeps every share exact. Bin 44 (5 samples) lies in both windows
    // 35..45 and 41..51; bins 35 and 51 are their edges, 34 and 52 lie just
    // outside; none of them is high enough to be a peak.
    {
        // Each window holds 107 samples (2 + 100 + 5 and 5 + 100 + 2), giving 214; counting bin 44
        // once would give 209.
        const hist_measures m =
            measure(spikes({{34, 3}, {35, 2}, {40, 100}, {44, 5}, {46, 100}, {51, 2}, {52, 3}, {60, 7}}, 1024));
        ASSERT_EQ(m.peak_count, 2);
        EXPECT_EQ(m.peak_mass, 214.0f / 1024.0f);
    }
    {
        // A peak at bin 4 (at most h) takes the window 0..10.
        const hist_measures m = measure(spikes({{4, 100}, {9, 5}, {11, 3}}, 1024));
        ASSERT_EQ(m.peak_count, 1);
        EXPECT_EQ(m.peaks[0], 4);
        EXPECT_EQ(m.peak_mass, 105.0f / 1024.0f);
    }
}

TEST(HistMeasures, HpRangeOutsideItsLimitsStaysInsideTheBins) {
    hist h;
    // The values mostly fall by 11 and then jump up by 50, so the histogram has many local maxima
    // for the peak search to handle.
    for (int i = 0; i < 256; ++i) h.bins[static_cast<size_t>(i)] = (i * 7919) % 61;
    // These lie on both sides of the usable range. At 128 the window would need 257 bins, one more
    // than there are; 127 is the largest half width that fits.
    for (int32_t hp : {0, -3, 128, 1000}) {
        const hist_measures m = measure(h, hp);
        expect_finite(m);
        EXPECT_LE(m.peak_count, 256);
    }
}

}  // namespace
