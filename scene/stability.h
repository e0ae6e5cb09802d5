// Stability and local-movement detection ("part3").
#pragma once

#include "tuning/tuning_param.h"

#include <cstdint>

namespace halvo {

// Working storage of the shift-compensated frame difference, owned by the
// instance and sized at creation from the pixel count and the search range.
struct stability_work {
    int32_t n_pixels;
    int32_t search_range;
};

// Allocates the work; false (with nothing held) on failure.
bool stability_work_alloc(stability_work *work, int32_t n_pixels, int32_t search_range);
void stability_work_free(stability_work *work);

// `window` is a sensor window of 3 x 128 floats (x, y, z axes);
// `smoothed_diff` is the instance's word, read and written.
int part3_gyro(stability_work *work, const float *window, const uint8_t *ref_frame,
               const uint8_t *image, int32_t img_width, int32_t img_height, int32_t bv,
               const tuning_param *params, float *smoothed_diff, int32_t *stable_flag,
               int32_t *local_movement_flag, float *diff_ratio);
int part3_acc(stability_work *work, const float *window, const uint8_t *ref_frame,
              const uint8_t *image, int32_t img_width, int32_t img_height, int32_t bv,
              const tuning_param *params, float *smoothed_diff, int32_t *stable_flag,
              int32_t *local_movement_flag, float *diff_ratio);

}  // namespace halvo
