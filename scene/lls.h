// Low-light-shot readiness ("part5"), a sticky decision on bv.
#pragma once

#include "tuning/tuning_param.h"

#include <cstdint>

namespace halvo {

// `lls_ready_state` is the instance's word, read and written.
int lls_decision(const tuning_param *params, int32_t bv, int32_t LLS_cap_flag,
                 int32_t *lls_ready_state, int32_t *LLS_ready_flag);

}  // namespace halvo
