// The Python package's copy of the run-output table and of the frame-class
// rule (python/src/halvomide/_outputs.py), made from api/run_outputs.def and
// the replay's own rule.
#pragma once

#include <string>

namespace halvo_replay {

// The module's whole text.
std::string python_tables_module();

// The command that rewrites the committed module, for messages.
extern const char *const python_tables_command;

}  // namespace halvo_replay
