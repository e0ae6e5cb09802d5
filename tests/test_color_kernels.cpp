// The colour detector's fast kernels against the scalar reference: every
// variant this machine can run must give the same bytes on random planes of
// many sizes (and on every possible sample for the per-sample kernels).
// Inputs and outputs end at a page boundary followed by an inaccessible page.
#include "scene/color.h"
#include "support/colour_steps.h"
#include "scene/color_kernels.h"
#include "support/guarded_buffer.h"
#include "support/kernel_variants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using halvo::color_kernels;
using halvo::kernel_isa;
using halvo_test::guarded_buffer;

namespace {

// The colour detector's five outputs through the fused form or the per-step
// reference: Dark_light, dark_bulb, solid_color, color_location and solid_ratio.
void colour_outputs_of(bool steps, const halvo::color_kernels &k, halvo::color_work *work, const uint8_t *frame,
                       int32_t w, int32_t h, int32_t bv, const halvo::tuning_param &p, int32_t o[4], float *ratio) {
    const halvo::colour_config c = halvo::stage_keys_of<halvo::colour_keys>(p);
    const halvo::colour_inputs in{frame, w, h, bv};
    halvo::colour_outputs out;
    if (steps)
        halvo_test::colour_steps_with(k, c, work, in, &out);
    else
        halvo::detect_colour_with(k, c, work, in, &out);
    o[0] = out.Dark_light;
    o[1] = out.dark_bulb;
    o[2] = out.solid_color;
    o[3] = out.color_location;
    *ratio = out.solid_ratio;
}

const int32_t sizes[] = {0,  1,  2,  3,  5,  7,  8,  9,   15,  16,  17,   23,   24,   31,   32,  33,
                         40, 47, 48, 63, 64, 65, 95, 127, 128, 129, 255, 256, 1000, 1023, 4097, 76805};

template <typename T>
void fill_random(guarded_buffer<T> &b, std::mt19937 &rng, uint32_t mask = 0xff) {
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<T>(rng() & mask);
}

// Pairs of guarded output buffers for the reference and the variant, prefilled
// alike so that a sample the kernel fails to write also shows.
struct out8 {
    explicit out8(size_t n) : ref(n), got(n) {
        memset(ref.data(), 0x5a, n);
        memset(got.data(), 0x5a, n);
    }
    bool same() const { return memcmp(ref.data(), got.data(), ref.size()) == 0; }
    guarded_buffer<uint8_t> ref, got;
};

const color_kernels &scalar() { return halvo::color_kernels_for(kernel_isa::scalar); }

class ColorKernels : public halvo_test::kernel_variant_test {};

TEST_P(ColorKernels, HueMatchesScalarOnRandomPlanes) {
    const color_kernels &k = halvo::color_kernels_for(GetParam());
    uint16_t table[halvo::hue_scale_size];
    halvo::build_hue_scale(table);
    std::mt19937 rng(12);
    for (int32_t n : sizes) {
        const size_t s = static_cast<size_t>(n);
        guarded_buffer<uint8_t> r(s), g(s), b(s);
        // Every other size uses near-grey samples, where delta is small.
        fill_random(r, rng);
        fill_random(g, rng, n % 2 ? 0xff : 0x07);
        fill_random(b, rng, n % 2 ? 0xff : 0x03);
        guarded_buffer<uint16_t> ref(s), got(s);
        for (size_t i = 0; i < s; ++i) ref[i] = got[i] = 0xa5a5;
        scalar().rgb_to_hue(r.data(), g.data(), b.data(), n, table, ref.data());
        k.rgb_to_hue(r.data(), g.data(), b.data(), n, table, got.data());
        EXPECT_EQ(memcmp(ref.data(), got.data(), s * sizeof(uint16_t)), 0) << "n=" << n;
    }
}

// All 2^24 colours in one plane: the vector hue (which takes the scale from
// a division) and the front pass's fixed-point conversion agree with the
// reference on every possible sample.
TEST_P(ColorKernels, EverySampleMatchesScalar) {
    const color_kernels &k = halvo::color_kernels_for(GetParam());
    const int32_t n = 1 << 24;
    const size_t s = static_cast<size_t>(n);
    std::vector<uint8_t> a(s), c(s), d(s);
    for (size_t i = 0; i < s; ++i) {
        a[i] = static_cast<uint8_t>(i >> 16);
        c[i] = static_cast<uint8_t>(i >> 8);
        d[i] = static_cast<uint8_t>(i);
    }
    uint16_t table[halvo::hue_scale_size];
    halvo::build_hue_scale(table);
    std::vector<uint16_t> h_ref(s), h_got(s);
    scalar().rgb_to_hue(a.data(), c.data(), d.data(), n, table, h_ref.data());
    k.rgb_to_hue(a.data(), c.data(), d.data(), n, table, h_got.data());
    EXPECT_TRUE(h_ref == h_got);
    for (uint16_t h : h_ref) ASSERT_LT(h, 360);

    // The same samples as a 8192x8192 frame for the front pass: quarter-size
    // sample i = j * 4096 + c has Y = i >> 16, U = (i >> 8) & 255, V = i & 255.
    const int32_t q = 4096;
    const size_t stride = 2 * static_cast<size_t>(q);
    std::vector<uint8_t> luma(stride * stride), chroma(stride * static_cast<size_t>(q));
    for (size_t i = 0; i < s; ++i) {
        const size_t j = i / q, col = i % q;
        luma[2 * j * stride + 2 * col] = a[i];
        chroma[j * stride + 2 * col] = d[i];
        chroma[j * stride + 2 * col + 1] = c[i];
    }
    std::vector<uint8_t> r_ref(s), g_ref(s), b_ref(s), r_got(s), g_got(s), b_got(s);
    halvo::yuv_to_rgb_scalar(a.data(), c.data(), d.data(), n, r_ref.data(), g_ref.data(), b_ref.data());
    const uint8_t at_most[2] = {0, 127}, at_least[2] = {128, 255};
    halvo::color_front_sums sums;
    k.front(luma.data(), chroma.data(), stride, q, q, at_most, at_least, r_got.data(), g_got.data(), b_got.data(),
            &sums);
    EXPECT_TRUE(r_ref == r_got);
    EXPECT_TRUE(g_ref == g_got);
    EXPECT_TRUE(b_ref == b_got);
    // Each luma level holds 2^16 samples.
    EXPECT_EQ(sums.counts[0], 1 << 16);
    EXPECT_EQ(sums.counts[1], 128 << 16);
    EXPECT_EQ(sums.counts[2], 128 << 16);
    EXPECT_EQ(sums.counts[3], 1 << 16);
}

// The reference level counts are range counts of the samples' histogram.
TEST(ColorLevelCounts, ScalarCountsAreHistogramRangeCounts) {
    std::mt19937 rng(16);
    guarded_buffer<uint8_t> p(4097);
    fill_random(p, rng);
    int64_t hist[256] = {};
    for (size_t i = 0; i < p.size(); ++i) ++hist[p[i]];
    for (int t : {0, 1, 17, 128, 254, 255}) {
        const uint8_t at_most[2] = {static_cast<uint8_t>(t), static_cast<uint8_t>(255 - t)};
        const uint8_t at_least[2] = {static_cast<uint8_t>(t), static_cast<uint8_t>(255 - t)};
        int64_t counts[4];
        halvo::level_counts_scalar(p.data(), 4097, at_most, at_least, counts);
        int64_t want[4] = {};
        for (int b = 0; b < 256; ++b) {
            want[0] += b <= at_most[0] ? hist[b] : 0;
            want[1] += b <= at_most[1] ? hist[b] : 0;
            want[2] += b >= at_least[0] ? hist[b] : 0;
            want[3] += b >= at_least[1] ? hist[b] : 0;
        }
        for (int c = 0; c < 4; ++c) EXPECT_EQ(counts[c], want[c]) << "t=" << t << " count " << c;
    }
}

// The whole detector with each variant: the same outputs and the same RGB planes.
TEST_P(ColorKernels, DetectorMatchesScalarOnRandomFrames) {
    const color_kernels &k = halvo::color_kernels_for(GetParam());
    const std::pair<int32_t, int32_t> frames[] = {{2, 2}, {18, 6}, {34, 14}, {66, 2}, {100, 100}, {642, 482}};
    std::mt19937 rng(15);
    for (auto wh : frames) {
        const int32_t w = wh.first, h = wh.second;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        guarded_buffer<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2);
        fill_random(frame, rng);
        halvo::tuning_param p{};
        p.low_ratio_thrd = 2.0f;  // no light: the hue analysis runs
        p.range = static_cast<int32_t>(rng() % 40);
        p.solid_ratio_thd = 0.01f;
        halvo::color_work ref{}, got{};
        ASSERT_TRUE(halvo::color_work_alloc(&ref, w * h));
        ASSERT_TRUE(halvo::color_work_alloc(&got, w * h));
        int32_t o_ref[4], o_got[4];
        float ratio_ref, ratio_got;
        colour_outputs_of(false, scalar(), &ref, frame.data(), w, h, 0, p, o_ref, &ratio_ref);
        colour_outputs_of(false, k, &got, frame.data(), w, h, 0, p, o_got, &ratio_got);
        EXPECT_EQ(memcmp(o_ref, o_got, sizeof(o_ref)), 0);
        EXPECT_EQ(memcmp(&ratio_ref, &ratio_got, sizeof(float)), 0);
        EXPECT_GT(ratio_ref, 0.0f);
        const size_t n = static_cast<size_t>(w / 2) * (h / 2);
        // The fused passes write the R, G, B planes; chroma, quarter luma and
        // hue stay in registers.
        for (auto plane : {&halvo::color_work::r_plane, &halvo::color_work::g_plane, &halvo::color_work::b_plane})
            EXPECT_EQ(memcmp(ref.*plane, got.*plane, n), 0);
        halvo::color_work_free(&ref);
        halvo::color_work_free(&got);
    }
}

