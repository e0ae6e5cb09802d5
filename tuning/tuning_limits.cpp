#include "tuning_limits.h"

#include <climits>

namespace halvo {

namespace {
using namespace tuning_bounds;
constexpr int64_t lo = INT32_MIN;
constexpr int64_t hi = INT32_MAX;
}  // namespace

#define LIMIT(field, low, high, stage, reason) \
    {offsetof(tuning_param, field), low, high, stage, true, reason}
#define SWITCH(field) \
    {offsetof(tuning_param, field), 0, 1, no_switch, false, "a switch: only 1 turns the stage on"}
#define STAGE(name) offsetof(tuning_param, name)

const tuning_limit tuning_limits[] = {
    SWITCH(enabled_range),
    SWITCH(enabled_color),
    SWITCH(enabled_movement),
    SWITCH(enabled_in_out),
    SWITCH(enabled_lls),
    LIMIT(lib_interval, lib_interval_min, hi, no_switch, "the skip cadence counts from 0"),
    LIMIT(frame_interval, frame_interval_min, hi, no_switch,
          "the reference queue needs a slot; below 1 the movement analysis never runs"),
    LIMIT(low_th1, 0, 256, STAGE(enabled_range), "a histogram bin bound"),
    LIMIT(high_th1, 0, hi, STAGE(enabled_range), "a histogram bin bound"),
    LIMIT(low_th2, lo, luma_max, STAGE(enabled_range), "a histogram bin bound"),
    LIMIT(HP_range, HP_range_min, HP_range_max, STAGE(enabled_range),
          "every peak window of 2h+1 bins must lie inside the 256 bins"),
    LIMIT(dark_low1, lo, luma_max, STAGE(enabled_range), "a histogram bin"),
    LIMIT(dark_low2, lo, luma_max, STAGE(enabled_range), "a histogram bin"),
    LIMIT(dark_low3, lo, luma_max, STAGE(enabled_range), "a histogram bin"),
    LIMIT(dark_low4, lo, luma_max, STAGE(enabled_range), "a histogram bin"),
    LIMIT(dark_high1, 0, hi, STAGE(enabled_range), "a histogram bin"),
    LIMIT(dark_high2, 0, hi, STAGE(enabled_range), "a histogram bin"),
    LIMIT(dark_high3, 0, hi, STAGE(enabled_range), "a histogram bin"),
    LIMIT(dark_high4, 0, hi, STAGE(enabled_range), "a histogram bin"),
    LIMIT(low_thresd, 0, luma_max, STAGE(enabled_color), "a luma level"),
    LIMIT(high_thresd, 0, luma_max, STAGE(enabled_color), "a luma level"),
    LIMIT(low_thresd_bulb, 0, luma_max, STAGE(enabled_color), "a luma level"),
    LIMIT(high_thresd_bulb, 0, luma_max, STAGE(enabled_color), "a luma level"),
    LIMIT(range, 0, hue_range_max, STAGE(enabled_color), "a half width of the hue circle in degrees"),
    LIMIT(using_gyro_length, using_gyro_length_min, sensor_window_samples, STAGE(enabled_movement),
          "the sensor windows hold 128 samples per axis and the statistic needs two"),
    LIMIT(search_range, 0, hi, STAGE(enabled_movement), "a shift in pixels"),
    {offsetof(tuning_param, flash_cap_D), 0, 0, no_switch, false,
     "the flash capture count stays 0, so any other value keeps a fired flash latched for good"},
};
const size_t tuning_limit_count = sizeof tuning_limits / sizeof tuning_limits[0];

#undef LIMIT
#undef SWITCH
#undef STAGE

const tuning_limit *tuning_limit_of(const tuning_key &key) {
    for (size_t i = 0; i < tuning_limit_count; ++i)
        if (tuning_limits[i].offset == key.offset) return &tuning_limits[i];
    return nullptr;
}

}  // namespace halvo
