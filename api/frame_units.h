// The frame pipeline's list of detector units, in the order they run, and
// the explain records of the last frame.
//
// Adding a detector: its unit in scene/ (a header declaring `NAME_unit` and
// `NAME_explain`), its keys in tuning/tuning_keys.def, its header below and
// one line in HALVO_FRAME_UNITS.
#pragma once

#include "base/frame_class.h"
#include "scene/color.h"
#include "scene/exposure.h"
#include "scene/flash.h"
#include "scene/lls.h"
#include "scene/posture.h"
#include "scene/stability.h"

#include <cstdint>

// X(name): the unit `halvo::name_unit` with its explain record `halvo::name_explain`.
#define HALVO_FRAME_UNITS(X) \
    X(exposure)              \
    X(colour)                \
    X(stability)             \
    X(posture)

namespace halvo {

enum frame_unit_index : int32_t {
#define HALVO_UNIT_INDEX(name) name##_index,
    HALVO_FRAME_UNITS(HALVO_UNIT_INDEX)
#undef HALVO_UNIT_INDEX
    frame_unit_count
};

// The units in pipeline order.
extern const frame_unit *const frame_units[frame_unit_count];

// What happened to the last run call's frame: none before the first call,
// then the call's frame class (base/frame_class.h). warm_up: waiting for the
// queue, nothing analysed, no output written; skipped: the skip cadence reused
// the cached outputs, the records are the last analysed frame's; analysed: the
// units ran as their outcomes say.
enum class frame_path : int32_t {
    none,
#define HALVO_FRAME_PATH_ENTRY(name, text) name,
    HALVO_FRAME_CLASSES(HALVO_FRAME_PATH_ENTRY)
#undef HALVO_FRAME_PATH_ENTRY
};

// The explain records: per unit how its stage went on the last analysed
// frame and, for a unit that ran, the measures and branches that decided its
// outputs; the decisions' records of their last calls.
struct frame_explain {
    frame_path path;
    int32_t frame_id;  // the frame number of the last run call
    unit_status outcome[frame_unit_count];
#define HALVO_UNIT_EXPLAIN(name) name##_explain name;
    HALVO_FRAME_UNITS(HALVO_UNIT_EXPLAIN)
#undef HALVO_UNIT_EXPLAIN
    lls_explain lls;
    flash_explain flash;
};

// Where each unit's explain record lies in frame_explain, in pipeline order.
extern const size_t frame_explain_offsets[frame_unit_count];

}  // namespace halvo
