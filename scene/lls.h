// Low-light-shot readiness, a sticky decision on bv. Logged as "part5".
#pragma once

#include "scene/explained_value.h"
#include "tuning/tuning_limits.h"
#include "tuning/stage_keys.h"

#include <cstdint>

namespace halvo {

using lls_config = lls_keys;

struct lls_inputs {
    int32_t bv;
    int32_t LLS_cap_flag;
};

// The branch that decided LLS_ready_flag.
enum class lls_branch : int32_t { off, capturing, below_lls_in, above_lls_out, held };

struct lls_explain {
    lls_branch branch;
    int32_t bv;
};

// The values of the record that the tools show, by name.
inline constexpr const char *lls_branch_names[] = {"off", "capturing", "below_lls_in", "above_lls_out", "held"};

inline constexpr explained_value<lls_explain> lls_explained[] = {
    {"lls_branch", false, codes(lls_branch_names), 12, HALVO_EXPLAINED(lls_explain, e.branch)},
};

struct lls_outputs {
    int32_t LLS_ready_flag;
    lls_explain explain;
};

// The decision's state: its config and the readiness kept (0 after creation).
struct lls_state {
    lls_config config;
    int32_t lls_ready_state;
};

void decide_lls(lls_state *state, const lls_inputs &in, lls_outputs *out);

extern const tuning_limit_list lls_limits;

}  // namespace halvo
