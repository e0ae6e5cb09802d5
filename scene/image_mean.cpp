// Running float sums of luma bytes: the plain loop and an exact block method.
//
// Why the block method gives the bits of the plain loop
// ----------------------------------------------------
// Every partial sum of the plain loop is a float holding a non-negative whole
// number; call its value s. Adding a byte b (0..255) gives fl(s + b), s + b
// rounded to the nearest float, ties to the even significand.
//
// 1. While every partial sum stays at or below 2^24, every value is a whole
//    number the float holds exactly, so nothing rounds: the float sum is the
//    integer sum. A block of bytes can then be added as one integer sum, as
//    long as s + 255 x (block length) stays below 2^24.
//
// 2. Above 2^24, s lies in a binade [2^(23+k), 2^(24+k)) with k >= 1, where
//    the floats are the multiples of u = 2^k: s = u.m with m in [2^23, 2^24),
//    and the significand's last bit is the parity of m. Write b = u.q + r
//    with 0 <= r < u. If s + b stays inside the binade, fl(s + b) = u.m' with
//      m' = m + q         when r < u/2,
//      m' = m + q + 1     when r > u/2,
//      m' = m + q, or m + q + 1 when r = u/2 (a tie): whichever is even.
//    So each byte adds c = (b + u/2 - 1) >> k to m, and a tie byte adds one
//    more exactly when m + c is odd. After a tie m is even; so the tie adds
//    one exactly when the c's added since the previous tie (or, for the
//    first tie, since the start, plus m's own parity) sum to an odd number.
//    With X the running XOR of the parities of the c's, that is when X at
//    this tie differs from X at the previous tie (or from m's parity at the
//    start). A block of 64 bytes therefore reduces to: the sum of its c's,
//    a mask of its ties and a mask of its c parities, from which the extra
//    ones are counted with a few word operations (resolve_ties below).
//    Each byte raises s by at most b + u/2 <= 255 + u/2, so blocks are taken
//    this way only while s + (255 + u/2) x (bytes) stays below 2^(24+k):
//    then every partial sum is in the binade and the rule above holds.
//
// 3. Near the top of a binade (too little room for one block) the bytes are
//    added with the plain float loop, one block at a time, until s has
//    crossed into the next binade. A tail shorter than a block is an integer
//    sum below 2^24 and a zero-padded block above it (short_span below); only
//    a tail that crosses a binade edge takes the plain loop.
//    From s >= 2^32 on, u >= 512 > 2 x 255: no byte can move the sum.
//
// The block statistics (sum of c, tie mask, parity mask) are the only part
// that depends on the instruction set; the state, the binade bookkeeping and
// the tie walk are shared.
#include "image_mean.h"

#include <cmath>
#include <cstring>

#if defined(HALVO_KERNELS_X86)
#include <immintrin.h>
#endif
#if defined(HALVO_KERNELS_NEON)
#include <arm_neon.h>
#endif

