// halvomide-tune check: the advice on values that load and lie within their
// limits but do not do what they look like: pairs of keys that contradict
// each other as the decisions use them (the pair rules of the units' limit
// lists), keys that no stage reads set to a value, and the outputs each key
// affects (the key table's decides column).
#pragma once

#include "tuning/tuning_param.h"

#include <cstddef>
#include <string>
#include <vector>

namespace halvo_tune {

// A warning about the key at index `key_index` of the key table.
struct value_warning {
    size_t key_index;
    std::string message;
};

// One warning per broken pair rule of every limit list, at its first key.
std::vector<value_warning> pair_rule_warnings(const halvo::tuning_param &stored);

// One warning per key that no stage reads and that holds a value other than 0.
std::vector<value_warning> unread_key_warnings(const halvo::tuning_param &stored);

// "; affects OUT, OUT" with the outputs the keys decide, each once, in the
// order of the keys' decides columns; empty when they decide none.
std::string affects_text(const std::vector<size_t> &key_indexes);

}  // namespace halvo_tune
