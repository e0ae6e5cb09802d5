// What a tool that checks or reads tuning documents needs of an instance,
// from the workbench library: every limit list (the frame pipeline's, each
// unit's, the decisions'), the frame sizes creation takes and the bytes an
// instance would allocate. A C++ interface over the types of tuning/: the
// tool links the tuning layer (halvo_tuning) for the key table, the loader
// and the limit machinery, and the workbench for what the units know, so it
// holds no copy of the units.
#pragma once

#include "tuning/tuning_limits.h"
#include "workbench/workbench.h"

#include <cstddef>
#include <cstdint>

extern "C" {

// Every limit list of an instance; `count` gets their number.
HALVO_WORKBENCH_API const halvo::tuning_limit_list *halvo_workbench_limit_lists(size_t *count);

// 1 when creation takes frames of `width` x `height`, else 0.
HALVO_WORKBENCH_API int32_t halvo_workbench_frame_size_supported(int32_t width, int32_t height);

// The bytes an instance of a `width` x `height` frame would allocate with
// `params` (after the limits); `key_offset` gets the key that decides most of
// them. A refused frame size needs UINT64_MAX bytes, with no key (SIZE_MAX).
HALVO_WORKBENCH_API uint64_t halvo_workbench_buffer_bytes(const halvo::tuning_param *params, int32_t width,
                                                          int32_t height, size_t *key_offset);

}  // extern "C"

namespace halvo_limits {

inline const halvo::tuning_limit_list *limit_lists(size_t *count) { return halvo_workbench_limit_lists(count); }

// The limit of `key` in any list, or nullptr.
inline const halvo::tuning_limit *limit_of(const halvo::tuning_key &key) {
    size_t count = 0;
    const halvo::tuning_limit_list *lists = limit_lists(&count);
    return halvo::tuning_limit_in(lists, count, key);
}

// Applies every limit to `record` as an instance of a `width` x `height`
// frame does (0 x 0: no frame-dependent bound), with its error lines.
inline int apply_limits(halvo::tuning_param *record, int32_t width = 0, int32_t height = 0) {
    size_t count = 0;
    const halvo::tuning_limit_list *lists = limit_lists(&count);
    return halvo::apply_limit_lists(lists, count, record, width, height);
}

inline bool frame_size_supported(int32_t width, int32_t height) {
    return halvo_workbench_frame_size_supported(width, height) != 0;
}

inline uint64_t buffer_bytes(const halvo::tuning_param &params, int32_t width, int32_t height, size_t *key_offset) {
    return halvo_workbench_buffer_bytes(&params, width, height, key_offset);
}

}  // namespace halvo_limits
