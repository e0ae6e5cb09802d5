#include "workbench/explained_table.h"

#include <type_traits>
#include <utility>

namespace halvo {

namespace {

// The unit index of the decisions' values: their calls run on every frame.
constexpr int decision = -1;

// Value I of `Table` (a unit's explained values) in the record `Member` of a frame's explain records.
template <typename Array, const Array &Table, auto Member, size_t I>
double read_value(const frame_explain &e) {
    return Table[I].get(e.*Member);
}

template <typename Record>
explained_entry entry_of(const explained_value<Record> &v, double (*get)(const frame_explain &), int unit) {
    std::vector<std::string> names(v.codes.names, v.codes.names + v.codes.count);
    return {v.name, v.is_float, std::move(names), v.width, get, unit};
}

template <typename Array, const Array &Table, auto Member, size_t... I>
void append_values(std::vector<explained_entry> *all, int unit, std::index_sequence<I...>) {
    (all->push_back(entry_of(Table[I], &read_value<Array, Table, Member, I>, unit)), ...);
}

// Appends the explained values `table` of the record `member` of frame_explain.
#define HALVO_APPEND_VALUES(table, member, unit)                                       \
    append_values<decltype(table), table, &frame_explain::member>(                      \
        &all, unit, std::make_index_sequence<std::extent<decltype(table)>::value>{});

}  // namespace

const std::vector<explained_entry> &explained_entries() {
    static const std::vector<explained_entry> entries = [] {
        std::vector<explained_entry> all;
#define HALVO_UNIT_VALUES(name) HALVO_APPEND_VALUES(name##_explained, name, name##_index)
        HALVO_FRAME_UNITS(HALVO_UNIT_VALUES)
#undef HALVO_UNIT_VALUES
        HALVO_APPEND_VALUES(lls_explained, lls, decision)
        HALVO_APPEND_VALUES(flash_explained, flash, decision)
        return all;
    }();
    return entries;
}

#undef HALVO_APPEND_VALUES

bool explained_present(const explained_entry &entry, const frame_explain &e) {
    if (entry.unit < 0) return true;
    return e.path == frame_path::analysed && e.outcome[entry.unit] == unit_status::ran;
}

}  // namespace halvo
