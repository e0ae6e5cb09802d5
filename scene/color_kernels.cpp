#include "color_kernels.h"

#include <cstring>

#if defined(HALVO_KERNELS_X86)
#include <immintrin.h>
#endif
#if defined(HALVO_KERNELS_NEON)
#include <arm_neon.h>
#endif

namespace halvo {

void build_hue_scale(uint16_t *hue_scale) {
    hue_scale[0] = 0;
    for (int k = 1; k < hue_scale_size; ++k) hue_scale[k] = static_cast<uint16_t>(30720 / k);
}

// ---------------------------------------------------------------- per-step references

void deinterleave_scalar(const uint8_t *pairs, int32_t n, uint8_t *first, uint8_t *second) {
    for (int32_t i = 0; i < n; ++i) {
        first[i] = pairs[2 * i];
        second[i] = pairs[2 * i + 1];
    }
}

void even_bytes_scalar(const uint8_t *src, int32_t n, uint8_t *dst) {
    for (int32_t i = 0; i < n; ++i) dst[i] = src[2 * i];
}

void yuv_to_rgb_scalar(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t n, uint8_t *r,
                       uint8_t *g, uint8_t *b) {
    const int32_t whole = n / 8 * 8;
    for (int32_t i = 0; i < whole; ++i) yuv_to_rgb_fixed(y[i], u[i], v[i], &r[i], &g[i], &b[i]);
    for (int32_t i = whole; i < n; ++i) yuv_to_rgb_float(y[i], u[i], v[i], &r[i], &g[i], &b[i]);
}

uint64_t byte_sum_scalar(const uint8_t *src, int32_t n) {
    uint64_t s = 0;
    for (int32_t i = 0; i < n; ++i) s += src[i];
    return s;
}

void level_counts_scalar(const uint8_t *src, int32_t n, const uint8_t at_most[2], const uint8_t at_least[2],
                         int64_t counts[4]) {
    int64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    for (int32_t i = 0; i < n; ++i) {
        c0 += src[i] <= at_most[0];
        c1 += src[i] <= at_most[1];
        c2 += src[i] >= at_least[0];
        c3 += src[i] >= at_least[1];
    }
    counts[0] = c0;
    counts[1] = c1;
    counts[2] = c2;
    counts[3] = c3;
}

namespace {

// ---------------------------------------------------------------- scalar

void rgb_to_hue_scalar(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n,
                       const uint16_t *hue_scale, uint16_t *hue) {
    for (int32_t i = 0; i < n; ++i) hue[i] = hue_of(r[i], g[i], b[i], hue_scale);
}

// Samples c = from..to-1 of one quarter-size row (flat index base + c) of
// the fused front pass, added to `acc`: the fixed-point form below flat index
// `whole`, the float form from there on.
void front_span(const uint8_t *luma_row, const uint8_t *chroma_row, int32_t from, int32_t to, size_t base,
                size_t whole, const uint8_t at_most[2], const uint8_t at_least[2], uint8_t *r, uint8_t *g,
                uint8_t *b, color_front_sums *acc) {
    for (int32_t c = from; c < to; ++c) {
        const size_t i = base + static_cast<size_t>(c);
        const int32_t y = luma_row[2 * c], v = chroma_row[2 * c], u = chroma_row[2 * c + 1];
        if (i < whole)
            yuv_to_rgb_fixed(y, u, v, &r[i], &g[i], &b[i]);
        else
            yuv_to_rgb_float(y, u, v, &r[i], &g[i], &b[i]);
        acc->sum_r += r[i];
        acc->sum_g += g[i];
        acc->sum_b += b[i];
        acc->counts[0] += y <= at_most[0];
        acc->counts[1] += y <= at_most[1];
        acc->counts[2] += y >= at_least[0];
        acc->counts[3] += y >= at_least[1];
    }
}

// The first floor(N/8)*8 samples in flat order take the fixed-point form.
inline size_t fixed_samples(int32_t qw, int32_t qh) {
    return static_cast<size_t>(qw) * static_cast<size_t>(qh) / 8 * 8;
}

void front_scalar(const uint8_t *luma, const uint8_t *chroma, size_t stride, int32_t qw, int32_t qh,
                  const uint8_t at_most[2], const uint8_t at_least[2], uint8_t *r, uint8_t *g, uint8_t *b,
                  color_front_sums *out) {
    *out = color_front_sums{};
    const size_t whole = fixed_samples(qw, qh);
    for (int32_t j = 0; j < qh; ++j)
        front_span(luma + 2 * static_cast<size_t>(j) * stride, chroma + static_cast<size_t>(j) * stride, 0, qw,
                   static_cast<size_t>(j) * static_cast<size_t>(qw), whole, at_most, at_least, r, g, b, out);
}

// hist[k] = the sum of the partial tables' bin k.
void sum_hue_parts(const int32_t *parts, int32_t *hist) {
    for (int k = 0; k < 360; ++k) {
        int32_t s = 0;
        for (int t = 0; t < hue_hist_parts; ++t) s += parts[t * 360 + k];
        hist[k] = s;
    }
}

void hue_histogram_scalar(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n,
                          const uint16_t *hue_scale, int32_t *parts, int32_t *hist) {
    memset(parts, 0, sizeof(int32_t) * 360 * hue_hist_parts);
    for (int32_t i = 0; i < n; ++i) ++parts[(i % hue_hist_parts) * 360 + hue_of(r[i], g[i], b[i], hue_scale)];
    sum_hue_parts(parts, hist);
}

#if defined(HALVO_KERNELS_X86) || defined(HALVO_KERNELS_NEON)
// The vector hue passes compute the hues of a block of samples into a small
// buffer and count them from there (sample k into partial table k mod 8):
// the counts then take their bins from loads that are ready at once, not
// from the end of the hue arithmetic. One scattered store per sample bounds
// the counting.
constexpr int32_t hue_block = 512;
inline void count_block(const uint16_t *h, int32_t m, int32_t *parts) {
    for (int32_t k = 0; k < m; k += 8) {
        ++parts[h[k]];
        ++parts[360 + h[k + 1]];
        ++parts[720 + h[k + 2]];
        ++parts[1080 + h[k + 3]];
        ++parts[1440 + h[k + 4]];
        ++parts[1800 + h[k + 5]];
        ++parts[2160 + h[k + 6]];
        ++parts[2520 + h[k + 7]];
    }
}
#endif

constexpr color_kernels scalar_kernels = {rgb_to_hue_scalar, front_scalar, hue_histogram_scalar};

// The vector hue takes floor(30720 / delta) from a float division instead of
// the table: for delta 1 to 255 the correctly rounded quotient truncates to
// the same integer (a non-integer quotient lies at least 1/255 from the next
// integer, far more than half a float step below 30720). delta 0 divides by 1
// instead; its difference term is 0, so the product is 0 as with entry 0.

#if defined(HALVO_KERNELS_X86)
// ---------------------------------------------------------------- SSE2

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

// Eight hues from eight 16-bit R, G, B.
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

void rgb_to_hue_sse2(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n,
                     const uint16_t *hue_scale, uint16_t *hue) {
    const __m128i z = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i r8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + i));
        const __m128i g8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + i));
        const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(hue + i),
                         hue8_sse2(_mm_unpacklo_epi8(r8, z), _mm_unpacklo_epi8(g8, z), _mm_unpacklo_epi8(b8, z)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(hue + i + 8),
                         hue8_sse2(_mm_unpackhi_epi8(r8, z), _mm_unpackhi_epi8(g8, z), _mm_unpackhi_epi8(b8, z)));
    }
    for (; i + 8 <= n; i += 8) {
        const __m128i r8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r + i));
        const __m128i g8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(g + i));
        const __m128i b8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(hue + i),
                         hue8_sse2(_mm_unpacklo_epi8(r8, z), _mm_unpacklo_epi8(g8, z), _mm_unpacklo_epi8(b8, z)));
    }
    rgb_to_hue_scalar(r + i, g + i, b + i, n - i, hue_scale, hue + i);
}

