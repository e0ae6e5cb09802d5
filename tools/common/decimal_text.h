// Decimal integers in outside text (command lines, manifests, label files,
// tuning values given to a tool): one reading rule for every reader, header
// only so that the fuzz targets take it with the readers.
#pragma once

#include <cstdint>
#include <string>

namespace halvo_tools {

// `text` in double quotes for a message, cut to its first 40 bytes ("..."
// marks the cut): a cell of an input file may be of any length.
inline std::string quoted(const std::string &text) {
    constexpr size_t shown = 40;
    return "\"" + (text.size() <= shown ? text : text.substr(0, shown) + "...") + "\"";
}

// A decimal integer of at most 10 digits with an optional '-'; nothing else,
// no blank, no '+'. An empty string is the problem when it is one.
inline std::string read_decimal(const std::string &t, const std::string &what, int64_t *value) {
    if (t.empty()) return what + ": empty number";
    const size_t digits_from = t[0] == '-' ? 1 : 0;
    if (digits_from == t.size()) return what + ": " + quoted(t) + " is not an integer";
    for (size_t k = digits_from; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return what + ": " + quoted(t) + " is not an integer";
    if (t.size() - digits_from > 10) return what + ": " + quoted(t) + " is out of range";
    *value = std::stoll(t);
    return "";
}

}  // namespace halvo_tools
