#include "stability_kernels.h"

#include <algorithm>
#include <cstddef>

#if defined(HALVO_KERNELS_X86)
#include <immintrin.h>
#endif
#if defined(HALVO_KERNELS_NEON)
#include <arm_neon.h>
#endif

namespace halvo {

namespace {

// ---------------------------------------------------------------------------
// Scalar reference.

uint64_t byte_sum_scalar(const uint8_t *p, int64_t n) {
    uint64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += p[i];
    return sum;
}

uint64_t count_changed_scalar(const uint8_t *a, const uint8_t *b, int64_t n, uint8_t threshold) {
    uint64_t count = 0;
    for (int64_t i = 0; i < n; ++i) {
        const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        count += d >= threshold ? 1u : 0u;
    }
    return count;
}

void project_scalar(const uint8_t *plane, int32_t width, int32_t height, uint32_t *rows, uint32_t *cols) {
    for (int32_t x = 0; x < width; ++x) cols[x] = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *row = plane + static_cast<size_t>(y) * static_cast<size_t>(width);
        uint32_t sum = 0;
        for (int32_t x = 0; x < width; ++x) {
            sum += row[x];
            cols[x] += row[x];
        }
        rows[y] = sum;
    }
}

uint64_t profile_entry_scalar(const uint32_t *a, const uint32_t *b, int32_t n) {
    uint64_t sum = 0;
    for (int32_t k = 0; k < n; ++k) sum += a[k] > b[k] ? a[k] - b[k] : b[k] - a[k];
    return sum;
}

const stability_kernels scalar_table = {byte_sum_scalar, count_changed_scalar, project_scalar,
                                        profile_entry_scalar};

#if defined(HALVO_KERNELS_X86) || defined(HALVO_KERNELS_NEON)
// The columns a strip does not cover, added byte by byte (rows[] accumulates).
void project_tail(const uint8_t *plane, int32_t width, int32_t y0, int32_t y1, int32_t x0,
                  uint32_t *rows, uint32_t *cols) {
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t *row = plane + static_cast<size_t>(y) * static_cast<size_t>(width);
        uint32_t sum = 0;
        for (int32_t x = x0; x < width; ++x) {
            sum += row[x];
            cols[x] += row[x];
        }
        rows[y] += sum;
    }
}

// Column sums of the fast projections are gathered in 16-bit lanes over
// blocks of rows: 255 * 64 fits, and a block of a wide frame stays in cache.
constexpr int32_t project_block_rows = 64;

// 0x00 x 32 then 0xff x 32: loading at offset `rest` gives a mask of the
// last `rest` lanes of a 16- or 32-byte vector.
alignas(64) const uint8_t tail_mask[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

#endif

#if defined(HALVO_KERNELS_X86)
// ---------------------------------------------------------------------------
// SSE2.

inline uint64_t hsum_epi64(__m128i v) {
    return static_cast<uint64_t>(_mm_cvtsi128_si64(v)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}

uint64_t byte_sum_sse2(const uint8_t *p, int64_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    int64_t i = 0;
    for (; i + 16 <= n; i += 16)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), zero));
    const int64_t rest = n - i;
    if (rest > 0 && n >= 16) {
        // The last 16 bytes, with the lanes already summed masked off.
        const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tail_mask + 16 + rest));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 16));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_and_si128(v, mask), zero));
        i = n;
    }
    return hsum_epi64(acc) + byte_sum_scalar(p + i, n - i);
}

// 0xff in the lanes where |a - b| >= threshold.
inline __m128i changed_sse2(__m128i a, __m128i b, __m128i threshold) {
    const __m128i diff = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    return _mm_cmpeq_epi8(_mm_subs_epu8(threshold, diff), _mm_setzero_si128());
}

uint64_t count_changed_sse2(const uint8_t *a, const uint8_t *b, int64_t n, uint8_t threshold) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
    __m128i total = zero;
    int64_t i = 0;
    while (n - i >= 16) {
        // Byte counters take at most 255 vectors before they are widened.
        const int64_t end = i + 16 * std::min<int64_t>((n - i) / 16, 255);
        __m128i counts = zero;
        for (; i < end; i += 16) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
            counts = _mm_sub_epi8(counts, changed_sse2(va, vb, t));
        }
        total = _mm_add_epi64(total, _mm_sad_epu8(counts, zero));
    }
    const int64_t rest = n - i;
    if (rest > 0 && n >= 16) {
        const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tail_mask + 16 + rest));
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + n - 16));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + n - 16));
        const __m128i ones = _mm_and_si128(_mm_and_si128(changed_sse2(va, vb, t), mask), _mm_set1_epi8(1));
        total = _mm_add_epi64(total, _mm_sad_epu8(ones, zero));
        i = n;
    }
    return hsum_epi64(total) + count_changed_scalar(a + i, b + i, n - i, threshold);
}

