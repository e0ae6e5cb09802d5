// The scores of a replay against its labels, as the report draws them.
#pragma once

#include "report.h"
#include "scoring.h"

namespace halvo_report {

// Adds sequence `index`'s label bands, scores and the captions of the first
// frame of each disagreeing run to its section.
void add_label_records(sequence_report &section, const halvo_replay::score_result &scores, size_t index);

}  // namespace halvo_report
