// The explained values of an explain record, for people and the desktop
// tools: each unit lists its own next to its record, as
//
//   inline constexpr explained_value<NAME_explain> NAME_explained[] = {
//       {"value_name", is_float, no_codes or codes(names_by_code), width, HALVO_EXPLAINED(NAME_explain, e.field)},
//   };
//
// and the workbench's table collects them through the unit list. Nothing on
// the frame path reads them.
#pragma once

#include <cstddef>

namespace halvo {

// The names of an enumeration's codes, by code; none for a number.
struct code_names {
    const char *const *names;
    size_t count;
};
constexpr code_names no_codes{nullptr, 0};
template <size_t N>
constexpr code_names codes(const char *const (&names)[N]) {
    return {names, N};
}

template <typename Record>
struct explained_value {
    const char *name;
    bool is_float;
    code_names codes;
    int width;  // compact table width; 0: not in the table
    double (*get)(const Record &e);
};

// The reader of one value: `expr` of the record `e`.
#define HALVO_EXPLAINED(Record, expr) [](const Record &e) -> double { return static_cast<double>(expr); }

}  // namespace halvo
