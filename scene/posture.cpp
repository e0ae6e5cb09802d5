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
// Seven level bytes from 72 and dark_value at 79 fill eight bytes, so the 4-byte thresholds start
// aligned at 80; two arrays of seven end at 80 + 56 = 136.
static_assert(offsetof(detect_in_param, light_down_tmp) == 80, "detect_in_param layout");
static_assert(sizeof(detect_in_param) == 136, "detect_in_param layout");
static_assert(sizeof(detect_out_param) == 8, "detect_out_param layout");

namespace {

constexpr int32_t invalid_posture_start = 4;

// Template index for `a`, starting at `i`. The search neither needs nor
// checks templates that rise with the index; D[0] and U[6] only act as the
// bounds of a search that starts at index 0 or 6.
int template_index(const float *down, const float *up, int i, float a) {
    // Walks down to the nearest template whose lower bound is at or under a. From i = 4 with
    // down[4] = 8, down[3] = 5, down[2] = 2 and a = 3, j = 4 fails on 5 and j = 3 returns 2.
    if (a < down[i]) {
        int j = i;
        for (;;) {
            if (j < 2) return 0;
            if (down[j - 1] <= a) return j - 1;
            --j;
        }
    }
    if (a <= up[i]) return i;
    // Walks up to the first template whose upper bound reaches a; 6 takes whatever passes up[5]. A
    // NaN fails every comparison and also ends at 6.
    for (int k = i + 1;; ++k) {
        if (k > 5) return 6;
        if (up[k] >= a) return k;
    }
}

// In/out flag against the templates of level L: up and down thresholds as
// unsigned 32-bit numbers, the dark value as a signed one.
int32_t in_out_class(const detect_in_param *in, int L) {
    const uint32_t light = static_cast<uint32_t>(in->light);
    // The order matters, as each test assumes the ones before it failed. With up 100, down 50 and
    // dark value 10, light 120 gives 0, 70 gives 1, 30 gives 2 and 10 gives 3.
    if (light >= in->light_up_tmp[L]) return 0;
    if (light >= in->light_down_tmp[L]) return 1;
    if (in->light <= static_cast<int32_t>(in->dark_value)) return 3;
    return 2;
}


// The decision on a complete input record.
void posture_decide(const detect_in_param *in, posture_explain *e) {
    int32_t previous = in->posture;
    if (previous < 0 || previous > 6) previous = invalid_posture_start;
    log_debug("detect acc_z: %f\n", static_cast<double>(in->acc_z));

    // The search starts at the mirror of the previous level.
    const int32_t d = previous - static_cast<int32_t>(in->posture_levels[0]);
    // With posture_levels[0] at 0, as detect_posture sets it, d is 0..6 and start stays within the
    // templates: a previous level of 1 starts at 5, and 0 starts at 6.
    const int start = d > 0 ? 6 - d : 6;

    const int index = template_index(in->acc_z_down_tmp, in->acc_z_up_tmp, start, in->acc_z);
    const int32_t level = in->posture_levels[index];
    // A table entry beyond the last level would index past the light templates.
    const int L = level < posture_level_count ? level : posture_level_count - 1;
    e->acc_z = in->acc_z;
    e->previous_level = previous;
    e->search_start = start;
    e->template_index = index;
    e->level = level;
    e->light = in->light;
    e->light_up = in->light_up_tmp[L];
    e->light_down = in->light_down_tmp[L];
    e->dark_value = in->dark_value;
    e->in_out = in_out_class(in, L);
}

}  // namespace

// Returns -1 at the first null argument, before either record is touched, and 0 after a decision.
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
    posture_explain e;
    posture_decide(in, &e);
    out->posture = e.level;
    out->in_out = e.in_out;
    // Writing the level back makes the record its own state: the next call with it starts its
    // search from this posture.
    in->posture = e.level;
    in->in_out = e.in_out;
    return 0;
}

posture_config posture_config_for(const posture_keys &p) {
    posture_config c{};
    const float down[posture_level_count] = {p.Acc_z_down_tmp0, p.Acc_z_down_tmp1, p.Acc_z_down_tmp2,
                                             p.Acc_z_down_tmp3, p.Acc_z_down_tmp4, p.Acc_z_down_tmp5,
                                             p.Acc_z_down_tmp6};
    const float up[posture_level_count] = {p.Acc_z_up_tmp0, p.Acc_z_up_tmp1, p.Acc_z_up_tmp2, p.Acc_z_up_tmp3,
                                           p.Acc_z_up_tmp4, p.Acc_z_up_tmp5, p.Acc_z_up_tmp6};
    const int32_t light_down[posture_level_count] = {p.light_down_tmp0, p.light_down_tmp1, p.light_down_tmp2,
                                                     p.light_down_tmp3, p.light_down_tmp4, p.light_down_tmp5,
                                                     p.light_down_tmp6};
    const int32_t light_up[posture_level_count] = {p.light_up_tmp0, p.light_up_tmp1, p.light_up_tmp2,
                                                   p.light_up_tmp3, p.light_up_tmp4, p.light_up_tmp5,
                                                   p.light_up_tmp6};
    for (int i = 0; i < posture_level_count; ++i) {
        c.acc_z_down_tmp[i] = down[i];
        c.acc_z_up_tmp[i] = up[i];
        c.light_down_tmp[i] = static_cast<uint32_t>(light_down[i]);
        c.light_up_tmp[i] = static_cast<uint32_t>(light_up[i]);
    }
    c.dark_value = static_cast<uint8_t>(static_cast<uint32_t>(p.e_dark_value) & 0xffu);
    return c;
}

