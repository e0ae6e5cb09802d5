// Values set in a tuning document without rewriting it: each changed value's
// text is replaced at its byte offset, so comments, key order, layout and the
// XML declaration stay as the author wrote them.
#pragma once

#include "tuning_setting.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace halvo_tune {

// A document the values cannot be spliced into: not XML the loader reads,
// not UTF-8, or without the element that holds the keys.
struct splice_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `bytes` with every setting applied where the library's loader reads it:
// the first child of the key's element in the loader's parameter element
// gets the value as its only token (spaces around it kept; an empty element
// gets a text), a "length" attribute that would make the loader take the
// "default" attribute instead becomes 1, and a key the document lacks is
// added on a line of its own after the last key element, indented like it,
// with the table's type. Keys must be distinct.
std::string splice_settings(const std::string &bytes, const std::vector<halvo_tools::tuning_setting> &settings);

}  // namespace halvo_tune
