/*
 * Decides on each call whether the flash fires, with hysteresis on bv between two configured
 * thresholds. The latch and count persist in the caller's flash_state, so successive calls must
 * pass the same one. The limit tables describe what the config must satisfy for the latch to work.
 */
#include "flash.h"

#include "base/log.h"
#include "base/timing.h"

namespace halvo {

void decide_flash(flash_state *s, int32_t bv, flash_outputs *out) {
    const double start = timing_start();
    const flash_config &c = s->config;
    out->explain = flash_explain{flash_branch::latched, bv, false};
    // Both comparisons are strict: with flash_BV_D 10 and flash_BV_U 20, bv 9 fires, while 10 to
    // 20 repeat the latch.
    if (bv < c.flash_BV_D) {
        out->explain.branch = flash_branch::fire;
        out->flash = 1;
        s->flash_latch = 1;
        s->flash_cap_count = 0;
        log_debug("part6: flash will fire!\n");
    } else if (bv > c.flash_BV_U && s->flash_latch == 1) {
        out->explain.branch = flash_branch::release;
        out->flash = 0;
        // Released only once the count reaches flash_cap_D; nothing but a
        // fire changes the count.
        if (s->flash_cap_count == c.flash_cap_D) {
            s->flash_latch = 0;
            out->explain.released = true;
        }
        log_debug("part6: flash will not fire!\n");
    } else {
        // Also taken above flash_BV_U once the latch is open, giving 0 with the branch still
        // reported as latched.
        out->flash = s->flash_latch;
    }
    log_timing("part6: %.3f ms\n", start);
    log_debug("part6 success!\n");
}

namespace {

const tuning_limit flash_entries[] = {
    HALVO_LIMIT(flash_cap_D)
        .warning_only()
        .because("the flash capture count stays 0, so any other value keeps a fired flash latched for good")
        .applying(limit_rule::note, ""),
};

// The pair whose order the latch relies on.
const tuning_pair_rule flash_rules[] = {
    HALVO_PAIR_RULE(flash_BV_D, above, flash_BV_U, no_switch,
                    "no bv holds a fired flash: every bv from flash_BV_D up is above flash_BV_U"),
};

}  // namespace

const tuning_limit_list flash_limits = {"flash", HALVO_LIST_OF(flash_entries), HALVO_LIST_OF(flash_rules)};

}  // namespace halvo
