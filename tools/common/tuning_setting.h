// A key of the library's key table set to a value its type holds: the
// reading of "KEY=VALUE" that every tool editing tuning values shares
// (halvomide-replay --set and --sweep, halvomide-tune set).
#pragma once

#include "tool_errors.h"
#include "tuning/tuning_param.h"

#include <string>

namespace halvo_tools {

// One key and the text to put into its element.
struct tuning_setting {
    std::string key;    // the key's name in the table ("Acc_z_down_tmp3" for Acc_z_down_tmp[3])
    std::string value;  // the value in the form the loader reads back exactly
};

// "NAME" or "NAME[i]" (a numbered series: NAME[3] is the key NAME3) as a key
// of the table; throws usage_error naming the key otherwise.
const halvo::tuning_key &find_tuning_key(const std::string &spelled);

// `text` as a value of `key`'s type (int: 32-bit integer; uint8: 0..255;
// float: a finite single-precision number), in canonical form; throws
// usage_error otherwise.
std::string checked_tuning_value(const halvo::tuning_key &key, const std::string &text);

// "KEY=VALUE"; `what` names the option or argument in the usage_error.
tuning_setting parse_setting(const std::string &arg, const std::string &what);

// The canonical text of a float: the shortest "%.Ng" that reads back as `v`.
std::string float_value_text(float v);

}  // namespace halvo_tools
