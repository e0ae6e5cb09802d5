// AVX2 rows of the colour kernels, each function marked for AVX2 in a file
// compiled for the x86-64 baseline.
#include "scene/rows/color_walk.h"
#include "scene/rows/x86_lanes.h"

#if defined(HALVO_KERNELS_X86)

namespace halvo {

namespace {

// 32-byte pack of two registers in-lane leaves 64-bit quarters in the order
// 0, 2, 1, 3; this restores the sample order.
HALVO_TARGET_AVX2 inline __m256i fix_order(__m256i x) { return _mm256_permute4x64_epi64(x, 0xd8); }

// floor(30720 / d) for d 1 to 255 in 16-bit lanes, from a float division
// (see hue8_sse2 for why it equals the table).
HALVO_TARGET_AVX2 inline __m256i scale16_avx2(__m256i d) {
    const __m256i z = _mm256_setzero_si256();
    const __m256 num = _mm256_set1_ps(30720.0f);
    const __m256i s_lo = _mm256_cvttps_epi32(_mm256_div_ps(num, _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(d, z))));
    const __m256i s_hi = _mm256_cvttps_epi32(_mm256_div_ps(num, _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(d, z))));
    return _mm256_packs_epi32(s_lo, s_hi);  // in-lane unpack and pack cancel out
}

// Sixteen hues from sixteen 16-bit R, G, B.
HALVO_TARGET_AVX2 inline __m256i hue16_avx2(__m256i r, __m256i g, __m256i b) {
    const __m256i mx = _mm256_max_epi16(_mm256_max_epi16(r, g), b);
    const __m256i mn = _mm256_min_epi16(_mm256_min_epi16(r, g), b);
    const __m256i s = scale16_avx2(_mm256_max_epi16(_mm256_sub_epi16(mx, mn), _mm256_set1_epi16(1)));
    // R is the maximum: R >= G and R >= B. Past R, B is the maximum when B >
    // G, else G; with R, B > G makes the difference negative, so its hue
    // takes the 360 there.
    const __m256i is_r = _mm256_cmpeq_epi16(r, mx);
    const __m256i b_gt_g = _mm256_cmpgt_epi16(b, g);
    const __m256i diff = _mm256_blendv_epi8(
        _mm256_blendv_epi8(_mm256_sub_epi16(b, r), _mm256_sub_epi16(r, g), b_gt_g), _mm256_sub_epi16(g, b), is_r);
    const __m256i offset =
        _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_set1_epi16(120), _mm256_set1_epi16(240), b_gt_g),
                           _mm256_and_si256(b_gt_g, _mm256_set1_epi16(360)), is_r);
    // floor(diff * s / 512) is the high half of the product (128 diff) * s;
    // |128 diff| <= 32640 fits 16 bits.
    return _mm256_add_epi16(_mm256_mulhi_epi16(_mm256_slli_epi16(diff, 7), s), offset);
}

HALVO_TARGET_AVX2 inline __m256i hue16_at_avx2(const uint8_t *r, const uint8_t *g, const uint8_t *b) {
    const __m256i r16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r)));
    const __m256i g16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(g)));
    const __m256i b16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b)));
    return hue16_avx2(r16, g16, b16);
}

HALVO_TARGET_AVX2 inline __m256i hsum8_avx2(__m256i counters) {
    return _mm256_sad_epu8(counters, _mm256_setzero_si256());
}

// Sixteen R, G, B (16 bits, before saturation) from the luma words whose
// first bytes are the sixteen Y and sixteen v,u pairs (V - 128, U - 128 as
// signed bytes), by byte-pair multiply-adds: 64 Y from (Y, next byte) x (64,
// 0), 90 v from (90, 0) x (v, u), 46 v + 22 u and 113 u likewise. Every sum
// lies within 16 signed bits.
HALVO_TARGET_AVX2 inline void rgb16_pairs_avx2(__m256i luma, __m256i vu, __m256i *r, __m256i *g, __m256i *b) {
    const __m256i y64 = _mm256_maddubs_epi16(luma, _mm256_set1_epi16(64));
    *r = _mm256_srai_epi16(_mm256_add_epi16(y64, _mm256_maddubs_epi16(_mm256_set1_epi16(90), vu)), 6);
    *g = _mm256_srai_epi16(_mm256_sub_epi16(y64, _mm256_maddubs_epi16(_mm256_set1_epi16(46 | 22 << 8), vu)), 6);
    *b = _mm256_srai_epi16(_mm256_add_epi16(y64, _mm256_maddubs_epi16(_mm256_set1_epi16(113 << 8), vu)), 6);
}

