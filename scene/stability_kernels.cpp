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

// Column sums of the fast projections are gathered in 16-bit lanes over
// blocks of rows. The x86 variants add the bytes read as 16-bit words and,
// apart, their odd (high) bytes: over a block, the words' sum mod 2^16 is
// E + 256 * O with E and O the sums of the even and odd columns; both stay
// below 2^16 for at most 257 rows (255 * 257 = 65535), so E is the words'
// sum minus 256 * O mod 2^16, exactly. Blocks of 256 rows split into
// groups of four.
constexpr int32_t project_block_rows = 256;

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

// Reduces the 64-bit lanes of four rows' partial sums (each lane's sum
// taken mod 2^32, as the 32-bit row sums wrap) to the four row sums.
inline __m128i row_sums4_sse2(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
    const __m128i low = _mm_set_epi32(0, -1, 0, -1);
    // Dwords r0.q0 r1.q0 r0.q1 r1.q1, and the same of r2, r3.
    const __m128i t = _mm_or_si128(_mm_and_si128(r0, low), _mm_slli_epi64(r1, 32));
    const __m128i u = _mm_or_si128(_mm_and_si128(r2, low), _mm_slli_epi64(r3, 32));
    return _mm_add_epi32(_mm_unpacklo_epi64(t, u), _mm_unpackhi_epi64(t, u));
}

// Rows y0.. of one block: their partial sums `part` (64-bit lanes) to rows[].
inline void store_row_sums_sse2(const __m128i *part, int32_t n_rows, uint32_t *rows) {
    int32_t i = 0;
    for (; i + 4 <= n_rows; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rows + i),
                         row_sums4_sse2(part[i], part[i + 1], part[i + 2], part[i + 3]));
    for (; i < n_rows; ++i)
        rows[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(part[i])) +
                  static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(part[i], part[i])));
}

// Column sums of 16 columns from their 16-bit word and odd-byte sums (see
// project_block_rows), added to cols[0..15].
inline void flush_columns_sse2(__m128i words, __m128i odds, uint32_t *cols) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i evens = _mm_sub_epi16(words, _mm_slli_epi16(odds, 8));
    const __m128i lo = _mm_unpacklo_epi16(evens, odds);  // columns 0..7
    const __m128i hi = _mm_unpackhi_epi16(evens, odds);  // columns 8..15
    const __m128i sums[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                             _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
    for (int j = 0; j < 4; ++j) {
        __m128i *c = reinterpret_cast<__m128i *>(cols + 4 * j);
        _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), sums[j]));
    }
}

// One strip of 16 * V columns from x0 over the n_rows rows from `plane`: its
// column sums added to cols[x0..], its rows' byte sums stored (`first`) or
// added to part[]. With `masked`, the lanes below `mask` are not counted.
template <int V, bool masked>
inline void project_strip_sse2(const uint8_t *plane, size_t stride, int32_t n_rows, int32_t x0,
                               __m128i mask, uint32_t *cols, __m128i *part, bool first) {
    const __m128i zero = _mm_setzero_si128();
    __m128i words[V], odds[V];
    for (int j = 0; j < V; ++j) words[j] = odds[j] = zero;
    const uint8_t *src = plane + x0;
    for (int32_t y = 0; y < n_rows; ++y, src += stride) {
        __m128i row = zero;
        for (int j = 0; j < V; ++j) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16 * j));
            if (masked) v = _mm_and_si128(v, mask);
            words[j] = _mm_add_epi16(words[j], v);
            odds[j] = _mm_add_epi16(odds[j], _mm_srli_epi16(v, 8));
            row = _mm_add_epi64(row, _mm_sad_epu8(v, zero));
        }
        part[y] = first ? row : _mm_add_epi64(part[y], row);
    }
    for (int j = 0; j < V; ++j) flush_columns_sse2(words[j], odds[j], cols + x0 + 16 * j);
}

