// Every stability kernel variant this machine can run gives exactly what the
// scalar reference gives, on random data of many sizes, with every buffer
// ending at an inaccessible page.
#include "scene/stability.h"
#include "scene/stability_kernels.h"
#include "support/guarded_buffer.h"
#include "support/kernel_variants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using halvo::kernel_isa;
using halvo::stability_kernels;
using halvo_test::guarded_buffer;

namespace {

// Feeds the same inputs to the kernel table chosen by the test parameter and to the scalar table
// returned here, and compares the results exactly. Byte pairs are built by fill_pair at the sizes
// from lengths(), planes go through expect_projection_matches, and the frame test passes each
// table to the complete difference functions. Each test seeds its own generator with a fixed
// number, so a failing case repeats on the next run, and SCOPED_TRACE names it. Agreement alone
// would miss a mistake that both tables share, so several cases are also checked against
// worked-out numbers.
const stability_kernels &reference() { return halvo::stability_kernels_for(kernel_isa::scalar); }


// Lengths around every vector width and every counter flush.
std::vector<int64_t> lengths() {
    std::vector<int64_t> n;
    for (int64_t i = 0; i <= 70; ++i) n.push_back(i);
    // Each base is tried one below, exact, one above and 17 above; 17 leaves one full 16-byte step
    // and a single byte over. Some lengths come up more than once (128 is 127 + 1, 128 + 0 and 129
    // - 1), which only repeats them with fresh data.
    for (int64_t base : {95, 127, 128, 129, 255, 256, 1000, 16 * 128, 16 * 255, 32 * 255, 16 * 256, 32 * 256})
        for (int64_t d : {-1, 0, 1, 17}) n.push_back(base + d);
    // 100003 is 16 * 6250 + 3, a long run that still ends in a 3-byte tail.
    n.push_back(100003);
    return n;
}

// Bytes of a given character: random, all 255, or pairs whose differences sit
// at and around the threshold.
enum class fill { random, saturated, near_threshold };

// Fills the first n bytes of both buffers and draws from the caller's generator, so the order of
// calls decides the data. With n 0 nothing is written.
void fill_pair(uint8_t *a, uint8_t *b, int64_t n, fill f, uint8_t threshold, std::mt19937 &rng) {
    for (int64_t i = 0; i < n; ++i) {
        switch (f) {
        case fill::random:
            a[i] = static_cast<uint8_t>(rng());
            b[i] = static_cast<uint8_t>(rng());
            break;
        case fill::saturated:
            // All of a is 255, the largest byte sum for its length, while b makes each difference
            // either 0 or 255.
            a[i] = 255;
            b[i] = (rng() & 1) ? 0 : 255;
            break;
        case fill::near_threshold: {
            const int base = static_cast<int>(rng() % 256);
            // d is threshold - 1, threshold or threshold + 1, so that a kernel that mistakes "at
            // least" for "above" gives a different count. The random sign below puts the larger
            // byte in a or in b.
            const int d = static_cast<int>(threshold) + static_cast<int>(rng() % 3) - 1;
            const int other = (rng() & 1) ? base + d : base - d;
            a[i] = static_cast<uint8_t>(base);
            // Clamping keeps the value from wrapping to the far end of the byte range. Base 250
            // with d 11 gives 261, stored as 255, so that pair differs by 5 and no longer sits at
            // the threshold.
            b[i] = static_cast<uint8_t>(other < 0 ? 0 : (other > 255 ? 255 : other));
            break;
        }
        }
    }
}

// The projections of `k` into the page-end buffers rows and cols equal the
// reference's (want_rows, want_cols); stale contents must not leak into the sums.
void expect_projection_matches(const stability_kernels &k, const uint8_t *plane, int32_t w, int32_t h,
                               guarded_buffer<uint32_t> &rows, guarded_buffer<uint32_t> &cols,
                               std::vector<uint32_t> *want_rows, std::vector<uint32_t> *want_cols) {
    // The expected sums start at zero and stay with the caller afterwards, which can check them
    // against known totals.
    want_rows->assign(static_cast<size_t>(h), 0);
    want_cols->assign(static_cast<size_t>(w), 0);
    reference().project(plane, w, h, want_rows->data(), want_cols->data());
    // A non-zero pattern exposes a kernel that adds to its output or skips an element; fresh
    // zeroed memory could hide both.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = 0xdeadbeef;
    for (size_t i = 0; i < cols.size(); ++i) cols[i] = 0xdeadbeef;
    k.project(plane, w, h, rows.data(), cols.data());
    // EXPECT rather than ASSERT, so a wrong row result does not hide the column result. The sizes
    // count elements, hence the factor 4 for bytes.
    EXPECT_EQ(std::memcmp(rows.data(), want_rows->data(), rows.size() * 4), 0);
    EXPECT_EQ(std::memcmp(cols.data(), want_cols->data(), cols.size() * 4), 0);
}

}  // namespace

