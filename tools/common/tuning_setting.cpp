#include "tuning_setting.h"

namespace halvo_tools {

namespace {

// The one reader's setting_error as the command line's usage_error.
template <typename Read>
auto as_usage(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const halvo::setting_error &e) {
        throw usage_error(e.what());
    }
}

}  // namespace

const halvo::tuning_key &find_tuning_key(const std::string &spelled) {
    return as_usage([&]() -> const halvo::tuning_key & { return halvo::spelled_tuning_key(spelled); });
}

std::string checked_tuning_value(const halvo::tuning_key &key, const std::string &text) {
    return as_usage([&] { return halvo::typed_value_text(key, text); });
}

tuning_setting parse_setting(const std::string &arg, const std::string &what) {
    return as_usage([&] { return halvo::parse_key_value(arg, what); });
}

std::string float_value_text(float v) { return halvo::shortest_float_text(v); }

}  // namespace halvo_tools
