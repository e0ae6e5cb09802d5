// Dark-bulb and solid-colour detection ("part2").
#pragma once

#include "tuning/tuning_param.h"

#include <cstdint>

namespace halvo {

struct color_kernels;

// The colour detector's working storage, owned by the instance and sized at
// creation from the frame's pixel count N: six planes of Q = N / 4 bytes and
// one of Q 16-bit hues, the two position lists of the bright samples (Q
// entries each), the hue histogram and the hue table. A call allocates
// nothing. The planes start zeroed; the detector (part2) stores only the R,
// G, B planes, its per-step form (part2_steps_with) every plane.
struct color_work {
    int32_t quarter;  // Q
    uint8_t *u_plane;
    uint8_t *v_plane;
    uint8_t *y_quarter;
    uint8_t *r_plane;
    uint8_t *g_plane;
    uint8_t *b_plane;
    uint16_t *hue_plane;
    int32_t *bright_rows;  // row of each bulb-bright sample
    int32_t *bright_cols;  // column of each bulb-bright sample
    int32_t hue_hist[360];
    int32_t hist_parts[8 * 360];  // partial counts while a histogram is built
    uint16_t hue_scale[256];
};

// Allocates the work for frames of `n_pixels`; false (with nothing held) on failure.
bool color_work_alloc(color_work *work, int32_t n_pixels);
void color_work_free(color_work *work);

// Writes Dark_light, dark_bulb, solid_color, solid_ratio and color_location.
// The frame's (img_width / 2) * (img_height / 2) must not exceed the work's
// quarter size (the frame pipeline checks the frame size). Luma thresholds
// outside 0..255 count the bins that exist (a bin range is clamped to
// 0..255); `range` above 360 is taken as 360, a negative `range` gives an
// empty hue window.
int part2(color_work *work, const uint8_t *image, int32_t img_width, int32_t img_height, int32_t bv,
          const tuning_param *params, int32_t *Dark_light, int32_t *dark_bulb, int32_t *solid_color,
          float *solid_ratio, int32_t *color_location);

// part2 with the given kernel table (part2 uses the best available one);
// benchmarks and tests compare the variants through it.
int part2_with(const color_kernels &kernels, color_work *work, const uint8_t *image, int32_t img_width,
               int32_t img_height, int32_t bv, const tuning_param *params, int32_t *Dark_light, int32_t *dark_bulb,
               int32_t *solid_color, float *solid_ratio, int32_t *color_location);

// The same detector composed of the per-step references (chroma split, luma
// subsampling, YUV to RGB, level counts, plane sums) and the table's RGB to
// hue with a plain hue histogram, each a pass of its own, storing every work
// plane: the reference the fused kernels are checked against.
int part2_steps_with(const color_kernels &kernels, color_work *work, const uint8_t *image, int32_t img_width,
                     int32_t img_height, int32_t bv, const tuning_param *params, int32_t *Dark_light,
                     int32_t *dark_bulb, int32_t *solid_color, float *solid_ratio, int32_t *color_location);

}  // namespace halvo