// The parameter is a kernel_isa, which every test turns into a kernel table with
// stability_kernels_for.
class StabilityKernels : public halvo_test::kernel_variant_test {};

TEST_P(StabilityKernels, ByteSumAndChangedCountMatchTheReference) {
    std::mt19937 rng(1);
    const stability_kernels &k = halvo::stability_kernels_for(GetParam());
    for (int64_t n : lengths())
        for (fill f : {fill::random, fill::saturated, fill::near_threshold}) {
            // The buffers have exactly n bytes, so a vector load that reaches past the tail faults
            // instead of reading a neighbour's memory.
            guarded_buffer<uint8_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
            ASSERT_TRUE(a.ok() && b.ok());
            for (int threshold : {0, 1, 10, 127, 128, 254, 255}) {
                SCOPED_TRACE("n " + std::to_string(n) + " threshold " + std::to_string(threshold) +
                             " fill " + std::to_string(static_cast<int>(f)));
                const uint8_t t = static_cast<uint8_t>(threshold);
                // The pair is drawn again for every threshold, because the near_threshold fill
                // depends on it.
                fill_pair(a.data(), b.data(), n, f, t, rng);
                ASSERT_EQ(k.count_changed(a.data(), b.data(), n, t), reference().count_changed(a.data(), b.data(), n, t));
                // The swapped call must give the same count: bytes are unsigned, and a difference
                // taken in one direction only would miss half of the pairs.
                ASSERT_EQ(k.count_changed(b.data(), a.data(), n, t), reference().count_changed(b.data(), a.data(), n, t));
                ASSERT_EQ(k.byte_sum(a.data(), n), reference().byte_sum(a.data(), n));
                ASSERT_EQ(k.byte_sum(b.data(), n), reference().byte_sum(b.data(), n));
            }
        }
    // The reference itself on a known case: differences equal to the threshold count.
    const uint8_t a[4] = {100, 110, 100, 0}, b[4] = {110, 100, 109, 255};
    // The differences are 10, 10, 9 and 255. Three of them reach threshold 10, and threshold 0
    // counts all four, equal bytes included. The sum is 110 + 100 + 109 + 255 = 574.
    EXPECT_EQ(reference().count_changed(a, b, 4, 10), 3u);
    EXPECT_EQ(reference().count_changed(a, b, 4, 0), 4u);
    EXPECT_EQ(reference().byte_sum(b, 4), 574u);
}

TEST_P(StabilityKernels, ProjectionsMatchTheReference) {
    std::mt19937 rng(2);
    // Most widths sit just below, at and just above multiples of 16, and 641 is 40 * 16 + 1.
    const int32_t widths[] = {1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 79, 80, 81, 127, 128, 129, 200, 641};
    const int32_t heights[] = {1, 2, 3, 63, 64, 65, 130};
    const stability_kernels &k = halvo::stability_kernels_for(GetParam());
    for (int32_t w : widths)
        for (int32_t h : heights)
            for (bool saturated : {false, true}) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (saturated ? " saturated" : ""));
                const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
                guarded_buffer<uint8_t> plane(n);
                guarded_buffer<uint32_t> rows(static_cast<size_t>(h)), cols(static_cast<size_t>(w));
                ASSERT_TRUE(plane.ok() && rows.ok() && cols.ok());
                for (size_t i = 0; i < n; ++i) plane[i] = saturated ? 255 : static_cast<uint8_t>(rng());
                std::vector<uint32_t> want_rows, want_cols;
                expect_projection_matches(k, plane.data(), w, h, rows, cols, &want_rows, &want_cols);
                if (saturated) {
                    // Checks the reference itself. At width 641 a row adds up to 163455, which no
                    // longer fits in 16 bits.
                    EXPECT_EQ(want_rows[0], 255u * static_cast<uint32_t>(w));
                    EXPECT_EQ(want_cols[0], 255u * static_cast<uint32_t>(h));
                }
            }
}