// ---------------------------------------------------------------- fused kernels
//
// The fused kernels of every variant, the scalar one included, against the
// composition of the scalar per-step kernels.

// Frame sizes: the smallest frames, quarter widths that are no multiple of 8,
// 16 or 32, and sample counts N whose last N mod 8 samples (converted in
// floating point) lie in the last row's vector part or straddle rows.
const std::pair<int32_t, int32_t> fused_frames[] = {
    {2, 2},   {4, 2},   {2, 4},   {2, 18},   {6, 10},  {10, 6},   {18, 6},    {34, 14},   {62, 6},
    {64, 2},  {66, 2},  {66, 6},  {98, 14},  {100, 100}, {130, 6}, {190, 10}, {194, 18}, {642, 482}, {640, 480}};

// The luma levels of the tests: at the ends of the range and random.
void pick_levels(std::mt19937 &rng, int round, uint8_t at_most[2], uint8_t at_least[2]) {
    const uint8_t fixed[][4] = {{0, 255, 0, 255}, {255, 0, 255, 0}, {127, 128, 128, 127}};
    if (round < 3) {
        at_most[0] = fixed[round][0];
        at_most[1] = fixed[round][1];
        at_least[0] = fixed[round][2];
        at_least[1] = fixed[round][3];
        return;
    }
    for (int k = 0; k < 2; ++k) {
        at_most[k] = static_cast<uint8_t>(rng());
        at_least[k] = static_cast<uint8_t>(rng());
    }
}

