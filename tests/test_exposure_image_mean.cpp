// The fast luma sums give the bits of the plain float loop, on every
// variant this machine can run, with buffers that end at an inaccessible page.
// The scalar instance runs the block method with its portable block rows
// (the scalar table itself holds the plain loop).
#include "scene/image_mean.h"
#include "scene/kernels.h"
#include "support/guarded_buffer.h"
#include "support/kernel_variants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using halvo_test::guarded_buffer;

using sum_fn = float (*)(float, const uint8_t *, size_t);

class LumaSum : public halvo_test::kernel_variant_test {
protected:
    // The block method of this variant.
    sum_fn under_test() const {
        return is_scalar() ? &halvo::luma_sum_blocked_scalar : halvo::luma_sum_kernels_for(GetParam()).sum;
    }
};

uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

struct rng {
    uint64_t x;
    uint8_t next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<uint8_t>(x >> 32);
    }
};

enum class fill { zero, full, one, mid128, uniform, dark, near128, alternating, bright };

void fill_bytes(uint8_t *p, size_t n, fill f, uint64_t seed) {
    rng r{seed * 0x9E3779B97F4A7C15ull + 1};
    for (size_t i = 0; i < n; ++i) {
        switch (f) {
        case fill::zero: p[i] = 0; break;
        case fill::full: p[i] = 255; break;
        case fill::one: p[i] = 1; break;
        case fill::mid128: p[i] = 128; break;
        case fill::uniform: p[i] = r.next(); break;
        case fill::dark: p[i] = r.next() & 7; break;
        case fill::near128: p[i] = static_cast<uint8_t>(127 + r.next() % 3); break;
        case fill::alternating: p[i] = (i & 1) ? 255 : 0; break;
        case fill::bright: p[i] = static_cast<uint8_t>(240 + (r.next() & 15)); break;
        }
    }
}

struct frame_case {
    const char *name;
    size_t bytes;
    fill pattern;
    double must_pass;  // the reference sum must exceed this, so the case reaches that binade
};

const frame_case frame_cases[] = {
    {"one byte", 1, fill::uniform, 0},
    {"one short of a block", 63, fill::uniform, 0},
    {"one block", 64, fill::full, 0},
    {"one past a block", 65, fill::uniform, 0},
    {"all zero 640x480", 640 * 480, fill::zero, -1},
    {"all 255 odd 641x479", 641 * 479, fill::full, 67108864.0},       // past 2^26
    {"uniform odd 1001x999", 1001 * 999, fill::uniform, 67108864.0},  // past 2^24, 2^25, 2^26
    {"dark 1920x1080", 1920 * 1080, fill::dark, 0},
    {"near 128 1920x1080", 1920 * 1080, fill::near128, 134217728.0},
    {"alternating 1920x1080", 1920 * 1080, fill::alternating, 134217728.0},
    {"bright 1920x1080", 1920 * 1080, fill::bright, 268435456.0},
    {"uniform 4000x3000", 4000u * 3000u, fill::uniform, 1073741824.0},
    // Ties everywhere: 1 is a tie once the sum is past 2^24, 128 once past 2^31.
    {"all one past 2^24", (size_t{1} << 24) + 4097, fill::one, 16777215.0},
    {"all 128 up to 2^31", 17000000, fill::mid128, 2147483000.0},
    {"all 255 up to 2^32", 17000000, fill::full, 4294967000.0},
};

TEST_P(LumaSum, FastVariantsMatchThePlainLoopBitForBit) {
    const sum_fn fn = under_test();
    uint64_t seed = 1;
    for (const frame_case &c : frame_cases) {
        guarded_buffer<uint8_t> buf(c.bytes);
        ASSERT_TRUE(buf.ok());
        fill_bytes(buf.data(), c.bytes, c.pattern, seed++);
        const float ref = halvo::luma_sum_reference(0.0f, buf.data(), c.bytes);
        ASSERT_FALSE(std::isnan(ref));
        if (c.must_pass > 0) {
            ASSERT_GT(static_cast<double>(ref), c.must_pass) << c.name;
        }
        EXPECT_EQ(bits(fn(0.0f, buf.data(), c.bytes)), bits(ref)) << c.name;
    }
}

