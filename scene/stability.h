// Stability and local-movement detection: whether the phone rests on a
// tripod, is hand-held or moves, and whether something in the picture moves.
// Logged as "part3".
#pragma once

#include "scene/explained_value.h"
#include "scene/unit.h"
#include "tuning/stage_keys.h"

#include <cstddef>
#include <cstdint>

namespace halvo {

struct stability_kernels;

// Projections (H row sums, then W column sums) of one frame kept in the
// work's projection cache.
struct stability_cached_sums {
    uint32_t *sums;
    int32_t valid;  // the sums are those of the bytes now in the slot
};

// Working storage of the shift-compensated frame difference, owned by the
// instance and sized at creation from the frame's shape and the search range
// (stability_work_alloc_shape: W + H words per projection). Sized from a
// pixel count alone (stability_work_alloc), the projections take room for the
// most elongated frame that still leaves a central window: W + H at most
// N / (2r + 1) + (2r + 1).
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

    // Projection cache (stability_cache_alloc): the reference of a hand-held
    // frame is a frame that was the current frame frame_interval calls
    // earlier; when it was projected then, its sums are kept with its queue
    // slot and only the current frame is projected. Held for one frame shape,
    // the one given at creation; frames of another shape, and references
    // whose slot holds no valid sums, are projected as without a cache.
    int32_t cache_slots;              // queue slots; 0 when there is no cache
    int32_t cache_width, cache_height;
    uint32_t *cache_block;            // (cache_slots + 1) sets of W + H words
    // Per slot its set; entry cache_slots is the current frame's set, which
    // trades places with the set of the slot the frame is stored into.
    stability_cached_sums *cache_sets;
    bool current_made;                // this call projected its frame into the current set
    int64_t cache_reuses;             // reference projections taken from the cache
};

// Allocates the work; false (with nothing held) on failure. A pixel count or
// search range for which no frame can be measured hand-held (no pixels, a
// negative range, a range that leaves every frame without a central window)
// holds no storage and succeeds.
bool stability_work_alloc(stability_work *work, int32_t n_pixels, int32_t search_range);
// The same for frames of exactly width x height: storage only when that
// shape has a central window for the range.
bool stability_work_alloc_shape(stability_work *work, int32_t width, int32_t height, int32_t search_range);
void stability_work_free(stability_work *work);

// Gives `work` (made by stability_work_alloc) a projection cache for frames of
// width x height stored in the `slots` slots of `queue` (slot_bytes each);
// the frames refer to their slots by index. Holds nothing, and succeeds, when there is no slot
// or a frame of that shape cannot be measured hand-held with the work's
// search range; false (no cache held) when the storage cannot be obtained.
// stability_work_free releases it.
bool stability_cache_alloc(stability_work *work, int32_t width, int32_t height, const uint8_t *queue,
                           size_t slot_bytes, int32_t slots);

// The frame of this call has just been copied into queue slot `slot`: the
// slot's sums become those this call made of it (in the current set), or,
// when it made none, are no longer valid. To be called after every copy into
// the queue, whether the detector ran or not.
void stability_cache_stored(stability_work *work, int32_t slot);

// The bytes stability_work_alloc_shape and stability_cache_alloc take together for
// frames of width x height, the search range and `slots` queue slots.
uint64_t stability_work_bytes(int32_t width, int32_t height, int32_t search_range, int32_t slots);
// The part of them the projection cache takes.
uint64_t stability_cache_bytes(int32_t width, int32_t height, int32_t search_range, int32_t slots);

// The detector's keys, read once at creation, and the sensor window length
// the statistics take.
struct stability_config : stability_keys {
    int32_t window_length;  // using_gyro_length, at most sensor_window_samples
};

stability_config stability_config_for(const stability_keys &keys);

enum class sensor_kind : int32_t { gyro, acc };

struct stability_inputs {
    sensor_kind kind;
    const float *window;        // 3 x sensor_window_samples (x, y, z axes)
    const uint8_t *ref_frame;
    int32_t ref_slot;           // the reference's queue slot, whose cached sums it may have; -1: none
    const uint8_t *image;
    int32_t img_width, img_height;
    int32_t bv;
};

// How the frame difference was taken, or why it was not.
enum class stability_measure : int32_t {
    plain,              // tripod: the unshifted difference
    shift_compensated,  // hand-held: the difference after the best shift
    moving,             // the phone moves (or its window is too short): not measured
    too_dark,           // bv and the mean luma both below their gates: not measured
    no_central_window,  // hand-held, but the search range leaves the frame no central window
};

