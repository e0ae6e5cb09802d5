// The instance and its frame pipeline.
#pragma once

#include "halvoramide.h"
#include "scene/color.h"
#include "scene/stability.h"
#include "tuning/tuning_param.h"

#include <cstdint>

// The record's name is fixed by the public header (global namespace).
struct scene_handle {
    halvo::tuning_param *params;
    int32_t frame_id;          // logged frame number; wraps like an unsigned count
    int32_t skip_count;
    int64_t calls;             // completed run calls: warm-up and queue slots
    uint8_t *ref_queue;        // queue_slots slots of frame_size bytes
    const uint8_t *ref_frame;  // slot compared against by the current analysis
    halvo::color_work color;   // the colour detector's work planes
    halvo::stability_work stability;
    float smoothed_diff;
    int32_t last_in_out_flag;
    int32_t last_phone_posture;
    int32_t lls_ready_state;
    int32_t flash_latch;
    int32_t flash_cap_count;
    float *gyro_window;        // 3 x 128
    float *acc_window;         // 3 x 128
    int32_t *result_cache;     // result_cache_words
    // Sizes fixed at creation.
    int32_t n_pixels;          // width * height from init_param
    int32_t frame_size;        // bytes of one NV21 frame
    int32_t queue_slots;       // frame_interval, or 0 when no queue is kept
};

namespace halvo {

// Words of result_cache: 17 outputs and the six out_reserved words.
constexpr int result_cache_words = 23;
constexpr int sensor_axis = HALVORAMIDE_SENSOR_SAMPLES;

// Creation. With `record` null the tuning document at xml_location is loaded;
// otherwise `record` is used as the loaded parameter set (tests and tools).
int32_t instance_init(scene_handle **handle, const init_param *param, const tuning_param *record);
int32_t instance_deinit(scene_handle **handle);

// The frame sequence of one run call (handle non-null).
int32_t instance_run(scene_handle *inst, scene_param *param);

// The decision calls (handle non-null).
int32_t instance_run_lls(scene_handle *inst, scene_param *param);
int32_t instance_run_flash(scene_handle *inst, scene_param *param);

// The frame size in bytes: width * height (32-bit product) * 1.5 in double, truncated.
int32_t nv21_frame_size(int32_t width, int32_t height);

// Updates one sensor window from `input` (3 x 128 floats) with n samples per
// axis, keeping the latest `use_length` samples oldest first.
void sensor_window_update(float *window, const float *input, int32_t n, int32_t use_length);

}  // namespace halvo