TEST_P(ColorKernels, FrontMatchesTheReferenceSteps) {
    const color_kernels &k = halvo::color_kernels_for(GetParam());
    std::mt19937 rng(21);
    for (auto wh : fused_frames) {
        const int32_t w = wh.first, h = wh.second, qw = w / 2, qh = h / 2;
        const size_t n = static_cast<size_t>(qw) * qh;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        guarded_buffer<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2);
        for (int round = 0; round < 5; ++round) {
            // Rounds 3 and 4 have narrow luma and chroma, so that the counts
            // and the saturation meet both sides of the levels.
            fill_random(frame, rng, round == 4 ? 0x0f : 0xff);
            if (round == 4)
                for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(frame[i] + 120);
            uint8_t at_most[2], at_least[2];
            pick_levels(rng, round, at_most, at_least);
            const uint8_t *chroma = frame.data() + static_cast<size_t>(w) * h;

            // The reference: the per-step scalar kernels, one pass each.
            std::vector<uint8_t> u(n), v(n), y(n);
            for (int32_t r = 0; r < qh; ++r) {
                halvo::deinterleave_scalar(chroma + static_cast<size_t>(r) * w, qw,
                                           v.data() + static_cast<size_t>(r) * qw,
                                           u.data() + static_cast<size_t>(r) * qw);
                halvo::even_bytes_scalar(frame.data() + static_cast<size_t>(2 * r) * w, qw,
                                         y.data() + static_cast<size_t>(r) * qw);
            }
            out8 r(n), g(n), b(n);
            halvo::yuv_to_rgb_scalar(y.data(), u.data(), v.data(), static_cast<int32_t>(n), r.ref.data(),
                                     g.ref.data(), b.ref.data());
            int64_t want_counts[4];
            halvo::level_counts_scalar(y.data(), static_cast<int32_t>(n), at_most, at_least, want_counts);
            const uint64_t want_sums[3] = {halvo::byte_sum_scalar(r.ref.data(), static_cast<int64_t>(n)),
                                           halvo::byte_sum_scalar(g.ref.data(), static_cast<int64_t>(n)),
                                           halvo::byte_sum_scalar(b.ref.data(), static_cast<int64_t>(n))};

            halvo::color_front_sums got;
            memset(&got, 0xa5, sizeof got);
            k.front(frame.data(), chroma, static_cast<size_t>(w), qw, qh, at_most, at_least, r.got.data(),
                    g.got.data(), b.got.data(), &got);
            EXPECT_TRUE(r.same() && g.same() && b.same()) << "round " << round;
            EXPECT_EQ(got.sum_r, want_sums[0]) << "round " << round;
            EXPECT_EQ(got.sum_g, want_sums[1]) << "round " << round;
            EXPECT_EQ(got.sum_b, want_sums[2]) << "round " << round;
            for (int c = 0; c < 4; ++c) EXPECT_EQ(got.counts[c], want_counts[c]) << "round " << round << " count " << c;
        }
    }
}

