// Phone posture and indoor/outdoor decision ("part4").
#pragma once

#include "tuning/tuning_param.h"

#include <cstdint>

namespace halvo {

constexpr int posture_level_count = 7;

// What the decision routine works on, filled by `part4` from the parameter
// record and the instance's words. Light templates are compared as unsigned.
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

// `last_phone_posture` and `last_in_out_flag` are the instance's words, read
// and written; `acc_z` is the newest z-axis accelerometer sample of the call.
int part4(const tuning_param *params, int32_t light_value, int32_t *last_phone_posture,
          int32_t *last_in_out_flag, int32_t *phone_posture, int32_t *in_out_flag, float acc_z);

}  // namespace halvo