struct stability_explain {
    int32_t stable_flag;     // the path: 0 tripod, 1 hand-held, 2 moving
    float stable_value;      // sum of the axis statistics; NaN when the window is too short
    float axis_statistic[3];
    int64_t mean_luma;       // the brightness gate's mean; -1 when bv opened the gate or it was not formed
    stability_measure measure;
    float measured_ratio;    // the share measured (100 when not measured)
    float smoothed_diff;     // after this frame
    float threshold;         // the movement threshold applied (0 when not measured)
};

// The values of the record that the tools show, by name.
inline constexpr const char *stability_path_names[] = {"tripod", "hand_held", "moving"};
inline constexpr const char *stability_measure_names[] = {"plain", "shift_compensated", "moving", "too_dark",
                                                          "no_central_window"};

#define HALVO_EX(expr) HALVO_EXPLAINED(stability_explain, expr)
inline constexpr explained_value<stability_explain> stability_explained[] = {
    {"stability_path", false, codes(stability_path_names), 9, HALVO_EX(e.stable_flag)},
    {"stable_value", true, no_codes, 9, HALVO_EX(e.stable_value)},
    {"axis_statistic_x", true, no_codes, 0, HALVO_EX(e.axis_statistic[0])},
    {"axis_statistic_y", true, no_codes, 0, HALVO_EX(e.axis_statistic[1])},
    {"axis_statistic_z", true, no_codes, 0, HALVO_EX(e.axis_statistic[2])},
    {"mean_luma", false, no_codes, 0, HALVO_EX(e.mean_luma)},
    {"stability_measure", false, codes(stability_measure_names), 17, HALVO_EX(e.measure)},
    {"measured_ratio", true, no_codes, 0, HALVO_EX(e.measured_ratio)},
    {"smoothed_diff", true, no_codes, 8, HALVO_EX(e.smoothed_diff)},
    {"movement_threshold", true, no_codes, 8, HALVO_EX(e.threshold)},
};
#undef HALVO_EX

struct stability_outputs {
    int32_t stable_flag;
    int32_t local_movement_flag;
    float diff_ratio;
    stability_explain explain;
};

// What the pixels and the sensor window tell of one frame: the sensor class,
// the share of changed pixels when it was measured, and how it was taken.
// The decision compares them with the movement thresholds.
struct stability_measures {
    int32_t stable_flag;   // 0 tripod, 1 hand-held, 2 moving
    bool measured;
    float ratio;           // the share measured (100 when not measured)
    stability_explain sensed;  // the sensor and measure fields of the explain record
    double start;          // the start of the detector's timing line
};

// The detector's state in an instance: its config, its work, and the
// smoothed difference it keeps from frame to frame (0 after creation).
struct stability_state {
    stability_config config;
    stability_work work;
    float smoothed_diff;
};

// Classifies one frame and measures its difference to the reference: the
// measure, then the decision.
void detect_stability(stability_state *state, const stability_inputs &in, stability_outputs *out);
// The pixel and sensor work, which fills the projection cache.
void stability_measure_frame(stability_state *state, const stability_inputs &in, stability_measures *m);
// The smoothing and the movement thresholds.
void stability_decide(stability_state *state, const stability_measures &m, stability_outputs *out);

struct stability_unit {
    static constexpr const char *name = "stability";
    static constexpr size_t switch_offset = offsetof(tuning_param, enabled_movement);
    static constexpr size_t marker_offset = offsetof(scene_param, local_movement_flag);
    static constexpr const char *passing_line = "part3 passing";
    static constexpr bool timed_from_pipeline = false;
    using keys = stability_keys;
    using explain_record = stability_explain;
    static const tuning_limit_list limits;

    static buffer_need buffer_bytes(const keys &k, const unit_setup &setup);
    bool init(const keys &k, const unit_setup &setup);
    void configure(const keys &k) { state.config = stability_config_for(k); }
    void release() { stability_work_free(&state.work); }
    using measures = stability_measures;
    unit_report measure(const unit_frame &frame, measures *m);
    void decide(const measures &m, scene_param *out, explain_record *explain);
    void frame_stored(int32_t slot) { stability_cache_stored(&state.work, slot); }

    stability_state state;
};

// The detector's steps, exposed for tests and benchmarks.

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

// Whether a frame of this size has a central window for range r and `work`
// holds its projections and profiles.
bool stability_projections_fit(const stability_work *work, int32_t width, int32_t height, int32_t r);

// The shift chosen from a profile of 2r + 1 entries (shift -r first): the
// first smallest entry, then lowered to r - 1 and raised to -r.
int32_t pick_shift(const uint64_t *profile, int32_t search_range);

}  // namespace halvo
