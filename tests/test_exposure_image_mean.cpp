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
using counted_fn = float (*)(float, const uint8_t *, size_t, uint64_t *);

uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

class LumaSum : public halvo_test::kernel_variant_test {
protected:
    // The block method of this variant.
    sum_fn under_test() const {
        return is_scalar() ? &halvo::luma_sum_blocked_scalar : halvo::luma_sum_kernels_for(GetParam()).sum;
    }
    // Its counted form, which also gives the integer byte sum.
    counted_fn counted_under_test() const {
        return is_scalar() ? &halvo::luma_sum_blocked_counted_scalar
                           : halvo::luma_sum_kernels_for(GetParam()).sum_counted;
    }
    // The counted form gives the sum's bits and the bytes' integer sum.
    void expect_counted(float start, const uint8_t *p, size_t n, const std::string &what) const {
        uint64_t bytes = 1;
        const float sum = counted_under_test()(start, p, n, &bytes);
        EXPECT_EQ(bits(sum), bits(halvo::luma_sum_reference(start, p, n))) << what;
        EXPECT_EQ(bytes, halvo::byte_sum_scalar(p, static_cast<int64_t>(n))) << what;
    }
};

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

TEST_P(LumaSum, CountedSumsGiveTheSumAndTheByteSum) {
    // Every frame case, every binade the walk meets, odd sizes and spans
    // ending at the guard page; starts inside the method, past 2^32 and
    // outside it (the plain loop).
    uint64_t seed = 1;
    for (const frame_case &c : frame_cases) {
        guarded_buffer<uint8_t> buf(c.bytes);
        ASSERT_TRUE(buf.ok());
        fill_bytes(buf.data(), c.bytes, c.pattern, seed++);
        expect_counted(0.0f, buf.data(), c.bytes, c.name);
    }
    guarded_buffer<uint8_t> buf(3000);
    ASSERT_TRUE(buf.ok());
    fill_bytes(buf.data(), buf.size(), fill::uniform, 99);
    const float starts[] = {0.0f, 16777215.0f, 33554430.0f, 4294967040.0f, 4294967296.0f, 0.5f, -3.0f, INFINITY};
    for (float s0 : starts)
        for (size_t off : {size_t{0}, size_t{7}, size_t{2937}, size_t{3000}})
            expect_counted(s0, buf.data() + off, buf.size() - off,
                           "start " + std::to_string(s0) + " off " + std::to_string(off));
}

HALVO_KERNEL_VARIANTS(LumaSum);

}  // namespace
