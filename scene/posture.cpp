#include "posture.h"

#include "base/log.h"
#include "base/timing.h"

#include <cstddef>
#include <cstdio>

namespace halvo {

// The record in its stated field order, in natural layout without padding.
static_assert(offsetof(detect_in_param, light) == 12, "detect_in_param layout");
static_assert(offsetof(detect_in_param, acc_z_up_tmp) == 44, "detect_in_param layout");
static_assert(offsetof(detect_in_param, posture_levels) == 72, "detect_in_param layout");
static_assert(offsetof(detect_in_param, dark_value) == 79, "detect_in_param layout");
static_assert(offsetof(detect_in_param, light_down_tmp) == 80, "detect_in_param layout");
static_assert(sizeof(detect_in_param) == 136, "detect_in_param layout");
static_assert(sizeof(detect_out_param) == 8, "detect_out_param layout");

namespace {

constexpr int32_t invalid_posture_start = 4;

// Template index for `a`, starting at `i`. The search neither needs nor
// checks templates that rise with the index; D[0] and U[6] only act as the
// bounds of a search that starts at index 0 or 6.
int template_index(const float *down, const float *up, int i, float a) {
    if (a < down[i]) {
        int j = i;
        for (;;) {
            if (j < 2) return 0;
            if (down[j - 1] <= a) return j - 1;
            --j;
        }
    }
    if (a <= up[i]) return i;
    for (int k = i + 1;; ++k) {
        if (k > 5) return 6;
        if (up[k] >= a) return k;
    }
}

// In/out flag against the templates of level L: up and down thresholds as
// unsigned 32-bit numbers, the dark value as a signed one.
int32_t in_out_class(const detect_in_param *in, int L) {
    const uint32_t light = static_cast<uint32_t>(in->light);
    if (light >= in->light_up_tmp[L]) return 0;
    if (light >= in->light_down_tmp[L]) return 1;
    if (in->light <= static_cast<int32_t>(in->dark_value)) return 3;
    return 2;
}

}  // namespace

int detect_posture_in_out(detect_in_param *in, detect_out_param *out, int32_t *status) {
    // Argument checks report on standard output, not in the log.
    if (in == nullptr) {
        puts("detect_in_param is NULL");
        fflush(stdout);
        return -1;
    }
    if (out == nullptr) {
        puts("detect_out_param is NULL");
        fflush(stdout);
        return -1;
    }
    if (status == nullptr) {
        puts("status is NULL");
        fflush(stdout);
        return -1;
    }

    int32_t previous = in->posture;
    if (previous < 0 || previous > 6) previous = invalid_posture_start;
    log_debug("detect acc_z: %f\n", static_cast<double>(in->acc_z));

    // The search starts at the mirror of the previous level.
    const int32_t d = previous - static_cast<int32_t>(in->posture_levels[0]);
    const int start = d > 0 ? 6 - d : 6;

    const int index = template_index(in->acc_z_down_tmp, in->acc_z_up_tmp, start, in->acc_z);
    const int32_t level = in->posture_levels[index];
    // A table entry beyond the last level would index past the light templates.
    const int L = level < posture_level_count ? level : posture_level_count - 1;
    const int32_t flag = in_out_class(in, L);

    out->posture = level;
    out->in_out = flag;
    in->posture = level;
    in->in_out = flag;
    return 0;
}

int part4(const tuning_param *p, int32_t light_value, int32_t *last_phone_posture,
          int32_t *last_in_out_flag, int32_t *phone_posture, int32_t *in_out_flag, float acc_z) {
    log_debug("enter part4\n");
    const double start = timing_start();

    detect_in_param in;
    in.acc_z = acc_z;
    in.posture = *last_phone_posture;
    in.in_out = *last_in_out_flag;
    in.light = light_value;
    const float down[posture_level_count] = {p->Acc_z_down_tmp0, p->Acc_z_down_tmp1, p->Acc_z_down_tmp2,
                                             p->Acc_z_down_tmp3, p->Acc_z_down_tmp4, p->Acc_z_down_tmp5,
                                             p->Acc_z_down_tmp6};
    const float up[posture_level_count] = {p->Acc_z_up_tmp0, p->Acc_z_up_tmp1, p->Acc_z_up_tmp2,
                                           p->Acc_z_up_tmp3, p->Acc_z_up_tmp4, p->Acc_z_up_tmp5,
                                           p->Acc_z_up_tmp6};
    const int32_t light_down[posture_level_count] = {p->light_down_tmp0, p->light_down_tmp1,
                                                     p->light_down_tmp2, p->light_down_tmp3,
                                                     p->light_down_tmp4, p->light_down_tmp5,
                                                     p->light_down_tmp6};
    const int32_t light_up[posture_level_count] = {p->light_up_tmp0, p->light_up_tmp1, p->light_up_tmp2,
                                                   p->light_up_tmp3, p->light_up_tmp4, p->light_up_tmp5,
                                                   p->light_up_tmp6};
    for (int i = 0; i < posture_level_count; ++i) {
        in.acc_z_down_tmp[i] = down[i];
        in.acc_z_up_tmp[i] = up[i];
        in.posture_levels[i] = static_cast<uint8_t>(i);
        in.light_down_tmp[i] = static_cast<uint32_t>(light_down[i]);
        in.light_up_tmp[i] = static_cast<uint32_t>(light_up[i]);
    }
    in.dark_value = static_cast<uint8_t>(static_cast<uint32_t>(p->e_dark_value) & 0xffu);

    // The routine cannot fail here: all three pointers are our own.
    detect_out_param out{*last_phone_posture, *last_in_out_flag};
    int32_t status = 0;
    detect_posture_in_out(&in, &out, &status);

    *last_in_out_flag = out.in_out;
    *in_out_flag = out.in_out;
    *last_phone_posture = out.posture;
    *phone_posture = out.posture;

    log_timing("part4: %.3f ms\n", start);
    log_debug("part4 success!\n");
    return 0;
}

}  // namespace halvo
