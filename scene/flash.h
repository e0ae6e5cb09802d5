// Flash decision, latched on bv. Logged as "part6".
#pragma once

#include "scene/explained_value.h"
#include "tuning/tuning_limits.h"
#include "tuning/stage_keys.h"

#include <cstdint>

namespace halvo {

using flash_config = flash_keys;

// The branch that decided `flash`.
enum class flash_branch : int32_t { fire, release, latched };

struct flash_explain {
    flash_branch branch;
    int32_t bv;
    bool released;  // the latch opened on this call
};

// The values of the record that the tools show, by name.
inline constexpr const char *flash_branch_names[] = {"fire", "release", "latched"};

#define HALVO_EX(expr) HALVO_EXPLAINED(flash_explain, expr)
inline constexpr explained_value<flash_explain> flash_explained[] = {
    {"flash_branch", false, codes(flash_branch_names), 7, HALVO_EX(e.branch)},
    {"flash_released", false, no_codes, 0, HALVO_EX(e.released ? 1 : 0)},
};
#undef HALVO_EX

struct flash_outputs {
    int32_t flash;
    flash_explain explain;
};

// The decision's state: its config, the latch and the capture count (0 after creation).
struct flash_state {
    flash_config config;
    int32_t flash_latch;
    int32_t flash_cap_count;
};

void decide_flash(flash_state *state, int32_t bv, flash_outputs *out);

extern const tuning_limit_list flash_limits;

}  // namespace halvo
