// Limits that the frame pipeline and the analyses rely on for tuning values,
// each with the one rule that an instance applies to a value outside them.
// The instance (when it is created) and the document checker of
// halvomide-tune both take them from here.
#pragma once

#include "tuning_param.h"

#include <cstddef>
#include <cstdint>

namespace halvo {

namespace tuning_bounds {
constexpr int32_t frame_interval_min = 1;      // the reference queue has that many slots
constexpr int32_t lib_interval_min = 0;
constexpr int32_t sensor_window_samples = 128; // samples per axis in the sensor windows
constexpr int32_t HP_range_min = 1;            // windows of 2h+1 bins inside 256 bins
constexpr int32_t HP_range_max = 127;
constexpr int32_t luma_max = 255;
constexpr int32_t hue_range_max = 360;
}  // namespace tuning_bounds

constexpr size_t no_switch = SIZE_MAX;

// What an instance does with a value outside its limit.
enum class limit_rule {
    // The value is clamped to the nearer bound.
    clamp,
    // The stage that relies on the value does not run and reports its
    // not-run marker: the value is replaced by `off_value` (frame_interval:
    // no queue, so part3 has no reference) or, for a limit under a stage
    // switch, the switch is turned off in the instance's record.
    stage_off,
    // Advice for the document checker only: the behaviour is defined for any
    // value (a switch holding 2 is off), so the instance changes nothing.
    note,
};

// One limit: the int field's value must lie in [low, high]. `switch_offset`
// is the field of the stage switch under which the limit matters (the
// instance applies the rule only while that switch is 1), or no_switch when
// it matters always. `frame_bound` lowers `high` to (min(W, H) - 1) / 2 for
// an instance of a W x H frame (W and H both larger than 2 x the value).
// `reason` says what relies on the limit, `rule_text` what the instance does
// (empty for a clamp: "clamped to <bound>").
struct tuning_limit {
    size_t offset;
    int64_t low;
    int64_t high;
    size_t switch_offset;
    bool hard;          // the checker reports an error (else a warning)
    const char *reason;
    limit_rule rule;
    int32_t off_value;  // stage_off without a switch: the value taken instead
    bool frame_bound;
    const char *rule_text;
};

extern const tuning_limit tuning_limits[];
extern const size_t tuning_limit_count;

// The limit of `key`, or nullptr when it has none.
const tuning_limit *tuning_limit_of(const tuning_key &key);

// The key whose field lies at `offset`, or nullptr.
const tuning_key *tuning_key_at(size_t offset);

// The upper bound of `l` for a W x H frame (its table value unless
// `frame_bound`; with a frame size of 0 the table value too).
int64_t tuning_limit_high(const tuning_limit &l, int32_t width, int32_t height);

// Applies the rule of every limit that a value of `record` breaks, for an
// instance of a `width` x `height` frame (0 x 0: no frame-dependent bound),
// and logs one error line per value: "<key>: <value> <where>, <rule>\n".
// Returns the number of values changed. A record within the limits is left
// as it is.
int apply_tuning_limits(tuning_param *record, int32_t width = 0, int32_t height = 0);

}  // namespace halvo
