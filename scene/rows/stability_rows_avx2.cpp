// AVX2 rows of the stability kernels, each function marked for AVX2 in a
// file compiled for the x86-64 baseline.
#include "scene/rows/stability_walk.h"
#include "scene/rows/x86_lanes.h"

#if defined(HALVO_KERNELS_X86)

namespace halvo {

namespace {

// Sums bytes, counts byte pairs that differ by at least a threshold, sums absolute differences of
// 32-bit words, and projects a byte plane onto row and column sums, 32 bytes per step. The walker
// templates drive the row struct: they cut the input into whole vectors and bounded blocks, so the
// row functions check no lengths themselves. A remainder is read as the vector that ends where the
// input ends, with the lanes already counted masked to zero. Each block of a projection clears one
// shared column_sums, adds its rows four at a time and then singly, and flushes the result into
// 32-bit columns.
HALVO_TARGET_AVX2 inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// 0xff in the lanes where |a - b| >= threshold. One of the two saturating differences is 0, so
// their OR is the absolute difference. AVX2 has no unsigned byte compare, but threshold - diff
// saturates to 0 exactly when diff >= threshold: with threshold 10, a diff of 12 gives 0 and marks
// the lane, a diff of 7 leaves 3 and does not. A threshold of 0 marks every lane.
HALVO_TARGET_AVX2 inline __m256i changed_avx2(__m256i a, __m256i b, __m256i threshold) {
    const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(threshold, diff), _mm256_setzero_si256());
}

// The four row sums of four rows' partial sums (64-bit lanes, each taken
// mod 2^32).
HALVO_TARGET_AVX2 inline __m128i row_sums4_avx2(__m256i r0, __m256i r1, __m256i r2, __m256i r3) {
    // Dwords r0.q0 r1.q0 r0.q1 r1.q1 | r0.q2 r1.q2 r0.q3 r1.q3, and of r2, r3.
    const __m256i t = _mm256_blend_epi32(r0, _mm256_slli_epi64(r1, 32), 0xaa);
    const __m256i u = _mm256_blend_epi32(r2, _mm256_slli_epi64(r3, 32), 0xaa);
    // The low halves hold q0 of r0..r3 and the high halves q1 (q2 and q3 in the upper lane), so
    // the dwords come out in row order and the last add folds the two lanes.
    const __m256i s = _mm256_add_epi32(_mm256_unpacklo_epi64(t, u), _mm256_unpackhi_epi64(t, u));
    return _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
}

struct avx2_stability_rows {
    static constexpr int32_t lanes = 32;
    static constexpr int64_t sum_block = int64_t{1} << 40;  // 64-bit lanes: no bound in practice
    static constexpr int64_t count_block = 255 * 32;        // 8-bit counters take 255 vectors
    // Eight words fill a vector; the walker gives up to seven words left over to the scalar loop.
    static constexpr int32_t profile_step = 8;

    HALVO_TARGET_AVX2 static uint64_t byte_sum_row(const uint8_t *p, int64_t width) {
        const __m256i zero = _mm256_setzero_si256();
        __m256i acc = zero;
        // SAD against zero adds each group of 8 bytes into a 64-bit lane, at most 2040 per vector.
        for (int64_t i = 0; i < width; i += 32) acc = _mm256_add_epi64(acc, _mm256_sad_epu8(load32(p + i), zero));
        return sum_lanes64_avx2(acc);
    }

    // For n = 70 the walker has summed bytes 0..63 and passes p at byte 38 with rest 6: the mask
    // keeps lanes 26..31, which are bytes 64..69. Inputs shorter than a vector never get here, so
    // p does not point before the buffer.
    HALVO_TARGET_AVX2 static uint64_t byte_sum_last(const uint8_t *p, int64_t rest) {
        const __m256i mask = load32(tail_mask_of(lanes, rest));
        return sum_lanes64_avx2(_mm256_sad_epu8(_mm256_and_si256(load32(p), mask), _mm256_setzero_si256()));
    }

    HALVO_TARGET_AVX2 static uint64_t count_changed_row(const uint8_t *a, const uint8_t *b, int64_t width,
                                                        uint8_t threshold) {
        const __m256i t = _mm256_set1_epi8(static_cast<char>(threshold));
        __m256i counts = _mm256_setzero_si256();
        // A changed lane is 0xff, that is -1, so subtracting it adds one to the lane's counter.
        // Past 255 vectors a counter could wrap, hence count_block.
        for (int64_t i = 0; i < width; i += 32)
            counts = _mm256_sub_epi8(counts, changed_avx2(load32(a + i), load32(b + i), t));
        return sum_lanes64_avx2(_mm256_sad_epu8(counts, _mm256_setzero_si256()));
    }

