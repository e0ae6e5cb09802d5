// The error of a command line the desktop tools cannot use, shared so that a
// reader in tools/common reports it the way each tool's own readers do.
#pragma once

#include <stdexcept>

namespace halvo_tools {

// A malformed or contradictory option or argument: the tools exit with 2.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace halvo_tools