// A lane of an 8-bit counter takes one compare mask (0 or -1) per step, so
// it is emptied into 64-bit sums every 255 steps.
inline __m128i hsum8_sse2(__m128i counters) { return _mm_sad_epu8(counters, _mm_setzero_si128()); }

inline int64_t lanes64_sse2(__m128i s) { return _mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)); }

void front_sse2(const uint8_t *luma, const uint8_t *chroma, size_t stride, int32_t qw, int32_t qh,
                const uint8_t at_most[2], const uint8_t at_least[2], uint8_t *r, uint8_t *g, uint8_t *b,
                color_front_sums *out) {
    const size_t whole = fixed_samples(qw, qh);
    const __m128i z = _mm_setzero_si128();
    const __m128i lo8 = _mm_set1_epi16(0x00ff);
    // With the top bit flipped, signed byte compares order samples and levels as unsigned.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i gt0 = _mm_set1_epi8(static_cast<char>(at_most[0] ^ 0x80));
    const __m128i gt1 = _mm_set1_epi8(static_cast<char>(at_most[1] ^ 0x80));
    const __m128i lt0 = _mm_set1_epi8(static_cast<char>(at_least[0] ^ 0x80));
    const __m128i lt1 = _mm_set1_epi8(static_cast<char>(at_least[1] ^ 0x80));
    // The vector steps count the samples above at_most[k] and below
    // at_least[k] in 8-bit lanes, emptied every 255 steps.
    __m128i sr = z, sg = z, sb = z, s0 = z, s1 = z, s2 = z, s3 = z, a0 = z, a1 = z, a2 = z, a3 = z;
    int steps = 0;
    int64_t vector_samples = 0;
    color_front_sums tail{};
    for (int32_t j = 0; j < qh; ++j) {
        const uint8_t *ly = luma + 2 * static_cast<size_t>(j) * stride;
        const uint8_t *ch = chroma + static_cast<size_t>(j) * stride;
        const size_t base = static_cast<size_t>(j) * static_cast<size_t>(qw);
        // The vector steps stay below flat index `whole`.
        const int32_t end = base + static_cast<size_t>(qw) <= whole
                                ? qw
                                : (whole > base ? static_cast<int32_t>(whole - base) : 0);
        int32_t c = 0;
        for (; c + 16 <= end; c += 16) {
            const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ly + 2 * c));
            const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ly + 2 * c + 16));
            const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ch + 2 * c));
            const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ch + 2 * c + 16));
            const __m128i y0 = _mm_and_si128(l0, lo8), y1 = _mm_and_si128(l1, lo8);
            __m128i r0, g0, b0, r1, g1, b1;
            rgb16_sse2(y0, _mm_srli_epi16(p0, 8), _mm_and_si128(p0, lo8), &r0, &g0, &b0);
            rgb16_sse2(y1, _mm_srli_epi16(p1, 8), _mm_and_si128(p1, lo8), &r1, &g1, &b1);
            const __m128i r8 = _mm_packus_epi16(r0, r1), g8 = _mm_packus_epi16(g0, g1), b8 = _mm_packus_epi16(b0, b1);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r + base + c), r8);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(g + base + c), g8);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(b + base + c), b8);
            sr = _mm_add_epi64(sr, _mm_sad_epu8(r8, z));
            sg = _mm_add_epi64(sg, _mm_sad_epu8(g8, z));
            sb = _mm_add_epi64(sb, _mm_sad_epu8(b8, z));
            const __m128i y8 = _mm_xor_si128(_mm_packus_epi16(y0, y1), flip);
            a0 = _mm_sub_epi8(a0, _mm_cmpgt_epi8(y8, gt0));
            a1 = _mm_sub_epi8(a1, _mm_cmpgt_epi8(y8, gt1));
            a2 = _mm_sub_epi8(a2, _mm_cmpgt_epi8(lt0, y8));
            a3 = _mm_sub_epi8(a3, _mm_cmpgt_epi8(lt1, y8));
            vector_samples += 16;
            if (++steps == 255) {
                s0 = _mm_add_epi64(s0, hsum8_sse2(a0));
                s1 = _mm_add_epi64(s1, hsum8_sse2(a1));
                s2 = _mm_add_epi64(s2, hsum8_sse2(a2));
                s3 = _mm_add_epi64(s3, hsum8_sse2(a3));
                a0 = a1 = a2 = a3 = z;
                steps = 0;
            }
        }
        front_span(ly, ch, c, qw, base, whole, at_most, at_least, r, g, b, &tail);
    }
    s0 = _mm_add_epi64(s0, hsum8_sse2(a0));
    s1 = _mm_add_epi64(s1, hsum8_sse2(a1));
    s2 = _mm_add_epi64(s2, hsum8_sse2(a2));
    s3 = _mm_add_epi64(s3, hsum8_sse2(a3));
    out->sum_r = static_cast<uint64_t>(lanes64_sse2(sr)) + tail.sum_r;
    out->sum_g = static_cast<uint64_t>(lanes64_sse2(sg)) + tail.sum_g;
    out->sum_b = static_cast<uint64_t>(lanes64_sse2(sb)) + tail.sum_b;
    // At most t: the samples not above t; at least t: those not below t.
    out->counts[0] = vector_samples - lanes64_sse2(s0) + tail.counts[0];
    out->counts[1] = vector_samples - lanes64_sse2(s1) + tail.counts[1];
    out->counts[2] = vector_samples - lanes64_sse2(s2) + tail.counts[2];
    out->counts[3] = vector_samples - lanes64_sse2(s3) + tail.counts[3];
}

