// Phone posture and indoor/outdoor decision: the posture level from the
// accelerometer's z axis and an indoor/outdoor light class. Logged as "part4".
#pragma once

#include "scene/explained_value.h"
#include "scene/unit.h"
#include "tuning/stage_keys.h"

#include <cstddef>
#include <cstdint>

namespace halvo {

constexpr int posture_level_count = 7;

// What the decision routine works on, filled by the detector from its config
// and its state words. Light templates are compared as unsigned.
struct detect_in_param {
    float acc_z;
    int32_t posture;  // in: the previous level; out: the new level
    int32_t in_out;   // in: the previous flag (not used); out: the new flag
    int32_t light;
    float acc_z_down_tmp[posture_level_count];
    float acc_z_up_tmp[posture_level_count];
    uint8_t posture_levels[posture_level_count];  // level reported for each template index
    uint8_t dark_value;                            // low 8 bits of e_dark_value
    uint32_t light_down_tmp[posture_level_count];
    uint32_t light_up_tmp[posture_level_count];
};

struct detect_out_param {
    int32_t posture;
    int32_t in_out;
};

// Decides the posture level and the in/out flag. `status` is only checked
// for presence. Returns 0, or -1 with a line on standard output when a
// pointer is missing (nothing is changed then).
int detect_posture_in_out(detect_in_param *in, detect_out_param *out, int32_t *status);

// The detector's keys, read once at creation, as the routine compares them.
struct posture_config {
    float acc_z_down_tmp[posture_level_count];   // Acc_z_down_tmp0..6
    float acc_z_up_tmp[posture_level_count];     // Acc_z_up_tmp0..6
    uint32_t light_down_tmp[posture_level_count]; // light_down_tmp0..6, compared as unsigned
    uint32_t light_up_tmp[posture_level_count];   // light_up_tmp0..6
    uint8_t dark_value;                           // low 8 bits of e_dark_value
};

posture_config posture_config_for(const posture_keys &keys);

struct posture_inputs {
    int32_t light_value;
    float acc_z;  // the newest z-axis accelerometer sample of the call
};

// The in/out branch: 0 above the up template, 1 above the down template,
// 3 at most the dark value, 2 otherwise.
struct posture_explain {
    float acc_z;
    int32_t previous_level;  // the level the search started from (4 for an invalid one)
    int32_t search_start;    // the template index the search started at
    int32_t template_index;
    int32_t level;
    int32_t light;
    uint32_t light_up;       // the templates of the level compared against
    uint32_t light_down;
    int32_t dark_value;
    int32_t in_out;
};

// The values of the record that the tools show, by name.
#define HALVO_EX(expr) HALVO_EXPLAINED(posture_explain, expr)
inline constexpr explained_value<posture_explain> posture_explained[] = {
    {"acc_z", true, no_codes, 0, HALVO_EX(e.acc_z)},
    {"previous_level", false, no_codes, 0, HALVO_EX(e.previous_level)},
    {"search_start", false, no_codes, 0, HALVO_EX(e.search_start)},
    {"template_index", false, no_codes, 0, HALVO_EX(e.template_index)},
    {"posture_level", false, no_codes, 5, HALVO_EX(e.level)},
    {"posture_light", false, no_codes, 0, HALVO_EX(e.light)},
    {"light_up", false, no_codes, 0, HALVO_EX(e.light_up)},
    {"light_down", false, no_codes, 0, HALVO_EX(e.light_down)},
    {"dark_value", false, no_codes, 0, HALVO_EX(e.dark_value)},
    {"posture_in_out", false, no_codes, 0, HALVO_EX(e.in_out)},
};
#undef HALVO_EX

struct posture_outputs {
    int32_t phone_posture;
    int32_t in_out_flag;
    posture_explain explain;
};

// The detector's state: its config and the last posture and in/out flag (0 after creation).
struct posture_state {
    posture_config config;
    int32_t last_phone_posture;
    int32_t last_in_out_flag;
};

void detect_posture(posture_state *state, const posture_inputs &in, posture_outputs *out);

struct posture_unit : unit_without_buffers<posture_unit> {
    static constexpr const char *name = "posture";
    static constexpr size_t switch_offset = offsetof(tuning_param, enabled_in_out);
    static constexpr size_t marker_offset = offsetof(scene_param, in_out_flag);
    static constexpr const char *passing_line = "part4 passing";
    static constexpr bool timed_from_pipeline = false;
    using keys = posture_keys;
    using explain_record = posture_explain;
    static const tuning_limit_list limits;

    void configure(const keys &k) { state.config = posture_config_for(k); }
    using measures = posture_inputs;
    unit_report measure(const unit_frame &frame, measures *m);
    void decide(const measures &m, scene_param *out, explain_record *explain);

    posture_state state;
};

}  // namespace halvo
