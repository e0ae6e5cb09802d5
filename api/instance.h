// The instance and its frame sequence.
#pragma once

#include "api/frame_units.h"
#include "halvoramide.h"
#include "scene/flash.h"
#include "scene/lls.h"
#include "scene/unit.h"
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
    int32_t ref_slot;          // its index in the queue; -1 without a queue
    halvo::frame_unit_set units;
    halvo::lls_state lls;
    halvo::flash_state flash;
    float *gyro_window;        // 3 x sensor_window_samples
    float *acc_window;         // 3 x sensor_window_samples
    int32_t *result_cache;     // result_cache_words
    halvo::frame_explain explain;
    halvo::frame_measures measures;
    // Sizes fixed at creation.
    int32_t width;             // frame size from init_param; run frames must match
    int32_t height;
    int32_t frame_size;        // bytes of one NV21 frame
    int32_t queue_slots;       // frame_interval, or 0 when no queue is kept
};

namespace halvo {

// Creation. With `record` null the tuning document at xml_location is loaded;
// otherwise `record` is used as the loaded parameter set (tests and tools).
int32_t instance_init(scene_handle **handle, const init_param *param, const tuning_param *record);
int32_t instance_deinit(scene_handle **handle);

// The frame sequence of one run call (handle non-null).
int32_t instance_run(scene_handle *inst, scene_param *param);

// The decision calls (handle non-null).
int32_t instance_run_lls(scene_handle *inst, scene_param *param);
int32_t instance_run_flash(scene_handle *inst, scene_param *param);

// Builds every unit's config again from inst->params, for tests and tools
// that change a value of a live instance. Allocates nothing.
void instance_configure(scene_handle *inst);

// Builds the configs of `units` and of the two decision calls' states from
// `params`: what instance_configure does for an instance, and the workbench
// for decisions without one. Allocates nothing.
void configure_decisions(const tuning_param &params, frame_unit_set *units, lls_state *lls,
                         flash_state *flash);

// The frame size in bytes: width * height (32-bit product) * 1.5 in double, truncated.
int32_t nv21_frame_size(int32_t width, int32_t height);

// What the units are created with for a `width` x `height` frame and `params`.
unit_setup unit_setup_for(const tuning_param &params, int32_t width, int32_t height, const uint8_t *queue);

// Updates one sensor window from `input` (3 x sensor_window_samples floats)
// with n samples per axis, keeping the latest `use_length` samples oldest first.
void sensor_window_update(float *window, const float *input, int32_t n, int32_t use_length);

}  // namespace halvo