    HALVO_TARGET_AVX2 static uint64_t count_changed_last(const uint8_t *a, const uint8_t *b, int64_t rest,
                                                         uint8_t threshold) {
        const __m256i t = _mm256_set1_epi8(static_cast<char>(threshold));
        const __m256i mask = load32(tail_mask_of(lanes, rest));
        // Reduces 0xff to 1 so that the SAD counts lanes instead of adding 255 for each.
        const __m256i ones =
            _mm256_and_si256(_mm256_and_si256(changed_avx2(load32(a), load32(b), t), mask), _mm256_set1_epi8(1));
        return sum_lanes64_avx2(_mm256_sad_epu8(ones, _mm256_setzero_si256()));
    }

    HALVO_TARGET_AVX2 static uint64_t profile_row(const uint32_t *a, const uint32_t *b, int32_t width) {
        const __m256i zero = _mm256_setzero_si256();
        __m256i acc = zero;
        for (int32_t k = 0; k < width; k += 8) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + k));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + k));
            // Larger minus smaller, both unsigned, gives the full 32-bit distance even when it
            // exceeds 2^31.
            const __m256i diff = _mm256_sub_epi32(_mm256_max_epu32(va, vb), _mm256_min_epu32(va, vb));
            // Interleaving with zero widens the differences to 64 bits before they are added. The
            // unpacks change the order of the words, which does not matter to a total.
            acc = _mm256_add_epi64(acc, _mm256_unpacklo_epi32(diff, zero));
            acc = _mm256_add_epi64(acc, _mm256_unpackhi_epi32(diff, zero));
        }
        return sum_lanes64_avx2(acc);
    }

    // 32 columns: the 16-bit sums of the bytes read as words and of their
    // odd bytes (see project_block_rows); 64 bytes per 32 columns keep a
    // chunk's sums in L1 while the rows stream by.
    static constexpr int32_t chunk_columns = 2048;
    // The widest span, 2080 columns, takes 65 whole vectors; 2079 takes 64 and a masked one.
    static constexpr int32_t chunk_slots = chunk_columns / 32 + 2;  // up to chunk_columns + 32 columns, a masked tail
    // Kept as two arrays, so that one index walks both.
    struct column_sums {
        // The word sums may wrap; the odd sums must not, since flush32 needs them exact to recover
        // the even columns.
        __m256i words[chunk_slots], odds[chunk_slots];
    };

    // project_walk names only this type and hands it on by reference, so it needs no knowledge of
    // the vector inside.
    struct lane_mask {
        __m256i v;
    };
    // With rest 0 the mask is all zero, but then `masked` is false and it goes unused.
    HALVO_TARGET_AVX2 static void project_mask(const uint8_t *bytes, lane_mask &mask) { mask.v = load32(bytes); }

    // Has to run before the rows of every block: the sums start uninitialized and would otherwise
    // carry the previous block into the next flush. Only the slots in use are cleared.
    HALVO_TARGET_AVX2 static void project_clear(column_sums &sums, int32_t slots) {
        for (int32_t i = 0; i < slots; ++i) sums.words[i] = sums.odds[i] = _mm256_setzero_si256();
    }

    // The same 32 columns of four rows: added to the columns' word and
    // odd-byte sums, each row's byte sum (SAD lanes) to its partial sum.
    HALVO_TARGET_AVX2 static void add_four(__m256i v0, __m256i v1, __m256i v2, __m256i v3, __m256i *words,
                                           __m256i *odds, __m256i &r0, __m256i &r1, __m256i &r2, __m256i &r3) {
        const __m256i zero = _mm256_setzero_si256();
        *words = _mm256_add_epi16(*words, _mm256_add_epi16(_mm256_add_epi16(v0, v1), _mm256_add_epi16(v2, v3)));
        // The shift brings each word's high byte, the odd column, down to a value of at most 255,
        // so four rows add at most 1020 to a lane.
        const __m256i o01 = _mm256_add_epi16(_mm256_srli_epi16(v0, 8), _mm256_srli_epi16(v1, 8));
        const __m256i o23 = _mm256_add_epi16(_mm256_srli_epi16(v2, 8), _mm256_srli_epi16(v3, 8));
        *odds = _mm256_add_epi16(*odds, _mm256_add_epi16(o01, o23));
        r0 = _mm256_add_epi64(r0, _mm256_sad_epu8(v0, zero));
        r1 = _mm256_add_epi64(r1, _mm256_sad_epu8(v1, zero));
        r2 = _mm256_add_epi64(r2, _mm256_sad_epu8(v2, zero));
        r3 = _mm256_add_epi64(r3, _mm256_sad_epu8(v3, zero));
    }

    HALVO_TARGET_AVX2 static void project_rows4(const uint8_t *p, size_t stride, int32_t full, int32_t tail_at,
                                                bool masked, const lane_mask &mask, column_sums &sums,
                                                uint32_t *row_out) {
        const uint8_t *p1 = p + stride, *p2 = p1 + stride, *p3 = p2 + stride;
        const __m256i zero = _mm256_setzero_si256();
        __m256i r0 = zero, r1 = zero, r2 = zero, r3 = zero;
        for (int32_t i = 0; i < full; ++i)
            add_four(load32(p + 32 * i), load32(p1 + 32 * i), load32(p2 + 32 * i), load32(p3 + 32 * i), &sums.words[i],
                     &sums.odds[i], r0, r1, r2, r3);
        // The tail vector overlaps the last whole one but has its own slot. With a span of 70,
        // full is 2 and tail_at 38; columns 38..63 are masked to 0 and only 64..69 add to the
        // sums.
        if (masked) {
            add_four(_mm256_and_si256(load32(p + tail_at), mask.v), _mm256_and_si256(load32(p1 + tail_at), mask.v),
                     _mm256_and_si256(load32(p2 + tail_at), mask.v), _mm256_and_si256(load32(p3 + tail_at), mask.v),
                     &sums.words[full], &sums.odds[full], r0, r1, r2, r3);
        }
        __m128i *out = reinterpret_cast<__m128i *>(row_out);
        // Adds to row_out instead of storing, because a wide row is spread over several chunks;
        // project_walk zeroes the rows beforehand.
        _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), row_sums4_avx2(r0, r1, r2, r3)));
    }

    // The single-row form of add_four. It keeps the same word and odd-byte sums, so both can feed
    // one block.
    HALVO_TARGET_AVX2 static void add_one(__m256i v, __m256i *words, __m256i *odds, __m256i &r) {
        *words = _mm256_add_epi16(*words, v);
        *odds = _mm256_add_epi16(*odds, _mm256_srli_epi16(v, 8));
        r = _mm256_add_epi64(r, _mm256_sad_epu8(v, _mm256_setzero_si256()));
    }

    // Takes the up to three rows that remain after the groups of four.
    HALVO_TARGET_AVX2 static void project_row1(const uint8_t *p, int32_t full, int32_t tail_at, bool masked,
                                               const lane_mask &mask, column_sums &sums, uint32_t *row_out) {
        __m256i r = _mm256_setzero_si256();
        for (int32_t i = 0; i < full; ++i) add_one(load32(p + 32 * i), &sums.words[i], &sums.odds[i], r);
        if (masked) add_one(_mm256_and_si256(load32(p + tail_at), mask.v), &sums.words[full], &sums.odds[full], r);
        *row_out += static_cast<uint32_t>(sum_lanes64_avx2(r));
    }

    // Column sums of 32 columns from their word and odd-byte sums, added to
    // cols[0..31]. The unpacks work within 128-bit lanes: the low lane holds
    // columns 0..15, the high lane 16..31.
    HALVO_TARGET_AVX2 static void flush32(__m256i words, __m256i odds, uint32_t *cols) {
        // Both terms are taken mod 2^16. With an even sum of 300 and an odd sum of 500, words
        // holds 128300 mod 65536 = 62764 and the shifted odds 62464, which leaves 300.
        const __m256i evens = _mm256_sub_epi16(words, _mm256_slli_epi16(odds, 8));
        const __m256i lo = _mm256_unpacklo_epi16(evens, odds);  // columns 0..7 | 16..23
        const __m256i hi = _mm256_unpackhi_epi16(evens, odds);  // columns 8..15 | 24..31
        // Listed in column order: 0..7, 8..15, 16..23, 24..31. Taking both halves of lo first
        // would swap the middle two groups.
        const __m128i sums[4] = {_mm256_castsi256_si128(lo), _mm256_castsi256_si128(hi),
                                 _mm256_extracti128_si256(lo, 1), _mm256_extracti128_si256(hi, 1)};
        for (int j = 0; j < 4; ++j) {
            __m256i *c = reinterpret_cast<__m256i *>(cols + 8 * j);
            // The widening must be unsigned, as a column sum can reach 65280.
            _mm256_storeu_si256(c, _mm256_add_epi32(_mm256_loadu_si256(c), _mm256_cvtepu16_epi32(sums[j])));
        }
    }

    HALVO_TARGET_AVX2 static void project_flush(const column_sums &sums, int32_t full, int32_t tail_at, bool masked,
                                                uint32_t *cols) {
        for (int32_t i = 0; i < full; ++i) flush32(sums.words[i], sums.odds[i], cols + 32 * i);
        // The masked slot starts at tail_at, so it touches columns the last whole vector has just
        // updated; its sums there are 0 and leave them unchanged.
        if (masked) flush32(sums.words[full], sums.odds[full], cols + tail_at);
    }
};

// The second argument puts the AVX2 target on the four entry functions, in which the walkers are
// instantiated.
HALVO_STABILITY_ENTRIES(avx2_stability_rows, HALVO_TARGET_AVX2, avx2)

}  // namespace

// Follows the entries because it takes their addresses, and stands outside the unnamed namespace
// because the header declares the table extern.
HALVO_STABILITY_TABLE(avx2_stability_rows, avx2)

}  // namespace halvo

#endif  // HALVO_KERNELS_X86
