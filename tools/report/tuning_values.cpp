/*
 * Loads a tuning document into a zeroed record, applies the limits for the frame size and copies
 * each key's field into a map from name to double.
 */
#include "tuning_values.h"

#include "platform/host.h"
#include "tuning/tuning_limits.h"
#include "tuning/tuning_load.h"
#include "tuning/tuning_param.h"
#include "workbench/instance_limits.h"

#include <cstring>

namespace halvo_report {

namespace {

void discard_line(void *, int, const char *, const char *) {}

double field_value(const halvo::tuning_param &record, const halvo::tuning_key &key) {
    // The key locates the field and its type selects how the bytes are read. memcpy needs no
    // alignment, and all three types convert to double exactly.
    const void *field = halvo::tuning_field(&record, key);
    switch (key.type) {
    case halvo::tuning_type_code_int: {
        int32_t v;
        std::memcpy(&v, field, sizeof v);
        return v;
    }
    case halvo::tuning_type_code_float: {
        float v;
        std::memcpy(&v, field, sizeof v);
        return v;
    }
    case halvo::tuning_type_code_uint8: {
        uint8_t v;
        std::memcpy(&v, field, sizeof v);
        return v;
    }
    }
    return 0;
}

}  // namespace

tuning_values read_tuning_values(const std::string &path, int32_t width, int32_t height) {
    halvo::tuning_param record{};
    halvo::host_set_log_sink(discard_line, nullptr);
    tuning_values out;
    out.loaded = halvo::tuning_param_load(path.c_str(), &record) == 0;
    // Applied before the copy below, so the map holds the limited values rather than the
    // document's own.
    halvo_limits::apply_limits(&record, width, height);
    halvo::host_set_log_sink(nullptr, nullptr);
    for (const halvo::tuning_key &key : halvo::tuning_keys) out.values[key.name] = field_value(record, key);
    return out;
}

}  // namespace halvo_report
