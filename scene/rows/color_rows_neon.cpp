// NEON rows of the colour kernels.
#include "scene/rows/color_walk.h"

#if defined(HALVO_KERNELS_NEON)
#include <arm_neon.h>

namespace halvo {

namespace {

// The arithmetic shift floors negative values and the unsigned narrowing then clamps to 0..255, so
// -1 gives 0 and 16384 (256 after the shift) gives 255.
inline uint8x8_t sat_shift6(int16x8_t x) { return vqmovun_s16(vshrq_n_s16(x, 6)); }

// Works in 64ths: 64 Y plus weighted chroma offsets, shifted down at the end. With u and v in
// -128..127 the largest sum is 16320 + 113 * 127 = 30671 and the smallest -128 * 113 = -14464, so
// signed 16-bit lanes do not overflow; larger weights could. Y 100 with V 228 gives R = (6400 +
// 9000) >> 6 = 240.
inline void rgb8_neon(uint8x8_t y8, uint8x8_t u8, uint8x8_t v8, uint8x8_t *r, uint8x8_t *g, uint8x8_t *b) {
    const int16x8_t c128 = vdupq_n_s16(128);
    const int16x8_t y = vreinterpretq_s16_u16(vmovl_u8(y8));
    const int16x8_t u = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(u8)), c128);
    const int16x8_t v = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(v8)), c128);
    const int16x8_t y64 = vshlq_n_s16(y, 6);
    *r = sat_shift6(vmlaq_n_s16(y64, v, 90));
    *g = sat_shift6(vmlsq_n_s16(vmlsq_n_s16(y64, v, 46), u, 22));
    *b = sat_shift6(vmlaq_n_s16(y64, u, 113));
}

// floor(30720 / d) for d 1 to 255 without a division, as the low 16 bits of
// four floats: the reciprocal estimate (defined bit for bit by the
// architecture) refined once, times 30720.75, lies 0.003 to 0.991 above
// floor(30720 / d) (the exhaustive hue test checks every d); adding
// 2^23 - 0.5 in the same fused step rounds it (to nearest, the mode every
// float step of the library assumes) to that integer plus 2^23, whose float
// has the integer in its low mantissa bits.
inline uint32x4_t scale4_neon(uint32x4_t d) {
    const float32x4_t df = vcvtq_f32_u32(d);
    const float32x4_t r = vrecpeq_f32(df);
    const float32x4_t q = vfmaq_f32(vdupq_n_f32(8388607.5f), vmulq_f32(r, vdupq_n_f32(30720.75f)),
                                    vrecpsq_f32(df, r));
    return vreinterpretq_u32_f32(q);
}

// The scales of eight channel differences as 16-bit lanes.
inline int16x8_t scale8_neon(uint16x8_t d) {
    const uint32x4_t lo = scale4_neon(vmovl_u16(vget_low_u16(d)));
    const uint32x4_t hi = scale4_neon(vmovl_high_u16(d));
    return vreinterpretq_s16_u16(vmovn_high_u32(vmovn_u32(lo), hi));
}

// floor(diff * s / 512) is the high half of 2 (64 diff) s, doubling
// multiply-high; |2 x 64 diff x s| <= 2 x 16320 x 30720 stays below 2^31,
// so it never saturates. A negative sum (R the maximum, G below B) wraps
// above 65175 as 16 bits, so the smaller of h and h + 360 is the hue.
inline uint16x8_t hue_of_parts_neon(int16x8_t diff, int16x8_t s, uint8x8_t offset) {
    const int16x8_t p = vqdmulhq_s16(vshlq_n_s16(diff, 6), s);
    const uint16x8_t h = vaddw_u8(vreinterpretq_u16_s16(p), offset);
    return vminq_u16(h, vaddq_u16(h, vdupq_n_u16(360)));
}

