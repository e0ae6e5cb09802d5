// Flash decision ("part6"), latched on bv.
#pragma once

#include "tuning/tuning_param.h"

#include <cstdint>

namespace halvo {

// `flash_latch` and `flash_cap_count` are the instance's words, read and written.
int flash_decision(const tuning_param *params, int32_t bv, int32_t *flash_latch,
                   int32_t *flash_cap_count, int32_t *flash);

}  // namespace halvo
