// NEON block rows of the running float luma sums.
#include "scene/rows/luma_sum_walk.h"

#if defined(HALVO_KERNELS_NEON)
#include <arm_neon.h>

namespace halvo {

namespace {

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

}  // namespace

HALVO_LUMA_SUM_TABLE(neon_blocks, , neon)

}  // namespace halvo

#endif  // HALVO_KERNELS_NEON
