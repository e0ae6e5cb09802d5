// The frame pipeline's list of detector units, in the order they run, and
// the explain records of the last frame.
//
// Adding a detector: its unit in scene/ (a header declaring the class
// `NAME_unit` and its record `NAME_explain`, scene/unit.h), its keys under
// their own TUNING_STAGE in tuning/tuning_keys.def, its header below and one
// line in HALVO_FRAME_UNITS.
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

// An instance's units, one member per unit, in pipeline order.
struct frame_unit_set {
#define HALVO_UNIT_MEMBER(name) name##_unit name;
    HALVO_FRAME_UNITS(HALVO_UNIT_MEMBER)
#undef HALVO_UNIT_MEMBER
};

// Calls visit(unit, index) for every unit of `units` in pipeline order.
template <typename Units, typename Visit>
void for_each_unit(Units &units, Visit &&visit) {
#define HALVO_UNIT_VISIT(name) visit(units.name, name##_index);
    HALVO_FRAME_UNITS(HALVO_UNIT_VISIT)
#undef HALVO_UNIT_VISIT
}

// A unit's class without an instance, for what its static members tell.
template <typename Unit>
struct unit_kind {
    using type = Unit;
};

// Calls visit(unit_kind<NAME_unit>{}, index) for every unit in pipeline order.
template <typename Visit>
void for_each_unit_kind(Visit &&visit) {
#define HALVO_UNIT_VISIT(name) visit(unit_kind<name##_unit>{}, name##_index);
    HALVO_FRAME_UNITS(HALVO_UNIT_VISIT)
#undef HALVO_UNIT_VISIT
}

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

// Each unit's measures of the last analysed frame on which it ran, before
// its decision: what a clip's recording keeps to decide again.
struct frame_measures {
#define HALVO_UNIT_MEASURES(name) name##_unit::measures name;
    HALVO_FRAME_UNITS(HALVO_UNIT_MEASURES)
#undef HALVO_UNIT_MEASURES
};

#define HALVO_UNIT_MEASURES_OF(name)                                                                   \
    inline name##_unit::measures &measures_of(frame_measures &measures, const name##_unit &) {         \
        return measures.name;                                                                          \
    }                                                                                                  \
    inline const name##_unit::measures &measures_of(const frame_measures &measures, const name##_unit &) { \
        return measures.name;                                                                          \
    }
HALVO_FRAME_UNITS(HALVO_UNIT_MEASURES_OF)
#undef HALVO_UNIT_MEASURES_OF

// The explain record of a unit in `explain`.
#define HALVO_UNIT_EXPLAIN_OF(name) \
    inline name##_explain &explain_of(frame_explain &explain, const name##_unit &) { return explain.name; }
HALVO_FRAME_UNITS(HALVO_UNIT_EXPLAIN_OF)
#undef HALVO_UNIT_EXPLAIN_OF

}  // namespace halvo