// The reference hue histogram: the scalar hue plane, counted.
void reference_hue_histogram(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n, int32_t *hist) {
    uint16_t table[halvo::hue_scale_size];
    halvo::build_hue_scale(table);
    std::vector<uint16_t> hue(static_cast<size_t>(n));
    scalar().rgb_to_hue(r, g, b, n, table, hue.data());
    for (int i = 0; i < 360; ++i) hist[i] = 0;
    for (uint16_t x : hue) ++hist[x];
}

TEST_P(ColorKernels, HueHistogramMatchesTheReferenceSteps) {
    const color_kernels &k = halvo::color_kernels_for(GetParam());
    uint16_t table[halvo::hue_scale_size];
    halvo::build_hue_scale(table);
    std::mt19937 rng(22);
    guarded_buffer<int32_t> parts(360 * halvo::hue_hist_parts);
    auto check = [&](const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n, const std::string &what) {
        int32_t want[360], got[360];
        reference_hue_histogram(r, g, b, n, want);
        for (size_t i = 0; i < parts.size(); ++i) parts[i] = 12345;  // the kernel clears its scratch
        for (int32_t &x : got) x = -1;
        k.hue_histogram(r, g, b, n, table, parts.data(), got);
        EXPECT_EQ(memcmp(want, got, sizeof want), 0) << what << " n=" << n;
    };
    for (int32_t n : sizes) {
        const size_t s = static_cast<size_t>(n);
        guarded_buffer<uint8_t> r(s), g(s), b(s);
        // Random colours, near-grey colours (small delta) and one colour
        // throughout (every sample in one bin).
        fill_random(r, rng);
        fill_random(g, rng);
        fill_random(b, rng);
        check(r.data(), g.data(), b.data(), n, "random");
        fill_random(g, rng, 0x07);
        fill_random(b, rng, 0x03);
        check(r.data(), g.data(), b.data(), n, "near grey");
        memset(r.data(), 40, s);
        memset(g.data(), 200, s);
        memset(b.data(), 90, s);
        check(r.data(), g.data(), b.data(), n, "one colour");
    }
    // Every colour once (the per-sample hues of all 2^24 colours are checked
    // against the reference above, through rgb_to_hue, which the vector hue
    // pass shares its hue step with).
    const int32_t n = 1 << 24;
    std::vector<uint8_t> a(static_cast<size_t>(n)), c(static_cast<size_t>(n)), d(static_cast<size_t>(n));
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<uint8_t>(i >> 16);
        c[i] = static_cast<uint8_t>(i >> 8);
        d[i] = static_cast<uint8_t>(i);
    }
    check(a.data(), c.data(), d.data(), n, "every colour");
}

