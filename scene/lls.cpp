#include "lls.h"

namespace halvo {

int lls_decision(const tuning_param *, int32_t, int32_t, int32_t *, int32_t *) { return 0; }

}  // namespace halvo
