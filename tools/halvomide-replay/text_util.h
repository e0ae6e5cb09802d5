// Small text and file helpers shared by the replay tool's modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvo_replay {

inline std::string int_text(int64_t v) { return std::to_string(v); }

// `text` in double quotes for a message, cut to its first 40 bytes ("..."
// marks the cut): a cell of an input file may be of any length.
std::string quoted(const std::string &text);

// `text` cut at every `sep` (an empty text gives one empty part).
std::vector<std::string> split(const std::string &text, char sep);

// A decimal integer of at most 10 digits with an optional '-'; `what` names
// the origin of the text in the input_error it throws otherwise.
int64_t parse_integer(const std::string &text, const std::string &what);

// Size of a readable regular file, or an input_error naming it.
int64_t regular_file_size(const std::string &path, const std::string &what);

// The whole of the file at `path`, or an input_error: "cannot open `what`"
// or a read error.
std::string read_text(const std::string &path, const std::string &what);

// Reads exactly `bytes` bytes at `offset` of `path`, or throws input_error.
void read_exact(const std::string &path, int64_t offset, void *data, size_t bytes);

// The directory part of `path` ("" for a bare name, "/" for the root).
std::string directory_of(const std::string &path);

// The last component of `path`.
std::string base_name(const std::string &path);

bool is_directory(const std::string &path);

}  // namespace halvo_replay
