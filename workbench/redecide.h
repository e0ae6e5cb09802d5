// Recording a clip's measures once and deciding them again under other
// bounds, without the pixels: for the desktop tools and the tests, not
// exported from the shared library.
//
// While a clip runs, record_frame keeps, after each frame's three calls, what
// the decisions need: the frame's path (warm-up, skipped, analysed), each
// unit's outcome and measures, and the decision calls' inputs. redecide then
// runs the decisions alone under a changed tuning record, frame by frame, and
// writes every output as the three calls would have. Only keys whose role is
// bounds (or read by nothing) may differ from the record the clip was
// measured under: any other change would change what was measured, and is
// refused.
#pragma once

#include "api/frame_units.h"
#include "halvoramide.h"
#include "tuning/tuning_param.h"

#include <string>
#include <vector>

namespace halvo {

// One frame's three calls as a decision needs them.
struct recorded_frame {
    frame_path path;
    unit_status outcome[frame_unit_count];  // analysed frames only
    frame_measures measures;                // of the units whose outcome is `ran`
    int32_t bv;
    int32_t lls_cap_flag;
};

struct clip_measures {
    tuning_param tuning;  // the record the clip was measured under, after the limits
    int32_t width = 0;
    int32_t height = 0;
    std::vector<recorded_frame> frames;
};

// An empty recording for the clip that `inst`, made for width x height, runs.
clip_measures start_recording(const scene_handle *inst, int32_t width, int32_t height);

// After the run, LLS and flash calls of one frame on `inst` with `record`.
void record_frame(clip_measures *clip, const scene_handle *inst, const scene_param &record);

// The keys whose values differ between the clip's record and `changed` (after
// the limits) and whose role is neither bounds nor unread, in record order.
std::vector<const tuning_key *> refused_keys(const clip_measures &clip, const tuning_param &changed);

// Decides the clip again under `changed`: `records` holds one run record per
// recorded frame, as the caller prepared it for the calls; the decisions write
// its outputs. False, with `error` naming the keys and their roles, when a
// refused key changed; `records` is then untouched.
bool redecide(const clip_measures &clip, const tuning_param &changed, std::vector<scene_param> *records,
              std::string *error);

// The same without the refusal: the decisions under `changed` from measures
// that may no longer be what `changed` would measure. The tests take it to
// show what a refused key does.
bool decide_clip(const clip_measures &clip, const tuning_param &changed, std::vector<scene_param> *records,
                 std::string *error);

}  // namespace halvo
