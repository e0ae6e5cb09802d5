/*
 * Finds a raw stream's frame size in text, either after the last @ of an argument or in a piece of
 * the file name. Both ways first test for the shape digits, x, digits and then hand the text to
 * parse_size; a size it refuses is an error in the suffix but is skipped in a file name.
 */
#include "raw_names.h"

#include <cctype>
#include <sys/stat.h>

namespace halvo_replay {

namespace {

bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool digits(const std::string &s, size_t from, size_t to) {
    // An empty range is no number, so "x288" and "384x" are not sizes.
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "WxH" exactly: digits, 'x', digits.
bool is_size_text(const std::string &s) {
    const size_t x = s.find('x');
    return x != std::string::npos && digits(s, 0, x) && digits(s, x + 1, s.size());
}

}  // namespace

sized_input split_size_suffix(const std::string &input) {
    // Searching from the end lets the path hold an @ itself: "a@b@384x288" gives the path "a@b".
    const size_t at = input.rfind('@');
    if (at == std::string::npos || at == 0 || exists(input)) return {input, std::nullopt};
    const std::string size = input.substr(at + 1);
    if (!is_size_text(size)) return {input, std::nullopt};
    return {input.substr(0, at), parse_size(size, input)};
}

std::optional<frame_dims> size_in_file_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::optional<frame_dims> found;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '_' && name[i] != '-') continue;
        size_t end = i + 1;
        while (end < name.size() && name[end] != '.' && name[end] != '_' && name[end] != '-') ++end;
        const std::string text = name.substr(i + 1, end - i - 1);
        if (!is_size_text(text)) continue;
        try {
            // A later size replaces an earlier one, but a refused one leaves it standing:
            // "a_384x288_0x0.nv21" gives 384x288.
            found = parse_size(text, path);
        } catch (const input_error &) {
            // Not a usable frame size (odd, or zero): not a size at all.
        }
    }
    return found;
}

}  // namespace halvo_replay
