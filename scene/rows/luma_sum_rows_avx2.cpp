// AVX2 block rows of the running float luma sums.
#include "scene/rows/luma_sum_walk.h"
#include "scene/rows/x86_lanes.h"

#if defined(HALVO_KERNELS_X86)

namespace halvo {

namespace {

// The top bits of the 64 bytes of lo, hi.
HALVO_TARGET_AVX2 inline uint64_t mask64_avx2(__m256i lo, __m256i hi) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(lo))) |
           (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32);
}

struct avx2_blocks {
    HALVO_TARGET_AVX2 static uint64_t sum_bytes(const uint8_t *p, size_t n) {
        const __m256i zero = _mm256_setzero_si256();
        __m256i acc = zero;
        for (size_t i = 0; i < n; i += 32)
            acc = _mm256_add_epi64(
                acc, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)), zero));
        return sum_lanes64_avx2(acc);
    }
    // k <= 7: byte lanes. With s = b + u/2 - 1 (mod 256) and t = s mod u,
    // c = (b + u/2 - 1 - t) / u and c's parity is bit k of s (u divides 256
    // and the sum stays below 512). The c of a block sum to (sum of b + 64
    // (u/2 - 1) - sum of t) / u: two byte sums, no widening.
    HALVO_TARGET_AVX2 static uint64_t run(const uint8_t *p, size_t blocks, int k, uint64_t m) {
        if (k >= 8) return run_wide(p, blocks, k, m);
        const unsigned half = 1u << (k - 1);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i bias = _mm256_set1_epi8(static_cast<char>(half - 1u));
        const __m256i low = _mm256_set1_epi8(static_cast<char>((1u << k) - 1u));
        const __m256i tie = _mm256_set1_epi8(static_cast<char>(half));
        const __m128i up = _mm_cvtsi32_si128(7 - k);  // bit k of each byte to its top bit
        const uint64_t block_bias = block_bytes * (half - 1u);
        for (size_t b = 0; b < blocks; ++b, p += block_bytes) {
            const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
            const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
            const __m256i s0 = _mm256_add_epi8(v0, bias), s1 = _mm256_add_epi8(v1, bias);
            // Lane sums may go below zero: the block's total does not.
            const __m256i acc = _mm256_sub_epi64(
                _mm256_add_epi64(_mm256_sad_epu8(v0, zero), _mm256_sad_epu8(v1, zero)),
                _mm256_add_epi64(_mm256_sad_epu8(_mm256_and_si256(s0, low), zero),
                                 _mm256_sad_epu8(_mm256_and_si256(s1, low), zero)));
            const uint64_t parity = mask64_avx2(_mm256_sll_epi16(s0, up), _mm256_sll_epi16(s1, up));
            const uint64_t ties = mask64_avx2(_mm256_cmpeq_epi8(_mm256_and_si256(v0, low), tie),
                                              _mm256_cmpeq_epi8(_mm256_and_si256(v1, low), tie));
            m = resolve_ties<true>(m, (sum_lanes64_avx2(acc) + block_bias) >> k, ties, parity);
        }
        return m;
    }
    // Any k (here k = 8): c in 16-bit lanes.
    HALVO_TARGET_AVX2 static uint64_t run_wide(const uint8_t *p, size_t blocks, int k, uint64_t m) {
        const unsigned half = 1u << (k - 1);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i bias = _mm256_set1_epi16(static_cast<short>(half - 1u));
        const __m128i count = _mm_cvtsi32_si128(k);
        const __m256i low = _mm256_set1_epi8(static_cast<char>((1u << k) - 1u));
        const __m256i tie = _mm256_set1_epi8(static_cast<char>(half));
        for (size_t b = 0; b < blocks; ++b, p += block_bytes) {
            __m256i acc = zero;
            uint64_t ties = 0, parity = 0;
            // Unrolled: the block loop is then the innermost one.
            _Pragma("GCC unroll 4") for (unsigned q = 0; q < 2; ++q) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * q));
                // Unpacking and packing both work within 128-bit lanes, so c keeps v's byte order.
                const __m256i lo = _mm256_srl_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(v, zero), bias), count);
                const __m256i hi = _mm256_srl_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(v, zero), bias), count);
                const __m256i c = _mm256_packus_epi16(lo, hi);
                acc = _mm256_add_epi64(acc, _mm256_sad_epu8(c, zero));
                parity |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(c, 7))))
                          << (32 * q);
                ties |= static_cast<uint64_t>(static_cast<uint32_t>(
                            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, low), tie))))
                        << (32 * q);
            }
            const uint64_t sum = sum_lanes64_avx2(acc);
            m = resolve_ties<true>(m, sum, ties, parity);
        }
        return m;
    }
};

}  // namespace

HALVO_LUMA_SUM_TABLE(avx2_blocks, HALVO_TARGET_AVX2, HALVO_ROW_WALKER, avx2)

}  // namespace halvo

#endif  // HALVO_KERNELS_X86