void hue_histogram_sse2(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n,
                        const uint16_t *hue_scale, int32_t *parts, int32_t *hist) {
    memset(parts, 0, sizeof(int32_t) * 360 * hue_hist_parts);
    const __m128i z = _mm_setzero_si128();
    alignas(16) uint16_t h[hue_block];
    int32_t i = 0;
    while (i + 16 <= n) {
        const int32_t m = n - i >= hue_block ? hue_block : (n - i) / 16 * 16;
        for (int32_t k = 0; k < m; k += 16) {
            const __m128i r8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + i + k));
            const __m128i g8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + i + k));
            const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i + k));
            _mm_store_si128(reinterpret_cast<__m128i *>(h + k), hue8_sse2(_mm_unpacklo_epi8(r8, z),
                                                                          _mm_unpacklo_epi8(g8, z),
                                                                          _mm_unpacklo_epi8(b8, z)));
            _mm_store_si128(reinterpret_cast<__m128i *>(h + k + 8), hue8_sse2(_mm_unpackhi_epi8(r8, z),
                                                                              _mm_unpackhi_epi8(g8, z),
                                                                              _mm_unpackhi_epi8(b8, z)));
        }
        count_block(h, m, parts);
        i += m;
    }
    for (; i < n; ++i) ++parts[(i % hue_hist_parts) * 360 + hue_of(r[i], g[i], b[i], hue_scale)];
    sum_hue_parts(parts, hist);
}

