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

namespace {

// The place and the size of every field, in table order.
constexpr size_t field_offsets[] = {
#define TUNING_KEY(name, ...) offsetof(tuning_param, name),
#include "tuning_keys.def"
#undef TUNING_KEY
};
constexpr size_t field_bytes[] = {
#define TUNING_KEY(name, type, ...) sizeof(tuning_type_##type),
#include "tuning_keys.def"
#undef TUNING_KEY
};

// Whether each field starts where the one before it ends and the last ends
// the record: no padding anywhere, so the record's bytes are its values only.
constexpr bool fields_packed() {
    size_t at = 0;
    for (size_t i = 0; i < tuning_key_count; ++i) {
        if (field_offsets[i] != at) return false;
        at += field_bytes[i];
    }
    return at == sizeof(tuning_param);
}

}  // namespace

static_assert(sizeof field_offsets / sizeof field_offsets[0] == tuning_key_count, "one field per key");
static_assert(fields_packed(), "the fields follow one another in key order, without padding");

}  // namespace halvo
