// The tuning parameter record: one field per tuning key, in record order,
// generated from tuning_keys.def.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvo {

// Field types by their type name in the document.
typedef int32_t tuning_type_int;
typedef float tuning_type_float;
typedef uint8_t tuning_type_uint8;

struct tuning_param {
#define TUNING_KEY(name, type, ...) tuning_type_##type name;
#include "tuning_keys.def"
#undef TUNING_KEY
};

// Data-type codes of the XML value reader for the three field types.
enum tuning_type : uint32_t {
    tuning_type_code_uint8 = 2,
    tuning_type_code_int = 5,
    tuning_type_code_float = 7,
};

// What a key's value does to a frame (the role column of tuning_keys.def,
// whose header says what each means).
#define HALVO_KEY_ROLES(X) X(bounds) X(shapes) X(stage_switch) X(frame_control) X(unread)

enum class key_role : uint32_t {
#define HALVO_KEY_ROLE_ENTRY(role) role,
    HALVO_KEY_ROLES(HALVO_KEY_ROLE_ENTRY)
#undef HALVO_KEY_ROLE_ENTRY
};

// The role's name as the key table spells it.
const char *key_role_name(key_role role);

// One entry per key: its name, type code, type name, place in the record and role.
struct tuning_key {
    const char *name;
    tuning_type type;
    const char *type_name;
    size_t offset;
    key_role role;
};

enum : size_t {
    tuning_key_count = 0
#define TUNING_KEY(name, type, ...) +1
#include "tuning_keys.def"
#undef TUNING_KEY
};

extern const tuning_key tuning_keys[tuning_key_count];

// Address of the field of `key` inside `record`.
inline void *tuning_field(tuning_param *record, const tuning_key &key) {
    return reinterpret_cast<unsigned char *>(record) + key.offset;
}
inline const void *tuning_field(const tuning_param *record, const tuning_key &key) {
    return reinterpret_cast<const unsigned char *>(record) + key.offset;
}

}  // namespace halvo
