#include "flash.h"

namespace halvo {

int flash_decision(const tuning_param *, int32_t, int32_t *, int32_t *, int32_t *) { return 0; }

}  // namespace halvo
