/*
 * Turns "KEY=VALUE" text into a key of the tuning table and a value text that fits the key's type,
 * throwing usage_error when either half is wrong. parse_setting splits the argument,
 * find_tuning_key looks up the left side, and checked_tuning_value sends the right side to the
 * integer or the float reader. The value is parsed and then printed again instead of being copied,
 * so the result does not depend on how the number was spelled.
 */
#include "tuning_setting.h"

#include "decimal_text.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace halvo_tools {

namespace {

std::string int_text(int64_t v) { return std::to_string(v); }

const halvo::tuning_key *key_named(const std::string &name) {
    for (const halvo::tuning_key &k : halvo::tuning_keys)
        if (name == k.name) return &k;
    return nullptr;
}

// The indexes of the series NAME0, NAME1, ... in the table, as "a..b".
std::string series_range(const std::string &base) {
    int64_t lo = -1, hi = -1;
    for (const halvo::tuning_key &k : halvo::tuning_keys) {
        const std::string n = k.name;
        // At least one character must follow the base, so a key named exactly like the base is no
        // member of the series.
        if (n.size() <= base.size() || n.compare(0, base.size(), base) != 0) continue;
        const std::string tail = n.substr(base.size());
        // For the base "Acc_z_down_tmp" the key "Acc_z_down_tmp3" leaves "3". The limit of three
        // digits also keeps std::stoll within range.
        if (tail.find_first_not_of("0123456789") != std::string::npos || tail.size() > 3) continue;
        const int64_t i = std::stoll(tail);
        lo = lo < 0 ? i : std::min(lo, i);
        hi = std::max(hi, i);
    }
    return lo < 0 ? "" : int_text(lo) + ".." + int_text(hi);
}

std::string integer_value(const std::string &text, int64_t lo, int64_t hi, const std::string &what) {
    int64_t v = 0;
    const std::string problem = read_decimal(text, what, &v);
    if (!problem.empty()) throw usage_error(problem);
    if (v < lo || v > hi)
        throw usage_error(what + ": " + text + " is outside " + int_text(lo) + ".." + int_text(hi));
    return int_text(v);
}

std::string float_value(const std::string &text, const std::string &what) {
    char *end = nullptr;
    errno = 0;
    const double d = std::strtod(text.c_str(), &end);
    // strtod leaves `end` at the first character it could not use, so "1.5x" fails here. Empty
    // text needs its own test, because there `end` equals the end of the text as well.
    if (text.empty() || end != text.c_str() + text.size())
        throw usage_error(what + ": \"" + text + "\" is not a number");
    // strtod accepts "inf" and "nan" and turns overflow into infinity. The limit must hold before
    // the cast below, since converting a double such as 1e39 to float is undefined.
    if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX))
        throw usage_error(what + ": " + text + " does not fit in a single-precision float");
    return float_value_text(static_cast<float>(d));
}

}  // namespace

const halvo::tuning_key &find_tuning_key(const std::string &spelled) {
    std::string name = spelled;
    const size_t open = spelled.find('[');
    if (open != std::string::npos) {
        const std::string base = spelled.substr(0, open);
        // "A[3]" has `open` 1 and size 4, so one character is taken. With '[' as the last
        // character the count wraps around, substr clamps it, and the empty index is refused next.
        const std::string index = spelled.substr(open + 1, spelled.size() - open - 2);
        if (spelled.back() != ']' || index.empty() || index.find_first_not_of("0123456789") != std::string::npos)
            throw usage_error("\"" + spelled + "\" is not KEY or KEY[INDEX]");
        const std::string range = series_range(base);
        if (range.empty()) throw usage_error("\"" + base + "\" is not a numbered series of tuning keys");
        // Six digits cannot overflow std::stoll; a longer index is refused just below whatever its
        // first six digits name.
        name = base + int_text(std::stoll(index.substr(0, 6)));
        if (key_named(name) == nullptr || index.size() > 6)
            throw usage_error("\"" + spelled + "\": the series " + base + " has indexes " + range);
    }
    const halvo::tuning_key *k = key_named(name);
    if (k == nullptr) {
        const std::string range = series_range(name);
        if (!range.empty())
            throw usage_error("\"" + spelled + "\" is a numbered series: give " + name + "[i], i in " + range);
        throw usage_error("\"" + spelled + "\" is not a tuning key (halvomide-tune template lists them)");
    }
    return *k;
}

std::string checked_tuning_value(const halvo::tuning_key &key, const std::string &text) {
    const std::string what = std::string(key.name) + " (" + key.type_name + ")";
    switch (key.type) {
    case halvo::tuning_type_code_int: return integer_value(text, INT32_MIN, INT32_MAX, what);
    case halvo::tuning_type_code_uint8: return integer_value(text, 0, 255, what);
    case halvo::tuning_type_code_float: return float_value(text, what);
    }
    // A type without a case above ends here, so a new type needs its case before its keys can be
    // set.
    throw usage_error(what + ": type not supported");
}

tuning_setting parse_setting(const std::string &arg, const std::string &what) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) throw usage_error(what + ": \"" + arg + "\" is not KEY=VALUE");
    const halvo::tuning_key &key = find_tuning_key(arg.substr(0, eq));
    return {key.name, checked_tuning_value(key, arg.substr(eq + 1))};
}

std::string float_value_text(float v) {
    char buf[64];
    // Nine significant digits identify any finite float, so the last pass leaves a valid text;
    // 0.1f already stops at one digit with "0.1".
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    return buf;
}

}  // namespace halvo_tools