// Sixteen hues; the maximum, minimum, case and difference operands in 8-bit
// lanes, the scale and the product in 16-bit lanes.
inline void hue16_neon(uint8x16_t r, uint8x16_t g, uint8x16_t b, uint16x8_t *lo, uint16x8_t *hi) {
    const uint8x16_t mx = vmaxq_u8(vmaxq_u8(r, g), b);
    const uint8x16_t mn = vminq_u8(vminq_u8(r, g), b);
    // delta 0 takes the scale of 1 instead; its difference is 0, as the product.
    const uint8x16_t d = vmaxq_u8(vsubq_u8(mx, mn), vdupq_n_u8(1));
    // R is the maximum when it equals it; else G when G >= B.
    const uint8x16_t is_r = vceqq_u8(mx, r), g_ge_b = vcgeq_u8(g, b);
    // diff = a - c: G - B, B - R or R - G; offset 0, 120 or 240.
    const uint8x16_t a = vbslq_u8(is_r, g, vbslq_u8(g_ge_b, b, r));
    const uint8x16_t c = vbslq_u8(is_r, b, vbslq_u8(g_ge_b, r, g));
    const uint8x16_t offset = vbicq_u8(vbslq_u8(g_ge_b, vdupq_n_u8(120), vdupq_n_u8(240)), is_r);
    const int16x8_t diff_lo = vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(a), vget_low_u8(c)));
    const int16x8_t diff_hi = vreinterpretq_s16_u16(vsubl_high_u8(a, c));
    const int16x8_t s_lo = scale8_neon(vmovl_u8(vget_low_u8(d)));
    const int16x8_t s_hi = scale8_neon(vmovl_high_u8(d));
    *lo = hue_of_parts_neon(diff_lo, s_lo, vget_low_u8(offset));
    *hi = hue_of_parts_neon(diff_hi, s_hi, vget_high_u8(offset));
}

struct neon_color_rows {
    static constexpr int32_t hue_step = 8, hue_group = 512, hue_lag = 0;

    static void hue_row(const uint8_t *r, const uint8_t *g, const uint8_t *b, int32_t width, uint16_t *hue) {
        int32_t i = 0;
        uint16x8_t lo, hi;
        for (; i + 16 <= width; i += 16) {
            hue16_neon(vld1q_u8(r + i), vld1q_u8(g + i), vld1q_u8(b + i), &lo, &hi);
            vst1q_u16(hue + i, lo);
            vst1q_u16(hue + i + 8, hi);
        }
        if (i < width) {  // 8 samples, the upper lanes unused
            const uint8x8_t z = vdup_n_u8(0);
            hue16_neon(vcombine_u8(vld1_u8(r + i), z), vcombine_u8(vld1_u8(g + i), z),
                       vcombine_u8(vld1_u8(b + i), z), &lo, &hi);
            vst1q_u16(hue + i, lo);
        }
    }

    // 16-bit sum lanes take at most 2 * 255 per step and 8-bit count lanes
    // 1: both are emptied every 128 steps.
    static constexpr int32_t front_step = 16, front_block = 128 * 16;

    // Narrow lanes (sr to sb, a0 to a3) collect within a block and are emptied into the 64-bit
    // totals (tr to tb, t0 to t3). The a lanes count samples meeting le0, le1, ge0 and ge1 in that
    // order, the order of the output counts.
    struct front_acc {
        uint8x16_t le0, le1, ge0, ge1;
        uint16x8_t sr, sg, sb;
        uint8x16_t a0, a1, a2, a3;
        uint64_t tr, tg, tb, t0, t1, t2, t3;
    };

    static void front_start(front_acc &acc, const uint8_t at_most[2], const uint8_t at_least[2]) {
        acc.le0 = vdupq_n_u8(at_most[0]);
        acc.le1 = vdupq_n_u8(at_most[1]);
        acc.ge0 = vdupq_n_u8(at_least[0]);
        acc.ge1 = vdupq_n_u8(at_least[1]);
        acc.sr = acc.sg = acc.sb = vdupq_n_u16(0);
        acc.a0 = acc.a1 = acc.a2 = acc.a3 = vdupq_n_u8(0);
        acc.tr = acc.tg = acc.tb = acc.t0 = acc.t1 = acc.t2 = acc.t3 = 0;
    }

