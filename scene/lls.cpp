#include "lls.h"

#include "base/log.h"
#include "base/timing.h"

namespace halvo {

namespace {

// The capture flag is tested first, so it outranks bv. With lls_in 20 and lls_out 40, bv 19 is
// below, 41 is above, and 20 to 40 inclusive is held.
lls_branch branch_of(const lls_config &c, const lls_inputs &in) {
    if (in.LLS_cap_flag == 1) return lls_branch::capturing;  // held while a low-light shot is being taken
    if (in.bv < c.lls_in) return lls_branch::below_lls_in;
    if (in.bv > c.lls_out) return lls_branch::above_lls_out;
    return lls_branch::held;
}

}  // namespace

void decide_lls(lls_state *s, const lls_inputs &in, lls_outputs *out) {
    out->explain = lls_explain{lls_branch::off, in.bv};
    // Switched off: not ready, and the kept state stays as it is.
    if (s->config.enabled_lls != 1) {
        out->LLS_ready_flag = 0;
        return;
    }
    const double start = timing_start();
    log_debug("enter part5\n");

    out->explain.branch = branch_of(s->config, in);
    int32_t ready = s->lls_ready_state;
    if (out->explain.branch == lls_branch::below_lls_in) ready = 1;
    if (out->explain.branch == lls_branch::above_lls_out) ready = 0;
    out->LLS_ready_flag = ready;
    s->lls_ready_state = ready;

    log_debug("LLS part passing\n");
    log_timing("LLS_run: %.3f ms\n", start);
}

namespace {

const tuning_limit lls_entries[] = {
    HALVO_LIMIT_SWITCH(enabled_lls),
};

// The pair whose order the hysteresis relies on.
const tuning_pair_rule lls_rules[] = {
    HALVO_PAIR_RULE(lls_in, above, lls_out, HALVO_LIMIT_STAGE(enabled_lls),
                    "no bv holds the state: below lls_in is ready, any other bv is above lls_out, so lls_out has "
                    "no effect"),
};

}  // namespace

const tuning_limit_list lls_limits = {"lls", HALVO_LIST_OF(lls_entries), HALVO_LIST_OF(lls_rules)};

}  // namespace halvo
