// The frame size of a raw NV21 stream from how it is named: "clip.nv21@384x288"
// on the command line, or a "_384x288" in the file's name.
#pragma once

#include "inputs.h"

#include <optional>
#include <string>

namespace halvo_replay {

struct sized_input {
    std::string path;
    std::optional<frame_dims> size;  // from an "@WxH" suffix
};

// Splits "PATH@WxH" when PATH is not empty and WxH is a size; any other text
// (a file whose own name ends so included, when it exists) stays the path.
// Throws input_error for an "@WxH" that is no usable NV21 size.
sized_input split_size_suffix(const std::string &input);

// The size of the last "_WxH" (or "-WxH") in the file name of `path`, after
// which the name ends or goes on with "." or "_"; nullopt without one.
std::optional<frame_dims> size_in_file_name(const std::string &path);

}  // namespace halvo_replay