// One strip of 16 * V columns over rows y0..y1-1.
template <int V>
inline void project_strip_sse2(const uint8_t *plane, size_t stride, int32_t y0, int32_t y1, int32_t x0,
                               uint32_t *rows, uint32_t *cols) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc[2 * V];
    for (int j = 0; j < 2 * V; ++j) acc[j] = zero;
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t *src = plane + static_cast<size_t>(y) * stride + x0;
        __m128i row = zero;
        for (int j = 0; j < V; ++j) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16 * j));
            acc[2 * j] = _mm_add_epi16(acc[2 * j], _mm_unpacklo_epi8(v, zero));
            acc[2 * j + 1] = _mm_add_epi16(acc[2 * j + 1], _mm_unpackhi_epi8(v, zero));
            row = _mm_add_epi64(row, _mm_sad_epu8(v, zero));
        }
        rows[y] += static_cast<uint32_t>(_mm_cvtsi128_si32(row)) +
                   static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(row, row)));
    }
    for (int j = 0; j < 2 * V; ++j) {
        uint32_t *c = cols + x0 + 8 * j;
        __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
        __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 4));
        lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(acc[j], zero));
        hi = _mm_add_epi32(hi, _mm_unpackhi_epi16(acc[j], zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c + 4), hi);
    }
}

void project_sse2(const uint8_t *plane, int32_t width, int32_t height, uint32_t *rows, uint32_t *cols) {
    const size_t stride = static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) rows[y] = 0;
    for (int32_t x = 0; x < width; ++x) cols[x] = 0;
    for (int32_t y0 = 0; y0 < height; y0 += project_block_rows) {
        const int32_t y1 = std::min(height, y0 + project_block_rows);
        int32_t x0 = 0;
        for (; x0 + 64 <= width; x0 += 64) project_strip_sse2<4>(plane, stride, y0, y1, x0, rows, cols);
        for (; x0 + 16 <= width; x0 += 16) project_strip_sse2<1>(plane, stride, y0, y1, x0, rows, cols);
        if (x0 < width) project_tail(plane, width, y0, y1, x0, rows, cols);
    }
}

uint64_t profile_entry_sse2(const uint32_t *a, const uint32_t *b, int32_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
    __m128i acc = zero;
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + k));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + k));
        // Unsigned a > b through the signed compare of the biased values.
        const __m128i greater = _mm_cmpgt_epi32(_mm_xor_si128(va, bias), _mm_xor_si128(vb, bias));
        const __m128i diff = _mm_or_si128(_mm_and_si128(greater, _mm_sub_epi32(va, vb)),
                                          _mm_andnot_si128(greater, _mm_sub_epi32(vb, va)));
        acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(diff, zero));
        acc = _mm_add_epi64(acc, _mm_unpackhi_epi32(diff, zero));
    }
    return hsum_epi64(acc) + profile_entry_scalar(a + k, b + k, n - k);
}

const stability_kernels sse2_table = {byte_sum_sse2, count_changed_sse2, project_sse2, profile_entry_sse2};

// ---------------------------------------------------------------------------
// AVX2.

HALVO_TARGET_AVX2 inline uint64_t hsum_epi64_avx2(__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(s)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
}

HALVO_TARGET_AVX2 uint64_t byte_sum_avx2(const uint8_t *p, int64_t n) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc = zero;
    int64_t i = 0;
    for (; i + 32 <= n; i += 32)
        acc = _mm256_add_epi64(
            acc, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)), zero));
    const int64_t rest = n - i;
    if (rest > 0 && n >= 32) {
        const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(tail_mask + rest));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + n - 32));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_and_si256(v, mask), zero));
        i = n;
    }
    return hsum_epi64_avx2(acc) + byte_sum_scalar(p + i, n - i);
}

HALVO_TARGET_AVX2 inline __m256i changed_avx2(__m256i a, __m256i b, __m256i threshold) {
    const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(threshold, diff), _mm256_setzero_si256());
}