    // Width must be a multiple of 16. Each output sample uses two luma bytes, of which the first
    // is kept, and one V,U pair. The caller must flush within front_block samples: 128 steps reach
    // at most 65280 in a sum lane, while a 129th could wrap it.
    static void front_row(const uint8_t *ly, const uint8_t *ch, int32_t width, uint8_t *r, uint8_t *g, uint8_t *b,
                          front_acc &acc) {
        for (int32_t c = 0; c < width; c += 16) {
            const uint8x16x2_t vu = vld2q_u8(ch + 2 * c);  // V, U
            const uint8x16_t y = vld2q_u8(ly + 2 * c).val[0];
            uint8x8_t r0, g0, b0, r1, g1, b1;
            rgb8_neon(vget_low_u8(y), vget_low_u8(vu.val[1]), vget_low_u8(vu.val[0]), &r0, &g0, &b0);
            rgb8_neon(vget_high_u8(y), vget_high_u8(vu.val[1]), vget_high_u8(vu.val[0]), &r1, &g1, &b1);
            const uint8x16_t r8 = vcombine_u8(r0, r1), g8 = vcombine_u8(g0, g1), b8 = vcombine_u8(b0, b1);
            vst1q_u8(r + c, r8);
            vst1q_u8(g + c, g8);
            vst1q_u8(b + c, b8);
            acc.sr = vpadalq_u8(acc.sr, r8);
            acc.sg = vpadalq_u8(acc.sg, g8);
            acc.sb = vpadalq_u8(acc.sb, b8);
            // A true compare is 255, which is -1 in eight bits, so subtracting it adds one to the
            // count.
            acc.a0 = vsubq_u8(acc.a0, vcleq_u8(y, acc.le0));
            acc.a1 = vsubq_u8(acc.a1, vcleq_u8(y, acc.le1));
            acc.a2 = vsubq_u8(acc.a2, vcgeq_u8(y, acc.ge0));
            acc.a3 = vsubq_u8(acc.a3, vcgeq_u8(y, acc.ge1));
        }
    }

    static void front_flush(front_acc &acc) {
        acc.tr += vaddlvq_u16(acc.sr);
        acc.tg += vaddlvq_u16(acc.sg);
        acc.tb += vaddlvq_u16(acc.sb);
        acc.t0 += vaddlvq_u8(acc.a0);
        acc.t1 += vaddlvq_u8(acc.a1);
        acc.t2 += vaddlvq_u8(acc.a2);
        acc.t3 += vaddlvq_u8(acc.a3);
        // Cleared so that the next block does not add these samples again.
        acc.sr = acc.sg = acc.sb = vdupq_n_u16(0);
        acc.a0 = acc.a1 = acc.a2 = acc.a3 = vdupq_n_u8(0);
    }

    // Flushes first so that a last partial block is included. The sample count goes unused because
    // the levels are counted directly, not as a complement.
    static void front_total(front_acc &acc, int64_t, color_front_sums *out) {
        front_flush(acc);
        out->sum_r = acc.tr;
        out->sum_g = acc.tg;
        out->sum_b = acc.tb;
        out->counts[0] = static_cast<int64_t>(acc.t0);
        out->counts[1] = static_cast<int64_t>(acc.t1);
        out->counts[2] = static_cast<int64_t>(acc.t2);
        out->counts[3] = static_cast<int64_t>(acc.t3);
    }
};

HALVO_COLOR_ENTRIES(neon_color_rows, , neon)

}  // namespace

HALVO_COLOR_TABLE(neon_color_rows, neon)

}  // namespace halvo

#endif  // HALVO_KERNELS_NEON
