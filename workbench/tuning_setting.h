// A tuning key set by name to a value its type holds, as a person writes it
// ("KEY=VALUE", KEY a name of the key table or NAME[i] for the numbered key
// NAMEi): the one reader of halvomide-replay's --set and of the workbench's
// re-decide changes, with the same messages.
#pragma once

#include "tuning/tuning_param.h"

#include <stdexcept>
#include <string>

namespace halvo {

// A key or value that cannot be used; the message says why.
struct setting_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One key and the text of its value, in the form the loader reads back exactly.
struct tuning_setting {
    std::string key;    // the key's name in the table ("Acc_z_down_tmp3" for Acc_z_down_tmp[3])
    std::string value;
};

// "NAME" or "NAME[i]" as a key of the table; throws setting_error naming it otherwise.
const tuning_key &spelled_tuning_key(const std::string &spelled);

// `text` as a value of `key`'s type (int: 32-bit integer; uint8: 0..255;
// float: a finite single-precision number), in canonical form; throws
// setting_error otherwise.
std::string typed_value_text(const tuning_key &key, const std::string &text);

// "KEY=VALUE"; `what` (the option, "--set") starts the message of a malformed one.
tuning_setting parse_key_value(const std::string &arg, const std::string &what);

// The canonical text of a float: the shortest "%.Ng" that reads back as `v`.
std::string shortest_float_text(float v);

// Stores the canonical value of `setting` (from parse_key_value) in `record`.
void store_setting(tuning_param *record, const tuning_setting &setting);

}  // namespace halvo
