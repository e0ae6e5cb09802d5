// SSE2 block rows of the running float luma sums.
#include "scene/rows/luma_sum_walk.h"
#include "scene/rows/x86_lanes.h"

#if defined(HALVO_KERNELS_X86)

namespace halvo {

namespace {

struct sse2_blocks {
    static uint64_t sum_bytes(const uint8_t *p, size_t n) {
        const __m128i zero = _mm_setzero_si128();
        __m128i acc = zero;
        for (size_t i = 0; i < n; i += 16)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), zero));
        return sum_lanes64_sse2(acc);
    }
    // k <= 7: byte lanes, as in the AVX2 rows.
    static uint64_t run(const uint8_t *p, size_t blocks, int k, uint64_t m) {
        if (k >= 8) return run_wide(p, blocks, k, m);
        const unsigned half = 1u << (k - 1);
        const __m128i zero = _mm_setzero_si128();
        const __m128i bias = _mm_set1_epi8(static_cast<char>(half - 1u));
        const __m128i low = _mm_set1_epi8(static_cast<char>((1u << k) - 1u));
        const __m128i tie = _mm_set1_epi8(static_cast<char>(half));
        const __m128i up = _mm_cvtsi32_si128(7 - k);
        const uint64_t block_bias = block_bytes * (half - 1u);
        for (size_t b = 0; b < blocks; ++b, p += block_bytes) {
            __m128i acc = zero;
            uint64_t ties = 0, parity = 0;
            // Unrolled: the block loop is then the innermost one.
            _Pragma("GCC unroll 4") for (unsigned q = 0; q < 4; ++q) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * q));
                const __m128i s = _mm_add_epi8(v, bias);
                acc = _mm_add_epi64(acc,
                                    _mm_sub_epi64(_mm_sad_epu8(v, zero), _mm_sad_epu8(_mm_and_si128(s, low), zero)));
                parity |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_sll_epi16(s, up))))
                          << (16 * q);
                ties |= static_cast<uint64_t>(static_cast<uint32_t>(
                            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, low), tie))))
                        << (16 * q);
            }
            m = resolve_ties<false>(m, (sum_lanes64_sse2(acc) + block_bias) >> k, ties, parity);
        }
        return m;
    }
    // Any k (here k = 8): c in 16-bit lanes.
    static uint64_t run_wide(const uint8_t *p, size_t blocks, int k, uint64_t m) {
        const unsigned half = 1u << (k - 1);
        const __m128i zero = _mm_setzero_si128();
        const __m128i bias = _mm_set1_epi16(static_cast<short>(half - 1u));
        const __m128i count = _mm_cvtsi32_si128(k);
        const __m128i low = _mm_set1_epi8(static_cast<char>((1u << k) - 1u));
        const __m128i tie = _mm_set1_epi8(static_cast<char>(half));
        for (size_t b = 0; b < blocks; ++b, p += block_bytes) {
            __m128i acc = zero;
            uint64_t ties = 0, parity = 0;
            // Unrolled: the block loop is then the innermost one.
            _Pragma("GCC unroll 4") for (unsigned q = 0; q < 4; ++q) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * q));
                const __m128i lo = _mm_srl_epi16(_mm_add_epi16(_mm_unpacklo_epi8(v, zero), bias), count);
                const __m128i hi = _mm_srl_epi16(_mm_add_epi16(_mm_unpackhi_epi8(v, zero), bias), count);
                const __m128i c = _mm_packus_epi16(lo, hi);
                acc = _mm_add_epi64(acc, _mm_sad_epu8(c, zero));
                // Shifting 16-bit lanes left by 7 puts bit 0 of every byte in its top bit.
                parity |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(c, 7))))
                          << (16 * q);
                ties |= static_cast<uint64_t>(static_cast<uint32_t>(
                            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, low), tie))))
                        << (16 * q);
            }
            const uint64_t sum = sum_lanes64_sse2(acc);
            m = resolve_ties<false>(m, sum, ties, parity);
        }
        return m;
    }
};

}  // namespace

HALVO_LUMA_SUM_TABLE(sse2_blocks, , , sse2)

}  // namespace halvo

#endif  // HALVO_KERNELS_X86
