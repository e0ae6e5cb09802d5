#include "exposure.h"

namespace halvo {

int part1(const uint8_t *, const int32_t *, int32_t, int32_t, int32_t, int32_t, int32_t,
          const face_record *, const tuning_param *, int32_t *, int32_t *, float *, float *,
          float *, float *, float *) {
    return 0;
}

}  // namespace halvo
