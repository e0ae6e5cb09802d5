/*
 * Turns a setting written as text into a key of the table and a canonical value, then writes it
 * into a record. parse_key_value splits the text, has spelled_tuning_key find the key and
 * typed_value_text check the value against its type. store_setting looks the key up again but
 * converts the value unchecked, so it depends on settings that came through parse_key_value. Bad
 * input ends in setting_error.
 */
#include "workbench/tuning_setting.h"

#include "workbench/decimal_text.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halvo {

namespace {

const tuning_key *key_named(const std::string &name) {
    for (const tuning_key &k : tuning_keys)
        if (name == k.name) return &k;
    return nullptr;
}

// The indexes of the series NAME0, NAME1, ... in the table, as "a..b".
std::string series_range(const std::string &base) {
    int64_t lo = -1, hi = -1;
    for (const tuning_key &k : tuning_keys) {
        const std::string n = k.name;
        if (n.size() <= base.size() || n.compare(0, base.size(), base) != 0) continue;
        const std::string tail = n.substr(base.size());
        // A tail of one to three digits counts as an index, which also keeps stoll in range. Gaps
        // do not show: indexes 0, 1 and 4 would give "0..4".
        if (tail.find_first_not_of("0123456789") != std::string::npos || tail.size() > 3) continue;
        const int64_t i = std::stoll(tail);
        lo = lo < 0 ? i : std::min(lo, i);
        hi = std::max(hi, i);
    }
    return lo < 0 ? "" : std::to_string(lo) + ".." + std::to_string(hi);
}

std::string integer_value(const std::string &text, int64_t lo, int64_t hi, const std::string &what) {
    const int64_t v = decimal_integer<setting_error>(text, what);
    // Ten digits fit in 64 bits, so the range is tested before anything narrows: 3000000000 parses
    // but fails for an int key. to_string then drops leading zeros.
    if (v < lo || v > hi)
        throw setting_error(what + ": " + text + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
    return std::to_string(v);
}

std::string float_value(const std::string &text, const std::string &what) {
    char *end = nullptr;
    errno = 0;
    const double d = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.5x" fails. Empty text needs its own
    // test, because `end` then equals the end of the text.
    if (text.empty() || end != text.c_str() + text.size())
        throw setting_error(what + ": \"" + text + "\" is not a number");
    // Tested as a double, since converting one beyond the float range is undefined. 1e999, "inf"
    // and "nan" fail; 1e-50 passes and becomes 0.
    if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX))
        throw setting_error(what + ": " + text + " does not fit in a single-precision float");
    return shortest_float_text(static_cast<float>(d));
}

}  // namespace

const tuning_key &spelled_tuning_key(const std::string &spelled) {
    std::string name = spelled;
    const size_t open = spelled.find('[');
    if (open != std::string::npos) {
        const std::string base = spelled.substr(0, open);
        // For "K[" the length wraps round to the maximum and substr gives an empty index, which
        // the next test refuses.
        const std::string index = spelled.substr(open + 1, spelled.size() - open - 2);
        if (spelled.back() != ']' || index.empty() || index.find_first_not_of("0123456789") != std::string::npos)
            throw setting_error("\"" + spelled + "\" is not KEY or KEY[INDEX]");
        const std::string range = series_range(base);
        if (range.empty()) throw setting_error("\"" + base + "\" is not a numbered series of tuning keys");
        // The cut to six digits keeps stoll in range; a longer index is refused just below. Going
        // through a number makes "[03]" the same key as "[3]".
        name = base + std::to_string(std::stoll(index.substr(0, 6)));
        if (key_named(name) == nullptr || index.size() > 6)
            throw setting_error("\"" + spelled + "\": the series " + base + " has indexes " + range);
    }
    const tuning_key *k = key_named(name);
    if (k == nullptr) {
        const std::string range = series_range(name);
        if (!range.empty())
            throw setting_error("\"" + spelled + "\" is a numbered series: give " + name + "[i], i in " + range);
        throw setting_error("\"" + spelled + "\" is not a tuning key (halvomide-tune template lists them)");
    }
    return *k;
}

std::string typed_value_text(const tuning_key &key, const std::string &text) {
    const std::string what = std::string(key.name) + " (" + key.type_name + ")";
    switch (key.type) {
    case tuning_type_code_int: return integer_value(text, INT32_MIN, INT32_MAX, what);
    case tuning_type_code_uint8: return integer_value(text, 0, 255, what);
    case tuning_type_code_float: return float_value(text, what);
    }
    throw setting_error(what + ": type not supported");
}

tuning_setting parse_key_value(const std::string &arg, const std::string &what) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) throw setting_error(what + ": \"" + arg + "\" is not KEY=VALUE");
    const tuning_key &key = spelled_tuning_key(arg.substr(0, eq));
    return {key.name, typed_value_text(key, arg.substr(eq + 1))};
}

std::string shortest_float_text(float v) {
    char buf[64];
    // Nine significant digits bring back any finite float: 0.1f stops at "0.1", while 16777216
    // needs eight digits.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    return buf;
}

void store_setting(tuning_param *record, const tuning_setting &setting) {
    const tuning_key &key = spelled_tuning_key(setting.key);
    void *field = tuning_field(record, key);
    // The write must match the field's width: a uint8 key gets one byte, where a four-byte copy
    // would overwrite what follows.
    if (key.type == tuning_type_code_float) {
        const float f = std::strtof(setting.value.c_str(), nullptr);
        std::memcpy(field, &f, sizeof f);
    } else if (key.type == tuning_type_code_uint8) {
        *static_cast<uint8_t *>(field) = static_cast<uint8_t>(std::strtol(setting.value.c_str(), nullptr, 10));
    } else {
        const int32_t v = static_cast<int32_t>(std::strtoll(setting.value.c_str(), nullptr, 10));
        std::memcpy(field, &v, sizeof v);
    }
}

}  // namespace halvo
