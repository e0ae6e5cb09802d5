// The shape every frame detector takes: a unit that an instance creates once
// from its stage's keys and then calls once per analysed frame.
//
// A unit is a class holding its state record (its config, built from its own
// stage keys at creation; its words kept from frame to frame; its work
// buffers). It names its traits as static members, lists the limit rules of
// its keys, tells how many bytes its buffers take for a frame size, and
// handles a frame in two steps: measure, which does the pixel work and fills
// its measures, and decide, which compares them with its bounds and keeps its
// decision state. A clip's measures can so be decided again under other bounds.
//
//   struct NAME_unit {
//       static constexpr const char *name = "NAME";        // the unit's name
//       static constexpr size_t switch_offset = ...;       // its stage switch in tuning_param
//       static constexpr size_t marker_offset = ...;       // the output taking not_run_marker
//       static constexpr const char *passing_line = ...;   // logged when the switch is off
//       static constexpr bool timed_from_pipeline = ...;   // timing counts from the pipeline's start
//       using keys = NAME_keys;                            // its stage record (tuning/stage_keys.h)
//       using explain_record = NAME_explain;
//       static const tuning_limit_list limits;
//       static buffer_need buffer_bytes(const keys &, const unit_setup &);
//       bool init(const keys &, const unit_setup &);        // false (nothing held) on failure
//       void configure(const keys &);                      // the config again, no allocation
//       void release();
//       using measures = ...;                              // what the pixels tell, before any bound
//       unit_report measure(const unit_frame &, measures *);  // the pixel work; `ran` when measured
//       void decide(const measures &, scene_param *out, explain_record *explain);
//                                                          // the bounds, and the decision state
//                                                          // (smoothing, hysteresis, history)
//       void frame_stored(int32_t slot);                   // this call's frame went into `slot`
//       luma_need luma_needs(const scene_param &) const;   // optional: the luma sums it takes
//       NAME_state state;
//   };
//
// A unit without buffers takes buffer_bytes, init, release and frame_stored
// from unit_without_buffers.
//
// The frame pipeline walks the list of units (api/frame_units.h) and does for
// all of them, once: the switch rule, the not-run marker, the timing lines,
// the result cache and the explain records.
#pragma once

#include "halvoramide.h"
#include "tuning/tuning_limits.h"
#include "tuning/stage_keys.h"

#include <cstddef>
#include <cstdint>

namespace halvo {

// Samples per axis in a sensor window and in the run record's sensor arrays.
constexpr int32_t sensor_window_samples = HALVORAMIDE_SENSOR_SAMPLES;

// What a switched-off or not-run stage leaves in its marked output.
constexpr int32_t not_run_marker = 99;

// marker_offset of a unit without a public output (its results are only in
// its explain record): nothing is marked.
constexpr size_t no_output_marker = SIZE_MAX;

// A stage switch is on only when it holds exactly 1.
inline bool switch_on(int32_t value) { return value == 1; }

// What the instance knows when it creates its units.
struct unit_setup {
    int32_t width;           // frame size from init_param
    int32_t height;
    int32_t queue_slots;     // slots of the reference queue; 0 without a queue
    int32_t frame_size;      // bytes of one NV21 frame, the slot size
    const uint8_t *queue;    // the reference queue (null when only sizing)
};

// The bytes of a unit's buffers and the key that decides their size most.
struct buffer_need {
    uint64_t bytes;
    size_t key_offset;  // offset in tuning_param
};

// Which sums of the frame's luma plane a unit takes on this frame from the
// statistics the pipeline makes once, before the units' measure steps.
struct luma_need {
    bool sum = false;    // the running float sum (the image mean's)
    bool bytes = false;  // the integer byte sum, when the float sum's walk is made anyway
};

// The sums of the luma plane made for the units (null in unit_frame when
// no unit takes them).
struct luma_statistics {
    float sum = 0.0f;        // the running float sum of every luma byte (image_mean.h)
    bool has_bytes = false;  // `bytes` was made
    uint64_t bytes = 0;      // the integer sum of every luma byte
};

// One analysed frame as every unit sees it.
struct unit_frame {
    const scene_param *run;     // the run record (inputs only are read)
    const uint8_t *ref_frame;   // the reference frame; null without a queue
    int32_t ref_slot;           // its queue slot; -1 without a queue
    const float *gyro_window;   // 3 x sensor_window_samples
    const float *acc_window;
    const luma_statistics *luma;  // the plane's sums; null when none were made
};

// How a stage went on one frame.
enum class unit_status : int32_t {
    off,      // its switch is not 1: not-run marker, the passing line
    not_run,  // the frame holds nothing to analyse: not-run marker, the unit's reason line
    passed,   // ran without output (no sensor data): nothing written
    ran,      // outputs written; the timing line follows
};

struct unit_report {
    unit_status status;
    const char *timing_line;  // for `ran`: a format with one double (ms)
};

// A unit's buffers: none.
inline buffer_need no_buffers() { return {0, 0}; }

// The buffer, creation and queue steps of a unit that holds no buffers and
// reads nothing of the queue: its init is its configure, release and
// frame_stored do nothing. Unit derives from it (unit_without_buffers<Unit>).
template <typename Unit>
struct unit_without_buffers {
    template <typename Keys>
    static buffer_need buffer_bytes(const Keys &, const unit_setup &) {
        return no_buffers();
    }
    template <typename Keys>
    bool init(const Keys &k, const unit_setup &) {
        static_cast<Unit *>(this)->configure(k);
        return true;
    }
    void release() {}
    void frame_stored(int32_t) {}
};

inline unit_report unit_not_run() { return {unit_status::not_run, nullptr}; }
inline unit_report unit_passed() { return {unit_status::passed, nullptr}; }
inline unit_report unit_ran(const char *timing_line) { return {unit_status::ran, timing_line}; }

// Bytes of n items of `size`, saturating instead of wrapping.
inline uint64_t bytes_of(uint64_t n, uint64_t size) {
    if (size != 0 && n > UINT64_MAX / size) return UINT64_MAX;
    return n * size;
}
inline uint64_t bytes_plus(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace halvo
