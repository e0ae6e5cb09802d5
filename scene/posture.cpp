#include "posture.h"

namespace halvo {

int part4(const tuning_param *, int32_t, int32_t *, int32_t *, int32_t *, int32_t *, float) {
    return 0;
}

}  // namespace halvo
