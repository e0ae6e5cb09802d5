// Reads a capture of the library's own debug lines (log level 5) into the
// report model: frames with their class, their outputs and the measures the
// library logs. Accepted line formats:
//
//   logcat brief        D/halvomide( 1234): message
//   logcat threadtime   12-24 10:00:00.123  1234  1234 D halvomide: message
//   the desktop build   D/halvomide: message          (its stderr)
//
// Lines of other tags, other formats and other messages are passed over. Each
// process (pid) is read on its own; every "enter halvomide_init" starts a new
// sequence, as does a frame number that goes back.  Sequences past
// max_capture_sequences are counted, not kept.
#pragma once

#include "report.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvo_report {

// The sequences a capture keeps, in the order they end; the page of each
// takes some 30 KB, and a capture whose frame numbers keep going back (or one
// over thousands of processes) would otherwise make thousands.
constexpr size_t max_capture_sequences = 100;

struct logcat_capture {
    std::vector<sequence_report> sequences;  // at most max_capture_sequences
    size_t lines = 0;          // lines read
    size_t library_lines = 0;  // lines of the tag "halvomide"
    size_t used_lines = 0;     // library lines that gave a frame, a value or a stage
    size_t sequences_left_out = 0, frames_left_out = 0;  // past max_capture_sequences
};

logcat_capture read_logcat(std::string_view text, const std::string &name);

// One parsed line; false when it is in none of the formats.
struct log_line {
    char priority = 0;
    std::string_view tag;
    int64_t pid = 0;  // 0 for the desktop format
    std::string_view message;
};
bool parse_log_line(std::string_view line, log_line &out);

}  // namespace halvo_report
