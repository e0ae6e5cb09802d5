// The walker of the running float luma sums, written once for every
// instruction set (the argument is in scene/image_mean.cpp): a template over
// a struct of block rows that provides
//
//   sum_bytes(p, n)          the integer sum of n bytes (n a multiple of 64)
//   run(p, blocks, k, m)     m after `blocks` 64-byte blocks at ulp 2^k
//   run_counted(p, blocks, k, m, bytes)
//                            the same m; the blocks' byte sum added to *bytes
//
// The state, the binade bookkeeping, the tie walk and the tails are here.
#pragma once

#include "scene/image_mean.h"

#include <cmath>
#include <cstring>

namespace halvo {

// The block rows of one instruction set as plain functions, which the tests
// compare with the portable ones.
struct luma_sum_row_set {
    uint64_t (*sum_bytes)(const uint8_t *p, size_t n);
    uint64_t (*run)(const uint8_t *p, size_t blocks, int k, uint64_t m);
    uint64_t (*run_counted)(const uint8_t *p, size_t blocks, int k, uint64_t m, uint64_t *bytes);
};

// The tables the row files define (only where the build compiles them).
extern const luma_sum_kernels luma_sum_kernels_sse2;
extern const luma_sum_kernels luma_sum_kernels_avx2;
extern const luma_sum_kernels luma_sum_kernels_neon;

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

// The tie walk of a run of 64-byte blocks at ulp 2^k (k >= 1), block by
// block: m after the run is m + (the sum of every block's c) + `extra`, the
// ties that added one. The c sums stay out of the walk (a row may keep them in
// vector accumulators for the whole run): only m's parity goes from block to
// block.
//
// In a block, with X the running XOR of its c parities (x_all), a tie at t
// adds one when X[t] differs from X at the previous tie (from m's parity for
// the first tie). Let g[i] be X at the latest tie at or before i (m's parity
// before the first tie): g changes exactly at ties, and the extra ones are
// the changes of g, counted from m's parity. g is 1 from each tie with X = 1
// up to the next tie with X = 0: subtracting the bit after each such tie
// (and bit 0 when m is odd) from the tie mask borrows through the non-tie
// bits up to the next tie, which turns exactly those bits on. m's parity
// after the block is that of the c's after the last tie, the top bit of
// X ^ g (without a tie, g is m's parity throughout). No branch depends on
// the data. `Hw` selects the popcount instruction over the portable bit count
// (the x86-64 baseline lacks it).
template <bool Hw>
struct tie_walk {
    uint64_t extra = 0;
    uint64_t odd;  // m's parity at the start of the next block

    explicit tie_walk(uint64_t m) : odd(m & 1u) {}

