#include "tuning_limits.h"

#include "base/log.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace halvo {

namespace {
using namespace tuning_bounds;
constexpr int64_t lo = INT32_MIN;
constexpr int64_t hi = INT32_MAX;
}  // namespace

#define CLAMP(field, low, high, stage, reason) \
    {offsetof(tuning_param, field), low, high, stage, true, reason, limit_rule::clamp, 0, false, ""}
#define SWITCH(field)                                                                                   \
    {offsetof(tuning_param, field), 0, 1, no_switch, false, "a switch: only 1 turns the stage on",     \
     limit_rule::note, 0, false, ""}
#define STAGE(name) offsetof(tuning_param, name)

const tuning_limit tuning_limits[] = {
    SWITCH(enabled_range),
    SWITCH(enabled_color),
    SWITCH(enabled_movement),
    SWITCH(enabled_in_out),
    SWITCH(enabled_lls),
    {offsetof(tuning_param, lib_interval), lib_interval_min, hi, no_switch, true,
     "the skip cadence counts from 0", limit_rule::clamp, 0, false, "taken as 0: every frame is analysed"},
    {offsetof(tuning_param, frame_interval), frame_interval_min, hi, no_switch, true,
     "the reference queue needs a slot; below 1 the movement analysis never runs", limit_rule::stage_off, 0,
     false, "taken as 0: no reference queue, frames are not stored and part3 does not run"},
    CLAMP(low_th1, 0, 256, STAGE(enabled_range), "a histogram bin bound"),
    CLAMP(high_th1, 0, hi, STAGE(enabled_range), "a histogram bin bound"),
    CLAMP(low_th2, lo, luma_max, STAGE(enabled_range), "a histogram bin bound"),
    CLAMP(HP_range, HP_range_min, HP_range_max, STAGE(enabled_range),
          "every peak window of 2h+1 bins must lie inside the 256 bins"),
    CLAMP(dark_low1, lo, luma_max, STAGE(enabled_range), "a histogram bin"),
    CLAMP(dark_low2, lo, luma_max, STAGE(enabled_range), "a histogram bin"),
    CLAMP(dark_low3, lo, luma_max, STAGE(enabled_range), "a histogram bin"),
    CLAMP(dark_low4, lo, luma_max, STAGE(enabled_range), "a histogram bin"),
    CLAMP(dark_high1, 0, hi, STAGE(enabled_range), "a histogram bin"),
    CLAMP(dark_high2, 0, hi, STAGE(enabled_range), "a histogram bin"),
    CLAMP(dark_high3, 0, hi, STAGE(enabled_range), "a histogram bin"),
    CLAMP(dark_high4, 0, hi, STAGE(enabled_range), "a histogram bin"),
    CLAMP(low_thresd, 0, luma_max, STAGE(enabled_color), "a luma level"),
    CLAMP(high_thresd, 0, luma_max, STAGE(enabled_color), "a luma level"),
    CLAMP(low_thresd_bulb, 0, luma_max, STAGE(enabled_color), "a luma level"),
    CLAMP(high_thresd_bulb, 0, luma_max, STAGE(enabled_color), "a luma level"),
    CLAMP(range, 0, hue_range_max, STAGE(enabled_color), "a half width of the hue circle in degrees"),
    // The window update serves both sensor windows on every call, whatever
    // the switches; a window shorter than a variant's statistic needs is the
    // stability detector's own not-measured case.
    CLAMP(using_gyro_length, 0, sensor_window_samples, no_switch,
          "the sensor windows hold 128 samples per axis"),
    {offsetof(tuning_param, search_range), 0, hi, STAGE(enabled_movement), true,
     "a shift in pixels; the frame's width and height must both exceed twice it", limit_rule::stage_off, 0, true,
     "part3 does not run: local_movement_flag 99"},
    {offsetof(tuning_param, flash_cap_D), 0, 0, no_switch, false,
     "the flash capture count stays 0, so any other value keeps a fired flash latched for good",
     limit_rule::note, 0, false, ""},
};
const size_t tuning_limit_count = sizeof tuning_limits / sizeof tuning_limits[0];

#undef CLAMP
#undef SWITCH
#undef STAGE

const tuning_limit *tuning_limit_of(const tuning_key &key) {
    for (size_t i = 0; i < tuning_limit_count; ++i)
        if (tuning_limits[i].offset == key.offset) return &tuning_limits[i];
    return nullptr;
}

const tuning_key *tuning_key_at(size_t offset) {
    for (const tuning_key &key : tuning_keys)
        if (key.offset == offset) return &key;
    return nullptr;
}

int64_t tuning_limit_high(const tuning_limit &l, int32_t width, int32_t height) {
    if (!l.frame_bound || width < 1 || height < 1) return l.high;
    const int32_t side = width < height ? width : height;
    const int64_t bound = (static_cast<int64_t>(side) - 1) / 2;
    return bound < l.high ? bound : l.high;
}

namespace {

int32_t *int_field(tuning_param *record, size_t offset) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<unsigned char *>(record) + offset);
}

}  // namespace

int apply_tuning_limits(tuning_param *record, int32_t width, int32_t height) {
    int changed = 0;
    for (size_t i = 0; i < tuning_limit_count; ++i) {
        const tuning_limit &l = tuning_limits[i];
        if (l.rule == limit_rule::note) continue;
        if (l.switch_offset != no_switch && *int_field(record, l.switch_offset) != 1) continue;
        int32_t *field = int_field(record, l.offset);
        const int32_t v = *field;
        const int64_t high = tuning_limit_high(l, width, height);
        if (v >= l.low && v <= high) continue;
        const tuning_key *key = tuning_key_at(l.offset);
        const char *name = key ? key->name : "?";

        char where[64];
        if (l.low == lo)
            snprintf(where, sizeof where, "above %lld", static_cast<long long>(high));
        else if (high == hi)
            snprintf(where, sizeof where, "below %lld", static_cast<long long>(l.low));
        else if (l.frame_bound && width > 0 && height > 0)
            snprintf(where, sizeof where, "outside %lld..%lld for a %dx%d frame", static_cast<long long>(l.low),
                     static_cast<long long>(high), width, height);
        else
            snprintf(where, sizeof where, "outside %lld..%lld", static_cast<long long>(l.low),
                     static_cast<long long>(high));

        if (l.rule == limit_rule::clamp) {
            *field = static_cast<int32_t>(v < l.low ? l.low : high);
            if (l.rule_text[0] != '\0')
                log_error("%s: %d %s, %s\n", name, v, where, l.rule_text);
            else
                log_error("%s: %d %s, clamped to %d\n", name, v, where, *field);
        } else {  // stage_off
            if (l.switch_offset != no_switch) *int_field(record, l.switch_offset) = 0;
            else *field = l.off_value;
            log_error("%s: %d %s, %s\n", name, v, where, l.rule_text);
        }
        ++changed;
    }
    return changed;
}

}  // namespace halvo