// The detector with the fused kernels against the detector composed of the
// scalar per-step kernels: the five outputs and the RGB planes, on every
// path: the hue analysis, the gate closed by the channel means, a light
// without a bulb, the bulb by a compact spread and by the second bound, and
// a spread too wide for a bulb.
TEST_P(ColorKernels, DetectorMatchesTheReferenceSteps) {
    const color_kernels &k = halvo::color_kernels_for(GetParam());
    std::mt19937 rng(23);
    enum path { hue, gate_closed, light, bulb_spread, bulb_second, no_bulb };
    for (auto wh : fused_frames) {
        const int32_t w = wh.first, h = wh.second;
        guarded_buffer<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2);
        for (path which : {hue, gate_closed, light, bulb_spread, bulb_second, no_bulb}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " path " + std::to_string(which));
            fill_random(frame, rng);
            halvo::tuning_param p{};
            p.low_ratio_thrd = 2.0f;  // no light: the hue analysis runs
            p.range = static_cast<int32_t>(rng() % 40);
            p.solid_ratio_thd = 0.01f;
            p.diff_total_thd = 1;
            p.thrd_bv_2 = 0;
            switch (which) {
            case hue: break;
            case gate_closed:
                p.thrd_bv_2 = 1;
                p.thrd_color = 200;
                break;
            case light:
            case bulb_spread:
            case bulb_second:
            case no_bulb:
                // Every share reaches its bound: a light, and the bulb test
                // runs unless the bulb-dark share is too low.
                p.low_thresd = 120;
                p.high_thresd = 130;
                p.low_ratio_thrd = 0.0f;
                p.high_ratio_thrd = 0.0f;
                p.low_thresd_bulb = 100;
                // No bright sample at all would make a bulb; with no_bulb every sample is bright.
                p.high_thresd_bulb = which == no_bulb ? 0 : 150 + static_cast<int32_t>(rng() % 100);
                p.low_ratio_bulb_thrd = which == light ? 2.0f : 0.0f;
                p.high_ratio_bulb_thrd = -1.0f;
                // The spread of random positions is about (qw + qh) / 2.
                p.scatter_thd = which == bulb_spread ? w / 2 + h / 2 + 2 : 0;
                p.low_ratio_bulb_thrd_2 = which == bulb_second ? 0.0f : 2.0f;
                p.high_ratio_bulb_thrd_2 = 0.0f;
                break;
            }
            halvo::color_work ref{}, got{};
            ASSERT_TRUE(halvo::color_work_alloc(&ref, w * h));
            ASSERT_TRUE(halvo::color_work_alloc(&got, w * h));
            int32_t o_ref[4], o_got[4] = {-1, -1, -1, -1};
            float ratio_ref, ratio_got = -1.0f;
            const int32_t bv = 0;
            colour_outputs_of(true, scalar(), &ref, frame.data(), w, h, bv, p, o_ref, &ratio_ref);
            colour_outputs_of(false, k, &got, frame.data(), w, h, bv, p, o_got, &ratio_got);
            EXPECT_EQ(memcmp(o_ref, o_got, sizeof(o_ref)), 0)
                << o_ref[0] << " " << o_ref[1] << " " << o_ref[2] << " " << o_ref[3] << " against " << o_got[0]
                << " " << o_got[1] << " " << o_got[2] << " " << o_got[3];
            EXPECT_EQ(memcmp(&ratio_ref, &ratio_got, sizeof(float)), 0) << ratio_ref << " against " << ratio_got;
            // The path was taken (Dark_light, dark_bulb, and a share only with the hue analysis).
            const int32_t want_light = which == light || which == no_bulb ? 1 : 0;
            const int32_t want_bulb = which == bulb_spread || which == bulb_second ? 1 : 0;
            EXPECT_EQ(o_ref[0], want_light);
            EXPECT_EQ(o_ref[1], want_bulb);
            if (which == hue) {
                EXPECT_GT(ratio_ref, 0.0f);
            } else {
                EXPECT_EQ(ratio_ref, 0.0f);
            }
            const size_t n = static_cast<size_t>(w / 2) * (h / 2);
            for (auto plane : {&halvo::color_work::r_plane, &halvo::color_work::g_plane, &halvo::color_work::b_plane})
                EXPECT_EQ(memcmp(ref.*plane, got.*plane, n), 0);
            halvo::color_work_free(&ref);
            halvo::color_work_free(&got);
        }
    }
}

HALVO_KERNEL_VARIANTS(ColorKernels);

}  // namespace