constexpr color_kernels sse2_kernels = {rgb_to_hue_sse2, front_sse2, hue_histogram_sse2};

// ---------------------------------------------------------------- AVX2

// The remainder of each AVX2 loop goes to the SSE2 variant, compiled without
// VEX encoding; clearing the upper halves first avoids the transition cost.

// 32-byte pack of two registers in-lane leaves 64-bit quarters in the order
// 0, 2, 1, 3; this restores the sample order.
#define HALVO_FIX_ORDER(x) _mm256_permute4x64_epi64((x), 0xd8)

// floor(30720 / d) for d 1 to 255 in 16-bit lanes (see above).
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

HALVO_TARGET_AVX2 void rgb_to_hue_avx2(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n,
                                       const uint16_t *hue_scale, uint16_t *hue) {
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i r16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r + i)));
        const __m256i g16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(g + i)));
        const __m256i b16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(hue + i), hue16_avx2(r16, g16, b16));
    }
    _mm256_zeroupper();
    rgb_to_hue_sse2(r + i, g + i, b + i, n - i, hue_scale, hue + i);
}

HALVO_TARGET_AVX2 inline __m256i hsum8_avx2(__m256i counters) {
    return _mm256_sad_epu8(counters, _mm256_setzero_si256());
}

HALVO_TARGET_AVX2 inline int64_t lanes64_avx2(__m256i s) {
    const __m128i a = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return _mm_cvtsi128_si64(a) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(a, a));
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

// R, G, B of quarter-size samples c = 0..end-1 of one row (end a multiple of
// 16) to r, g, b, their sums added to sr, sg, sb.
HALVO_TARGET_AVX2 inline void front_rgb_row_avx2(const uint8_t *ly, const uint8_t *ch, int32_t end, uint8_t *r,
                                                 uint8_t *g, uint8_t *b, __m256i *sr, __m256i *sg, __m256i *sb) {
    const __m256i z = _mm256_setzero_si256();
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    int32_t c = 0;
    for (; c + 32 <= end; c += 32) {
        const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ly + 2 * c));
        const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ly + 2 * c + 32));
        // V - 128, U - 128 as signed bytes.
        const __m256i p0 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(ch + 2 * c)), flip);
        const __m256i p1 =
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(ch + 2 * c + 32)), flip);
        __m256i r0, g0, b0, r1, g1, b1;
        rgb16_pairs_avx2(l0, p0, &r0, &g0, &b0);
        rgb16_pairs_avx2(l1, p1, &r1, &g1, &b1);
        const __m256i r8 = HALVO_FIX_ORDER(_mm256_packus_epi16(r0, r1));
        const __m256i g8 = HALVO_FIX_ORDER(_mm256_packus_epi16(g0, g1));
        const __m256i b8 = HALVO_FIX_ORDER(_mm256_packus_epi16(b0, b1));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(r + c), r8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(g + c), g8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(b + c), b8);
        *sr = _mm256_add_epi64(*sr, _mm256_sad_epu8(r8, z));
        *sg = _mm256_add_epi64(*sg, _mm256_sad_epu8(g8, z));
        *sb = _mm256_add_epi64(*sb, _mm256_sad_epu8(b8, z));
    }
    if (c < end) {  // 16 samples
        const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ly + 2 * c));
        const __m256i p0 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(ch + 2 * c)), flip);
        __m256i r0, g0, b0;
        rgb16_pairs_avx2(l0, p0, &r0, &g0, &b0);
        // Packed with zeros: the 16 results in order, then 16 zero bytes.
        const __m256i r8 = HALVO_FIX_ORDER(_mm256_packus_epi16(r0, z));
        const __m256i g8 = HALVO_FIX_ORDER(_mm256_packus_epi16(g0, z));
        const __m256i b8 = HALVO_FIX_ORDER(_mm256_packus_epi16(b0, z));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r + c), _mm256_castsi256_si128(r8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(g + c), _mm256_castsi256_si128(g8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b + c), _mm256_castsi256_si128(b8));
        *sr = _mm256_add_epi64(*sr, _mm256_sad_epu8(r8, z));
        *sg = _mm256_add_epi64(*sg, _mm256_sad_epu8(g8, z));
        *sb = _mm256_add_epi64(*sb, _mm256_sad_epu8(b8, z));
    }
}

