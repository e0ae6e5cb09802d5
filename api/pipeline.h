// The frame pipeline: the walk over the detector units of an analysed frame,
// the result cache and the output log lines, the limits of every key, and the
// instance's memory.
#pragma once

#include "api/frame_units.h"
#include "halvoramide.h"
#include "tuning/tuning_limits.h"

#include <cstddef>
#include <cstdint>

namespace halvo {

// Words of result_cache: 17 outputs and the six out_reserved words.
constexpr int result_cache_words = 23;

// The most an instance's buffers may take, in bytes (1 GiB): creation refuses
// a tuning whose queue and work buffers would need more.
constexpr uint64_t instance_memory_bound = uint64_t{1} << 30;

// Runs the units whose switches are on, in list order, and logs the
// pipeline's closing lines.
void analyse(scene_handle *inst, scene_param *p);

// An analysed frame decided again from its recorded measures: per unit its
// recorded outcome (its not-run marker, or its decision). No pixel is read.
void decide_recorded(frame_unit_set *units, frame_explain *explain, const unit_status *outcome,
                     const frame_measures &measures, scene_param *p);

// Copies the cached outputs between the run record and result_cache.
void save_results(int32_t *cache, const scene_param *param);
void restore_results(const int32_t *cache, scene_param *param);

// The outputs' debug lines after an analysed or skipped frame.
void log_outputs(const scene_param *p);

// Every limit list: the frame pipeline's own, each unit's, the decisions'.
const tuning_limit_list *instance_limit_lists(size_t *count);

// The limit of `key` in any list, or nullptr.
const tuning_limit *tuning_limit_of(const tuning_key &key);

// Applies every limit to `record` for a `width` x `height` frame (0 x 0: no
// frame-dependent bound); one error line per value broken. Returns their number.
int apply_tuning_limits(tuning_param *record, int32_t width = 0, int32_t height = 0);

// Whether creation takes frames of `width` x `height`: at least one pixel,
// and the bytes of one NV21 frame within 32 bits.
bool frame_size_supported(int32_t width, int32_t height);

// The bytes an instance of a `width` x `height` frame would allocate for its
// queue, windows, cache and unit states and buffers with `params` (after the
// limits); `key_offset` gets the key that decides most of them. A frame size
// that creation refuses needs UINT64_MAX bytes, with no key (SIZE_MAX).
uint64_t instance_buffer_bytes(const tuning_param &params, int32_t width, int32_t height, size_t *key_offset);

}  // namespace halvo
