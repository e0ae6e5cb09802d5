// The stateless rows under the kernel walkers, each against its scalar
// reference on its own: widths that are whole multiples of the row's step up
// to its block bound (where the vector counters are fullest), last-vector
// rows for every remainder, and buffers that end at an inaccessible page.
// The walkers around them are tested in the family's kernel tests.
#include "scene/color_kernels.h"
#include "scene/image_mean.h"
#include "scene/rows/color_walk.h"
#include "scene/rows/luma_sum_walk.h"
#include "scene/rows/stability_walk.h"
#include "scene/stability_kernels.h"
#include "support/guarded_buffer.h"
#include "support/kernel_variants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using halvo_test::guarded_buffer;

namespace {

class KernelRows : public halvo_test::kernel_variant_test {};

// Widths from one step up to `bound`: the first few steps, around 255 steps
// and the bound itself.
std::vector<int64_t> widths(int64_t step, int64_t bound) {
    std::vector<int64_t> out;
    for (int64_t v : {1, 2, 3, 4, 5, 7, 8, 9, 31, 32, 33, 127, 128, 129, 254, 255})
        if (v * step <= bound) out.push_back(v * step);
    if (bound <= 4096 && (out.empty() || out.back() != bound)) out.push_back(bound);
    return out;
}

TEST_P(KernelRows, StabilityRowsMatchTheReferences) {
    const halvo::stability_row_set *rows = halvo::stability_kernels_for(GetParam()).rows;
    if (rows == nullptr) GTEST_SKIP() << "the scalar table has no rows";
    std::mt19937 rng(31);
    const int64_t lanes = rows->lanes;
    for (bool saturated : {false, true}) {
        // Widths up to the counters' bounds: saturated data fills every 8-bit counter.
        for (int64_t w : widths(lanes, rows->count_block < 4096 ? rows->count_block : 4096)) {
            SCOPED_TRACE("width " + std::to_string(w) + (saturated ? " saturated" : ""));
            guarded_buffer<uint8_t> a(static_cast<size_t>(w)), b(static_cast<size_t>(w));
            for (int64_t i = 0; i < w; ++i) {
                a[static_cast<size_t>(i)] = saturated ? 255 : static_cast<uint8_t>(rng());
                b[static_cast<size_t>(i)] = saturated ? 0 : static_cast<uint8_t>(rng());
            }
            for (int t : {0, 1, 100, 255}) {
                const uint8_t th = static_cast<uint8_t>(t);
                EXPECT_EQ(rows->count_changed_row(a.data(), b.data(), w, th),
                          halvo::count_changed_scalar(a.data(), b.data(), w, th))
                    << "threshold " << t;
            }
            if (w <= rows->sum_block) {
                EXPECT_EQ(rows->byte_sum_row(a.data(), w), halvo::byte_sum_scalar(a.data(), w));
            }
        }
        // The last vector with `rest` lanes counted, at the page end.
        guarded_buffer<uint8_t> a(static_cast<size_t>(lanes)), b(static_cast<size_t>(lanes));
        for (int64_t rest = 1; rest < lanes; ++rest) {
            SCOPED_TRACE("rest " + std::to_string(rest) + (saturated ? " saturated" : ""));
            for (int64_t i = 0; i < lanes; ++i) {
                a[static_cast<size_t>(i)] = saturated ? 255 : static_cast<uint8_t>(rng());
                b[static_cast<size_t>(i)] = saturated ? 0 : static_cast<uint8_t>(rng());
            }
            const uint8_t *a_rest = a.data() + lanes - rest, *b_rest = b.data() + lanes - rest;
            EXPECT_EQ(rows->byte_sum_last(a.data(), rest), halvo::byte_sum_scalar(a_rest, rest));
            for (int t : {0, 1, 100, 255}) {
                const uint8_t th = static_cast<uint8_t>(t);
                EXPECT_EQ(rows->count_changed_last(a.data(), b.data(), rest, th),
                          halvo::count_changed_scalar(a_rest, b_rest, rest, th))
                    << "threshold " << t;
            }
        }
    }
    for (int64_t w : widths(rows->profile_step, 1024)) {
        guarded_buffer<uint32_t> a(static_cast<size_t>(w)), b(static_cast<size_t>(w));
        for (int64_t i = 0; i < w; ++i) {
            a[static_cast<size_t>(i)] = static_cast<uint32_t>(rng());
            b[static_cast<size_t>(i)] = static_cast<uint32_t>(rng());
        }
        const int32_t n = static_cast<int32_t>(w);
        EXPECT_EQ(rows->profile_row(a.data(), b.data(), n), halvo::profile_entry_scalar(a.data(), b.data(), n))
            << "width " << w;
    }
}

TEST_P(KernelRows, HueRowMatchesTheReference) {
    const halvo::color_row_set *rows = halvo::color_kernels_for(GetParam()).rows;
    if (rows == nullptr) GTEST_SKIP() << "the scalar table has no rows";
    uint16_t table[halvo::hue_scale_size];
    halvo::build_hue_scale(table);
    std::mt19937 rng(32);
    for (int64_t w : widths(rows->hue_step, 4096)) {
        const size_t n = static_cast<size_t>(w);
        guarded_buffer<uint8_t> r(n), g(n), b(n);
        guarded_buffer<uint16_t> got(n);
        for (size_t i = 0; i < n; ++i) {
            r[i] = static_cast<uint8_t>(rng());
            g[i] = static_cast<uint8_t>(rng());
            b[i] = static_cast<uint8_t>(i % 3 == 0 ? r[i] : rng());  // ties between channels too
        }
        rows->hue_row(r.data(), g.data(), b.data(), static_cast<int32_t>(w), got.data());
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(got[i], halvo::hue_of(r[i], g[i], b[i], table)) << "width " << w << " sample " << i;
    }
}

// Every difference of the largest and smallest channel (the hue table's
// index, 0 to 255) with each channel the largest and the middle one at every
// step: the rows' scale computed without the table must give its entries.
TEST_P(KernelRows, HueRowMatchesTheReferenceForEveryChannelDifference) {
    const halvo::color_row_set *rows = halvo::color_kernels_for(GetParam()).rows;
    if (rows == nullptr) GTEST_SKIP() << "the scalar table has no rows";
    uint16_t table[halvo::hue_scale_size];
    halvo::build_hue_scale(table);
    std::vector<uint8_t> r, g, b;
    for (int d = 0; d < 256; ++d)
        for (int mid = 0; mid <= d; mid += (d > 16 ? d / 16 : 1))
            for (int order = 0; order < 6; ++order) {
                const uint8_t hi = static_cast<uint8_t>(255 - (order * 37) % (256 - d)), lo = static_cast<uint8_t>(hi - d),
                              m = static_cast<uint8_t>(lo + mid);
                const uint8_t c[6][3] = {{hi, m, lo}, {hi, lo, m}, {m, hi, lo}, {lo, hi, m}, {m, lo, hi}, {lo, m, hi}};
                r.push_back(c[order][0]);
                g.push_back(c[order][1]);
                b.push_back(c[order][2]);
            }
    const int32_t w = static_cast<int32_t>(r.size()) / rows->hue_step * rows->hue_step;
    std::vector<uint16_t> got(static_cast<size_t>(w));
    rows->hue_row(r.data(), g.data(), b.data(), w, got.data());
    for (int32_t i = 0; i < w; ++i)
        ASSERT_EQ(got[i], halvo::hue_of(r[i], g[i], b[i], table))
            << "r " << int{r[i]} << " g " << int{g[i]} << " b " << int{b[i]};
}

// The block rows against their definition: sum_bytes is the integer sum; run
// gives, from s = m 2^k inside a binade, the plain float loop's sum over the
// blocks while it stays in the binade. The scalar table's rows (the portable
// block statistics) are checked as well.
TEST_P(KernelRows, LumaBlockRowsMatchThePlainLoop) {
    const halvo::luma_sum_row_set *rows = halvo::luma_sum_kernels_for(GetParam()).rows;
    ASSERT_NE(rows, nullptr);
    std::mt19937 rng(33);
    const size_t max_blocks = 16;
    guarded_buffer<uint8_t> buf(max_blocks * 64);
    for (int pattern = 0; pattern < 3; ++pattern) {
        for (size_t i = 0; i < buf.size(); ++i) {
            const uint8_t x = static_cast<uint8_t>(rng());
            // Random bytes, bytes with few bits, powers of two (ties at some ulp).
            buf[i] = pattern == 0
                         ? x
                         : (pattern == 1 ? static_cast<uint8_t>(x & 0x81) : static_cast<uint8_t>(1u << (x % 8)));
        }
        for (size_t blocks : {size_t{1}, size_t{2}, size_t{5}, max_blocks}) {
            const uint8_t *p = buf.data() + buf.size() - blocks * 64;
            EXPECT_EQ(rows->sum_bytes(p, blocks * 64), halvo::byte_sum_scalar(p, static_cast<int64_t>(blocks * 64)));
            for (int k = 1; k <= 8; ++k) {
                // Starts at the binade's bottom, middle, and as high as the blocks allow.
                const uint64_t bottom = uint64_t{1} << 23;
                const uint64_t top = (uint64_t{1} << 24) - blocks * 64 * (256 + (1u << k)) / (1u << k);
                for (uint64_t m : {bottom, bottom + 12345 * static_cast<uint64_t>(k), top, top - 1}) {
                    const float want = halvo::luma_sum_reference(static_cast<float>(m << k), p, blocks * 64);
                    const uint64_t got = rows->run(p, blocks, k, m) << k;
                    ASSERT_EQ(static_cast<float>(got), want)
                        << "pattern " << pattern << " blocks " << blocks << " k " << k << " m " << m;
                    // The counted run: the same m, the blocks' byte sum added to what is there.
                    uint64_t bytes = 7;
                    ASSERT_EQ(rows->run_counted(p, blocks, k, m, &bytes) << k, got) << "k " << k << " m " << m;
                    ASSERT_EQ(bytes, 7 + halvo::byte_sum_scalar(p, static_cast<int64_t>(blocks * 64)))
                        << "pattern " << pattern << " blocks " << blocks << " k " << k;
                }
            }
        }
    }
}

// The longest run the walker hands the block rows at each ulp (from the
// bottom of the binade), on the data that fills the byte sums most: all 255,
// and every byte the largest tie (256 - u/2, at t = u - 1). A row that keeps
// the run's sums in narrow vector lanes overflows here.
TEST_P(KernelRows, LumaBlockRowsTakeTheLongestRunTheWalkerHands) {
    const halvo::luma_sum_row_set *rows = halvo::luma_sum_kernels_for(GetParam()).rows;
    ASSERT_NE(rows, nullptr);
    const uint64_t bottom = uint64_t{1} << 23;
    auto longest_run = [&](int k) {
        const uint64_t s = bottom << k;
        const halvo::binade b(s);
        return static_cast<size_t>((b.limit - 1u - s) / (64 * b.per_byte));
    };
    guarded_buffer<uint8_t> buf(longest_run(8) * 64);
    ASSERT_TRUE(buf.ok());
    for (int k = 1; k <= 8; ++k) {
        const size_t blocks = longest_run(k);
        ASSERT_GE(blocks, 1000u) << "k " << k;
        uint8_t *p = buf.data() + buf.size() - blocks * 64;
        for (uint8_t value : {uint8_t{255}, static_cast<uint8_t>(256 - (1u << (k - 1)))}) {
            std::memset(p, value, blocks * 64);
            const float want = halvo::luma_sum_reference(static_cast<float>(bottom << k), p, blocks * 64);
            EXPECT_EQ(static_cast<float>(rows->run(p, blocks, k, bottom) << k), want)
                << "k " << k << " blocks " << blocks << " byte " << int{value};
            uint64_t bytes = 0;
            EXPECT_EQ(static_cast<float>(rows->run_counted(p, blocks, k, bottom, &bytes) << k), want) << "k " << k;
            EXPECT_EQ(bytes, uint64_t{value} * blocks * 64) << "k " << k << " byte " << int{value};
        }
    }
}

// A run cut into shorter runs, down to one block a call (as a short span
// calls them), continues through the returned m: m's parity carries the state
// of the tie walk, also across blocks without a tie.
TEST_P(KernelRows, LumaBlockRunsChainThroughM) {
    const halvo::luma_sum_row_set *rows = halvo::luma_sum_kernels_for(GetParam()).rows;
    ASSERT_NE(rows, nullptr);
    const size_t blocks = 40;
    guarded_buffer<uint8_t> buf(blocks * 64);
    ASSERT_TRUE(buf.ok());
    std::mt19937 rng(35);
    const std::vector<size_t> cuts[] = {std::vector<size_t>(blocks, 1), {1, 2, 3, 5, 7, 22}, {39, 1}};
    for (int k : {1, 2, 4, 7, 8}) {
        const unsigned half = 1u << (k - 1), odd_c = std::min(1u << k, 255u);  // odd_c: c = 1, no tie
        // Every third block has no tie: bytes of c 0 and 1; the others random
        // with a tie in about one byte of eight.
        for (size_t i = 0; i < buf.size(); ++i) {
            const unsigned x = static_cast<unsigned>(rng());
            const bool tie_free = (i / 64) % 3 == 1;
            buf[i] = static_cast<uint8_t>(tie_free ? (x & 1u ? odd_c : 0u) : (x % 8 == 0 ? half : x >> 8));
        }
        for (uint64_t m : {uint64_t{1} << 23, (uint64_t{1} << 23) + 1, (uint64_t{1} << 23) + 12345}) {
            const uint64_t whole = rows->run(buf.data(), blocks, k, m);
            ASSERT_EQ(static_cast<float>(whole << k), halvo::luma_sum_reference(static_cast<float>(m << k), buf.data(),
                                                                                blocks * 64))
                << "k " << k << " m " << m;
            for (const std::vector<size_t> &cut : cuts) {
                uint64_t chained = m;
                size_t at = 0;
                for (size_t n : cut) {
                    chained = rows->run(buf.data() + at * 64, n, k, chained);
                    at += n;
                }
                ASSERT_EQ(at, blocks);
                EXPECT_EQ(chained, whole) << "k " << k << " m " << m << " pieces " << cut.size();
            }
        }
    }
}

}  // namespace

HALVO_KERNEL_VARIANTS(KernelRows);