// The level counts of the front pass: per 8-bit lane, the samples above
// at_most[k] (a0, a1) and below at_least[k] (a2, a3), emptied into 64-bit
// sums every 255 steps of one sample per lane.
struct level_lanes_avx2 {
    __m256i a[4], s[4];
    int steps;
};

HALVO_TARGET_AVX2 inline void empty_lanes_avx2(level_lanes_avx2 *l) {
    for (int k = 0; k < 4; ++k) {
        l->s[k] = _mm256_add_epi64(l->s[k], hsum8_avx2(l->a[k]));
        l->a[k] = _mm256_setzero_si256();
    }
    l->steps = 0;
}

// Level counts of the luma of samples c = 0..end-1 of one row (end a
// multiple of 16).
HALVO_TARGET_AVX2 inline void front_levels_row_avx2(const uint8_t *ly, int32_t end, const uint8_t at_most[2],
                                                    const uint8_t at_least[2], level_lanes_avx2 *l) {
    const __m256i lo8 = _mm256_set1_epi16(0x00ff);
    // With the top bit flipped, signed byte compares order samples and levels as unsigned.
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i gt0 = _mm256_set1_epi8(static_cast<char>(at_most[0] ^ 0x80));
    const __m256i gt1 = _mm256_set1_epi8(static_cast<char>(at_most[1] ^ 0x80));
    const __m256i lt0 = _mm256_set1_epi8(static_cast<char>(at_least[0] ^ 0x80));
    const __m256i lt1 = _mm256_set1_epi8(static_cast<char>(at_least[1] ^ 0x80));
    __m256i a0 = l->a[0], a1 = l->a[1], a2 = l->a[2], a3 = l->a[3];
    int32_t c = 0;
    for (; c + 32 <= end; c += 32) {
        const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ly + 2 * c));
        const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ly + 2 * c + 32));
        // The order of the luma bytes does not matter for the counts.
        const __m256i y8 =
            _mm256_xor_si256(_mm256_packus_epi16(_mm256_and_si256(l0, lo8), _mm256_and_si256(l1, lo8)), flip);
        a0 = _mm256_sub_epi8(a0, _mm256_cmpgt_epi8(y8, gt0));
        a1 = _mm256_sub_epi8(a1, _mm256_cmpgt_epi8(y8, gt1));
        a2 = _mm256_sub_epi8(a2, _mm256_cmpgt_epi8(lt0, y8));
        a3 = _mm256_sub_epi8(a3, _mm256_cmpgt_epi8(lt1, y8));
        if (++l->steps == 255) {
            l->a[0] = a0, l->a[1] = a1, l->a[2] = a2, l->a[3] = a3;
            empty_lanes_avx2(l);
            a0 = a1 = a2 = a3 = _mm256_setzero_si256();
        }
    }
    if (c < end) {  // 16 samples: the first eight bytes of each 128-bit lane
        const __m256i half = _mm256_setr_epi64x(-1, 0, -1, 0);
        const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ly + 2 * c));
        const __m256i y8 =
            _mm256_xor_si256(_mm256_packus_epi16(_mm256_and_si256(l0, lo8), _mm256_setzero_si256()), flip);
        a0 = _mm256_sub_epi8(a0, _mm256_and_si256(_mm256_cmpgt_epi8(y8, gt0), half));
        a1 = _mm256_sub_epi8(a1, _mm256_and_si256(_mm256_cmpgt_epi8(y8, gt1), half));
        a2 = _mm256_sub_epi8(a2, _mm256_and_si256(_mm256_cmpgt_epi8(lt0, y8), half));
        a3 = _mm256_sub_epi8(a3, _mm256_and_si256(_mm256_cmpgt_epi8(lt1, y8), half));
        l->a[0] = a0, l->a[1] = a1, l->a[2] = a2, l->a[3] = a3;
        if (++l->steps == 255) empty_lanes_avx2(l);
        return;
    }
    l->a[0] = a0, l->a[1] = a1, l->a[2] = a2, l->a[3] = a3;
}

