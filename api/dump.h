// The debug dumps of the run call: switch properties, file names and writing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvo {

constexpr const char *property_dump_frame = "persist.vendor.cam.halvomide.in";
constexpr const char *property_dump_hist = "persist.vendor.cam.halvomide.y_hist";

// True when the switch property holds exactly "yes".
bool dump_switch_on(const char *property);

// Writes `bytes` from `data` into the dump directory under the file name
// formatted from `format`; logs "<path> saved" on success, nothing on failure.
void dump_file(const void *data, size_t bytes, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The dump label "frame_<id>_time_<ms>" of a run call.
void dump_label(char *label, size_t size, int32_t frame_id);

}  // namespace halvo