void project_sse2(const uint8_t *plane, int32_t width, int32_t height, uint32_t *rows, uint32_t *cols) {
    if (width < 16) {
        project_scalar(plane, width, height, rows, cols);
        return;
    }
    const size_t stride = static_cast<size_t>(width);
    const __m128i none = _mm_setzero_si128();
    const int32_t rest = width % 16;
    const __m128i rest_mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tail_mask + 16 + rest));
    for (int32_t x = 0; x < width; ++x) cols[x] = 0;
    __m128i part[project_block_rows];
    for (int32_t y0 = 0; y0 < height; y0 += project_block_rows) {
        const int32_t n_rows = std::min(height - y0, project_block_rows);
        const uint8_t *block = plane + static_cast<size_t>(y0) * stride;
        int32_t x0 = 0;
        bool first = true;
        for (; x0 + 64 <= width; x0 += 64, first = false)
            project_strip_sse2<4, false>(block, stride, n_rows, x0, none, cols, part, first);
        for (; x0 + 16 <= width; x0 += 16, first = false)
            project_strip_sse2<1, false>(block, stride, n_rows, x0, none, cols, part, first);
        // The last `rest` columns: the row's last 16 bytes, the lanes already
        // counted masked off (they add 0 to their columns).
        if (rest != 0) project_strip_sse2<1, true>(block, stride, n_rows, width - 16, rest_mask, cols, part, false);
        store_row_sums_sse2(part, n_rows, rows + y0);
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

// The four row sums of four rows' partial sums (64-bit lanes, each taken
// mod 2^32).
HALVO_TARGET_AVX2 inline __m128i row_sums4_avx2(__m256i r0, __m256i r1, __m256i r2, __m256i r3) {
    // Dwords r0.q0 r1.q0 r0.q1 r1.q1 | r0.q2 r1.q2 r0.q3 r1.q3, and of r2, r3.
    const __m256i t = _mm256_blend_epi32(r0, _mm256_slli_epi64(r1, 32), 0xaa);
    const __m256i u = _mm256_blend_epi32(r2, _mm256_slli_epi64(r3, 32), 0xaa);
    const __m256i s = _mm256_add_epi32(_mm256_unpacklo_epi64(t, u), _mm256_unpackhi_epi64(t, u));
    return _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
}

// Column sums of 32 columns from their word and odd-byte sums, added to
// cols[0..31]. The unpacks work within 128-bit lanes: the low lane holds
// columns 0..15, the high lane 16..31.
HALVO_TARGET_AVX2 inline void flush_columns_avx2(__m256i words, __m256i odds, uint32_t *cols) {
    const __m256i evens = _mm256_sub_epi16(words, _mm256_slli_epi16(odds, 8));
    const __m256i lo = _mm256_unpacklo_epi16(evens, odds);  // columns 0..7 | 16..23
    const __m256i hi = _mm256_unpackhi_epi16(evens, odds);  // columns 8..15 | 24..31
    const __m128i sums[4] = {_mm256_castsi256_si128(lo), _mm256_castsi256_si128(hi),
                             _mm256_extracti128_si256(lo, 1), _mm256_extracti128_si256(hi, 1)};
    for (int j = 0; j < 4; ++j) {
        __m256i *c = reinterpret_cast<__m256i *>(cols + 8 * j);
        _mm256_storeu_si256(c, _mm256_add_epi32(_mm256_loadu_si256(c), _mm256_cvtepu16_epi32(sums[j])));
    }
}

// Columns one pass of the AVX2 projection covers at most (a wider frame is
// taken in chunks of this many): their word and odd-byte sums, 64 bytes per
// 32 columns, stay on the stack and in L1 while the rows stream by.
constexpr int32_t chunk_columns = 2048;
constexpr int32_t chunk_slots = chunk_columns / 32 + 2;  // up to chunk_columns + 32 columns, a masked tail

// The same 32 columns of four rows: added to the columns' word and odd-byte
// sums, each row's byte sum (SAD lanes) to its partial sum.
HALVO_TARGET_AVX2 inline void add_four_rows_avx2(__m256i v0, __m256i v1, __m256i v2, __m256i v3, __m256i *words,
                                                 __m256i *odds, __m256i &r0, __m256i &r1, __m256i &r2,
                                                 __m256i &r3) {
    const __m256i zero = _mm256_setzero_si256();
    *words = _mm256_add_epi16(*words, _mm256_add_epi16(_mm256_add_epi16(v0, v1), _mm256_add_epi16(v2, v3)));
    const __m256i o01 = _mm256_add_epi16(_mm256_srli_epi16(v0, 8), _mm256_srli_epi16(v1, 8));
    const __m256i o23 = _mm256_add_epi16(_mm256_srli_epi16(v2, 8), _mm256_srli_epi16(v3, 8));
    *odds = _mm256_add_epi16(*odds, _mm256_add_epi16(o01, o23));
    r0 = _mm256_add_epi64(r0, _mm256_sad_epu8(v0, zero));
    r1 = _mm256_add_epi64(r1, _mm256_sad_epu8(v1, zero));
    r2 = _mm256_add_epi64(r2, _mm256_sad_epu8(v2, zero));
    r3 = _mm256_add_epi64(r3, _mm256_sad_epu8(v3, zero));
}

HALVO_TARGET_AVX2 inline void add_row_avx2(__m256i v, __m256i *words, __m256i *odds, __m256i &r) {
    *words = _mm256_add_epi16(*words, v);
    *odds = _mm256_add_epi16(*odds, _mm256_srli_epi16(v, 8));
    r = _mm256_add_epi64(r, _mm256_sad_epu8(v, _mm256_setzero_si256()));
}

HALVO_TARGET_AVX2 inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Rows are read whole, four at a time, in blocks of project_block_rows rows;
// the columns' 16-bit sums live on the stack and are added to cols[] after
// each block. The last columns of a chunk that fill no whole vector are read
// as the chunk's last 32 bytes with the lanes already counted masked off
// (they add 0 to their columns).
HALVO_TARGET_AVX2 void project_avx2(const uint8_t *plane, int32_t width, int32_t height, uint32_t *rows,
                                    uint32_t *cols) {
    if (width < 32) {
        project_sse2(plane, width, height, rows, cols);
        return;
    }
    const size_t stride = static_cast<size_t>(width);
    const __m256i zero = _mm256_setzero_si256();
    for (int32_t x = 0; x < width; ++x) cols[x] = 0;
    for (int32_t y = 0; y < height; ++y) rows[y] = 0;
    __m256i words[chunk_slots], odds[chunk_slots];
    for (int32_t x0 = 0; x0 < width;) {
        // A chunk of at least 32 columns: the remainder when it is at most
        // chunk_columns + 32 wide.
        const int32_t span = width - x0 <= chunk_columns + 32 ? width - x0 : chunk_columns;
        const int32_t full = span / 32;
        const int32_t rest = span % 32;
        const int32_t slots = full + (rest != 0 ? 1 : 0);
        const int32_t tail_at = span - 32;  // the masked vector, from x0
        const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(tail_mask + rest));
        for (int32_t y0 = 0; y0 < height; y0 += project_block_rows) {
            const int32_t n_rows = std::min(height - y0, project_block_rows);
            for (int32_t i = 0; i < slots; ++i) words[i] = odds[i] = zero;
            const uint8_t *p = plane + static_cast<size_t>(y0) * stride + x0;
            uint32_t *row_out = rows + y0;
            int32_t y = 0;
            for (; y + 4 <= n_rows; y += 4, p += 4 * stride) {
                const uint8_t *p1 = p + stride, *p2 = p1 + stride, *p3 = p2 + stride;
                __m256i r0 = zero, r1 = zero, r2 = zero, r3 = zero;
                for (int32_t i = 0; i < full; ++i)
                    add_four_rows_avx2(load32(p + 32 * i), load32(p1 + 32 * i), load32(p2 + 32 * i),
                                       load32(p3 + 32 * i), &words[i], &odds[i], r0, r1, r2, r3);
                if (rest != 0)
                    add_four_rows_avx2(_mm256_and_si256(load32(p + tail_at), mask),
                                       _mm256_and_si256(load32(p1 + tail_at), mask),
                                       _mm256_and_si256(load32(p2 + tail_at), mask),
                                       _mm256_and_si256(load32(p3 + tail_at), mask), &words[full], &odds[full],
                                       r0, r1, r2, r3);
                __m128i *out = reinterpret_cast<__m128i *>(row_out + y);
                _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), row_sums4_avx2(r0, r1, r2, r3)));
            }
            for (; y < n_rows; ++y, p += stride) {
                __m256i r = zero;
                for (int32_t i = 0; i < full; ++i) add_row_avx2(load32(p + 32 * i), &words[i], &odds[i], r);
                if (rest != 0) add_row_avx2(_mm256_and_si256(load32(p + tail_at), mask), &words[full], &odds[full], r);
                row_out[y] += static_cast<uint32_t>(hsum_epi64_avx2(r));
            }
            for (int32_t i = 0; i < full; ++i) flush_columns_avx2(words[i], odds[i], cols + x0 + 32 * i);
            if (rest != 0) flush_columns_avx2(words[full], odds[full], cols + x0 + tail_at);
        }
        x0 += span;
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

