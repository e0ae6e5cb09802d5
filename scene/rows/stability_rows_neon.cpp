// NEON rows of the stability kernels.
#include "scene/rows/stability_walk.h"

#if defined(HALVO_KERNELS_NEON)
#include <arm_neon.h>

namespace halvo {

namespace {

// Computes byte sums, changed-byte counts, sums of absolute word differences and plane projections
// with 16-byte vectors. The walker templates call these rows with whole vectors in bounded blocks,
// then with one masked vector for what is left. The sums are held in narrow lanes, so sum_block,
// count_block and chunk_columns are correctness limits and not just tuning. A projection gathers
// plain 16-bit column sums in a shared column_sums, which is cleared before each block of rows and
// flushed to 32-bit columns after it.
struct neon_stability_rows {
    static constexpr int32_t lanes = 16;
    static constexpr int64_t sum_block = 128 * 16;    // 16-bit pair sums take 128 vectors (128 * 510 < 65536)
    static constexpr int64_t count_block = 255 * 16;  // 8-bit counters take 255 vectors
    static constexpr int32_t profile_step = 4;

    static uint64_t byte_sum_row(const uint8_t *p, int64_t width) {
        uint16x8_t pairs = vdupq_n_u16(0);
        // Each step adds two neighbouring bytes, at most 510, to a 16-bit lane.
        for (int64_t i = 0; i < width; i += 16) pairs = vpadalq_u8(pairs, vld1q_u8(p + i));
        return vaddlvq_u16(pairs);
    }

    static uint64_t byte_sum_last(const uint8_t *p, int64_t rest) {
        // The mask drops the leading lanes, which byte_sum_row has already added. With n = 37, p
        // is at byte 21 and lanes 11..15 hold bytes 32..36.
        return vaddlvq_u8(vandq_u8(vld1q_u8(p), vld1q_u8(tail_mask_of(lanes, rest))));
    }

    static uint64_t count_changed_row(const uint8_t *a, const uint8_t *b, int64_t width, uint8_t threshold) {
        const uint8x16_t t = vdupq_n_u8(threshold);
        uint8x16_t counts = vdupq_n_u8(0);
        // The compare gives 0xff, or -1, for a changed lane, so the subtraction counts it up by
        // one.
        for (int64_t i = 0; i < width; i += 16)
            counts = vsubq_u8(counts, vcgeq_u8(vabdq_u8(vld1q_u8(a + i), vld1q_u8(b + i)), t));
        return vaddlvq_u8(counts);
    }

    static uint64_t count_changed_last(const uint8_t *a, const uint8_t *b, int64_t rest, uint8_t threshold) {
        const uint8x16_t changed = vcgeq_u8(vabdq_u8(vld1q_u8(a), vld1q_u8(b)), vdupq_n_u8(threshold));
        // Each changed lane left by the mask is cut to 1, so the sum across the vector is a count.
        return vaddlvq_u8(vandq_u8(vandq_u8(changed, vld1q_u8(tail_mask_of(lanes, rest))), vdupq_n_u8(1)));
    }

    static uint64_t profile_row(const uint32_t *a, const uint32_t *b, int32_t width) {
        uint64x2_t acc = vdupq_n_u64(0);
        // Pairs of 32-bit differences are widened into two 64-bit lanes as they are added, so a
        // carry out of 32 bits is kept.
        for (int32_t k = 0; k < width; k += 4) acc = vpadalq_u32(acc, vabdq_u32(vld1q_u32(a + k), vld1q_u32(b + k)));
        return vgetq_lane_u64(acc, 0) + vgetq_lane_u64(acc, 1);
    }

    // 16 columns: their 16-bit sums, columns 0..7 in lo, 8..15 in hi. A
    // chunk spans at most chunk_columns + 16 = 2016 columns, so each lane of
    // a row's 16-bit pair sums takes two bytes of at most 126 vectors,
    // 252 * 255 < 2^16.
    static constexpr int32_t chunk_columns = 2000;
    // A span of 2016 columns needs 126 slots, and so does 2015, with 125 whole vectors and a
    // masked one.
    static constexpr int32_t chunk_slots = chunk_columns / 16 + 2;
    // Kept as two arrays, so that one index walks both.
    struct column_sums {
        // Over a block of 256 rows a lane reaches at most 256 * 255 = 65280, so these sums are
        // exact.
        uint16x8_t lo[chunk_slots], hi[chunk_slots];
    };

    struct lane_mask {
        uint8x16_t v;
    };
    static void project_mask(const uint8_t *bytes, lane_mask &mask) { mask.v = vld1q_u8(bytes); }

    static void project_clear(column_sums &sums, int32_t slots) {
        // Clears just the slots of the current span, the masked one included; the walker asks for
        // this before each block.
        for (int32_t i = 0; i < slots; ++i) sums.lo[i] = sums.hi[i] = vdupq_n_u16(0);
    }