TEST_P(StabilityKernels, ProfileEntriesMatchTheReference) {
    std::mt19937 rng(3);
    const stability_kernels &k = halvo::stability_kernels_for(GetParam());
    // Takes every size from 0 to 40, then steps of 97 (137, 234 and so on) up to 1010.
    for (int32_t n = 0; n <= 1100; n += (n < 40 ? 1 : 97)) {
        guarded_buffer<uint32_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
        ASSERT_TRUE(a.ok() && b.ok());
        // Projection-sized values, and the full unsigned range (top bit set).
        for (uint32_t limit : {255u * 1920u, 0xffffffffu}) {
            SCOPED_TRACE("n " + std::to_string(n) + " limit " + std::to_string(limit));
            for (int32_t i = 0; i < n; ++i) {
                // The first limit keeps values below 489600. The second allows values up to
                // 0xfffffffe, where a signed comparison would order the two operands wrongly.
                a[static_cast<size_t>(i)] = static_cast<uint32_t>(rng()) % limit;
                b[static_cast<size_t>(i)] = static_cast<uint32_t>(rng()) % limit;
            }
            ASSERT_EQ(k.profile_entry(a.data(), b.data(), n), reference().profile_entry(a.data(), b.data(), n));
        }
    }
    // Sums beyond 32 bits are kept whole.
    const std::vector<uint32_t> high(9, 0xffffffffu), low(9, 0u);
    // Nine entries leave one over after groups of four or eight. The total, 38654705655, needs 36
    // bits, and the swapped call below must give it too.
    EXPECT_EQ(k.profile_entry(high.data(), low.data(), 9), 9ull * 0xffffffffull);
    EXPECT_EQ(k.profile_entry(low.data(), high.data(), 9), 9ull * 0xffffffffull);
}

// The whole shift-compensated difference (projections, profiles, chosen
// shift, count over the central window) and the plain difference, per variant,
// on random and shifted frames.
TEST_P(StabilityKernels, FrameDifferencesMatchTheReference) {
    const struct {
        int32_t w, h;
    } sizes[] = {{1, 1}, {5, 3}, {17, 17}, {33, 20}, {64, 48}, {65, 49}, {127, 9}, {160, 120}, {321, 37}};
    // Some ranges are too large for some sizes on purpose: 17 x 17 still passes at 8 because 17 >
    // 16, while 5 x 3 already fails at 2.
    const int32_t ranges[] = {0, 1, 2, 3, 8};
    const struct {
        int32_t dy, dx;
    } shifts[] = {{0, 0}, {2, -1}, {-3, 3}, {1, 8}, {-8, -8}};
    std::mt19937 rng(4);
    const stability_kernels &k = halvo::stability_kernels_for(GetParam());
    for (const auto &size : sizes)
        for (const auto &shift : shifts) {
            const int32_t w = size.w, h = size.h;
            const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
            // Cut both planes from one random field so that most shifts have a true match.
            const int32_t m = 8, fw = w + 2 * m;
            // The margin of 8 on every side equals the largest shift in the table. A larger shift
            // needs a larger m, or the reads for cur leave the field.
            std::vector<uint8_t> field(static_cast<size_t>(fw) * static_cast<size_t>(h + 2 * m));
            // Values stop at 199 so that the noise of at most 39 gives at most 238 and never wraps
            // a byte.
            for (auto &v : field) v = static_cast<uint8_t>(rng() % 200);
            guarded_buffer<uint8_t> ref(n), cur(n);
            ASSERT_TRUE(ref.ok() && cur.ok());
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
                    ref[i] = field[static_cast<size_t>((y + m) * fw + x + m)];
                    // Noise on top so that counts are not all zero.
                    const int v = field[static_cast<size_t>((y + m + shift.dy) * fw + x + m + shift.dx)] +
                                  static_cast<int>(rng() % 40);
                    // Where both positions are inside the frame, cur at (y, x) is ref at (y + dy,
                    // x + dx) plus noise. At the true shift the noise alone decides the count:
                    // threshold 30 counts the values 30 to 39, about a quarter of the pixels, and
                    // threshold 0 counts all.
                    cur[i] = static_cast<uint8_t>(v);
                }
            for (int32_t r : ranges)
                for (int threshold : {0, 12, 30}) {
                    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " shift " + std::to_string(shift.dy) +
                                 "," + std::to_string(shift.dx) + " r " + std::to_string(r) + " threshold " +
                                 std::to_string(threshold));
                    const uint8_t t = static_cast<uint8_t>(threshold);
                    halvo::stability_work work{};
                    ASSERT_TRUE(halvo::stability_work_alloc(&work, w * h, r));
                    // Different start values make the comparison below fail if both calls return
                    // true without storing a result.
                    float want = -1.0f, got = -2.0f;
                    const bool ok_want = halvo::shift_compensated_difference(reference(), &work, ref.data(), cur.data(),
                                                                             h, w, t, r, &want);
                    const bool ok_got =
                        halvo::shift_compensated_difference(k, &work, ref.data(), cur.data(), h, w, t, r, &got);
                    // Freed before the assertions, because a failing ASSERT leaves the test at
                    // once and would leak the buffers. Both calls share this work area, so the
                    // variant runs on what the reference left in it.
                    halvo::stability_work_free(&work);
                    ASSERT_EQ(ok_want, ok_got);
                    // Both sides must exceed 2 * r, otherwise no central window remains and the
                    // call returns false.
                    ASSERT_EQ(ok_want, w > 2 * r && h > 2 * r);
                    if (ok_want) {
                        // Compares the bits, so even a rounding difference in the last place
                        // fails.
                        ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << want << " vs " << got;
                    }
                    const float plain_want = halvo::plain_difference(reference(), ref.data(), cur.data(), h, w, t);
                    const float plain_got = halvo::plain_difference(k, ref.data(), cur.data(), h, w, t);
                    ASSERT_EQ(std::memcmp(&plain_want, &plain_got, sizeof plain_want), 0);
                }
        }
}

