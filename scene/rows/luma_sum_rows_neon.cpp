// NEON block rows of the running float luma sums.
#include "scene/rows/luma_sum_walk.h"

#if defined(HALVO_KERNELS_NEON)
#include <arm_neon.h>

namespace halvo {

namespace {

struct neon_blocks {
    // Bit i of the result is set when byte i of the 64 mask bytes m0..m3
    // (each 0x00 or 0xFF) is set: weights, then three rounds of pairwise adds.
    static inline uint64_t bits64(uint8x16_t m0, uint8x16_t m1, uint8x16_t m2, uint8x16_t m3) {
        static const uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t w = vld1q_u8(weights);
        const uint8x16_t s01 = vpaddq_u8(vandq_u8(m0, w), vandq_u8(m1, w));
        const uint8x16_t s23 = vpaddq_u8(vandq_u8(m2, w), vandq_u8(m3, w));
        const uint8x16_t s = vpaddq_u8(s01, s23);
        return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(s, s)), 0);
    }
    // 16-bit lanes take at most 2 x 255 a step: emptied every 128 steps.
    static uint64_t sum_bytes(const uint8_t *p, size_t n) {
        uint64_t s = 0;
        for (size_t i = 0; i < n;) {
            const size_t end = n - i > 128 * 16 ? i + 128 * 16 : n;
            uint16x8_t acc = vdupq_n_u16(0);
            for (; i < end; i += 16) acc = vpadalq_u8(acc, vld1q_u8(p + i));
            s += vaddlvq_u16(acc);
        }
        return s;
    }
    // c, the tie and parity masks of 16 bytes; c is added to `sum`.
    static inline void step(uint8x16_t v, int8x16_t down, uint8x16_t low, uint8x16_t tie, uint16x8_t &sum,
                            uint8x16_t &par, uint8x16_t &ties) {
        const uint8x16_t r = vandq_u8(v, low);
        // c = (v >> k) + (r > u/2): the comparison gives 0xFF, so subtract it.
        const uint8x16_t c = vsubq_u8(vshlq_u8(v, down), vcgtq_u8(r, tie));
        sum = vpadalq_u8(sum, c);  // at most 128 a byte, 8 bytes a lane
        par = vtstq_u8(c, vdupq_n_u8(1));
        ties = vceqq_u8(r, tie);
    }
    // The c of the run are summed in 32-bit lanes (each block's 16-bit
    // sums widened and added, one pairwise step) and reduced once at the
    // end: the run stays in one binade, so the c sum to less than 2^24.
    // With `Counted` the bytes are summed alike (at most 8 x 255 in a
    // 16-bit lane a block, 64-bit lanes for the run) and added to *bytes_out.
    template <bool Counted>
    static uint64_t run_of(const uint8_t *p, size_t blocks, int k, uint64_t m, uint64_t *bytes_out) {
        const int8x16_t down = vdupq_n_s8(static_cast<int8_t>(-k));
        const uint8x16_t low = vdupq_n_u8(static_cast<uint8_t>((1u << k) - 1u));
        const uint8x16_t tie = vdupq_n_u8(static_cast<uint8_t>(1u << (k - 1)));
        uint32x4_t total = vdupq_n_u32(0);
        uint64x2_t byte_total = vdupq_n_u64(0);
        tie_walk<true> walk(m);
        for (const uint8_t *const end = p + blocks * block_bytes; p != end; p += block_bytes) {
            uint16x8_t sum = vdupq_n_u16(0);
            uint8x16_t p0, p1, p2, p3, t0, t1, t2, t3;
            const uint8x16_t v0 = vld1q_u8(p), v1 = vld1q_u8(p + 16), v2 = vld1q_u8(p + 32), v3 = vld1q_u8(p + 48);
            step(v0, down, low, tie, sum, p0, t0);
            step(v1, down, low, tie, sum, p1, t1);
            step(v2, down, low, tie, sum, p2, t2);
            step(v3, down, low, tie, sum, p3, t3);
            total = vpadalq_u16(total, sum);
            if constexpr (Counted) {
                const uint16x8_t pairs = vpadalq_u8(vpadalq_u8(vpadalq_u8(vpaddlq_u8(v0), v1), v2), v3);
                byte_total = vpadalq_u32(byte_total, vpaddlq_u16(pairs));
            }
            walk.block(prefix_xor(bits64(p0, p1, p2, p3)), bits64(t0, t1, t2, t3));
        }
        if constexpr (Counted) *bytes_out += vaddvq_u64(byte_total);
        return m + vaddvq_u32(total) + walk.extra;
    }
    static uint64_t run(const uint8_t *p, size_t blocks, int k, uint64_t m) {
        return run_of<false>(p, blocks, k, m, nullptr);
    }
    static uint64_t run_counted(const uint8_t *p, size_t blocks, int k, uint64_t m, uint64_t *bytes) {
        return run_of<true>(p, blocks, k, m, bytes);
    }
};

}  // namespace

HALVO_LUMA_SUM_TABLE(neon_blocks, , neon)

}  // namespace halvo

#endif  // HALVO_KERNELS_NEON
