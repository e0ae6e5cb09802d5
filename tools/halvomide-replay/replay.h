// halvomide-replay: drives the shared library through its public API over
// captured or synthetic frame sequences and reports what it decides per frame.
//
// The modules, each with its own header:
//   inputs.h      frame inputs; manifest, dump directory and raw stream readers
//   sidecar.h     per-frame sidecar CSV and sensor log for dumps and streams
//   running.h     one sequence through one library instance
//   corpus.h      @LIST inputs, --shard slices, replays on several threads
//   formats.h     table, CSV and JSON Lines of plain replays
//   tuning_edit.h --set: a key changed in a private copy of the document
//   whatif.h      --sweep and --compare
// The results are plain records (run_result, sweep_result, compare_result),
// formatted only after the last replay, so that a bad input produces an
// error and no partial output, and so that another formatter (a report) can
// take the same records.
#pragma once

#include "corpus.h"
#include "formats.h"
#include "inputs.h"
#include "running.h"
#include "sidecar.h"
