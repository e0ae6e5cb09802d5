// A capture of the library's debug lines (log level 5) as an input of
// halvomide-replay: its sequences as the report model has them, and as the
// replay's run records, so that the table, CSV and JSON Lines formats print
// the outputs the library logged, as they print a replay's.
#pragma once

#include "report.h"
#include "running.h"

#include <string>
#include <vector>

namespace halvo_report {

// Whether `path` names a capture by its extension (.log, .logcat or .txt).
bool is_capture_path(const std::string &path);

struct capture_input {
    std::vector<sequence_report> sequences;
    std::vector<halvo_replay::run_result> runs;  // one per sequence, same order
    std::string summary;                         // lines read and used, for stderr
};

// The tuning document a capture was made with, for the header and the
// threshold lines: its path, SHA-256 and key values (the values the capture
// itself logged, lib_interval and frame_interval, stay).
void add_capture_tuning(sequence_report &s, const std::string &tuning_path);

// Reads the capture at `path`. `size` is the frame size the capture was made
// with when the caller knows it (a log does not state it; 0 x 0 otherwise).
// Throws std::runtime_error when the file cannot be read or holds no frame.
capture_input read_capture(const std::string &path, halvo_replay::frame_dims size);

}  // namespace halvo_report