HALVO_TARGET_AVX2 uint64_t count_changed_avx2(const uint8_t *a, const uint8_t *b, int64_t n,
                                              uint8_t threshold) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i t = _mm256_set1_epi8(static_cast<char>(threshold));
    __m256i total = zero;
    int64_t i = 0;
    while (n - i >= 32) {
        const int64_t end = i + 32 * std::min<int64_t>((n - i) / 32, 255);
        __m256i counts = zero;
        for (; i < end; i += 32) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i));
            counts = _mm256_sub_epi8(counts, changed_avx2(va, vb, t));
        }
        total = _mm256_add_epi64(total, _mm256_sad_epu8(counts, zero));
    }
    const int64_t rest = n - i;
    if (rest > 0 && n >= 32) {
        const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(tail_mask + rest));
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + n - 32));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + n - 32));
        const __m256i ones =
            _mm256_and_si256(_mm256_and_si256(changed_avx2(va, vb, t), mask), _mm256_set1_epi8(1));
        total = _mm256_add_epi64(total, _mm256_sad_epu8(ones, zero));
        i = n;
    }
    return hsum_epi64_avx2(total) + count_changed_scalar(a + i, b + i, n - i, threshold);
}

// One strip of 64 columns over rows y0..y1-1; lanes stay in column order
// (each 16 bytes widened as a whole).
HALVO_TARGET_AVX2 inline void project_strip_avx2(const uint8_t *plane, size_t stride, int32_t y0,
                                                 int32_t y1, int32_t x0, uint32_t *rows, uint32_t *cols) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t *src = plane + static_cast<size_t>(y) * stride + x0;
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32));
        acc0 = _mm256_add_epi16(acc0, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v0)));
        acc1 = _mm256_add_epi16(acc1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v0, 1)));
        acc2 = _mm256_add_epi16(acc2, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v1)));
        acc3 = _mm256_add_epi16(acc3, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v1, 1)));
        const __m256i row = _mm256_add_epi64(_mm256_sad_epu8(v0, zero), _mm256_sad_epu8(v1, zero));
        const __m128i r2 = _mm_add_epi64(_mm256_castsi256_si128(row), _mm256_extracti128_si256(row, 1));
        rows[y] += static_cast<uint32_t>(_mm_cvtsi128_si32(r2)) +
                   static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(r2, r2)));
    }
    const __m256i acc[4] = {acc0, acc1, acc2, acc3};
    for (int j = 0; j < 4; ++j) {
        uint32_t *c = cols + x0 + 16 * j;
        __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c));
        __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c + 8));
        lo = _mm256_add_epi32(lo, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(acc[j])));
        hi = _mm256_add_epi32(hi, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(acc[j], 1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c + 8), hi);
    }
}

HALVO_TARGET_AVX2 void project_avx2(const uint8_t *plane, int32_t width, int32_t height, uint32_t *rows,
                                    uint32_t *cols) {
    const size_t stride = static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) rows[y] = 0;
    for (int32_t x = 0; x < width; ++x) cols[x] = 0;
    for (int32_t y0 = 0; y0 < height; y0 += project_block_rows) {
        const int32_t y1 = std::min(height, y0 + project_block_rows);
        int32_t x0 = 0;
        for (; x0 + 64 <= width; x0 += 64) project_strip_avx2(plane, stride, y0, y1, x0, rows, cols);
        for (; x0 + 16 <= width; x0 += 16) project_strip_sse2<1>(plane, stride, y0, y1, x0, rows, cols);
        if (x0 < width) project_tail(plane, width, y0, y1, x0, rows, cols);
    }
}

HALVO_TARGET_AVX2 uint64_t profile_entry_avx2(const uint32_t *a, const uint32_t *b, int32_t n) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc = zero;
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + k));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + k));
        const __m256i diff = _mm256_sub_epi32(_mm256_max_epu32(va, vb), _mm256_min_epu32(va, vb));
        acc = _mm256_add_epi64(acc, _mm256_unpacklo_epi32(diff, zero));
        acc = _mm256_add_epi64(acc, _mm256_unpackhi_epi32(diff, zero));
    }
    return hsum_epi64_avx2(acc) + profile_entry_scalar(a + k, b + k, n - k);
}

const stability_kernels avx2_table = {byte_sum_avx2, count_changed_avx2, project_avx2, profile_entry_avx2};
#endif  // HALVO_KERNELS_X86

#if defined(HALVO_KERNELS_NEON)
// ---------------------------------------------------------------------------
// NEON.

uint64_t byte_sum_neon(const uint8_t *p, int64_t n) {
    uint64x2_t acc = vdupq_n_u64(0);
    int64_t i = 0;
    while (n - i >= 16) {
        // 16-bit pair sums take at most 128 vectors (128 * 510 < 65536).
        const int64_t end = i + 16 * std::min<int64_t>((n - i) / 16, 128);
        uint16x8_t pairs = vdupq_n_u16(0);
        for (; i < end; i += 16) pairs = vpadalq_u8(pairs, vld1q_u8(p + i));
        acc = vpadalq_u32(acc, vpaddlq_u16(pairs));
    }
    return vgetq_lane_u64(acc, 0) + vgetq_lane_u64(acc, 1) + byte_sum_scalar(p + i, n - i);
}

