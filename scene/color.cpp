#include "color.h"

#include <cstdlib>

namespace halvo {

bool color_work_alloc(color_work *work, int32_t n_pixels) {
    *work = color_work{};
    const size_t q = static_cast<size_t>(n_pixels / 4);
    work->quarter = n_pixels / 4;
    // malloc(0) may return null; ask for one byte at least.
    const size_t bytes = q > 0 ? q : 1;
    work->u_plane = static_cast<uint8_t *>(malloc(bytes));
    work->v_plane = static_cast<uint8_t *>(malloc(bytes));
    work->y_quarter = static_cast<uint8_t *>(malloc(bytes));
    work->r_plane = static_cast<uint8_t *>(malloc(bytes));
    work->g_plane = static_cast<uint8_t *>(malloc(bytes));
    work->b_plane = static_cast<uint8_t *>(malloc(bytes));
    work->hue_plane = static_cast<uint16_t *>(malloc(bytes * sizeof(uint16_t)));
    if (!work->u_plane || !work->v_plane || !work->y_quarter || !work->r_plane || !work->g_plane ||
        !work->b_plane || !work->hue_plane) {
        color_work_free(work);
        return false;
    }
    return true;
}

void color_work_free(color_work *work) {
    free(work->u_plane);
    free(work->v_plane);
    free(work->y_quarter);
    free(work->r_plane);
    free(work->g_plane);
    free(work->b_plane);
    free(work->hue_plane);
    *work = color_work{};
}

int part2(color_work *, const uint8_t *, int32_t, int32_t, int32_t, const tuning_param *, int32_t *,
          int32_t *, int32_t *, float *, int32_t *) {
    return 0;
}

}  // namespace halvo
