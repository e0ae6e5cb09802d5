// A key of the library's key table set to a value its type holds, for the
// tools that edit tuning values (halvomide-replay --set and --sweep,
// halvomide-tune set): the workbench's one reader, whose refusals these forms
// throw as usage_error.
#pragma once

#include "tool_errors.h"
#include "tuning/tuning_param.h"
#include "workbench/tuning_setting.h"

#include <string>

namespace halvo_tools {

// One key and the text to put into its element.
using halvo::tuning_setting;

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
