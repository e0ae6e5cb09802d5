/*
 * Turns a loaded tuning record into warnings about values that are legal but misleading. One pass
 * tests the pair rules of the limit lists against the record, the other looks for nonzero values
 * in keys that no stage reads. Both return warnings that carry an index into the key table, so the
 * caller can tie a message to its key. Fields are reached through the table's offsets and type
 * codes, and the two passes share the same formatting helper.
 */
#include "value_advice.h"

#include "key_docs.h"
#include "tuning/tuning_limits.h"
#include "workbench/instance_limits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace halvo_tune {

using halvo::tuning_key;
using halvo::tuning_keys;

namespace {

// The index of the key whose field lies at `offset` (the table's size when none).
size_t key_index_at(size_t offset) {
    // The table size doubles as the "not found" result, so callers must compare against it before
    // indexing the table.
    for (size_t i = 0; i < halvo::tuning_key_count; ++i)
        if (tuning_keys[i].offset == offset) return i;
    return halvo::tuning_key_count;
}

// The stored value as one token; unsigned 32-bit patterns for a rule that compares them so.
std::string value_text(const halvo::tuning_param &stored, const tuning_key &key, bool as_unsigned) {
    const void *field = halvo::tuning_field(&stored, key);
    char text[64];
    if (key.type == halvo::tuning_type_code_float) {
        float f;
        memcpy(&f, field, sizeof f);
        // Nine significant digits are enough to tell any two floats apart, so the printed value
        // identifies the stored one exactly.
        snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
    } else if (key.type == halvo::tuning_type_code_uint8) {
        snprintf(text, sizeof text, "%u", static_cast<unsigned>(*static_cast<const uint8_t *>(field)));
    } else {
        int32_t v;
        memcpy(&v, field, sizeof v);
        // A stored -1 prints as "-1 (unsigned 4294967295)", which shows why a rule comparing bit
        // patterns sees it as large.
        if (as_unsigned && v < 0)
            snprintf(text, sizeof text, "%d (unsigned %u)", v, static_cast<unsigned>(static_cast<uint32_t>(v)));
        else
            snprintf(text, sizeof text, "%d", v);
    }
    return text;
}

const char *clash_text(halvo::pair_clash clash) {
    switch (clash) {
    case halvo::pair_clash::above: return "above";
    case halvo::pair_clash::not_below: return "at or above";
    case halvo::pair_clash::not_above: return "at or below";
    }
    return "?";
}

// A float of -0.0 counts as zero here, while a NaN does not, since it compares unequal to
// everything.
bool is_zero(const halvo::tuning_param &stored, const tuning_key &key) {
    const void *field = halvo::tuning_field(&stored, key);
    if (key.type == halvo::tuning_type_code_uint8) return *static_cast<const uint8_t *>(field) == 0;
    if (key.type == halvo::tuning_type_code_float) {
        float f;
        memcpy(&f, field, sizeof f);
        return f == 0.0f;
    }
    int32_t v;
    memcpy(&v, field, sizeof v);
    return v == 0;
}

}  // namespace

std::vector<value_warning> pair_rule_warnings(const halvo::tuning_param &stored) {
    std::vector<value_warning> out;
    size_t count = 0;
    const halvo::tuning_limit_list *lists = halvo_limits::limit_lists(&count);
    for (size_t i = 0; i < count; ++i)
        for (size_t j = 0; j < lists[i].rule_count; ++j) {
            const halvo::tuning_pair_rule &rule = lists[i].rules[j];
            const size_t a = key_index_at(rule.first), b = key_index_at(rule.second);
            // A rule offset that matches no key's field would index past the table below, so such
            // a rule is passed over.
            if (a == halvo::tuning_key_count || b == halvo::tuning_key_count) continue;
            if (!halvo::pair_rule_broken(rule, stored)) continue;
            const tuning_key &first = tuning_keys[a], &second = tuning_keys[b];
            out.push_back({a, "keys " + std::string(first.name) + " " + value_text(stored, first, rule.as_unsigned) +
                                  " and " + second.name + " " + value_text(stored, second, rule.as_unsigned) +
                                  " contradict: " + first.name + " is " + clash_text(rule.clash) + " " +
                                  second.name + ", so " + rule.effect + affects_text({a, b})});
        }
    return out;
}

std::vector<value_warning> unread_key_warnings(const halvo::tuning_param &stored) {
    std::vector<value_warning> out;
    const std::vector<key_doc> docs = key_doc_list();
    // Key table and doc list are paired by index; the double bound keeps the loop inside the
    // shorter one.
    for (size_t i = 0; i < halvo::tuning_key_count && i < docs.size(); ++i) {
        if (!key_unread(docs[i]) || key_label(docs[i]) || is_zero(stored, tuning_keys[i])) continue;
        out.push_back({i, "key " + std::string(tuning_keys[i].name) + ": value " +
                              value_text(stored, tuning_keys[i], false) +
                              " has no effect: no stage reads this key"});
    }
    return out;
}

std::string affects_text(const std::vector<size_t> &key_indexes) {
    const std::vector<key_doc> docs = key_doc_list();
    std::vector<std::string> outputs;
    for (size_t i : key_indexes) {
        // An index beyond the doc list adds no outputs instead of reading out of range.
        if (i >= docs.size()) continue;
        for (const std::string &item : decided_outputs(docs[i]))
            if (std::find(outputs.begin(), outputs.end(), item) == outputs.end()) outputs.push_back(item);
    }
    // The empty result lets the caller append this text unconditionally: the message then simply
    // ends after the effect.
    if (outputs.empty()) return "";
    std::string text = "; affects ";
    for (size_t i = 0; i < outputs.size(); ++i) text += (i > 0 ? ", " : "") + outputs[i];
    return text;
}

}  // namespace halvo_tune