struct avx2_color_rows {
    static constexpr int32_t hue_step = 16, hue_group = 64, hue_lag = 2;

    HALVO_TARGET_AVX2 static void hue_row(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t width,
                                          uint16_t *hue) {
        for (int32_t i = 0; i < width; i += 16)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(hue + i), hue16_at_avx2(r + i, g + i, b + i));
    }

    // A lane of an 8-bit level counter takes at most one sample per 16
    // samples of a row, so front_block bounds it by 255.
    static constexpr int32_t front_step = 16, front_block = 255 * 16;

    // Per 8-bit lane, the samples above at_most[k] (a[0], a[1]) and below
    // at_least[k] (a[2], a[3]), emptied into the 64-bit sums s[k].
    struct front_acc {
        __m256i gt0, gt1, lt0, lt1;
        __m256i sr, sg, sb;
        __m256i a[4], s[4];
    };

    HALVO_TARGET_AVX2 static void front_start(front_acc &acc, const uint8_t at_most[2], const uint8_t at_least[2]) {
        // With the top bit flipped, signed byte compares order samples and levels as unsigned.
        acc.gt0 = _mm256_set1_epi8(static_cast<char>(at_most[0] ^ 0x80));
        acc.gt1 = _mm256_set1_epi8(static_cast<char>(at_most[1] ^ 0x80));
        acc.lt0 = _mm256_set1_epi8(static_cast<char>(at_least[0] ^ 0x80));
        acc.lt1 = _mm256_set1_epi8(static_cast<char>(at_least[1] ^ 0x80));
        acc.sr = acc.sg = acc.sb = _mm256_setzero_si256();
        for (int k = 0; k < 4; ++k) acc.a[k] = acc.s[k] = _mm256_setzero_si256();
    }

    // One loop for the colours and their sums and one for the level counts
    // over the same luma (read again from L1), so that each loop keeps its
    // constants and accumulators in registers.
    HALVO_TARGET_AVX2 static void front_row(const uint8_t *ly, const uint8_t *ch, int32_t width, uint8_t *r,
                                            uint8_t *g, uint8_t *b, front_acc &acc) {
        rgb_row(ly, ch, width, r, g, b, acc);
        levels_row(ly, width, acc);
    }

    HALVO_TARGET_AVX2 static void front_flush(front_acc &acc) {
        for (int k = 0; k < 4; ++k) {
            acc.s[k] = _mm256_add_epi64(acc.s[k], hsum8_avx2(acc.a[k]));
            acc.a[k] = _mm256_setzero_si256();
        }
    }

    HALVO_TARGET_AVX2 static void front_total(front_acc &acc, int64_t vector_samples, color_front_sums *out) {
        front_flush(acc);
        out->sum_r = sum_lanes64_avx2(acc.sr);
        out->sum_g = sum_lanes64_avx2(acc.sg);
        out->sum_b = sum_lanes64_avx2(acc.sb);
        // At most t: the samples not above t; at least t: those not below t.
        for (int k = 0; k < 4; ++k) out->counts[k] = vector_samples - static_cast<int64_t>(sum_lanes64_avx2(acc.s[k]));
    }

    // R, G, B of `width` samples (a multiple of 16), their sums added.
    HALVO_TARGET_AVX2 static void rgb_row(const uint8_t *ly, const uint8_t *ch, int32_t width, uint8_t *r,
                                          uint8_t *g, uint8_t *b, front_acc &acc) {
        const __m256i z = _mm256_setzero_si256();
        const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
        __m256i sr = acc.sr, sg = acc.sg, sb = acc.sb;
        int32_t c = 0;
        for (; c + 32 <= width; c += 32) {
            const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ly + 2 * c));
            const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ly + 2 * c + 32));
            // V - 128, U - 128 as signed bytes.
            const __m256i p0 =
                _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(ch + 2 * c)), flip);
            const __m256i p1 =
                _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(ch + 2 * c + 32)), flip);
            __m256i r0, g0, b0, r1, g1, b1;
            rgb16_pairs_avx2(l0, p0, &r0, &g0, &b0);
            rgb16_pairs_avx2(l1, p1, &r1, &g1, &b1);
            const __m256i r8 = fix_order(_mm256_packus_epi16(r0, r1));
            const __m256i g8 = fix_order(_mm256_packus_epi16(g0, g1));
            const __m256i b8 = fix_order(_mm256_packus_epi16(b0, b1));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(r + c), r8);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(g + c), g8);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(b + c), b8);
            sr = _mm256_add_epi64(sr, _mm256_sad_epu8(r8, z));
            sg = _mm256_add_epi64(sg, _mm256_sad_epu8(g8, z));
            sb = _mm256_add_epi64(sb, _mm256_sad_epu8(b8, z));
        }
        if (c < width) {  // 16 samples
            const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ly + 2 * c));
            const __m256i p0 =
                _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(ch + 2 * c)), flip);
            __m256i r0, g0, b0;
            rgb16_pairs_avx2(l0, p0, &r0, &g0, &b0);
            // Packed with zeros: the 16 results in order, then 16 zero bytes.
            const __m256i r8 = fix_order(_mm256_packus_epi16(r0, z));
            const __m256i g8 = fix_order(_mm256_packus_epi16(g0, z));
            const __m256i b8 = fix_order(_mm256_packus_epi16(b0, z));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r + c), _mm256_castsi256_si128(r8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(g + c), _mm256_castsi256_si128(g8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(b + c), _mm256_castsi256_si128(b8));
            sr = _mm256_add_epi64(sr, _mm256_sad_epu8(r8, z));
            sg = _mm256_add_epi64(sg, _mm256_sad_epu8(g8, z));
            sb = _mm256_add_epi64(sb, _mm256_sad_epu8(b8, z));
        }
        acc.sr = sr, acc.sg = sg, acc.sb = sb;
    }

    // Level counts of the luma of `width` samples (a multiple of 16).
    HALVO_TARGET_AVX2 static void levels_row(const uint8_t *ly, int32_t width, front_acc &acc) {
        const __m256i lo8 = _mm256_set1_epi16(0x00ff);
        const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
        const __m256i gt0 = acc.gt0, gt1 = acc.gt1, lt0 = acc.lt0, lt1 = acc.lt1;
        __m256i a0 = acc.a[0], a1 = acc.a[1], a2 = acc.a[2], a3 = acc.a[3];
        int32_t c = 0;
        for (; c + 32 <= width; c += 32) {
            const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ly + 2 * c));
            const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ly + 2 * c + 32));
            // The order of the luma bytes does not matter for the counts.
            const __m256i y8 =
                _mm256_xor_si256(_mm256_packus_epi16(_mm256_and_si256(l0, lo8), _mm256_and_si256(l1, lo8)), flip);
            a0 = _mm256_sub_epi8(a0, _mm256_cmpgt_epi8(y8, gt0));
            a1 = _mm256_sub_epi8(a1, _mm256_cmpgt_epi8(y8, gt1));
            a2 = _mm256_sub_epi8(a2, _mm256_cmpgt_epi8(lt0, y8));
            a3 = _mm256_sub_epi8(a3, _mm256_cmpgt_epi8(lt1, y8));
        }
        if (c < width) {  // 16 samples: the first eight bytes of each 128-bit lane
            const __m256i half = _mm256_setr_epi64x(-1, 0, -1, 0);
            const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ly + 2 * c));
            const __m256i y8 =
                _mm256_xor_si256(_mm256_packus_epi16(_mm256_and_si256(l0, lo8), _mm256_setzero_si256()), flip);
            a0 = _mm256_sub_epi8(a0, _mm256_and_si256(_mm256_cmpgt_epi8(y8, gt0), half));
            a1 = _mm256_sub_epi8(a1, _mm256_and_si256(_mm256_cmpgt_epi8(y8, gt1), half));
            a2 = _mm256_sub_epi8(a2, _mm256_and_si256(_mm256_cmpgt_epi8(lt0, y8), half));
            a3 = _mm256_sub_epi8(a3, _mm256_and_si256(_mm256_cmpgt_epi8(lt1, y8), half));
        }
        acc.a[0] = a0, acc.a[1] = a1, acc.a[2] = a2, acc.a[3] = a3;
    }
};

HALVO_COLOR_ENTRIES(avx2_color_rows, HALVO_TARGET_AVX2, avx2)

}  // namespace

HALVO_COLOR_TABLE(avx2_color_rows, avx2)

}  // namespace halvo

#endif  // HALVO_KERNELS_X86
