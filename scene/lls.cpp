#include "lls.h"

#include "base/log.h"
#include "base/timing.h"

namespace halvo {

int lls_decision(const tuning_param *params, int32_t bv, int32_t LLS_cap_flag, int32_t *lls_ready_state,
                 int32_t *LLS_ready_flag) {
    // Switched off: not ready, and the kept state stays as it is.
    if (params->enabled_lls != 1) {
        *LLS_ready_flag = 0;
        return 0;
    }
    const double start = timing_start();
    log_debug("enter part5\n");

    int32_t ready;
    if (LLS_cap_flag == 1)
        ready = *lls_ready_state;  // held while a low-light shot is being taken
    else if (bv < params->lls_in)
        ready = 1;
    else if (bv > params->lls_out)
        ready = 0;
    else
        ready = *lls_ready_state;

    *LLS_ready_flag = ready;
    *lls_ready_state = ready;

    log_debug("LLS part passing\n");
    log_timing("LLS_run: %.3f ms\n", start);
    return 0;
}

}  // namespace halvo