namespace halvo {

float luma_sum_reference(float start, const uint8_t *p, size_t n) {
    float s = start;
    for (size_t i = 0; i < n; ++i) s += static_cast<float>(p[i]);
    return s;
}

namespace {

constexpr size_t block_bytes = 64;
constexpr uint64_t exact_limit = uint64_t{1} << 24;   // every whole number up to here is a float
constexpr uint64_t still_from = uint64_t{1} << 32;    // from here on no byte moves the sum

// Bit i of the result is the XOR of bits 0..i of x.
inline uint64_t prefix_xor(uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

inline unsigned popcount_swar(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
}

// New m after one 64-byte block at ulp 2^k (k >= 1): `sum_c` is the sum of
// the bytes' c, `ties` has bit i set when byte i is a tie, `parity` bit i
// is the parity of byte i's c.
//
// With X the running XOR of the parities, a tie at t adds one when X[t]
// differs from X at the previous tie (from m's parity for the first tie).
// Let g[i] be X at the latest tie at or before bit i (m's parity before the
// first tie): g changes exactly at those ties, so the extra ones are the
// changes of g. g is 1 from each tie with X = 1 up to the next tie with
// X = 0; an addition fills those runs, its carries rippling across the bits
// that are no tie. No branch depends on the data. `Hw` selects the popcount
// instruction over the portable bit count (the x86-64 baseline lacks it).
template <bool Hw>
inline uint64_t resolve_ties(uint64_t m, uint64_t sum_c, uint64_t ties, uint64_t parity) {
    const uint64_t x = prefix_xor(parity);
    const uint64_t start = m & 1u;       // g before bit 0
    const uint64_t ones = ties & x;      // ties where g becomes 1
    const uint64_t zeros = ties & ~x;    // ties where g becomes 0
    const uint64_t free = ~ties;
    // For each run start s (a tie with X = 1, or bit -1 when start is 1) the
    // carry ripples through the non-tie bits after it: `run` marks s+1 up to
    // the first tie after s.
    const uint64_t run = free ^ (((ones << 1) | start) + free);
    const uint64_t g = ones | (run & ~zeros);
    const uint64_t changes = g ^ ((g << 1) | start);
    return m + sum_c + (Hw ? static_cast<unsigned>(__builtin_popcountll(changes)) : popcount_swar(changes));
}

// The plain loop from an exact state `s`.
inline uint64_t float_steps(uint64_t s, const uint8_t *p, size_t n) {
    float f = static_cast<float>(s);
    for (size_t i = 0; i < n; ++i) f += static_cast<float>(p[i]);
    return static_cast<uint64_t>(f);
}

// Integer sum of n bytes, eight at a time; reads only p[0..n-1].
inline uint64_t byte_sum(const uint8_t *p, size_t n) {
    uint64_t s = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        memcpy(&v, p + i, sizeof v);
        // Pairs of bytes into 16-bit lanes, then the four lanes into the top one.
        v = (v & 0x00FF00FF00FF00FFull) + ((v >> 8) & 0x00FF00FF00FF00FFull);
        s += (v * 0x0001000100010001ull) >> 48;
    }
    for (; i < n; ++i) s += p[i];
    return s;
}

// Ulp exponent k of the binade holding s (0 below 2^24), the binade's upper
// end 2^(24+k) and the most one byte can raise s there (255 + u/2).
struct binade {
    int k;
    uint64_t limit;
    uint64_t per_byte;
    explicit binade(uint64_t s)
        : k(s < exact_limit ? 0 : (63 - __builtin_clzll(s)) - 23), limit(uint64_t{1} << (24 + k)),
          per_byte(255u + (k > 0 ? (uint64_t{1} << (k - 1)) : 0u)) {}
};

// A span shorter than a block, from the exact state s (below 2^32).
//  - Below 2^24: when s plus the bytes' integer sum stays at or below 2^24,
//    every partial sum is a whole number the float holds, so the integer sum
//    is the float sum.
//  - Above it: the bytes padded with zeros to one block. A zero byte has
//    c = (u/2 - 1) >> k = 0 and remainder 0, which is never the tie u/2
//    (u/2 >= 1), so it adds nothing and leaves the tie walk alone: the
//    padded block is the span. Taken while s + sum + u/2 x n stays in the
//    binade, as every block is.
//  - Otherwise (a binade edge inside the span): the plain loop.
template <class Blocks>
uint64_t short_span(uint64_t s, const uint8_t *p, size_t n) {
    if (n == 0) return s;
    const uint64_t bytes = byte_sum(p, n);
    if (s < exact_limit) {
        if (s + bytes <= exact_limit) return s + bytes;
        return float_steps(s, p, n);
    }
    const binade b(s);
    if (s + bytes + n * (b.per_byte - 255u) >= b.limit) return float_steps(s, p, n);
    alignas(64) uint8_t padded[block_bytes] = {};
    memcpy(padded, p, n);
    return Blocks::run(padded, 1, b.k, s >> b.k) << b.k;
}

// The driver, shared by every instruction set. `Blocks` provides
//   sum_bytes(p, n): the integer sum of n bytes (n a multiple of 64);
//   run(p, blocks, k, m): m after `blocks` 64-byte blocks at ulp 2^k.
template <class Blocks>
float blocked_sum(float start, const uint8_t *p, size_t n) {
    // Only whole non-negative starts below 2^32 are states of the method;
    // from 2^32 on (and for infinity) nothing changes the sum.
    if (start >= 4294967296.0f) return start;
    if (!(start >= 0.0f) || start != std::floor(start)) return luma_sum_reference(start, p, n);
    uint64_t s = static_cast<uint64_t>(start);
    size_t i = 0;
    while (n - i >= block_bytes) {
        if (s >= still_from) return static_cast<float>(s);
        const binade b(s);
        size_t blocks = static_cast<size_t>((b.limit - 1u - s) / (block_bytes * b.per_byte));
        const size_t left = (n - i) / block_bytes;
        if (blocks > left) blocks = left;
        if (blocks == 0) {
            s = float_steps(s, p + i, block_bytes);
            i += block_bytes;
            continue;
        }
        if (b.k == 0)
            s += Blocks::sum_bytes(p + i, blocks * block_bytes);
        else
            s = Blocks::run(p + i, blocks, b.k, s >> b.k) << b.k;
        i += blocks * block_bytes;
    }
    if (s >= still_from) return static_cast<float>(s);
    return static_cast<float>(short_span<Blocks>(s, p + i, n - i));
}

struct scalar_blocks {
    static uint64_t sum_bytes(const uint8_t *p, size_t n) {
        uint64_t s = 0;
        for (size_t i = 0; i < n; ++i) s += p[i];
        return s;
    }
    static uint64_t run(const uint8_t *p, size_t blocks, int k, uint64_t m) {
        const unsigned half = 1u << (k - 1), low = (1u << k) - 1u, bias = half - 1u;
        for (size_t b = 0; b < blocks; ++b, p += block_bytes) {
            uint64_t sum = 0, ties = 0, parity = 0;
            for (unsigned j = 0; j < block_bytes; ++j) {
                const unsigned v = p[j];
                const unsigned c = (v + bias) >> k;
                sum += c;
                parity |= static_cast<uint64_t>(c & 1u) << j;
                ties |= static_cast<uint64_t>((v & low) == half) << j;
            }
            m = resolve_ties<true>(m, sum, ties, parity);
        }
        return m;
    }
};

#if defined(HALVO_KERNELS_X86)
struct sse2_blocks {
    static uint64_t sum_bytes(const uint8_t *p, size_t n) {
        const __m128i zero = _mm_setzero_si128();
        __m128i acc = zero;
        for (size_t i = 0; i < n; i += 16)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), zero));
        return static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
               static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
    }
    static uint64_t run(const uint8_t *p, size_t blocks, int k, uint64_t m) {
        const unsigned half = 1u << (k - 1);
        const __m128i zero = _mm_setzero_si128();
        const __m128i bias = _mm_set1_epi16(static_cast<short>(half - 1u));
        const __m128i count = _mm_cvtsi32_si128(k);
        const __m128i low = _mm_set1_epi8(static_cast<char>((1u << k) - 1u));
        const __m128i tie = _mm_set1_epi8(static_cast<char>(half));
        for (size_t b = 0; b < blocks; ++b, p += block_bytes) {
            __m128i acc = zero;
            uint64_t ties = 0, parity = 0;
            for (unsigned q = 0; q < 4; ++q) {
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
            const uint64_t sum = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
                                 static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
            m = resolve_ties<false>(m, sum, ties, parity);
        }
        return m;
    }
};

