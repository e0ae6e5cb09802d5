// The explained measures of a replay: a second instance of the internal core
// runs beside the shared library on the same records, its explain records
// give per analysed frame what decided each output, and every public output
// of every frame must agree bitwise with the shared library's.
#pragma once

#include "running.h"

#include <memory>
#include <string>
#include <vector>

struct halvo_workbench;

namespace halvo_replay {

// The core and the shared library wrote different bits into a public field.
struct disagreement_error : library_error {
    using library_error::library_error;
};

// The explained columns, in output order.
const std::vector<explain_column> &explained_columns();

// Makes, per sequence, the observer that runs the core instance beside the
// shared one, checks every public field of every frame and fills the
// explained values. The core's own log lines are silenced after its
// creation (the shared library's lines are the replay's log).
observer_factory core_beside_shared();

// The core instance of one sequence's replay. Kept after the replay
// (core_beside_shared(&keep)), it holds the recording of the sequence's
// measures and the run record each frame's calls were given (its outputs at
// their sentinels), from which halvo_workbench_redecide decides the frames
// again.
struct core_instance {
    halvo_workbench *wb = nullptr;
    bool recording = false;
    std::vector<scene_param> given;
    ~core_instance();
};

// The same, the core instance recording and handed to `keep` when created.
observer_factory core_beside_shared(std::shared_ptr<core_instance> *keep);

// The public fields of two records that differ bitwise (the output fields and
// the skip marker words), by name.
std::vector<std::string> differing_fields(const scene_param &shared, const scene_param &core);

}  // namespace halvo_replay