TEST_P(LumaSum, KnownSums) {
    // Below 2^24 the float sum is the integer sum; past 2^24 a run of ones stalls on the tie.
    guarded_buffer<uint8_t> buf((size_t{1} << 24) + 100);
    ASSERT_TRUE(buf.ok());
    fill_bytes(buf.data(), buf.size(), fill::one, 0);
    const sum_fn fn = under_test();
    EXPECT_EQ(fn(0.0f, buf.data(), 65536), 65536.0f);
    EXPECT_EQ(fn(0.0f, buf.data(), buf.size()), 16777216.0f);
    EXPECT_EQ(fn(0.0f, buf.data(), 0), 0.0f);
}

TEST_P(LumaSum, EverySplitPointAndOffsetContinuesExactly) {
    // Spans that start anywhere in a block and end at the guard page, chained
    // through the returned sum from starts on both sides of binade edges.
    const size_t n = 3000;
    guarded_buffer<uint8_t> buf(n);
    ASSERT_TRUE(buf.ok());
    fill_bytes(buf.data(), n, fill::uniform, 99);
    const float starts[] = {0.0f, 16777215.0f, 16777216.0f, 33554430.0f, 67100000.0f,
                            2147483520.0f, 4294967040.0f, 4294967296.0f};
    const sum_fn fn = under_test();
    for (float s0 : starts) {
        for (size_t off = 0; off < 130; off += 7) {
            const uint8_t *p = buf.data() + off;
            const size_t len = n - off;
            const float ref = halvo::luma_sum_reference(s0, p, len);
            ASSERT_EQ(bits(fn(s0, p, len)), bits(ref)) << "start " << s0 << " off " << off;
            const size_t cut = len / 3 + off;
            const float chained = fn(fn(s0, p, cut), p + cut, len - cut);
            ASSERT_EQ(bits(chained), bits(ref)) << "start " << s0 << " cut " << cut;
        }
    }
}