// Columns one pass of the NEON projection covers at most (a chunk spans at
// most 2016): each lane of a row's 16-bit pair sums then takes two bytes of
// at most 127 vectors, 254 * 255 < 2^16.
constexpr int32_t neon_chunk_columns = 2000;
constexpr int32_t neon_chunk_slots = neon_chunk_columns / 16 + 2;

// The same 16 columns of four rows: added to the columns' 16-bit sums
// (columns 0..7 in lo, 8..15 in hi), each row's bytes to its pair sums.
inline void add_four_rows_neon(uint8x16_t v0, uint8x16_t v1, uint8x16_t v2, uint8x16_t v3, uint16x8_t *lo,
                               uint16x8_t *hi, uint16x8_t &r0, uint16x8_t &r1, uint16x8_t &r2, uint16x8_t &r3) {
    uint16x8_t a = vaddl_u8(vget_low_u8(v0), vget_low_u8(v1));
    uint16x8_t b = vaddl_high_u8(v0, v1);
    a = vaddw_u8(a, vget_low_u8(v2));
    b = vaddw_high_u8(b, v2);
    a = vaddw_u8(a, vget_low_u8(v3));
    b = vaddw_high_u8(b, v3);
    *lo = vaddq_u16(*lo, a);
    *hi = vaddq_u16(*hi, b);
    r0 = vpadalq_u8(r0, v0);
    r1 = vpadalq_u8(r1, v1);
    r2 = vpadalq_u8(r2, v2);
    r3 = vpadalq_u8(r3, v3);
}

