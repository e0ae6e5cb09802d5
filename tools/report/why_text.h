// halvomide-replay --why: the report's reason sentence of every decision
// output on chosen frames, as text.
#pragma once

#include "running.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halvo_report {

// Per frame of `frames` a heading line ("frame N (class)"), then one line per
// decision output: its code, the code's meaning and the reason the report
// gives for it (the deciding measure against the key and value of its
// threshold, the branch). A skipped frame's cached outputs are explained by
// the analysed frame they come from. Needs the run's explained values.
// Throws std::out_of_range for a frame the run does not have.
std::string why_text(const halvo_replay::run_result &run, const std::vector<int64_t> &frames);

}  // namespace halvo_report
