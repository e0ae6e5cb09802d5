// The table of explained columns: each column's name, kind and how it is
// read from the core's explain record of a frame.
#pragma once

#include "api/frame_units.h"
#include "running.h"

#include <optional>
#include <vector>

namespace halvo_replay {

struct explain_source {
    explain_column column;
    // The value of an analysed frame whose stage ran (or a decision's call).
    double (*get)(const halvo::frame_explain &e);
    // The unit whose outcome must be "ran"; -1 for the decisions' records.
    int unit;
};

const std::vector<explain_source> &explain_sources();

// The values of one frame: a unit's columns on an analysed frame whose unit
// ran; the decisions' columns (their calls run on every frame) always.
std::vector<std::optional<double>> explained_values(const halvo::frame_explain &e);

}  // namespace halvo_replay
