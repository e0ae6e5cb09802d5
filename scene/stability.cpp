#include "stability.h"

namespace halvo {

bool stability_work_alloc(stability_work *work, int32_t n_pixels, int32_t search_range) {
    work->n_pixels = n_pixels;
    work->search_range = search_range;
    return true;
}

void stability_work_free(stability_work *work) { *work = stability_work{}; }

int part3_gyro(stability_work *, const float *, const uint8_t *, const uint8_t *, int32_t, int32_t,
               int32_t, const tuning_param *, float *, int32_t *, int32_t *, float *) {
    return 0;
}

int part3_acc(stability_work *, const float *, const uint8_t *, const uint8_t *, int32_t, int32_t,
              int32_t, const tuning_param *, float *, int32_t *, int32_t *, float *) {
    return 0;
}

}  // namespace halvo
