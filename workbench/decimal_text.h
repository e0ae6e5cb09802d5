// Reading a decimal integer a person wrote, with the messages every desktop
// reader gives: header-only, so that the readers of outside text (the replay
// tool's, the fuzz targets') take it without linking anything.
#pragma once

#include <cstdint>
#include <string>

namespace halvo {

// `text` in double quotes for a message, cut to its first 40 bytes ("..."
// marks the cut): a cell of an input file may be of any length.
inline std::string quoted(const std::string &text) {
    constexpr size_t shown = 40;
    return "\"" + (text.size() <= shown ? text : text.substr(0, shown) + "...") + "\"";
}

// An optional '-' and at most ten digits; throws Error("WHAT: ...") otherwise.
template <typename Error>
int64_t decimal_integer(const std::string &t, const std::string &what) {
    if (t.empty()) throw Error(what + ": empty number");
    const size_t digits_from = t[0] == '-' ? 1 : 0;
    if (digits_from == t.size()) throw Error(what + ": " + quoted(t) + " is not an integer");
    for (size_t k = digits_from; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') throw Error(what + ": " + quoted(t) + " is not an integer");
    if (t.size() - digits_from > 10) throw Error(what + ": " + quoted(t) + " is out of range");
    return std::stoll(t);
}

}  // namespace halvo