// Per row, one loop for the colours and their sums and one for the level
// counts over the same luma (read again from L1), so that each loop keeps
// its constants and accumulators in registers.
HALVO_TARGET_AVX2 void front_avx2(const uint8_t *luma, const uint8_t *chroma, size_t stride, int32_t qw,
                                  int32_t qh, const uint8_t at_most[2], const uint8_t at_least[2], uint8_t *r,
                                  uint8_t *g, uint8_t *b, color_front_sums *out) {
    const size_t whole = fixed_samples(qw, qh);
    const __m256i z = _mm256_setzero_si256();
    __m256i sr = z, sg = z, sb = z;
    level_lanes_avx2 lanes;
    for (int k = 0; k < 4; ++k) lanes.a[k] = lanes.s[k] = z;
    lanes.steps = 0;
    int64_t vector_samples = 0;
    color_front_sums tail{};
    for (int32_t j = 0; j < qh; ++j) {
        const uint8_t *ly = luma + 2 * static_cast<size_t>(j) * stride;
        const uint8_t *ch = chroma + static_cast<size_t>(j) * stride;
        const size_t base = static_cast<size_t>(j) * static_cast<size_t>(qw);
        // The vector part of the row (whole groups of 16) stays below flat index `whole`.
        const int32_t limit = base + static_cast<size_t>(qw) <= whole
                                  ? qw
                                  : (whole > base ? static_cast<int32_t>(whole - base) : 0);
        const int32_t end = limit / 16 * 16;
        front_rgb_row_avx2(ly, ch, end, r + base, g + base, b + base, &sr, &sg, &sb);
        front_levels_row_avx2(ly, end, at_most, at_least, &lanes);
        vector_samples += end;
        if (end < qw) front_span(ly, ch, end, qw, base, whole, at_most, at_least, r, g, b, &tail);
    }
    empty_lanes_avx2(&lanes);
    out->sum_r = static_cast<uint64_t>(lanes64_avx2(sr)) + tail.sum_r;
    out->sum_g = static_cast<uint64_t>(lanes64_avx2(sg)) + tail.sum_g;
    out->sum_b = static_cast<uint64_t>(lanes64_avx2(sb)) + tail.sum_b;
    // At most t: the samples not above t; at least t: those not below t.
    for (int k = 0; k < 4; ++k) out->counts[k] = vector_samples - lanes64_avx2(lanes.s[k]) + tail.counts[k];
    _mm256_zeroupper();
}

HALVO_TARGET_AVX2 inline __m256i hue16_at_avx2(const uint8_t *r, const uint8_t *g, const uint8_t *b) {
    const __m256i r16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r)));
    const __m256i g16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(g)));
    const __m256i b16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b)));
    return hue16_avx2(r16, g16, b16);
}

HALVO_TARGET_AVX2 void hue_histogram_avx2(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n,
                                          const uint16_t *hue_scale, int32_t *parts, int32_t *hist) {
    memset(parts, 0, sizeof(int32_t) * 360 * hue_hist_parts);
    // Software pipeline: the hues of group k (16 samples) go to slot k mod
    // (2 lag) of a ring while group k - lag is counted from its slot, so that
    // the counting does not wait on the hue arithmetic of its own group.
    constexpr int32_t lag = 4, slots = 2 * lag;
    alignas(32) uint16_t ring[slots * 16];
    const int32_t groups = n / 16;
    int32_t k = 0;
    for (; k < groups; ++k) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(ring + (k % slots) * 16),
                           hue16_at_avx2(r + 16 * k, g + 16 * k, b + 16 * k));
        if (k >= lag) count_block(ring + ((k - lag) % slots) * 16, 16, parts);
    }
    for (int32_t j = k >= lag ? k - lag : 0; j < k; ++j) count_block(ring + (j % slots) * 16, 16, parts);
    _mm256_zeroupper();
    for (int32_t i = 16 * groups; i < n; ++i) ++parts[(i % hue_hist_parts) * 360 + hue_of(r[i], g[i], b[i], hue_scale)];
    sum_hue_parts(parts, hist);
}

#undef HALVO_FIX_ORDER

constexpr color_kernels avx2_kernels = {rgb_to_hue_avx2, front_avx2, hue_histogram_avx2};
#endif  // HALVO_KERNELS_X86

#if defined(HALVO_KERNELS_NEON)
// ---------------------------------------------------------------- NEON

inline uint8x8_t sat_shift6(int16x8_t x) { return vqmovun_s16(vshrq_n_s16(x, 6)); }

inline void rgb8_neon(uint8x8_t y8, uint8x8_t u8, uint8x8_t v8, uint8x8_t *r, uint8x8_t *g, uint8x8_t *b) {
    const int16x8_t c128 = vdupq_n_s16(128);
    const int16x8_t y = vreinterpretq_s16_u16(vmovl_u8(y8));
    const int16x8_t u = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(u8)), c128);
    const int16x8_t v = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(v8)), c128);
    const int16x8_t y64 = vshlq_n_s16(y, 6);
    *r = sat_shift6(vmlaq_n_s16(y64, v, 90));
    *g = sat_shift6(vmlsq_n_s16(vmlsq_n_s16(y64, v, 46), u, 22));
    *b = sat_shift6(vmlaq_n_s16(y64, u, 113));
}

