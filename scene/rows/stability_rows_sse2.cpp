// SSE2 rows of the stability kernels.
#include "scene/rows/stability_walk.h"
#include "scene/rows/x86_lanes.h"

#if defined(HALVO_KERNELS_X86)

namespace halvo {

namespace {

// Provides the 16-byte rows for byte sums, changed-byte counts, sums of absolute word differences
// and projections, using SSE2 instructions alone; the compares, blends and widenings that SSE2
// lacks are built from saturating subtraction, masks and unpacks. The walker templates supply
// whole vectors in bounded blocks and a last, overlapping vector whose counted lanes are masked
// off. In a projection, the rows of a block gather in one column_sums, cleared beforehand, and the
// flush separates even from odd columns and adds them to the 32-bit totals.
inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// 0xff in the lanes where |a - b| >= threshold.
inline __m128i changed_sse2(__m128i a, __m128i b, __m128i threshold) {
    // Saturation turns the negative one of the two differences into 0, so the OR keeps |a - b|.
    const __m128i diff = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    // The subtraction reaches 0 just when diff >= threshold. With threshold 5, a diff of 5 gives 0
    // and counts as changed, while a diff of 4 leaves 1.
    return _mm_cmpeq_epi8(_mm_subs_epu8(threshold, diff), _mm_setzero_si128());
}

// Reduces the 64-bit lanes of four rows' partial sums (each lane's sum
// taken mod 2^32, as the 32-bit row sums wrap) to the four row sums.
inline __m128i row_sums4_sse2(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
    // _mm_set_epi32 lists the highest dword first, so this keeps dwords 0 and 2, the low half of
    // each 64-bit lane. Without it the high halves would be ORed into the sums of r1 and r3.
    const __m128i low = _mm_set_epi32(0, -1, 0, -1);
    // Dwords r0.q0 r1.q0 r0.q1 r1.q1, and the same of r2, r3.
    const __m128i t = _mm_or_si128(_mm_and_si128(r0, low), _mm_slli_epi64(r1, 32));
    const __m128i u = _mm_or_si128(_mm_and_si128(r2, low), _mm_slli_epi64(r3, 32));
    // Adds the q0 dwords of the four rows to their q1 dwords, leaving the sums in the order r0,
    // r1, r2, r3.
    return _mm_add_epi32(_mm_unpacklo_epi64(t, u), _mm_unpackhi_epi64(t, u));
}

struct sse2_stability_rows {
    static constexpr int32_t lanes = 16;
    static constexpr int64_t sum_block = int64_t{1} << 40;  // 64-bit lanes: no bound in practice
    static constexpr int64_t count_block = 255 * 16;        // 8-bit counters take 255 vectors
    static constexpr int32_t profile_step = 4;

    static uint64_t byte_sum_row(const uint8_t *p, int64_t width) {
        const __m128i zero = _mm_setzero_si128();
        __m128i acc = zero;
        // SAD against zero yields two 64-bit sums of 8 bytes each, so no 8-bit or 16-bit lane can
        // overflow here.
        for (int64_t i = 0; i < width; i += 16) acc = _mm_add_epi64(acc, _mm_sad_epu8(load16(p + i), zero));
        return sum_lanes64_sse2(acc);
    }

    static uint64_t byte_sum_last(const uint8_t *p, int64_t rest) {
        // With rest 5 the mask is 11 zero bytes and then 5 of 0xff, which keeps just the bytes the
        // whole vectors did not cover.
        const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tail_mask_of(lanes, rest)));
        return sum_lanes64_sse2(_mm_sad_epu8(_mm_and_si128(load16(p), mask), _mm_setzero_si128()));
    }

    static uint64_t count_changed_row(const uint8_t *a, const uint8_t *b, int64_t width, uint8_t threshold) {
        // The cast keeps the bit pattern, and the saturating subtractions read it as unsigned, so
        // thresholds above 127 work too.
        const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
        __m128i counts = _mm_setzero_si128();
        // Subtracting the 0xff of a changed lane adds 1 to its 8-bit counter; the walker keeps
        // width within count_block so that no counter passes 255.
        for (int64_t i = 0; i < width; i += 16)
            counts = _mm_sub_epi8(counts, changed_sse2(load16(a + i), load16(b + i), t));
        return sum_lanes64_sse2(_mm_sad_epu8(counts, _mm_setzero_si128()));
    }