uint64_t count_changed_neon(const uint8_t *a, const uint8_t *b, int64_t n, uint8_t threshold) {
    const uint8x16_t t = vdupq_n_u8(threshold);
    uint64_t total = 0;
    int64_t i = 0;
    while (n - i >= 16) {
        const int64_t end = i + 16 * std::min<int64_t>((n - i) / 16, 255);
        uint8x16_t counts = vdupq_n_u8(0);
        for (; i < end; i += 16) {
            const uint8x16_t changed = vcgeq_u8(vabdq_u8(vld1q_u8(a + i), vld1q_u8(b + i)), t);
            counts = vsubq_u8(counts, changed);
        }
        total += vaddlvq_u8(counts);
    }
    const int64_t rest = n - i;
    if (rest > 0 && n >= 16) {
        const uint8x16_t mask = vld1q_u8(tail_mask + 16 + rest);
        const uint8x16_t changed = vcgeq_u8(vabdq_u8(vld1q_u8(a + n - 16), vld1q_u8(b + n - 16)), t);
        total += vaddlvq_u8(vandq_u8(vandq_u8(changed, mask), vdupq_n_u8(1)));
        i = n;
    }
    return total + count_changed_scalar(a + i, b + i, n - i, threshold);
}

template <int V>
inline void project_strip_neon(const uint8_t *plane, size_t stride, int32_t y0, int32_t y1, int32_t x0,
                               uint32_t *rows, uint32_t *cols) {
    uint16x8_t acc[2 * V];
    for (int j = 0; j < 2 * V; ++j) acc[j] = vdupq_n_u16(0);
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t *src = plane + static_cast<size_t>(y) * stride + x0;
        uint16x8_t row = vdupq_n_u16(0);
        for (int j = 0; j < V; ++j) {
            const uint8x16_t v = vld1q_u8(src + 16 * j);
            acc[2 * j] = vaddw_u8(acc[2 * j], vget_low_u8(v));
            acc[2 * j + 1] = vaddw_high_u8(acc[2 * j + 1], v);
            row = vpadalq_u8(row, v);
        }
        rows[y] += vaddlvq_u16(row);
    }
    for (int j = 0; j < 2 * V; ++j) {
        uint32_t *c = cols + x0 + 8 * j;
        vst1q_u32(c, vaddw_u16(vld1q_u32(c), vget_low_u16(acc[j])));
        vst1q_u32(c + 4, vaddw_high_u16(vld1q_u32(c + 4), acc[j]));
    }
}

void project_neon(const uint8_t *plane, int32_t width, int32_t height, uint32_t *rows, uint32_t *cols) {
    const size_t stride = static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) rows[y] = 0;
    for (int32_t x = 0; x < width; ++x) cols[x] = 0;
    for (int32_t y0 = 0; y0 < height; y0 += project_block_rows) {
        const int32_t y1 = std::min(height, y0 + project_block_rows);
        int32_t x0 = 0;
        for (; x0 + 64 <= width; x0 += 64) project_strip_neon<4>(plane, stride, y0, y1, x0, rows, cols);
        for (; x0 + 16 <= width; x0 += 16) project_strip_neon<1>(plane, stride, y0, y1, x0, rows, cols);
        if (x0 < width) project_tail(plane, width, y0, y1, x0, rows, cols);
    }
}

uint64_t profile_entry_neon(const uint32_t *a, const uint32_t *b, int32_t n) {
    uint64x2_t acc = vdupq_n_u64(0);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) acc = vpadalq_u32(acc, vabdq_u32(vld1q_u32(a + k), vld1q_u32(b + k)));
    return vgetq_lane_u64(acc, 0) + vgetq_lane_u64(acc, 1) + profile_entry_scalar(a + k, b + k, n - k);
}

const stability_kernels neon_table = {byte_sum_neon, count_changed_neon, project_neon, profile_entry_neon};
#endif  // HALVO_KERNELS_NEON

}  // namespace

const stability_kernels &stability_kernels_for(kernel_isa isa) {
    return kernel_table(isa, scalar_table, HALVO_X86_TABLE(sse2_table),
                        HALVO_X86_TABLE(avx2_table), HALVO_NEON_TABLE(neon_table));
}

}  // namespace halvo