inline uint16x8_t hue8_neon(uint8x8_t r8, uint8x8_t g8, uint8x8_t b8) {
    const int16x8_t r = vreinterpretq_s16_u16(vmovl_u8(r8));
    const int16x8_t g = vreinterpretq_s16_u16(vmovl_u8(g8));
    const int16x8_t b = vreinterpretq_s16_u16(vmovl_u8(b8));
    const int16x8_t mx = vmaxq_s16(vmaxq_s16(r, g), b);
    const int16x8_t mn = vminq_s16(vminq_s16(r, g), b);
    const uint16x8_t d = vreinterpretq_u16_s16(vmaxq_s16(vsubq_s16(mx, mn), vdupq_n_s16(1)));
    const float32x4_t num = vdupq_n_f32(30720.0f);
    const uint32x4_t s_lo = vcvtq_u32_f32(vdivq_f32(num, vcvtq_f32_u32(vmovl_u16(vget_low_u16(d)))));
    const uint32x4_t s_hi = vcvtq_u32_f32(vdivq_f32(num, vcvtq_f32_u32(vmovl_u16(vget_high_u16(d)))));
    const int16x4_t s_lo16 = vreinterpret_s16_u16(vmovn_u32(s_lo));
    const int16x4_t s_hi16 = vreinterpret_s16_u16(vmovn_u32(s_hi));
    const uint16x8_t is_r = vandq_u16(vcgeq_s16(r, g), vcgeq_s16(r, b));
    const uint16x8_t g_ge_b = vcgeq_s16(g, b);
    const int16x8_t diff =
        vbslq_s16(is_r, vsubq_s16(g, b), vbslq_s16(g_ge_b, vsubq_s16(b, r), vsubq_s16(r, g)));
    const int16x8_t offset = vbslq_s16(is_r, vdupq_n_s16(0), vbslq_s16(g_ge_b, vdupq_n_s16(120), vdupq_n_s16(240)));
    const int32x4_t p_lo = vshrq_n_s32(vmull_s16(vget_low_s16(diff), s_lo16), 9);
    const int32x4_t p_hi = vshrq_n_s32(vmull_s16(vget_high_s16(diff), s_hi16), 9);
    int16x8_t h = vaddq_s16(vcombine_s16(vmovn_s32(p_lo), vmovn_s32(p_hi)), offset);
    h = vaddq_s16(h, vandq_s16(vreinterpretq_s16_u16(vcltzq_s16(h)), vdupq_n_s16(360)));
    return vreinterpretq_u16_s16(h);
}

void rgb_to_hue_neon(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n, const uint16_t *hue_scale,
                     uint16_t *hue) {
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8x16_t r8 = vld1q_u8(r + i), g8 = vld1q_u8(g + i), b8 = vld1q_u8(b + i);
        vst1q_u16(hue + i, hue8_neon(vget_low_u8(r8), vget_low_u8(g8), vget_low_u8(b8)));
        vst1q_u16(hue + i + 8, hue8_neon(vget_high_u8(r8), vget_high_u8(g8), vget_high_u8(b8)));
    }
    for (; i + 8 <= n; i += 8) vst1q_u16(hue + i, hue8_neon(vld1_u8(r + i), vld1_u8(g + i), vld1_u8(b + i)));
    rgb_to_hue_scalar(r + i, g + i, b + i, n - i, hue_scale, hue + i);
}