    static uint64_t count_changed_last(const uint8_t *a, const uint8_t *b, int64_t rest, uint8_t threshold) {
        const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
        const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tail_mask_of(lanes, rest)));
        // The mask removes lanes counted before, and the AND with 1 makes each remaining changed
        // lane weigh one in the SAD.
        const __m128i ones =
            _mm_and_si128(_mm_and_si128(changed_sse2(load16(a), load16(b), t), mask), _mm_set1_epi8(1));
        return sum_lanes64_sse2(_mm_sad_epu8(ones, _mm_setzero_si128()));
    }

    static uint64_t profile_row(const uint32_t *a, const uint32_t *b, int32_t width) {
        const __m128i zero = _mm_setzero_si128();
        // SSE2 compares 32-bit lanes as signed only. Flipping the top bit maps unsigned order to
        // signed order: 0x80000001 and 1 become 1 and a negative number, so the first still
        // compares as greater.
        const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
        __m128i acc = zero;
        for (int32_t k = 0; k < width; k += 4) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + k));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + k));
            // Unsigned a > b through the signed compare of the biased values.
            const __m128i greater = _mm_cmpgt_epi32(_mm_xor_si128(va, bias), _mm_xor_si128(vb, bias));
            // Picks a - b where a is greater and b - a elsewhere, so the chosen difference does
            // not wrap; equal words give 0 from the second branch.
            const __m128i diff = _mm_or_si128(_mm_and_si128(greater, _mm_sub_epi32(va, vb)),
                                              _mm_andnot_si128(greater, _mm_sub_epi32(vb, va)));
            // The differences are zero-extended to 64 bits before adding, as two large ones would
            // already overflow a 32-bit lane.
            acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(diff, zero));
            acc = _mm_add_epi64(acc, _mm_unpackhi_epi32(diff, zero));
        }
        return sum_lanes64_sse2(acc);
    }

    // 16 columns: the 16-bit sums of the bytes read as words and of their
    // odd bytes (see project_block_rows).
    static constexpr int32_t chunk_columns = 2048;
    // A last span may hold up to 2064 columns, which is 129 whole vectors, or 128 and a masked one
    // for 2063.
    static constexpr int32_t chunk_slots = chunk_columns / 16 + 2;
    // Kept as two arrays, so that one index walks both.
    struct column_sums {
        // Each word lane covers two columns and may wrap; its odd lane holds the second column
        // alone and stays exact for a block.
        __m128i words[chunk_slots], odds[chunk_slots];
    };

    struct lane_mask {
        __m128i v;
    };
    static void project_mask(const uint8_t *bytes, lane_mask &mask) { mask.v = load16(bytes); }

    static void project_clear(column_sums &sums, int32_t slots) {
        // Without this, sums already flushed for one block would be added to cols again with the
        // next.
        for (int32_t i = 0; i < slots; ++i) sums.words[i] = sums.odds[i] = _mm_setzero_si128();
    }

    // Adds the same 16 columns of four rows to the word and odd-byte sums, and each row's bytes to
    // its own partial sum. The caller passes masked vectors for a tail, so this needs no special
    // case for it.
    static void add_four(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i *words, __m128i *odds, __m128i &r0,
                         __m128i &r1, __m128i &r2, __m128i &r3) {
        const __m128i zero = _mm_setzero_si128();
        *words = _mm_add_epi16(*words, _mm_add_epi16(_mm_add_epi16(v0, v1), _mm_add_epi16(v2, v3)));
        // Isolates the odd columns as the high bytes of the little-endian words; the even ones are
        // recovered later by flush16.
        const __m128i o01 = _mm_add_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
        const __m128i o23 = _mm_add_epi16(_mm_srli_epi16(v2, 8), _mm_srli_epi16(v3, 8));
        *odds = _mm_add_epi16(*odds, _mm_add_epi16(o01, o23));
        r0 = _mm_add_epi64(r0, _mm_sad_epu8(v0, zero));
        r1 = _mm_add_epi64(r1, _mm_sad_epu8(v1, zero));
        r2 = _mm_add_epi64(r2, _mm_sad_epu8(v2, zero));
        r3 = _mm_add_epi64(r3, _mm_sad_epu8(v3, zero));
    }

    // Expects four readable rows spaced by stride, and four entries at row_out.
    static void project_rows4(const uint8_t *p, size_t stride, int32_t full, int32_t tail_at, bool masked,
                              const lane_mask &mask, column_sums &sums, uint32_t *row_out) {
        const uint8_t *p1 = p + stride, *p2 = p1 + stride, *p3 = p2 + stride;
        const __m128i zero = _mm_setzero_si128();
        __m128i r0 = zero, r1 = zero, r2 = zero, r3 = zero;
        for (int32_t i = 0; i < full; ++i)
            add_four(load16(p + 16 * i), load16(p1 + 16 * i), load16(p2 + 16 * i), load16(p3 + 16 * i), &sums.words[i],
                     &sums.odds[i], r0, r1, r2, r3);
        // When the span is no multiple of 16, its last vector is read again from tail_at. For a
        // span of 37 that is column 21, of which the mask keeps columns 32..36.
        if (masked) {
            add_four(_mm_and_si128(load16(p + tail_at), mask.v), _mm_and_si128(load16(p1 + tail_at), mask.v),
                     _mm_and_si128(load16(p2 + tail_at), mask.v), _mm_and_si128(load16(p3 + tail_at), mask.v),
                     &sums.words[full], &sums.odds[full], r0, r1, r2, r3);
        }
        __m128i *out = reinterpret_cast<__m128i *>(row_out);
        // The earlier chunks of these rows are already in row_out, so the new sums are added to
        // them, mod 2^32.
        _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), row_sums4_sse2(r0, r1, r2, r3)));
    }

    // Keeps the same representation as add_four, so a block can mix groups of four and single rows
    // before one flush.
    static void add_one(__m128i v, __m128i *words, __m128i *odds, __m128i &r) {
        *words = _mm_add_epi16(*words, v);
        *odds = _mm_add_epi16(*odds, _mm_srli_epi16(v, 8));
        r = _mm_add_epi64(r, _mm_sad_epu8(v, _mm_setzero_si128()));
    }

    // Handles a block's last one to three rows, with the same slots and mask as project_rows4.
    static void project_row1(const uint8_t *p, int32_t full, int32_t tail_at, bool masked, const lane_mask &mask,
                             column_sums &sums, uint32_t *row_out) {
        __m128i r = _mm_setzero_si128();
        for (int32_t i = 0; i < full; ++i) add_one(load16(p + 16 * i), &sums.words[i], &sums.odds[i], r);
        if (masked) add_one(_mm_and_si128(load16(p + tail_at), mask.v), &sums.words[full], &sums.odds[full], r);
        *row_out += static_cast<uint32_t>(sum_lanes64_sse2(r));
    }

    // Column sums of 16 columns from their word and odd-byte sums, added to cols[0..15].
    static void flush16(__m128i words, __m128i odds, uint32_t *cols) {
        const __m128i zero = _mm_setzero_si128();
        // Removes 256 times the odd sum, mod 2^16. For one row with bytes 3 and 2 the word is 515
        // and the odd sum 2, so 515 - 512 gives back 3.
        const __m128i evens = _mm_sub_epi16(words, _mm_slli_epi16(odds, 8));
        // Interleaving even and odd sums puts the columns back into memory order.
        const __m128i lo = _mm_unpacklo_epi16(evens, odds);  // columns 0..7
        const __m128i hi = _mm_unpackhi_epi16(evens, odds);  // columns 8..15
        // Unpacking with zero widens to 32 bits unsigned; a sign extension would turn sums above
        // 32767 negative.
        const __m128i sums[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                 _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
        for (int j = 0; j < 4; ++j) {
            __m128i *c = reinterpret_cast<__m128i *>(cols + 4 * j);
            _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), sums[j]));
        }
    }

    static void project_flush(const column_sums &sums, int32_t full, int32_t tail_at, bool masked, uint32_t *cols) {
        for (int32_t i = 0; i < full; ++i) flush16(sums.words[i], sums.odds[i], cols + 16 * i);
        // Some of these columns were updated by the loop above, but the masked slot holds 0 for
        // them.
        if (masked) flush16(sums.words[full], sums.odds[full], cols + tail_at);
    }
};

// SSE2 belongs to the x86-64 baseline, so the target argument stays empty.
HALVO_STABILITY_ENTRIES(sse2_stability_rows, , sse2)

}  // namespace

// Takes the addresses of the entry functions defined just above, so the order of the two macros
// matters.
HALVO_STABILITY_TABLE(sse2_stability_rows, sse2)

}  // namespace halvo

#endif  // HALVO_KERNELS_X86
