// The keys of each stage as a record of their own, generated from the
// TUNING_STAGE groups of tuning_keys.def: `ID_keys` holds the keys under
// TUNING_STAGE(ID, ...) in table order, and `stage_keys_of<ID_keys>(record)`
// copies them out of a tuning record. A unit is created from its stage's record and reads
// no other key.
#pragma once

#include "tuning_param.h"

#include <type_traits>

namespace halvo {

// Every key stands under a stage: nothing comes before the first one.
struct keys_before_any_stage {
#define TUNING_STAGE(id, title, page) \
    }                                 \
    ;                                 \
    struct id##_keys {
#define TUNING_KEY(name, type, ...) tuning_type_##type name;
#include "tuning_keys.def"
#undef TUNING_KEY
#undef TUNING_STAGE
};

static_assert(std::is_empty<keys_before_any_stage>::value, "every key stands under a TUNING_STAGE");

inline void read_stage_keys(const tuning_param &, keys_before_any_stage &) {
#define TUNING_STAGE(id, title, page) \
    }                                 \
    inline void read_stage_keys(const tuning_param &p, id##_keys &keys) {
#define TUNING_KEY(name, type, ...) keys.name = p.name;
#include "tuning_keys.def"
#undef TUNING_KEY
#undef TUNING_STAGE
}

// The record `Keys` (one of the ID_keys) of the stage's keys in `record`.
template <typename Keys>
Keys stage_keys_of(const tuning_param &record) {
    Keys keys;
    read_stage_keys(record, keys);
    return keys;
}

}  // namespace halvo
