// SSE2 block rows of the running float luma sums.
#include "scene/rows/luma_sum_walk.h"
#include "scene/rows/x86_lanes.h"

#if defined(HALVO_KERNELS_X86)

namespace halvo {

namespace {

// The top bits of the 32 bytes of lo, hi.
inline uint64_t mask32_sse2(__m128i lo, __m128i hi) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(lo))) |
           (static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hi))) << 16);
}

struct sse2_blocks {
    static uint64_t sum_bytes(const uint8_t *p, size_t n) {
        const __m128i zero = _mm_setzero_si128();
        __m128i acc = zero;
        for (size_t i = 0; i < n; i += 16)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), zero));
        return sum_lanes64_sse2(acc);
    }
    // k <= 7: byte lanes, as in the AVX2 rows: the byte sums of the run in
    // one vector accumulator (the bytes' sums added, the t's subtracted: a
    // lane may go below zero, the total does not), reduced once at the end.
    // With `Counted` the bytes' sums go to a second accumulator as well,
    // added to *bytes_out.
    template <bool Counted>
    static uint64_t run_of(const uint8_t *p, size_t blocks, int k, uint64_t m, uint64_t *bytes_out) {
        if (k >= 8) {
            if constexpr (Counted) *bytes_out += sum_bytes(p, blocks * block_bytes);
            return run_wide(p, blocks, k, m);
        }
        const unsigned half = 1u << (k - 1);
        const __m128i zero = _mm_setzero_si128();
        const __m128i bias = _mm_set1_epi8(static_cast<char>(half - 1u));
        const __m128i low = _mm_set1_epi8(static_cast<char>((1u << k) - 1u));
        const __m128i up = _mm_cvtsi32_si128(7 - k);
        __m128i acc = zero, byte_acc = zero;
        tie_walk<false> walk(m);
        for (const uint8_t *const end = p + blocks * block_bytes; p != end; p += block_bytes) {
            uint64_t ties = 0, parity = 0;
            // Unrolled: the block loop is then the innermost one. Two quarters'
            // t add up to at most 254 in a byte.
            _Pragma("GCC unroll 2") for (unsigned q = 0; q < 4; q += 2) {
                const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * q));
                const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * q + 16));
                const __m128i s0 = _mm_add_epi8(v0, bias), s1 = _mm_add_epi8(v1, bias);
                const __m128i t0 = _mm_and_si128(s0, low), t1 = _mm_and_si128(s1, low);
                const __m128i pair_bytes = _mm_add_epi64(_mm_sad_epu8(v0, zero), _mm_sad_epu8(v1, zero));
                acc = _mm_sub_epi64(_mm_add_epi64(acc, pair_bytes), _mm_sad_epu8(_mm_add_epi8(t0, t1), zero));
                if constexpr (Counted) byte_acc = _mm_add_epi64(byte_acc, pair_bytes);
                parity |= mask32_sse2(_mm_sll_epi16(s0, up), _mm_sll_epi16(s1, up)) << (16 * q);
                ties |= mask32_sse2(_mm_cmpeq_epi8(t0, low), _mm_cmpeq_epi8(t1, low)) << (16 * q);
            }
            walk.block(prefix_xor(parity), ties);
        }
        if constexpr (Counted) *bytes_out += sum_lanes64_sse2(byte_acc);
        const uint64_t total = sum_lanes64_sse2(acc) + blocks * block_bytes * (half - 1u);
        return m + (total >> k) + walk.extra;
    }
    static uint64_t run(const uint8_t *p, size_t blocks, int k, uint64_t m) {
        return run_of<false>(p, blocks, k, m, nullptr);
    }
    static uint64_t run_counted(const uint8_t *p, size_t blocks, int k, uint64_t m, uint64_t *bytes) {
        return run_of<true>(p, blocks, k, m, bytes);
    }
    // k = 8, as in the AVX2 rows.
    static uint64_t run_wide(const uint8_t *p, size_t blocks, int k, uint64_t m) {
        if (k > 8) return m;  // no byte reaches u/2: nothing moves
        const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i zero = _mm_setzero_si128();
        uint64_t sum_c = 0;
        tie_walk<false> walk(m);
        for (const uint8_t *const end = p + blocks * block_bytes; p != end; p += block_bytes) {
            uint64_t ties = 0, parity = 0;
            _Pragma("GCC unroll 4") for (unsigned q = 0; q < 4; ++q) {
                // b ^ 0x80 as a signed byte is b - 128.
                const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * q)), flip);
                parity |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, zero))))
                          << (16 * q);
                ties |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))))
                        << (16 * q);
            }
            sum_c += popcount_swar(parity);
            walk.block(prefix_xor(parity), ties);
        }
        return m + sum_c + walk.extra;
    }
};

}  // namespace

HALVO_LUMA_SUM_TABLE(sse2_blocks, , sse2)

}  // namespace halvo

#endif  // HALVO_KERNELS_X86
