// The generic machinery of tuning limits: a limit record, lists of them, and
// the one way an instance applies them to its record. The limits themselves
// live beside the code that relies on them (each detector's unit and the frame
// pipeline); the instance and the document checker of halvomide-tune take the
// same lists.
#pragma once

#include "tuning_param.h"

#include <cstddef>
#include <cstdint>

namespace halvo {

constexpr size_t no_switch = SIZE_MAX;

// What an instance does with a value outside its limit.
enum class limit_rule {
    // The value is clamped to the nearer bound.
    clamp,
    // The stage that relies on the value does not run and reports its
    // not-run marker: the value is replaced by `off_value` (frame_interval:
    // no queue, so the stability stage has no reference) or, for a limit under
    // a stage switch, the switch is turned off in the instance's record.
    stage_off,
    // The value is kept and the error line says what the detector does with
    // it (a search range the frame cannot hold leaves hand-held frames
    // unmeasured).
    keep,
    // Advice for the document checker only: the behaviour is defined for any
    // value (a switch holding 2 is off), so the instance changes nothing.
    note,
};

// The advice of a limit: returns true and writes the warning's text when the
// value is defined but surely not meant.
typedef bool (*tuning_limit_advice)(const tuning_param &record, char *text, size_t size);

// One limit: the int field's value must lie in [low, high]. `switch_offset`
// is the field of the stage switch under which the limit matters (the
// instance applies the rule only while that switch is 1), or no_switch when
// it matters always. `frame_bound` lowers `high` to (min(W, H) - 1) / 2 for
// an instance of a W x H frame (W and H both larger than 2 x the value).
// `reason` says what relies on the limit, `rule_text` what the instance does
// (empty for a clamp: "clamped to <bound>"). A limit with `advice` has no
// range: the checker asks it for a warning about the stored value (the text
// that follows "key NAME: value V "), and the instance changes nothing.
//
// A limit is written by naming its columns, each set once from the defaults
// (a hard clamp to 0..0 under no switch):
//   HALVO_LIMIT(search_range).range(0, INT32_MAX).under(stability_switch).because("...")
//       .applying(limit_rule::keep, "...").bounded_by_frame()
struct tuning_limit {
    size_t offset = 0;
    int64_t low = 0;
    int64_t high = 0;
    size_t switch_offset = no_switch;
    bool hard = true;   // the checker reports an error (else a warning)
    const char *reason = "";
    limit_rule rule = limit_rule::clamp;
    int32_t off_value = 0;  // stage_off without a switch: the value taken instead
    bool frame_bound = false;
    const char *rule_text = "";
    tuning_limit_advice advice = nullptr;

    static constexpr tuning_limit of(size_t field_offset) {
        tuning_limit l;
        l.offset = field_offset;
        return l;
    }
    constexpr tuning_limit range(int64_t lowest, int64_t highest) const {
        return with(&tuning_limit::low, lowest).with(&tuning_limit::high, highest);
    }
    constexpr tuning_limit under(size_t stage_switch) const { return with(&tuning_limit::switch_offset, stage_switch); }
    constexpr tuning_limit warning_only() const { return with(&tuning_limit::hard, false); }
    constexpr tuning_limit because(const char *text) const { return with(&tuning_limit::reason, text); }
    constexpr tuning_limit applying(limit_rule what, const char *text) const {
        return with(&tuning_limit::rule, what).with(&tuning_limit::rule_text, text);
    }
    constexpr tuning_limit taking(int32_t value) const { return with(&tuning_limit::off_value, value); }
    constexpr tuning_limit bounded_by_frame() const { return with(&tuning_limit::frame_bound, true); }
    constexpr tuning_limit advised_by(tuning_limit_advice check) const { return with(&tuning_limit::advice, check); }

    // A copy with one column set.
    template <typename T>
    constexpr tuning_limit with(T tuning_limit::*column, T value) const {
        tuning_limit l = *this;
        l.*column = value;
        return l;
    }
};

// How the values of two keys contradict each other as a decision uses them:
// the first `clash` the second.
enum class pair_clash {
    above,         // first > second
    not_below,     // first >= second
    not_above,     // first <= second
};

// Two keys whose values, in the relation `clash`, make a decision of their
// stage lose a case or make one of them meaningless. Advice for the document
// checker only: the instance keeps both values. `switch_offset` is the stage
// switch under which the pair matters (no_switch: always); `as_unsigned`
// compares the 32-bit patterns as unsigned, as the decision does; `effect`
// says what the decision then does.
struct tuning_pair_rule {
    size_t first;
    size_t second;
    pair_clash clash;
    size_t switch_offset;
    bool as_unsigned;
    const char *effect;
};

// The limits and pair rules of one unit.
struct tuning_limit_list {
    const char *owner;  // the unit the limits belong to
    const tuning_limit *entries;
    size_t count;
    const tuning_pair_rule *rules;
    size_t rule_count;
};

// Entries of a limit list.
#define HALVO_LIMIT(field) ::halvo::tuning_limit::of(offsetof(::halvo::tuning_param, field))
#define HALVO_LIMIT_CLAMP(field, low, high, stage, reason) HALVO_LIMIT(field).range(low, high).under(stage).because(reason)
#define HALVO_LIMIT_SWITCH(field)                                                           \
    HALVO_LIMIT(field).range(0, 1).warning_only()                                           \
        .because("a switch: only 1 turns the stage on, any other value is off")              \
        .applying(::halvo::limit_rule::note, "")
#define HALVO_LIMIT_STAGE(field) offsetof(::halvo::tuning_param, field)
#define HALVO_PAIR_RULE(first, clash, second, stage, effect)                                     \
    {offsetof(::halvo::tuning_param, first), offsetof(::halvo::tuning_param, second),              \
     ::halvo::pair_clash::clash, stage, false, effect}
#define HALVO_PAIR_RULE_UNSIGNED(first, clash, second, stage, effect)                            \
    {offsetof(::halvo::tuning_param, first), offsetof(::halvo::tuning_param, second),              \
     ::halvo::pair_clash::clash, stage, true, effect}
// The entries and the count of an array, for a list's limits or rules.
#define HALVO_LIST_OF(array) array, sizeof array / sizeof array[0]

// The limit of `key` in `lists`, or nullptr when it has none.
const tuning_limit *tuning_limit_in(const tuning_limit_list *lists, size_t list_count, const tuning_key &key);

// Whether the values of `record` stand in the relation of `rule`, whatever
// the switch; pair_rule_broken also needs the rule's stage switched on.
bool pair_values_clash(const tuning_pair_rule &rule, const tuning_param &record);
bool pair_rule_broken(const tuning_pair_rule &rule, const tuning_param &record);

// The key whose field lies at `offset`, or nullptr.
const tuning_key *tuning_key_at(size_t offset);

// The upper bound of `l` for a W x H frame (its table value unless
// `frame_bound`; with a frame size of 0 the table value too).
int64_t tuning_limit_high(const tuning_limit &l, int32_t width, int32_t height);

// Applies the rule of every limit of `lists` that a value of `record`
// breaks, key by key in record order, for an instance of a `width` x `height` frame (0 x 0: no
// frame-dependent bound), and logs one error line per value:
// "<key>: <value> <where>, <rule>\n". Returns the number of values broken
// (changed, or kept with a line). A record within the limits is left as it is.
int apply_limit_lists(const tuning_limit_list *lists, size_t list_count, tuning_param *record, int32_t width,
                      int32_t height);

}  // namespace halvo