    // One block: `x_all` is the prefix XOR of its c parities (bit i the
    // parity of the sum of c over bytes 0..i), `ties` has bit i set when
    // byte i is a tie.
    void block(uint64_t x_all, uint64_t ties) {
        const uint64_t ones = ties & x_all;  // ties where g becomes 1
        const uint64_t g = ones | (~ties & ((ties - (ones << 1)) - odd));
        const uint64_t changes = g ^ ((g << 1) | odd);
        extra += Hw ? static_cast<unsigned>(__builtin_popcountll(changes)) : popcount_swar(changes);
        odd = (x_all ^ g) >> 63;
    }
};

// New m after one 64-byte block at ulp 2^k (k >= 1): `sum_c` is the sum of
// the bytes' c, `ties` has bit i set when byte i is a tie, `parity` bit i
// is the parity of byte i's c.
template <bool Hw>
inline uint64_t resolve_ties(uint64_t m, uint64_t sum_c, uint64_t ties, uint64_t parity) {
    tie_walk<Hw> walk(m);
    walk.block(prefix_xor(parity), ties);
    return m + sum_c + walk.extra;
}

// The plain loop from an exact state `s`.
inline uint64_t float_steps(uint64_t s, const uint8_t *p, size_t n) {
    float f = static_cast<float>(s);
    for (size_t i = 0; i < n; ++i) f += static_cast<float>(p[i]);
    return static_cast<uint64_t>(f);
}

// Integer sum of the n < 64 bytes of a short span, eight at a time; reads
// only p[0..n-1].
inline uint64_t short_byte_sum(const uint8_t *p, size_t n) {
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
    const uint64_t bytes = short_byte_sum(p, n);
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

// The integer sum of n bytes: the block rows' sum, then the short tail.
template <class Blocks>
uint64_t bytes_of_span(const uint8_t *p, size_t n) {
    const size_t whole = n / block_bytes * block_bytes;
    return (whole > 0 ? Blocks::sum_bytes(p, whole) : 0u) + short_byte_sum(p + whole, n - whole);
}

// The driver, shared by every instruction set. `Blocks` provides
//   sum_bytes(p, n): the integer sum of n bytes (n a multiple of 64);
//   run(p, blocks, k, m): m after `blocks` 64-byte blocks at ulp 2^k;
//   run_counted(p, blocks, k, m, bytes): the same, adding the byte sum.
// With `Counted`, *bytes takes the integer sum of the n bytes as well, from
// the same walk.
template <class Blocks, bool Counted>
float blocked_sum(float start, const uint8_t *p, size_t n, uint64_t *bytes) {
    uint64_t counted = 0;
    // Past the walk's end: the rest of the bytes counted, the sum as it is.
    auto finish = [&](float sum, size_t from) {
        if constexpr (Counted) *bytes = counted + bytes_of_span<Blocks>(p + from, n - from);
        return sum;
    };
    // Only whole non-negative starts below 2^32 are states of the method;
    // from 2^32 on (and for infinity) nothing changes the sum.
    if (start >= 4294967296.0f) return finish(start, 0);
    if (!(start >= 0.0f) || start != std::floor(start)) return finish(luma_sum_reference(start, p, n), 0);
    uint64_t s = static_cast<uint64_t>(start);
    size_t i = 0;
    while (n - i >= block_bytes) {
        if (s >= still_from) return finish(static_cast<float>(s), i);
        const binade b(s);
        size_t blocks = static_cast<size_t>((b.limit - 1u - s) / (block_bytes * b.per_byte));
        const size_t left = (n - i) / block_bytes;
        if (blocks > left) blocks = left;
        if (blocks == 0) {
            s = float_steps(s, p + i, block_bytes);
            if constexpr (Counted) counted += short_byte_sum(p + i, block_bytes);
            i += block_bytes;
            continue;
        }
        if (b.k == 0) {
            const uint64_t sum = Blocks::sum_bytes(p + i, blocks * block_bytes);
            s += sum;
            if constexpr (Counted) counted += sum;
        } else if constexpr (Counted) {
            s = Blocks::run_counted(p + i, blocks, b.k, s >> b.k, &counted) << b.k;
        } else {
            s = Blocks::run(p + i, blocks, b.k, s >> b.k) << b.k;
        }
        i += blocks * block_bytes;
    }
    if (s >= still_from) return finish(static_cast<float>(s), i);
    return finish(static_cast<float>(short_span<Blocks>(s, p + i, n - i)), i);
}

// A row file's table: the walker over one struct of block rows and the row
// set. `attributes`: those of the entry (for a set above the baseline its
// target and HALVO_ROW_WALKER; a baseline set leaves the inlining to the
// compiler, which keeps the short spans of the face step cheap).
#define HALVO_LUMA_SUM_TABLE(Blocks, attributes, suffix)                                                       \
    static attributes float luma_sum_##suffix(float start, const uint8_t *p, size_t n) {                        \
        return blocked_sum<Blocks, false>(start, p, n, nullptr);                                               \
    }                                                                                                          \
    static attributes float luma_sum_counted_##suffix(float start, const uint8_t *p, size_t n, uint64_t *bytes) { \
        return blocked_sum<Blocks, true>(start, p, n, bytes);                                                  \
    }                                                                                                          \
    static const luma_sum_row_set row_set_##suffix = {&Blocks::sum_bytes, &Blocks::run, &Blocks::run_counted};  \
    const luma_sum_kernels luma_sum_kernels_##suffix = {&luma_sum_##suffix, &luma_sum_counted_##suffix,        \
                                                        &row_set_##suffix};

}  // namespace halvo
