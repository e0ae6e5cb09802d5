// SSE2 rows of the colour kernels.
#include "scene/rows/color_walk.h"
#include "scene/rows/x86_lanes.h"

#if defined(HALVO_KERNELS_X86)

namespace halvo {

namespace {

// Eight 16-bit Y, U, V to packed-ready 16-bit R, G, B (before saturation).
inline void rgb16_sse2(__m128i y, __m128i u, __m128i v, __m128i *r, __m128i *g, __m128i *b) {
    const __m128i c128 = _mm_set1_epi16(128);
    const __m128i uu = _mm_sub_epi16(u, c128), vv = _mm_sub_epi16(v, c128);
    const __m128i y64 = _mm_slli_epi16(y, 6);
    *r = _mm_srai_epi16(_mm_add_epi16(y64, _mm_mullo_epi16(vv, _mm_set1_epi16(90))), 6);
    *g = _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(y64, _mm_mullo_epi16(vv, _mm_set1_epi16(46))),
                                      _mm_mullo_epi16(uu, _mm_set1_epi16(22))),
                        6);
    *b = _mm_srai_epi16(_mm_add_epi16(y64, _mm_mullo_epi16(uu, _mm_set1_epi16(113))), 6);
}

// Eight hues from eight 16-bit R, G, B. The vector hue takes floor(30720 /
// delta) from a float division instead of the table: for delta 1 to 255 the
// correctly rounded quotient truncates to the same integer (a non-integer
// quotient lies at least 1/255 from the next integer, far more than half a
// float step below 30720). delta 0 divides by 1 instead; its difference term
// is 0, so the product is 0 as with entry 0.
inline __m128i hue8_sse2(__m128i r, __m128i g, __m128i b) {
    const __m128i z = _mm_setzero_si128();
    const __m128i mx = _mm_max_epi16(_mm_max_epi16(r, g), b);
    const __m128i mn = _mm_min_epi16(_mm_min_epi16(r, g), b);
    const __m128i d = _mm_max_epi16(_mm_sub_epi16(mx, mn), _mm_set1_epi16(1));
    const __m128 num = _mm_set1_ps(30720.0f);
    const __m128i s_lo = _mm_cvttps_epi32(_mm_div_ps(num, _mm_cvtepi32_ps(_mm_unpacklo_epi16(d, z))));
    const __m128i s_hi = _mm_cvttps_epi32(_mm_div_ps(num, _mm_cvtepi32_ps(_mm_unpackhi_epi16(d, z))));
    const __m128i s = _mm_packs_epi32(s_lo, s_hi);
    // R is the maximum when neither G nor B exceeds it; else G when G >= B.
    const __m128i not_r = _mm_or_si128(_mm_cmpgt_epi16(g, r), _mm_cmpgt_epi16(b, r));
    const __m128i is_b = _mm_and_si128(not_r, _mm_cmpgt_epi16(b, g));
    const __m128i is_g = _mm_andnot_si128(is_b, not_r);
    __m128i diff = _mm_sub_epi16(g, b);
    diff = _mm_or_si128(_mm_andnot_si128(not_r, diff), _mm_and_si128(is_g, _mm_sub_epi16(b, r)));
    diff = _mm_or_si128(diff, _mm_and_si128(is_b, _mm_sub_epi16(r, g)));
    const __m128i offset = _mm_or_si128(_mm_and_si128(is_g, _mm_set1_epi16(120)),
                                        _mm_and_si128(is_b, _mm_set1_epi16(240)));
    // Low 16 bits of the 32-bit product shifted right by 9.
    const __m128i lo = _mm_mullo_epi16(diff, s), hi = _mm_mulhi_epi16(diff, s);
    __m128i h = _mm_or_si128(_mm_srli_epi16(lo, 9), _mm_slli_epi16(hi, 7));
    h = _mm_add_epi16(h, offset);
    return _mm_add_epi16(h, _mm_and_si128(_mm_cmplt_epi16(h, z), _mm_set1_epi16(360)));
}

// A lane of an 8-bit counter takes one compare mask (0 or -1) per step, so
// it is emptied into 64-bit sums at least every 255 steps.
inline __m128i hsum8_sse2(__m128i counters) { return _mm_sad_epu8(counters, _mm_setzero_si128()); }

struct sse2_color_rows {
    static constexpr int32_t hue_step = 8, hue_group = 16, hue_lag = 4;