void detect_posture(posture_state *s, const posture_inputs &inputs, posture_outputs *out) {
    log_debug("enter part4\n");
    const double start = timing_start();
    const posture_config &c = s->config;

    detect_in_param in;
    in.acc_z = inputs.acc_z;
    in.posture = s->last_phone_posture;
    in.in_out = s->last_in_out_flag;
    in.light = inputs.light_value;
    for (int i = 0; i < posture_level_count; ++i) {
        in.acc_z_down_tmp[i] = c.acc_z_down_tmp[i];
        in.acc_z_up_tmp[i] = c.acc_z_up_tmp[i];
        // An identity table, so the level equals the template index and the clamp in
        // posture_decide has no effect on this path.
        in.posture_levels[i] = static_cast<uint8_t>(i);
        in.light_down_tmp[i] = c.light_down_tmp[i];
        in.light_up_tmp[i] = c.light_up_tmp[i];
    }
    in.dark_value = c.dark_value;
    posture_decide(&in, &out->explain);

    s->last_in_out_flag = out->explain.in_out;
    s->last_phone_posture = out->explain.level;
    out->in_out_flag = out->explain.in_out;
    out->phone_posture = out->explain.level;

    log_timing("part4: %.3f ms\n", start);
    log_debug("part4 success!\n");
}

namespace {

const tuning_limit posture_limits[] = {
    HALVO_LIMIT_SWITCH(enabled_in_out),
};

constexpr size_t posture_switch = HALVO_LIMIT_STAGE(enabled_in_out);

// Equal light thresholds already leave nothing for flag 1, which needs down <= light < up, hence
// not_below. Equal acc_z bounds still admit one value because both ends are inclusive, hence
// above.
#define HALVO_POSTURE_RULES(n)                                                                                \
    HALVO_PAIR_RULE(Acc_z_down_tmp##n, above, Acc_z_up_tmp##n, posture_switch,                               \
                    "no acc_z lies within the bounds of posture level " #n ", so a search starting there "   \
                    "never stays"),                                                                           \
    HALVO_PAIR_RULE_UNSIGNED(light_down_tmp##n, not_below, light_up_tmp##n, posture_switch,                   \
                             "in_out_flag 1 is never decided at posture level " #n                            \
                             ": a light below light_up_tmp" #n " is below light_down_tmp" #n " too")

// Pairs whose order the decisions rely on (the light levels compared unsigned, as the decision does).
const tuning_pair_rule posture_rules[] = {
    HALVO_POSTURE_RULES(0), HALVO_POSTURE_RULES(1), HALVO_POSTURE_RULES(2), HALVO_POSTURE_RULES(3),
    HALVO_POSTURE_RULES(4), HALVO_POSTURE_RULES(5), HALVO_POSTURE_RULES(6),
};
#undef HALVO_POSTURE_RULES

// At the upper limit the index in run is 3 * sensor_window_samples - 1, so a larger acc_num cannot
// move the read further.
int32_t clamp_count(int32_t n) { return n < 0 ? 0 : n > sensor_window_samples ? sensor_window_samples : n; }

}  // namespace

const tuning_limit_list posture_unit::limits = {"posture", HALVO_LIST_OF(posture_limits),
                                               HALVO_LIST_OF(posture_rules)};

unit_report posture_unit::measure(const unit_frame &frame, measures *m) {
    const scene_param &r = *frame.run;
    if (r.acc_data == nullptr) {
        log_debug("no acc_z, part4 pass!");
        return unit_passed();
    }
    // The newest z sample of this call's input, not of the window.
    const float acc_z = r.acc_data[2 * sensor_window_samples + clamp_count(r.acc_num) - 1];
    log_debug("acc_z: %f\n", acc_z);
    *m = posture_inputs{r.light_value, acc_z};
    return unit_ran("part4_run: %.3f ms\n");
}

// The posture search and the in/out class keep their history in the state.
void posture_unit::decide(const measures &m, scene_param *p, explain_record *explain) {
    posture_outputs o;
    detect_posture(&state, m, &o);
    p->phone_posture = o.phone_posture;
    p->in_out_flag = o.in_out_flag;
    *explain = o.explain;
}

}  // namespace halvo