// Planes tall enough to flush the 16-bit column sums (blocks of rows) and
// wide enough to be taken in chunks, with patterns that drive the even or
// the odd columns to their largest sums, against the scalar reference.
TEST_P(StabilityKernels, ProjectionsOfTallAndWidePlanesMatchTheReference) {
    std::mt19937 rng(5);
    // A 16-bit sum holds 257 rows of 255 exactly (65535) and wraps at 258, so the heights lie on
    // both sides of that. The flat planes have widths on both sides of 2048 and just above 4096.
    const struct {
        int32_t w, h;
    } sizes[] = {{16, 600},  {31, 257}, {32, 256}, {33, 258}, {47, 515}, {64, 513}, {100, 1030}, {129, 259},
                 {160, 255}, {255, 260}, {640, 7}, {2047, 9}, {2080, 5}, {2081, 6}, {2113, 5}, {4133, 3}};
    enum class pattern { random, saturated, odd_columns, even_columns };
    const stability_kernels &k = halvo::stability_kernels_for(GetParam());
    for (const auto &size : sizes)
        for (pattern f : {pattern::random, pattern::saturated, pattern::odd_columns, pattern::even_columns}) {
            const int32_t w = size.w, h = size.h;
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " pattern " +
                         std::to_string(static_cast<int>(f)));
            const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
            guarded_buffer<uint8_t> plane(n);
            guarded_buffer<uint32_t> rows(static_cast<size_t>(h)), cols(static_cast<size_t>(w));
            ASSERT_TRUE(plane.ok() && rows.ok() && cols.ok());
            for (size_t i = 0; i < n; ++i) {
                // Columns count from 0, so the first one is even.
                const bool odd = (i % static_cast<size_t>(w)) % 2 == 1;
                switch (f) {
                case pattern::random: plane[i] = static_cast<uint8_t>(rng()); break;
                case pattern::saturated: plane[i] = 255; break;
                // The other columns hold 0 or 1, so their sums stay tiny and a carry from a full
                // neighbour would show.
                case pattern::odd_columns: plane[i] = odd ? 255 : static_cast<uint8_t>(rng() % 2); break;
                case pattern::even_columns: plane[i] = odd ? static_cast<uint8_t>(rng() % 2) : 255; break;
                }
            }
            std::vector<uint32_t> want_rows, want_cols;
            expect_projection_matches(k, plane.data(), w, h, rows, cols, &want_rows, &want_cols);
            if (f == pattern::saturated) {
                // The last column belongs to the tail at most of these widths. At height 1030 it
                // must reach 262650.
                EXPECT_EQ(want_cols[static_cast<size_t>(w - 1)], 255u * static_cast<uint32_t>(h));
            }
        }
}

// A TEST_P body runs once for each value its suite is instantiated with; GetParam returns that
// value.
HALVO_KERNEL_VARIANTS(StabilityKernels);
