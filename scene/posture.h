// Phone posture and indoor/outdoor decision ("part4").
#pragma once

#include "tuning/tuning_param.h"

#include <cstdint>

namespace halvo {

// `last_phone_posture` and `last_in_out_flag` are the instance's words, read
// and written; `acc_z` is the newest z-axis accelerometer sample of the call.
int part4(const tuning_param *params, int32_t light_value, int32_t *last_phone_posture,
          int32_t *last_in_out_flag, int32_t *phone_posture, int32_t *in_out_flag, float acc_z);

}  // namespace halvo
