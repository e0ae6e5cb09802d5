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

// Bit i of the result is the XOR of bits 0..i of x: the low half of x
// times all ones, without carries.
HALVO_TARGET_AVX2 inline uint64_t prefix_xor_clmul(uint64_t x) {
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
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
    // and the sum stays below 512); the byte is a tie when t = u - 1. The c of
    // the run sum to (sum of b + 64 (u/2 - 1) x blocks - sum of t) / u: byte
    // sums kept in vector accumulators and reduced once at the end (two
    // blocks' t add up to at most 254 in a byte, so one byte sum takes both
    // halves). The prefix XOR of the parities is a carry-less multiply by all
    // ones. With `Counted` the bytes' sum is added to *bytes_out.
    template <bool Counted>
    HALVO_TARGET_AVX2 static uint64_t run_of(const uint8_t *p, size_t blocks, int k, uint64_t m,
                                             uint64_t *bytes_out) {
        if (k >= 8) {
            if constexpr (Counted) *bytes_out += sum_bytes(p, blocks * block_bytes);
            return run_wide(p, blocks, k, m);
        }
        const unsigned half = 1u << (k - 1);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i bias = _mm256_set1_epi8(static_cast<char>(half - 1u));
        const __m256i low = _mm256_set1_epi8(static_cast<char>((1u << k) - 1u));
        const __m128i up = _mm_cvtsi32_si128(7 - k);  // bit k of each byte to its top bit
        __m256i bytes = zero, rests = zero;
        tie_walk<true> walk(m);
        _Pragma("GCC unroll 2") for (const uint8_t *const end = p + blocks * block_bytes; p != end; p += block_bytes) {
            const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
            const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
            const __m256i s0 = _mm256_add_epi8(v0, bias), s1 = _mm256_add_epi8(v1, bias);
            const __m256i t0 = _mm256_and_si256(s0, low), t1 = _mm256_and_si256(s1, low);
            bytes = _mm256_add_epi64(bytes, _mm256_add_epi64(_mm256_sad_epu8(v0, zero), _mm256_sad_epu8(v1, zero)));
            rests = _mm256_add_epi64(rests, _mm256_sad_epu8(_mm256_add_epi8(t0, t1), zero));
            const uint64_t parity = mask64_avx2(_mm256_sll_epi16(s0, up), _mm256_sll_epi16(s1, up));
            const uint64_t ties = mask64_avx2(_mm256_cmpeq_epi8(t0, low), _mm256_cmpeq_epi8(t1, low));
            walk.block(prefix_xor_clmul(parity), ties);
        }
        const uint64_t byte_total = sum_lanes64_avx2(bytes);
        if constexpr (Counted) *bytes_out += byte_total;
        const uint64_t total = byte_total + blocks * block_bytes * (half - 1u) - sum_lanes64_avx2(rests);
        return m + (total >> k) + walk.extra;
    }
    HALVO_TARGET_AVX2 static uint64_t run(const uint8_t *p, size_t blocks, int k, uint64_t m) {
        return run_of<false>(p, blocks, k, m, nullptr);
    }
    HALVO_TARGET_AVX2 static uint64_t run_counted(const uint8_t *p, size_t blocks, int k, uint64_t m,
                                                  uint64_t *bytes) {
        return run_of<true>(p, blocks, k, m, bytes);
    }
    // k = 8, the last binade below 2^32: c = 1 for b > 128 and 0 otherwise,
    // so the parity mask is the c's and its bit count their sum; 128 is the
    // tie.
    HALVO_TARGET_AVX2 static uint64_t run_wide(const uint8_t *p, size_t blocks, int k, uint64_t m) {
        if (k > 8) return m;  // no byte reaches u/2: nothing moves
        const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
        const __m256i zero = _mm256_setzero_si256();
        uint64_t sum_c = 0;
        tie_walk<true> walk(m);
        for (size_t b = 0; b < blocks; ++b, p += block_bytes) {
            // b ^ 0x80 as a signed byte is b - 128.
            const __m256i v0 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), flip);
            const __m256i v1 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)), flip);
            const uint64_t parity = mask64_avx2(_mm256_cmpgt_epi8(v0, zero), _mm256_cmpgt_epi8(v1, zero));
            const uint64_t ties = mask64_avx2(_mm256_cmpeq_epi8(v0, zero), _mm256_cmpeq_epi8(v1, zero));
            sum_c += static_cast<uint64_t>(__builtin_popcountll(parity));
            walk.block(prefix_xor_clmul(parity), ties);
        }
        return m + sum_c + walk.extra;
    }
};

}  // namespace

HALVO_LUMA_SUM_TABLE(avx2_blocks, HALVO_TARGET_AVX2 HALVO_ROW_WALKER, avx2)

}  // namespace halvo

#endif  // HALVO_KERNELS_X86
