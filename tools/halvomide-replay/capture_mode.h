// Captures of the library's debug lines as inputs: the outputs the library
// logged on a phone, printed as a replay's are (table, CSV, JSON Lines) and
// drawn in the report. Nothing is replayed.
#pragma once

#include "cli.h"
#include "modes.h"
#include "report.h"

#include <vector>

namespace halvo_replay {

// Whether the inputs are captures (.log, .logcat, .txt); throws usage_error
// for captures mixed with inputs to replay.
bool capture_inputs(const replay_options &o);

// The formatted outputs of every capture; `sequences` receives them for the
// report (with the tuning document's values when --tuning names one).
// Throws usage_error for options that need a replay.
mode_output capture_mode(const replay_options &o, std::vector<halvo_report::sequence_report> &sequences);

}  // namespace halvo_replay
