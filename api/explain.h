// Internal entry for the desktop tools: why the last frame's outputs are what
// they are. Not exported from the shared library.
#pragma once

#include "api/frame_units.h"
#include "halvoramide.h"

namespace halvo {

// The explain records of the instance's last run and decision calls; valid
// until the next call on the instance.
const frame_explain *instance_explain(const scene_handle *handle);

}  // namespace halvo
