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
//    ones are counted with a few word operations (tie_walk in
//    scene/rows/luma_sum_walk.h); over a run of blocks only the parity of m
//    passes from block to block, so the c sums may be added up once a run.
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
// that depends on the instruction set (the block rows); the state, the binade
// bookkeeping and the tie walk are shared (scene/rows/luma_sum_walk.h).
#include "scene/image_mean.h"
#include "scene/rows/luma_sum_walk.h"
#include "scene/unit.h"

namespace halvo {

float luma_sum_reference(float start, const uint8_t *p, size_t n) {
    float s = start;
    for (size_t i = 0; i < n; ++i) s += static_cast<float>(p[i]);
    return s;
}

namespace {

// Portable block statistics, one byte at a time.
struct scalar_blocks {
    static uint64_t sum_bytes(const uint8_t *p, size_t n) { return byte_sum_scalar(p, static_cast<int64_t>(n)); }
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
    static uint64_t run_counted(const uint8_t *p, size_t blocks, int k, uint64_t m, uint64_t *bytes) {
        *bytes += sum_bytes(p, blocks * block_bytes);
        return run(p, blocks, k, m);
    }
};

// The plain loop and the plain byte sum.
float luma_sum_reference_counted(float start, const uint8_t *p, size_t n, uint64_t *bytes) {
    *bytes = byte_sum_scalar(p, static_cast<int64_t>(n));
    return luma_sum_reference(start, p, n);
}

const luma_sum_row_set scalar_rows = {&scalar_blocks::sum_bytes, &scalar_blocks::run, &scalar_blocks::run_counted};
const luma_sum_kernels scalar_kernels = {&luma_sum_reference, &luma_sum_reference_counted, &scalar_rows};

// Indexed by kernel_isa.
constexpr kernel_tables<luma_sum_kernels> tables = {&scalar_kernels, HALVO_X86_TABLE(luma_sum_kernels_sse2),
                                                    HALVO_X86_TABLE(luma_sum_kernels_avx2),
                                                    HALVO_NEON_TABLE(luma_sum_kernels_neon)};

}  // namespace

float luma_sum_blocked_scalar(float start, const uint8_t *p, size_t n) {
    return blocked_sum<scalar_blocks, false>(start, p, n, nullptr);
}

float luma_sum_blocked_counted_scalar(float start, const uint8_t *p, size_t n, uint64_t *bytes) {
    return blocked_sum<scalar_blocks, true>(start, p, n, bytes);
}

const luma_sum_kernels &luma_sum_kernels_for(kernel_isa isa) { return kernel_table(isa, tables); }

luma_statistics luma_statistics_of(const uint8_t *plane, size_t pixels, bool with_bytes) {
    const luma_sum_kernels &k = luma_sum_kernels_for(kernel_isa_best());
    luma_statistics s;
    s.has_bytes = with_bytes;
    s.sum = with_bytes ? k.sum_counted(0.0f, plane, pixels, &s.bytes) : k.sum(0.0f, plane, pixels);
    return s;
}

}  // namespace halvo
