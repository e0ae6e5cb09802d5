// halvomide-replay score: the replay, a compare or a sweep scored against
// the expected decisions of label files, and the gates on the scores.
#pragma once

#include "modes.h"
#include "scoring.h"

namespace halvo_replay {

// Every label that applies to `seqs`: the files beside the inputs, then
// --labels FILE. Throws input_error naming the file and line.
std::vector<label_range> corpus_labels(const replay_options &o, const std::vector<sequence> &seqs);

// The replay (or --compare, --sweep) with its scores as the report; the
// status is 1 when a gate fails.
mode_output label_mode(const replay_options &o, std::vector<sequence> seqs, document_store &docs,
                       const corpus_progress &progress);

}  // namespace halvo_replay