    // The same 16 columns of four rows: added to the columns' 16-bit sums,
    // each row's bytes to its pair sums.
    static void add_four(uint8x16_t v0, uint8x16_t v1, uint8x16_t v2, uint8x16_t v3, uint16x8_t *lo, uint16x8_t *hi,
                         uint16x8_t &r0, uint16x8_t &r1, uint16x8_t &r2, uint16x8_t &r3) {
        // Bytes are widened before they are added: four of them reach 1020, too much for an 8-bit
        // lane.
        uint16x8_t a = vaddl_u8(vget_low_u8(v0), vget_low_u8(v1));
        uint16x8_t b = vaddl_high_u8(v0, v1);
        a = vaddw_u8(a, vget_low_u8(v2));
        b = vaddw_high_u8(b, v2);
        a = vaddw_u8(a, vget_low_u8(v3));
        b = vaddw_high_u8(b, v3);
        *lo = vaddq_u16(*lo, a);
        *hi = vaddq_u16(*hi, b);
        r0 = vpadalq_u8(r0, v0);
        r1 = vpadalq_u8(r1, v1);
        r2 = vpadalq_u8(r2, v2);
        r3 = vpadalq_u8(r3, v3);
    }

    static void project_rows4(const uint8_t *p, size_t stride, int32_t full, int32_t tail_at, bool masked,
                              const lane_mask &mask, column_sums &sums, uint32_t *row_out) {
        const uint8_t *p1 = p + stride, *p2 = p1 + stride, *p3 = p2 + stride;
        const uint16x8_t zero = vdupq_n_u16(0);
        uint16x8_t r0 = zero, r1 = zero, r2 = zero, r3 = zero;
        for (int32_t i = 0; i < full; ++i)
            add_four(vld1q_u8(p + 16 * i), vld1q_u8(p1 + 16 * i), vld1q_u8(p2 + 16 * i), vld1q_u8(p3 + 16 * i),
                     &sums.lo[i], &sums.hi[i], r0, r1, r2, r3);
        // The tail goes to slot `full`, apart from the whole vector it overlaps. Masked lanes are
        // 0 and so change neither the column sums nor the row sums.
        if (masked) {
            add_four(vandq_u8(vld1q_u8(p + tail_at), mask.v), vandq_u8(vld1q_u8(p1 + tail_at), mask.v),
                     vandq_u8(vld1q_u8(p2 + tail_at), mask.v), vandq_u8(vld1q_u8(p3 + tail_at), mask.v), &sums.lo[full],
                     &sums.hi[full], r0, r1, r2, r3);
        }
        // Widens to 32 bits before folding, since a row's eight pair sums together can exceed 16
        // bits. Each pairwise add halves the lanes per row and keeps row order, ending in r0, r1,
        // r2, r3.
        const uint32x4_t s01 = vpaddq_u32(vpaddlq_u16(r0), vpaddlq_u16(r1));
        const uint32x4_t s23 = vpaddq_u32(vpaddlq_u16(r2), vpaddlq_u16(r3));
        vst1q_u32(row_out, vaddq_u32(vld1q_u32(row_out), vpaddq_u32(s01, s23)));
    }

    // Same sums as add_four for one row, widened straight into the column lanes.
    static void add_one(uint8x16_t v, uint16x8_t *lo, uint16x8_t *hi, uint16x8_t &r) {
        *lo = vaddw_u8(*lo, vget_low_u8(v));
        *hi = vaddw_high_u8(*hi, v);
        r = vpadalq_u8(r, v);
    }

    // Used for the rows after the last group of four. The pair sums in r have the same 126-vector
    // limit as there.
    static void project_row1(const uint8_t *p, int32_t full, int32_t tail_at, bool masked, const lane_mask &mask,
                             column_sums &sums, uint32_t *row_out) {
        uint16x8_t r = vdupq_n_u16(0);
        for (int32_t i = 0; i < full; ++i) add_one(vld1q_u8(p + 16 * i), &sums.lo[i], &sums.hi[i], r);
        if (masked) add_one(vandq_u8(vld1q_u8(p + tail_at), mask.v), &sums.lo[full], &sums.hi[full], r);
        *row_out += vaddlvq_u16(r);
    }

    // Adds 16 column sums to cols[0..15], widening each from 16 to 32 bits without sign.
    static void flush16(uint16x8_t lo, uint16x8_t hi, uint32_t *cols) {
        vst1q_u32(cols, vaddw_u16(vld1q_u32(cols), vget_low_u16(lo)));
        vst1q_u32(cols + 4, vaddw_high_u16(vld1q_u32(cols + 4), lo));
        vst1q_u32(cols + 8, vaddw_u16(vld1q_u32(cols + 8), vget_low_u16(hi)));
        vst1q_u32(cols + 12, vaddw_high_u16(vld1q_u32(cols + 12), hi));
    }

    static void project_flush(const column_sums &sums, int32_t full, int32_t tail_at, bool masked, uint32_t *cols) {
        for (int32_t i = 0; i < full; ++i) flush16(sums.lo[i], sums.hi[i], cols + 16 * i);
        // Slot `full` lands at tail_at, over columns already flushed; the masked lanes add 0 to
        // them.
        if (masked) flush16(sums.lo[full], sums.hi[full], cols + tail_at);
    }
};

// The target argument is empty, so the entry functions get no target attribute.
HALVO_STABILITY_ENTRIES(neon_stability_rows, , neon)

}  // namespace

// Needs the entry functions above, and is placed where the extern declaration in the header can
// refer to it.
HALVO_STABILITY_TABLE(neon_stability_rows, neon)

}  // namespace halvo

#endif  // HALVO_KERNELS_NEON
