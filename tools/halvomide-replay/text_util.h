// Small text and file helpers shared by the replay tool's modules.
#pragma once

#include "decimal_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvo_replay {

inline std::string int_text(int64_t v) { return std::to_string(v); }

using halvo_tools::quoted;

// `text` cut at every `sep` (an empty text gives one empty part).
std::vector<std::string> split(const std::string &text, char sep);

// A decimal integer of at most 10 digits with an optional '-'; `what` names
// the origin of the text in the input_error it throws otherwise.
int64_t parse_integer(const std::string &text, const std::string &what);

// Size of a readable regular file, or an input_error naming it.
int64_t regular_file_size(const std::string &path, const std::string &what);

// Reads exactly `bytes` bytes at `offset` of `path`, or throws input_error.
void read_exact(const std::string &path, int64_t offset, void *data, size_t bytes);

// The directory part of `path` ("" for a bare name, "/" for the root).
std::string directory_of(const std::string &path);

// The last component of `path`.
std::string base_name(const std::string &path);

bool is_directory(const std::string &path);

}  // namespace halvo_replay
