/*
 * Checks the integer fields of a tuning record against tables of limits and changes or reports the
 * values outside them. apply_limit_lists walks the key table, finds the limit for each key and
 * applies it directly in the record. A limit may hang on a switch field and may shrink with the
 * frame size. The pair rules are separate: they compare two fields and only report a clash,
 * without changing the record.
 */
#include "tuning_limits.h"

#include "base/log.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace halvo {

namespace {

// Stand for "no bound on this side" in describe_place. Being 64-bit, they compare with 64-bit
// limits without narrowing.
constexpr int64_t lowest = INT32_MIN;
constexpr int64_t highest = INT32_MAX;

// `offset` must be that of a 32-bit integer field, as the type is not checked here.
int32_t *int_field(tuning_param *record, size_t offset) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<unsigned char *>(record) + offset);
}

// Where the value lies, for its error line.
void describe_place(const tuning_limit &l, int64_t high, int32_t width, int32_t height, char *where, size_t size) {
    // The one-sided cases come first, so an open bound is not printed as a number. The frame size
    // is named only when it could have shaped the bound.
    if (l.low == lowest)
        snprintf(where, size, "above %lld", static_cast<long long>(high));
    else if (high == highest)
        snprintf(where, size, "below %lld", static_cast<long long>(l.low));
    else if (l.frame_bound && width > 0 && height > 0)
        snprintf(where, size, "outside %lld..%lld for a %dx%d frame", static_cast<long long>(l.low),
                 static_cast<long long>(high), width, height);
    else
        snprintf(where, size, "outside %lld..%lld", static_cast<long long>(l.low), static_cast<long long>(high));
}

// Applies one limit; true when the value broke it.
bool apply_limit(const tuning_limit &l, tuning_param *record, int32_t width, int32_t height) {
    // Notes and limits that carry advice are not enforced here and do not count as broken.
    if (l.rule == limit_rule::note || l.advice != nullptr) return false;
    // A limit with a switch holds only while that switch is exactly 1; otherwise the value stays
    // as it is.
    if (l.switch_offset != no_switch && *int_field(record, l.switch_offset) != 1) return false;
    int32_t *field = int_field(record, l.offset);
    const int32_t v = *field;
    const int64_t high = tuning_limit_high(l, width, height);
    if (v >= l.low && v <= high) return false;
    const tuning_key *key = tuning_key_at(l.offset);
    const char *name = key ? key->name : "?";
    char where[64];
    describe_place(l, high, width, height, where, sizeof where);

    if (l.rule == limit_rule::clamp) {
        *field = static_cast<int32_t>(v < l.low ? l.low : high);
        if (l.rule_text[0] != '\0')
            log_error("%s: %d %s, %s\n", name, v, where, l.rule_text);
        else
            log_error("%s: %d %s, clamped to %d\n", name, v, where, *field);
        return true;
    }
    // Turns the stage off through its switch and leaves the offending value in place. Without a
    // switch, the field itself takes the off value.
    if (l.rule == limit_rule::stage_off) {
        if (l.switch_offset != no_switch)
            *int_field(record, l.switch_offset) = 0;
        else
            *field = l.off_value;
    }
    // Any other rule arrives here with the record unchanged and is only logged. `v` is the value
    // as it was before the rule acted.
    log_error("%s: %d %s, %s\n", name, v, where, l.rule_text);
    return true;
}

}  // namespace

// The first match wins, so an earlier list takes precedence over a later one. The result points
// into the caller's lists and lives as long as they do.
const tuning_limit *tuning_limit_in(const tuning_limit_list *lists, size_t list_count, const tuning_key &key) {
    for (size_t i = 0; i < list_count; ++i)
        for (size_t j = 0; j < lists[i].count; ++j)
            if (lists[i].entries[j].offset == key.offset) return &lists[i].entries[j];
    return nullptr;
}

namespace {

// The value of the key at `offset` as the decisions compare it.
double compared_value(const tuning_param &record, size_t offset, bool as_unsigned) {
    const tuning_key *key = tuning_key_at(offset);
    const unsigned char *field = reinterpret_cast<const unsigned char *>(&record) + offset;
    if (key != nullptr && key->type == tuning_type_code_uint8) return *field;
    if (key != nullptr && key->type == tuning_type_code_float) {
        float f;
        memcpy(&f, field, sizeof f);
        return f;
    }
    int32_t v;
    memcpy(&v, field, sizeof v);
    // The unsigned view turns -1 into 4294967295, so it compares as the largest value instead of
    // the smallest.
    return as_unsigned ? static_cast<double>(static_cast<uint32_t>(v)) : v;
}

}  // namespace

// A rule with a switch can be broken only while the switch is 1; pair_values_clash compares
// regardless of it.
bool pair_rule_broken(const tuning_pair_rule &rule, const tuning_param &record) {
    if (rule.switch_offset != no_switch && compared_value(record, rule.switch_offset, false) != 1.0) return false;
    return pair_values_clash(rule, record);
}

bool pair_values_clash(const tuning_pair_rule &rule, const tuning_param &record) {
    const double a = compared_value(record, rule.first, rule.as_unsigned);
    const double b = compared_value(record, rule.second, rule.as_unsigned);
    // Equal values clash under not_below and not_above, but not under above.
    switch (rule.clash) {
    case pair_clash::above: return a > b;
    case pair_clash::not_below: return a >= b;
    case pair_clash::not_above: return a <= b;
    }
    return false;
}

const tuning_key *tuning_key_at(size_t offset) {
    for (const tuning_key &key : tuning_keys)
        if (key.offset == offset) return &key;
    return nullptr;
}

int64_t tuning_limit_high(const tuning_limit &l, int32_t width, int32_t height) {
    if (!l.frame_bound || width < 1 || height < 1) return l.high;
    const int32_t side = width < height ? width : height;
    // Largest radius r with 2r + 1 within the shorter side: a 640x480 frame gives (480 - 1) / 2 =
    // 239. The result can only lower the table's limit, never raise it.
    const int64_t bound = (static_cast<int64_t>(side) - 1) / 2;
    return bound < l.high ? bound : l.high;
}

int apply_limit_lists(const tuning_limit_list *lists, size_t list_count, tuning_param *record, int32_t width,
                      int32_t height) {
    // In record order, whichever list holds a key's limit.
    int broken = 0;
    // The order matters: a switch cleared for one key makes later limits on the same switch be
    // skipped, so they are neither logged nor counted.
    for (const tuning_key &key : tuning_keys) {
        const tuning_limit *l = tuning_limit_in(lists, list_count, key);
        if (l != nullptr && apply_limit(*l, record, width, height)) ++broken;
    }
    return broken;
}

}  // namespace halvo