    static void hue_row(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t width, uint16_t *hue) {
        const __m128i z = _mm_setzero_si128();
        int32_t i = 0;
        for (; i + 16 <= width; i += 16) {
            const __m128i r8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + i));
            const __m128i g8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + i));
            const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(hue + i), hue8_sse2(_mm_unpacklo_epi8(r8, z),
                                                                             _mm_unpacklo_epi8(g8, z),
                                                                             _mm_unpacklo_epi8(b8, z)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(hue + i + 8), hue8_sse2(_mm_unpackhi_epi8(r8, z),
                                                                                 _mm_unpackhi_epi8(g8, z),
                                                                                 _mm_unpackhi_epi8(b8, z)));
        }
        if (i < width) {  // 8 samples
            const __m128i r8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r + i));
            const __m128i g8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(g + i));
            const __m128i b8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(hue + i), hue8_sse2(_mm_unpacklo_epi8(r8, z),
                                                                             _mm_unpacklo_epi8(g8, z),
                                                                             _mm_unpacklo_epi8(b8, z)));
        }
    }

    static constexpr int32_t front_step = 16, front_block = 255 * 16;

    // The level counts are kept as the samples above at_most[k] and below
    // at_least[k], in 8-bit lanes a..., emptied into the 64-bit sums s...
    struct front_acc {
        __m128i gt0, gt1, lt0, lt1;
        __m128i sr, sg, sb, s0, s1, s2, s3, a0, a1, a2, a3;
    };

    static void front_start(front_acc &acc, const uint8_t at_most[2], const uint8_t at_least[2]) {
        // With the top bit flipped, signed byte compares order samples and levels as unsigned.
        acc.gt0 = _mm_set1_epi8(static_cast<char>(at_most[0] ^ 0x80));
        acc.gt1 = _mm_set1_epi8(static_cast<char>(at_most[1] ^ 0x80));
        acc.lt0 = _mm_set1_epi8(static_cast<char>(at_least[0] ^ 0x80));
        acc.lt1 = _mm_set1_epi8(static_cast<char>(at_least[1] ^ 0x80));
        acc.sr = acc.sg = acc.sb = acc.s0 = acc.s1 = acc.s2 = acc.s3 = _mm_setzero_si128();
        acc.a0 = acc.a1 = acc.a2 = acc.a3 = _mm_setzero_si128();
    }

    static void front_row(const uint8_t *ly, const uint8_t *ch, int32_t width, uint8_t *r, uint8_t *g, uint8_t *b,
                          front_acc &acc) {
        const __m128i z = _mm_setzero_si128();
        const __m128i lo8 = _mm_set1_epi16(0x00ff);
        const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
        for (int32_t c = 0; c < width; c += 16) {
            const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ly + 2 * c));
            const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ly + 2 * c + 16));
            const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ch + 2 * c));
            const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ch + 2 * c + 16));
            const __m128i y0 = _mm_and_si128(l0, lo8), y1 = _mm_and_si128(l1, lo8);
            __m128i r0, g0, b0, r1, g1, b1;
            rgb16_sse2(y0, _mm_srli_epi16(p0, 8), _mm_and_si128(p0, lo8), &r0, &g0, &b0);
            rgb16_sse2(y1, _mm_srli_epi16(p1, 8), _mm_and_si128(p1, lo8), &r1, &g1, &b1);
            const __m128i r8 = _mm_packus_epi16(r0, r1), g8 = _mm_packus_epi16(g0, g1), b8 = _mm_packus_epi16(b0, b1);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r + c), r8);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(g + c), g8);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(b + c), b8);
            acc.sr = _mm_add_epi64(acc.sr, _mm_sad_epu8(r8, z));
            acc.sg = _mm_add_epi64(acc.sg, _mm_sad_epu8(g8, z));
            acc.sb = _mm_add_epi64(acc.sb, _mm_sad_epu8(b8, z));
            const __m128i y8 = _mm_xor_si128(_mm_packus_epi16(y0, y1), flip);
            acc.a0 = _mm_sub_epi8(acc.a0, _mm_cmpgt_epi8(y8, acc.gt0));
            acc.a1 = _mm_sub_epi8(acc.a1, _mm_cmpgt_epi8(y8, acc.gt1));
            acc.a2 = _mm_sub_epi8(acc.a2, _mm_cmpgt_epi8(acc.lt0, y8));
            acc.a3 = _mm_sub_epi8(acc.a3, _mm_cmpgt_epi8(acc.lt1, y8));
        }
    }

    static void front_flush(front_acc &acc) {
        acc.s0 = _mm_add_epi64(acc.s0, hsum8_sse2(acc.a0));
        acc.s1 = _mm_add_epi64(acc.s1, hsum8_sse2(acc.a1));
        acc.s2 = _mm_add_epi64(acc.s2, hsum8_sse2(acc.a2));
        acc.s3 = _mm_add_epi64(acc.s3, hsum8_sse2(acc.a3));
        acc.a0 = acc.a1 = acc.a2 = acc.a3 = _mm_setzero_si128();
    }

    static void front_total(front_acc &acc, int64_t vector_samples, color_front_sums *out) {
        front_flush(acc);
        out->sum_r = sum_lanes64_sse2(acc.sr);
        out->sum_g = sum_lanes64_sse2(acc.sg);
        out->sum_b = sum_lanes64_sse2(acc.sb);
        // At most t: the samples not above t; at least t: those not below t.
        out->counts[0] = vector_samples - static_cast<int64_t>(sum_lanes64_sse2(acc.s0));
        out->counts[1] = vector_samples - static_cast<int64_t>(sum_lanes64_sse2(acc.s1));
        out->counts[2] = vector_samples - static_cast<int64_t>(sum_lanes64_sse2(acc.s2));
        out->counts[3] = vector_samples - static_cast<int64_t>(sum_lanes64_sse2(acc.s3));
    }
};

HALVO_COLOR_ENTRIES(sse2_color_rows, , sse2)

}  // namespace

HALVO_COLOR_TABLE(sse2_color_rows, sse2)

}  // namespace halvo

#endif  // HALVO_KERNELS_X86
