// Stability and local-movement detection ("part3").
#pragma once

#include "tuning/tuning_param.h"

#include <cstdint>

namespace halvo {

struct stability_kernels;

// Working storage of the shift-compensated frame difference, owned by the
// instance and sized at creation from the pixel count and the search range.
// Only W * H is known then, so the projections are sized for the most
// elongated frame that still leaves a central window: W + H at most
// N / (2r + 1) + (2r + 1). The block is zero-filled on allocation and only the
// W + H words a frame uses are touched, so the untouched tail costs address
// space, not memory.
struct stability_work {
    int32_t n_pixels;
    int32_t search_range;
    // Reference rows | reference columns | current rows | current columns,
    // laid out one after the other; room for 2 * projection_capacity words.
    uint32_t *projections;
    int64_t projection_capacity;  // largest W + H the projections hold
    // Row profile then column profile, 2 * profile_range + 1 entries each.
    uint64_t *profiles;
    int32_t profile_range;  // largest search range the profiles hold; -1 when none
};

// Allocates the work; false (with nothing held) on failure. A pixel count or
// search range for which no frame can be measured hand-held (no pixels, a
// negative range, a range that leaves every frame without a central window)
// holds no storage and succeeds.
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

// The steps of part3, exposed for tests and benchmarks.

// Per-axis statistics over the first `length` samples (length >= 1 for the
// gyroscope, >= 2 for the accelerometer).
float gyro_axis_statistic(const float *samples, int32_t length);
float acc_axis_statistic(const float *samples, int32_t length);

// Share of the W x H luma pixels whose absolute difference is >= diff_thrd.
float plain_difference(const stability_kernels &k, const uint8_t *ref_frame, const uint8_t *image,
                       int32_t height, int32_t width, uint8_t diff_thrd);

// The shift-compensated share. False, with *share untouched, when the frame
// cannot be measured: a negative search range, no central window
// (W or H <= 2r), or a frame or range larger than `work` was sized for.
bool shift_compensated_difference(const stability_kernels &k, stability_work *work,
                                  const uint8_t *ref_frame, const uint8_t *image, int32_t height,
                                  int32_t width, uint8_t diff_thrd, int32_t search_range, float *share);

// The shift chosen from a profile of 2r + 1 entries (shift -r first): the
// first smallest entry, then lowered to r - 1 and raised to -r.
int32_t pick_shift(const uint64_t *profile, int32_t search_range);

}  // namespace halvo
