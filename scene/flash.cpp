#include "flash.h"

#include "base/log.h"
#include "base/timing.h"

namespace halvo {

int flash_decision(const tuning_param *params, int32_t bv, int32_t *flash_latch, int32_t *flash_cap_count,
                   int32_t *flash) {
    const double start = timing_start();

    if (bv < params->flash_BV_D) {
        *flash = 1;
        *flash_latch = 1;
        *flash_cap_count = 0;
        log_debug("part6: flash will fire!\n");
    } else if (bv > params->flash_BV_U && *flash_latch == 1) {
        *flash = 0;
        // Released only once the count reaches flash_cap_D; nothing but a
        // fire changes the count.
        if (*flash_cap_count == params->flash_cap_D) *flash_latch = 0;
        log_debug("part6: flash will not fire!\n");
    } else {
        *flash = *flash_latch;
    }

    log_timing("part6: %.3f ms\n", start);
    log_debug("part6 success!\n");
    return 0;
}

}  // namespace halvo
