// halvomide-tune: template writer, dumper and checker of tuning documents,
// driven by the library's key table, loader and tuning limits.
#pragma once

#include "tuning/tuning_param.h"

#include <ostream>
#include <string>
#include <vector>

namespace halvo_tune {

// The values a template carries: zero, moved into the key's limits.
halvo::tuning_param template_values();

// Writes a complete tuning document: every key with its "type" attribute and
// its value from `values` as one token, in record order.
void write_template(std::ostream &out, const halvo::tuning_param &values);

// The value of `key` in `record` as one token; floats with %.9g, so that the
// text reads back to the same bits.
std::string format_value(const halvo::tuning_param &record, const halvo::tuning_key &key);

// The record an instance created from the document at `path` holds (the
// library's loader and range handling). `opened` tells whether the document
// could be opened.
halvo::tuning_param instance_values(const std::string &path, bool *opened);

// Writes one "key = value" line per key, in record order.
void write_dump(std::ostream &out, const halvo::tuning_param &record);

struct finding {
    int line;  // 0 when no line applies
    bool error;
    std::string message;
};

// The frame size an instance is checked for; 0 x 0 when none is given.
struct frame_size {
    int32_t width = 0;
    int32_t height = 0;
};

// Every problem of a tuning document given as its bytes, by line. With a
// frame size, the limits that depend on it are checked for it, and a
// finding without a line ("note: ...", or an error above the bound) gives the memory an
// instance of that size would take.
std::vector<finding> check_document(const std::string &bytes, const frame_size &frame = frame_size{});

// Whether the finding is the memory note rather than a warning.
bool is_note(const finding &f);

// One finding as "PATH:LINE: error|warning: text" ("PATH: note: text" for
// the memory note), without a newline.
std::string finding_line(const std::string &path, const finding &f);

// Every finding of the document at `path`; an unreadable file gives one
// error finding without a line.
std::vector<finding> check_path(const std::string &path, const frame_size &frame = frame_size{});

// Writes the findings of `path` one line each. Returns 0 without errors, 1
// with errors (also when the file is unreadable); with `warnings_are_errors`
// a warning counts as an error.
int check_file(const std::string &path, std::ostream &out, const frame_size &frame = frame_size{},
               bool warnings_are_errors = false);

}  // namespace halvo_tune
