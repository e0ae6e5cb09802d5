// From a replay of halvomide-replay to the report model: the outputs each
// frame's calls wrote, the inputs bv and light_value, the first face, frame
// bytes read on demand for the thumbnails, and the header (tuning SHA-256 and
// key values, the version line of the shared library that ran).
#pragma once

#include "replay.h"
#include "report.h"

#include <string>

namespace halvo_report {

sequence_report from_replay(const halvo_replay::run_result &run, const std::string &input_name,
                            const std::string &tuning_path, const std::string &command_line);

// The version line compiled into the loaded shared library, read from its
// file; empty when it cannot be found.
std::string shared_library_version();

// argv joined into one line, arguments with blanks or quotes single-quoted.
std::string command_line_text(int argc, const char *const *argv);

}  // namespace halvo_report