TEST_P(LumaSum, SpansShorterThanABlockAroundBinadeEdges) {
    // Every length below a block (and a few past it), ending at the guard
    // page, from starts on both sides of 2^24, 2^25 and 2^26, on data that
    // is all ties at some ulp (1, 2, 128), all 255 and uniform.
    const size_t n = 200;
    const uint32_t edges[] = {1u << 24, 1u << 25, 1u << 26};
    const int64_t offsets[] = {-16320, -4096, -300, -255, -64, -1, 0, 1, 2, 63, 64, 1000};
    const fill patterns[] = {fill::one, fill::mid128, fill::full, fill::uniform, fill::alternating, fill::zero};
    guarded_buffer<uint8_t> buf(n);
    ASSERT_TRUE(buf.ok());
    std::vector<float> starts;
    for (uint32_t e : edges)
        for (int64_t o : offsets) {
            const float s = static_cast<float>(static_cast<int64_t>(e) + o);
            ASSERT_EQ(static_cast<double>(s), std::floor(static_cast<double>(s)));
            starts.push_back(s);
        }
    starts.push_back(0.0f);
    starts.push_back(16777214.0f);
    const sum_fn fn = under_test();
    uint64_t seed = 11;
    for (fill f : patterns) {
        fill_bytes(buf.data(), n, f, seed++);
        // 2, 4, 6: ties at ulp 4 (2), 8 (4) and none at ulp 2 (even bytes).
        if (f == fill::alternating)
            for (size_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(2 + 2 * (i % 3));
        for (float s0 : starts)
            for (size_t len = 0; len <= 70; ++len) {
                const uint8_t *p = buf.data() + n - len;
                ASSERT_EQ(bits(fn(s0, p, len)), bits(halvo::luma_sum_reference(s0, p, len)))
                    << "start " << s0 << " len " << len << " pattern " << static_cast<int>(f);
            }
    }
}

TEST_P(LumaSum, StartsOutsideTheMethodFallBackToThePlainLoop) {
    guarded_buffer<uint8_t> buf(1000);
    ASSERT_TRUE(buf.ok());
    fill_bytes(buf.data(), buf.size(), fill::uniform, 5);
    const float starts[] = {0.5f, -3.0f, 1e20f, INFINITY};
    const sum_fn fn = under_test();
    for (float s0 : starts)
        EXPECT_EQ(bits(fn(s0, buf.data(), buf.size())), bits(halvo::luma_sum_reference(s0, buf.data(), buf.size())))
            << "start " << s0;
}

// The one-pass sum with the band count against the two reference passes:
// the plain float loop over the whole plane and a plain per-pixel count of
// the bytes outside the band.
struct band_case {
    const char *name;
    size_t w, h;
    fill pattern;
    size_t first_row, lo_end, hi_start;  // hi_start 0: the plane's width
    double must_pass;                     // as in frame_case
};

const band_case band_cases[] = {
    {"one pixel", 1, 1, fill::uniform, 0, 0, 1, 0},
    {"less than a block", 7, 3, fill::uniform, 1, 2, 5, 0},
    {"one block, band from row 0", 64, 1, fill::uniform, 0, 10, 20, 0},
    {"odd 33x5", 33, 5, fill::uniform, 2, 3, 30, 0},
    {"odd 65x3, band rows from the last row", 65, 3, fill::uniform, 2, 17, 40, 0},
    {"no band row", 101, 67, fill::uniform, 67, 0, 0, 0},
    {"band from row 0 across the whole width", 101, 67, fill::uniform, 0, 0, 101, 0},
    {"band from row 0 touching the left edge", 129, 77, fill::uniform, 0, 0, 50, 0},
    {"band touching the right edge", 129, 77, fill::uniform, 30, 60, 129, 0},
    {"empty band", 127, 63, fill::uniform, 5, 40, 40, 0},
    {"all zero 640x480", 640, 480, fill::zero, 120, 107, 1067 - 640, -1},
    {"all 255 odd 641x479", 641, 479, fill::full, 119, 0, 600, 67108864.0},  // past 2^24, 2^25, 2^26
    {"uniform odd 1001x999", 1001, 999, fill::uniform, 249, 33, 900, 67108864.0},
    {"dark 1920x1080", 1920, 1080, fill::dark, 270, 64, 1537, 0},
    {"near 128 1920x1080", 1920, 1080, fill::near128, 270, 64, 1537, 134217728.0},
    {"alternating 1920x1080", 1920, 1080, fill::alternating, 1079, 1, 1919, 134217728.0},
    // Ties everywhere past 2^24 (ones), past 2^31 (128), and a sum that stops
    // moving at 2^32 long before the count is done.
    {"all one 4097x4097", 4097, 4097, fill::one, 1024, 500, 3000, 16777215.0},
    {"all 128 4000x4250", 4000, 4250, fill::mid128, 1000, 700, 3000, 2147483000.0},
    {"all 255 4000x4250", 4000, 4250, fill::full, 3000, 1, 3999, 4294967000.0},
};

using sum_and_count_fn = float (*)(const halvo::band_spans &, halvo::band_tables &);

halvo::band_spans spans_of(const uint8_t *plane, size_t w, size_t h, size_t first_row, size_t lo_end,
                           size_t hi_start) {
    halvo::band_spans spans;
    spans.plane = plane;
    spans.width = w;
    spans.height = h;
    spans.first_row = first_row;
    spans.lo_end = lo_end;
    spans.hi_start = hi_start;
    return spans;
}

// The counts of the bytes outside the band, pixel by pixel.
std::vector<uint32_t> plain_band_count(const halvo::band_spans &s) {
    std::vector<uint32_t> counts(256, 0);
    for (size_t row = 0; row < s.height; ++row)
        for (size_t x = 0; x < s.width; ++x)
            if (row < s.first_row || x < s.lo_end || x >= s.hi_start) ++counts[s.plane[row * s.width + x]];
    return counts;
}

std::vector<uint32_t> table_totals(const halvo::band_tables &part) {
    std::vector<uint32_t> counts(256, 0);
    for (const auto &table : part)
        for (size_t b = 0; b < 256; ++b) counts[b] += table[b];
    return counts;
}

TEST_P(LumaSum, OnePassWithTheBandCountMatchesTheTwoPasses) {
    // The scalar instance checks the interleaved walker with the portable
    // rows and the scalar table's entry (the two passes themselves).
    std::vector<sum_and_count_fn> forms = {halvo::luma_sum_kernels_for(GetParam()).sum_and_count};
    if (is_scalar()) forms.push_back(&halvo::luma_sum_and_count_blocked_scalar);
    uint64_t seed = 7;
    for (const band_case &c : band_cases) {
        guarded_buffer<uint8_t> buf(c.w * c.h);
        ASSERT_TRUE(buf.ok());
        fill_bytes(buf.data(), buf.size(), c.pattern, seed++);
        const halvo::band_spans spans =
            spans_of(buf.data(), c.w, c.h, c.first_row, c.lo_end, c.hi_start == 0 ? c.w : c.hi_start);
        const float ref = halvo::luma_sum_reference(0.0f, buf.data(), buf.size());
        if (c.must_pass > 0) {
            ASSERT_GT(static_cast<double>(ref), c.must_pass) << c.name;
        }
        const std::vector<uint32_t> want = plain_band_count(spans);
        uint64_t counted = 0;
        for (uint32_t n : want) counted += n;
        ASSERT_EQ(counted, spans.bytes()) << c.name;
        for (sum_and_count_fn fn : forms) {
            // Counts are added to what the tables hold.
            halvo::band_tables part;
            for (auto &table : part)
                for (uint32_t &n : table) n = 1;
            EXPECT_EQ(bits(fn(spans, part)), bits(ref)) << c.name;
            std::vector<uint32_t> got = table_totals(part);
            for (uint32_t &n : got) n -= 8;
            EXPECT_EQ(got, want) << c.name;
        }
    }
}

// Every split of the counted bytes between the chunks and the rest: the
// band's width and first row swept over a plane of a few blocks, so that a
// chunk ends inside a span, at its end, or runs over several spans.
TEST_P(LumaSum, OnePassCountsEverySpanOnceWhereverTheChunksEnd) {
    std::vector<sum_and_count_fn> forms = {halvo::luma_sum_kernels_for(GetParam()).sum_and_count};
    if (is_scalar()) forms.push_back(&halvo::luma_sum_and_count_blocked_scalar);
    const size_t w = 37, h = 29;
    guarded_buffer<uint8_t> buf(w * h);
    ASSERT_TRUE(buf.ok());
    fill_bytes(buf.data(), buf.size(), fill::uniform, 3);
    const float ref = halvo::luma_sum_reference(0.0f, buf.data(), buf.size());
    for (size_t first_row : {size_t{0}, size_t{1}, size_t{14}, h - 1, h})
        for (size_t lo_end = 0; lo_end <= w; lo_end += 3)
            for (size_t hi_start = lo_end; hi_start <= w; hi_start += 5) {
                const halvo::band_spans spans = spans_of(buf.data(), w, h, first_row, lo_end, hi_start);
                const std::vector<uint32_t> want = plain_band_count(spans);
                for (sum_and_count_fn fn : forms) {
                    halvo::band_tables part = {};
                    ASSERT_EQ(bits(fn(spans, part)), bits(ref));
                    ASSERT_EQ(table_totals(part), want)
                        << "first row " << first_row << " lo_end " << lo_end << " hi_start " << hi_start;
                }
            }
}

HALVO_KERNEL_VARIANTS(LumaSum);

}  // namespace
