#include "tuning_param.h"

namespace halvo {

const tuning_key tuning_keys[tuning_key_count] = {
#define TUNING_KEY(name, type, role, ...) \
    {#name, tuning_type_code_##type, #type, offsetof(tuning_param, name), key_role::role},
#include "tuning_keys.def"
#undef TUNING_KEY
};

const char *key_role_name(key_role role) {
    switch (role) {
#define HALVO_KEY_ROLE_NAME(name) \
    case key_role::name: return #name;
        HALVO_KEY_ROLES(HALVO_KEY_ROLE_NAME)
#undef HALVO_KEY_ROLE_NAME
    }
    return "?";
}

static_assert(tuning_key_count == 173, "the record has 173 keys");
static_assert(sizeof(tuning_param) == 169 * 4 + 4, "169 32-bit fields and four bytes, no padding");

}  // namespace halvo