inline void add_row_neon(uint8x16_t v, uint16x8_t *lo, uint16x8_t *hi, uint16x8_t &r) {
    *lo = vaddw_u8(*lo, vget_low_u8(v));
    *hi = vaddw_high_u8(*hi, v);
    r = vpadalq_u8(r, v);
}

inline void flush_columns_neon(uint16x8_t lo, uint16x8_t hi, uint32_t *cols) {
    vst1q_u32(cols, vaddw_u16(vld1q_u32(cols), vget_low_u16(lo)));
    vst1q_u32(cols + 4, vaddw_high_u16(vld1q_u32(cols + 4), lo));
    vst1q_u32(cols + 8, vaddw_u16(vld1q_u32(cols + 8), vget_low_u16(hi)));
    vst1q_u32(cols + 12, vaddw_high_u16(vld1q_u32(cols + 12), hi));
}

// As project_avx2: whole rows, four at a time, in blocks of
// project_block_rows rows, the columns' 16-bit sums on the stack, a chunk's
// last columns read as its last 16 bytes with the lanes already counted
// masked off.
void project_neon(const uint8_t *plane, int32_t width, int32_t height, uint32_t *rows, uint32_t *cols) {
    if (width < 16) {
        project_scalar(plane, width, height, rows, cols);
        return;
    }
    const size_t stride = static_cast<size_t>(width);
    const uint16x8_t zero = vdupq_n_u16(0);
    for (int32_t x = 0; x < width; ++x) cols[x] = 0;
    for (int32_t y = 0; y < height; ++y) rows[y] = 0;
    uint16x8_t lo[neon_chunk_slots], hi[neon_chunk_slots];
    for (int32_t x0 = 0; x0 < width;) {
        const int32_t span = width - x0 <= neon_chunk_columns + 16 ? width - x0 : neon_chunk_columns;
        const int32_t full = span / 16;
        const int32_t rest = span % 16;
        const int32_t slots = full + (rest != 0 ? 1 : 0);
        const int32_t tail_at = span - 16;
        const uint8x16_t mask = vld1q_u8(tail_mask + 16 + rest);
        for (int32_t y0 = 0; y0 < height; y0 += project_block_rows) {
            const int32_t n_rows = std::min(height - y0, project_block_rows);
            for (int32_t i = 0; i < slots; ++i) lo[i] = hi[i] = zero;
            const uint8_t *p = plane + static_cast<size_t>(y0) * stride + x0;
            uint32_t *row_out = rows + y0;
            int32_t y = 0;
            for (; y + 4 <= n_rows; y += 4, p += 4 * stride) {
                const uint8_t *p1 = p + stride, *p2 = p1 + stride, *p3 = p2 + stride;
                uint16x8_t r0 = zero, r1 = zero, r2 = zero, r3 = zero;
                for (int32_t i = 0; i < full; ++i)
                    add_four_rows_neon(vld1q_u8(p + 16 * i), vld1q_u8(p1 + 16 * i), vld1q_u8(p2 + 16 * i),
                                       vld1q_u8(p3 + 16 * i), &lo[i], &hi[i], r0, r1, r2, r3);
                if (rest != 0)
                    add_four_rows_neon(vandq_u8(vld1q_u8(p + tail_at), mask), vandq_u8(vld1q_u8(p1 + tail_at), mask),
                                       vandq_u8(vld1q_u8(p2 + tail_at), mask), vandq_u8(vld1q_u8(p3 + tail_at), mask),
                                       &lo[full], &hi[full], r0, r1, r2, r3);
                const uint32x4_t s01 = vpaddq_u32(vpaddlq_u16(r0), vpaddlq_u16(r1));
                const uint32x4_t s23 = vpaddq_u32(vpaddlq_u16(r2), vpaddlq_u16(r3));
                vst1q_u32(row_out + y, vaddq_u32(vld1q_u32(row_out + y), vpaddq_u32(s01, s23)));
            }
            for (; y < n_rows; ++y, p += stride) {
                uint16x8_t r = zero;
                for (int32_t i = 0; i < full; ++i) add_row_neon(vld1q_u8(p + 16 * i), &lo[i], &hi[i], r);
                if (rest != 0) add_row_neon(vandq_u8(vld1q_u8(p + tail_at), mask), &lo[full], &hi[full], r);
                row_out[y] += vaddlvq_u16(r);
            }
            for (int32_t i = 0; i < full; ++i) flush_columns_neon(lo[i], hi[i], cols + x0 + 16 * i);
            if (rest != 0) flush_columns_neon(lo[full], hi[full], cols + x0 + tail_at);
        }
        x0 += span;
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
