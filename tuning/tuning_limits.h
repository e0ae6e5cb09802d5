// Limits that the frame pipeline and the analyses rely on for tuning values.
// The instance's range handling and the document checker of halvomide-tune
// both take them from here.
#pragma once

#include "tuning_param.h"

#include <cstddef>
#include <cstdint>

namespace halvo {

namespace tuning_bounds {
constexpr int32_t frame_interval_min = 1;      // the reference queue has that many slots
constexpr int32_t lib_interval_min = 0;
constexpr int32_t sensor_window_samples = 128; // samples per axis in the sensor windows
constexpr int32_t using_gyro_length_min = 2;   // the accelerometer statistic divides by n - 1
constexpr int32_t HP_range_min = 1;            // windows of 2h+1 bins inside 256 bins
constexpr int32_t HP_range_max = 127;
constexpr int32_t luma_max = 255;
constexpr int32_t hue_range_max = 360;
}  // namespace tuning_bounds

constexpr size_t no_switch = SIZE_MAX;

// One limit: the field's value must lie in [low, high]. `switch_offset` is
// the field of the stage switch that makes the limit matter, or no_switch
// when it matters always. A value outside a hard limit breaks an analysis;
// outside a soft one the behaviour is defined but likely unintended.
struct tuning_limit {
    size_t offset;
    int64_t low;
    int64_t high;
    size_t switch_offset;
    bool hard;
    const char *reason;
};

extern const tuning_limit tuning_limits[];
extern const size_t tuning_limit_count;

// The limit of `key`, or nullptr when it has none.
const tuning_limit *tuning_limit_of(const tuning_key &key);

}  // namespace halvo
