// The colour detector composed of the per-step reference kernels (chroma
// split, luma subsampling, YUV to RGB, level counts, plane sums) and the
// table's RGB to hue with a plain hue histogram, each a pass of its own,
// storing every work plane: the reference the fused kernels are checked
// against. The decision steps after the front are the detector's own.
#pragma once

#include "scene/color.h"

namespace halvo_test {

void colour_steps_with(const halvo::color_kernels &kernels, const halvo::colour_config &config,
                       halvo::color_work *work, const halvo::colour_inputs &in, halvo::colour_outputs *out);

}  // namespace halvo_test
