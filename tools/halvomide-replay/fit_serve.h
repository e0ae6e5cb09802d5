// halvomide-replay fit-serve: a long-lived process over one slice of a
// corpus for a search over tuning values. It replays every clip once under
// the starting document, recording its measures, prints one ready line, then
// answers JSON Lines requests on standard input, one reply line each:
//
//   eval  score candidates (key values relative to the starting document)
//         against the labels: re-decided from the recorded measures when
//         only bounds keys differ from the recording, else replayed (and the
//         replay's recording kept for the candidates that follow);
//   cuts  the sorted values of the measures a bounds key is compared with,
//         on the key's own scale: where its decisions can flip.
//
// A request that cannot be answered gets an error reply; the process goes on
// until its input ends.
#pragma once

#include "modes.h"

#include <istream>

namespace halvo_replay {

// Serves the requests of `requests` on standard output; the status 0 at the
// end of the input. Throws usage_error or input_error before the ready line.
mode_output fit_serve_mode(const replay_options &o, std::vector<sequence> seqs, std::istream &requests);

}  // namespace halvo_replay