struct avx2_blocks {
    HALVO_TARGET_AVX2 static uint64_t sum_bytes(const uint8_t *p, size_t n) {
        const __m256i zero = _mm256_setzero_si256();
        __m256i acc = zero;
        for (size_t i = 0; i < n; i += 32)
            acc = _mm256_add_epi64(
                acc, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)), zero));
        const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        return static_cast<uint64_t>(_mm_cvtsi128_si64(s)) +
               static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
    }
    HALVO_TARGET_AVX2 static uint64_t run(const uint8_t *p, size_t blocks, int k, uint64_t m) {
        const unsigned half = 1u << (k - 1);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i bias = _mm256_set1_epi16(static_cast<short>(half - 1u));
        const __m128i count = _mm_cvtsi32_si128(k);
        const __m256i low = _mm256_set1_epi8(static_cast<char>((1u << k) - 1u));
        const __m256i tie = _mm256_set1_epi8(static_cast<char>(half));
        for (size_t b = 0; b < blocks; ++b, p += block_bytes) {
            __m256i acc = zero;
            uint64_t ties = 0, parity = 0;
            for (unsigned q = 0; q < 2; ++q) {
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
            const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
            const uint64_t sum = static_cast<uint64_t>(_mm_cvtsi128_si64(s)) +
                                 static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
            m = resolve_ties<true>(m, sum, ties, parity);
        }
        return m;
    }
};
#endif

