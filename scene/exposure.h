// Exposure and backlit-face analysis ("part1").
#pragma once

#include "halvoramide.h"
#include "tuning/tuning_param.h"

#include <cstdint>

namespace halvo {

// Classifies the frame's exposure and its first face; writes all seven outputs.
int part1(const uint8_t *image, const int32_t *y_hist, int32_t hist_width, int32_t hist_height,
          int32_t img_width, int32_t img_height, int32_t bv, const face_record *face_info,
          const tuning_param *params, int32_t *flag, int32_t *face, float *prop_dark,
          float *prop_bright, float *backlit_face_confidence, float *high_dynamic_case,
          float *dark_or_light_case);

}  // namespace halvo