void front_neon(const uint8_t *luma, const uint8_t *chroma, size_t stride, int32_t qw, int32_t qh,
                const uint8_t at_most[2], const uint8_t at_least[2], uint8_t *r, uint8_t *g, uint8_t *b,
                color_front_sums *out) {
    const size_t whole = fixed_samples(qw, qh);
    const uint8x16_t le0 = vdupq_n_u8(at_most[0]), le1 = vdupq_n_u8(at_most[1]);
    const uint8x16_t ge0 = vdupq_n_u8(at_least[0]), ge1 = vdupq_n_u8(at_least[1]);
    // 16-bit sum lanes take at most 2 * 255 per step and 8-bit count lanes
    // 1: both are emptied every 128 steps.
    uint16x8_t sr = vdupq_n_u16(0), sg = sr, sb = sr;
    uint8x16_t a0 = vdupq_n_u8(0), a1 = a0, a2 = a0, a3 = a0;
    uint64_t tr = 0, tg = 0, tb = 0, t0 = 0, t1 = 0, t2 = 0, t3 = 0;
    int steps = 0;
    auto empty_counters = [&]() {
        tr += vaddlvq_u16(sr);
        tg += vaddlvq_u16(sg);
        tb += vaddlvq_u16(sb);
        t0 += vaddlvq_u8(a0);
        t1 += vaddlvq_u8(a1);
        t2 += vaddlvq_u8(a2);
        t3 += vaddlvq_u8(a3);
        sr = sg = sb = vdupq_n_u16(0);
        a0 = a1 = a2 = a3 = vdupq_n_u8(0);
        steps = 0;
    };
    color_front_sums tail{};
    for (int32_t j = 0; j < qh; ++j) {
        const uint8_t *ly = luma + 2 * static_cast<size_t>(j) * stride;
        const uint8_t *ch = chroma + static_cast<size_t>(j) * stride;
        const size_t base = static_cast<size_t>(j) * static_cast<size_t>(qw);
        const int32_t end = base + static_cast<size_t>(qw) <= whole
                                ? qw
                                : (whole > base ? static_cast<int32_t>(whole - base) : 0);
        int32_t c = 0;
        for (; c + 16 <= end; c += 16) {
            const uint8x16x2_t vu = vld2q_u8(ch + 2 * c);  // V, U
            const uint8x16_t y = vld2q_u8(ly + 2 * c).val[0];
            uint8x8_t r0, g0, b0, r1, g1, b1;
            rgb8_neon(vget_low_u8(y), vget_low_u8(vu.val[1]), vget_low_u8(vu.val[0]), &r0, &g0, &b0);
            rgb8_neon(vget_high_u8(y), vget_high_u8(vu.val[1]), vget_high_u8(vu.val[0]), &r1, &g1, &b1);
            const uint8x16_t r8 = vcombine_u8(r0, r1), g8 = vcombine_u8(g0, g1), b8 = vcombine_u8(b0, b1);
            vst1q_u8(r + base + c, r8);
            vst1q_u8(g + base + c, g8);
            vst1q_u8(b + base + c, b8);
            sr = vpadalq_u8(sr, r8);
            sg = vpadalq_u8(sg, g8);
            sb = vpadalq_u8(sb, b8);
            a0 = vsubq_u8(a0, vcleq_u8(y, le0));
            a1 = vsubq_u8(a1, vcleq_u8(y, le1));
            a2 = vsubq_u8(a2, vcgeq_u8(y, ge0));
            a3 = vsubq_u8(a3, vcgeq_u8(y, ge1));
            if (++steps == 128) empty_counters();
        }
        if (c < qw) front_span(ly, ch, c, qw, base, whole, at_most, at_least, r, g, b, &tail);
    }
    empty_counters();
    out->sum_r = tr + tail.sum_r;
    out->sum_g = tg + tail.sum_g;
    out->sum_b = tb + tail.sum_b;
    out->counts[0] = static_cast<int64_t>(t0) + tail.counts[0];
    out->counts[1] = static_cast<int64_t>(t1) + tail.counts[1];
    out->counts[2] = static_cast<int64_t>(t2) + tail.counts[2];
    out->counts[3] = static_cast<int64_t>(t3) + tail.counts[3];
}

void hue_histogram_neon(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t n, const uint16_t *hue_scale,
                        int32_t *parts, int32_t *hist) {
    memset(parts, 0, sizeof(int32_t) * 360 * hue_hist_parts);
    alignas(16) uint16_t h[hue_block];
    int32_t i = 0;
    while (i + 16 <= n) {
        const int32_t m = n - i >= hue_block ? hue_block : (n - i) / 16 * 16;
        for (int32_t k = 0; k < m; k += 16) {
            const uint8x16_t r8 = vld1q_u8(r + i + k), g8 = vld1q_u8(g + i + k), b8 = vld1q_u8(b + i + k);
            vst1q_u16(h + k, hue8_neon(vget_low_u8(r8), vget_low_u8(g8), vget_low_u8(b8)));
            vst1q_u16(h + k + 8, hue8_neon(vget_high_u8(r8), vget_high_u8(g8), vget_high_u8(b8)));
        }
        count_block(h, m, parts);
        i += m;
    }
    for (; i < n; ++i) ++parts[(i % hue_hist_parts) * 360 + hue_of(r[i], g[i], b[i], hue_scale)];
    sum_hue_parts(parts, hist);
}

constexpr color_kernels neon_kernels = {rgb_to_hue_neon, front_neon, hue_histogram_neon};
#endif  // HALVO_KERNELS_NEON

}  // namespace

const color_kernels &color_kernels_for(kernel_isa isa) {
    return kernel_table(isa, scalar_kernels, HALVO_X86_TABLE(sse2_kernels),
                        HALVO_X86_TABLE(avx2_kernels), HALVO_NEON_TABLE(neon_kernels));
}

}  // namespace halvo