#if defined(HALVO_KERNELS_NEON)
struct neon_blocks {
    // Bit i of the result is set when byte i of `mask` (0x00 or 0xFF) is set.
    static inline uint64_t bits16(uint8x16_t mask) {
        static const uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t x = vandq_u8(mask, vld1q_u8(weights));
        return static_cast<uint64_t>(vaddv_u8(vget_low_u8(x))) |
               (static_cast<uint64_t>(vaddv_u8(vget_high_u8(x))) << 8);
    }
    static uint64_t sum_bytes(const uint8_t *p, size_t n) {
        uint64_t s = 0;
        for (size_t i = 0; i < n; i += 16) s += vaddlvq_u8(vld1q_u8(p + i));
        return s;
    }
    static uint64_t run(const uint8_t *p, size_t blocks, int k, uint64_t m) {
        const unsigned half = 1u << (k - 1);
        const int8x16_t down = vdupq_n_s8(static_cast<int8_t>(-k));
        const uint8x16_t low = vdupq_n_u8(static_cast<uint8_t>((1u << k) - 1u));
        const uint8x16_t tie = vdupq_n_u8(static_cast<uint8_t>(half));
        const uint8x16_t one = vdupq_n_u8(1);
        for (size_t b = 0; b < blocks; ++b, p += block_bytes) {
            uint64_t sum = 0, ties = 0, parity = 0;
            for (unsigned q = 0; q < 4; ++q) {
                const uint8x16_t v = vld1q_u8(p + 16 * q);
                const uint8x16_t r = vandq_u8(v, low);
                // c = (v >> k) + (r > u/2): the comparison gives 0xFF, so subtract it.
                const uint8x16_t c = vsubq_u8(vshlq_u8(v, down), vcgtq_u8(r, tie));
                sum += vaddlvq_u8(c);
                parity |= bits16(vtstq_u8(c, one)) << (16 * q);
                ties |= bits16(vceqq_u8(r, tie)) << (16 * q);
            }
            m = resolve_ties<true>(m, sum, ties, parity);
        }
        return m;
    }
};
#endif

const luma_sum_kernels scalar_kernels{&luma_sum_reference};
#if defined(HALVO_KERNELS_X86)
const luma_sum_kernels sse2_kernels{&blocked_sum<sse2_blocks>};
const luma_sum_kernels avx2_kernels{&blocked_sum<avx2_blocks>};
#endif
#if defined(HALVO_KERNELS_NEON)
const luma_sum_kernels neon_kernels{&blocked_sum<neon_blocks>};
#endif

}  // namespace

float luma_sum_blocked_scalar(float start, const uint8_t *p, size_t n) {
    return blocked_sum<scalar_blocks>(start, p, n);
}

const luma_sum_kernels &luma_sum_kernels_for(kernel_isa isa) {
    return kernel_table(isa, scalar_kernels, HALVO_X86_TABLE(sse2_kernels),
                        HALVO_X86_TABLE(avx2_kernels), HALVO_NEON_TABLE(neon_kernels));
}

}  // namespace halvo
