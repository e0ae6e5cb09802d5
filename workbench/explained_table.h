// The table of explained values: each value's name, kind and how it is read
// from the explain record of a frame, collected from the units' own lists
// (NAME_explained beside each explain record) through the unit list. The
// replay's explained columns and the workbench's named explain values are
// both made from it.
#pragma once

#include "api/frame_units.h"

#include <string>
#include <vector>

namespace halvo {

struct explained_entry {
    const char *name;
    bool is_float;
    std::vector<std::string> codes;  // an enumeration's names by code; empty for a number
    int width;                       // compact table width; 0: not in the table
    // The value of an analysed frame whose stage ran (or a decision's call).
    double (*get)(const frame_explain &e);
    // The unit whose outcome must be "ran"; -1 for the decisions' records.
    int unit;
};

// Every entry, in output order.
const std::vector<explained_entry> &explained_entries();

// Whether the frame of `e` has a value for `entry`: a unit's entries on an
// analysed frame whose unit ran; the decisions' entries (their calls run on
// every frame) always.
bool explained_present(const explained_entry &entry, const frame_explain &e);

}  // namespace halvo
