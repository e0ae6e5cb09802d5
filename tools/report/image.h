// Images of the report: an RGB raster, its PNG encoding (libpng) and base64
// for data URIs, and the thumbnail of an NV21 frame.
#pragma once

#include "report.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halvo_report {

struct rgb_image {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width * height * 3 bytes, rows top first
};

// PNG bytes of an 8-bit RGB image; throws std::runtime_error when libpng fails.
std::string encode_png(const rgb_image &image);

// Standard base64 with padding.
std::string base64(const std::string &bytes);

// A colour thumbnail of at most `max_width` pixels across (never wider than
// the frame), each pixel the mean of the frame pixels it covers, with the
// face rectangle drawn when given. `nv21` must hold width * height * 3 / 2
// bytes of an even-sized frame.
rgb_image nv21_thumbnail(const std::vector<uint8_t> &nv21, int width, int height, int max_width,
                         const std::optional<face_box> &face);

}  // namespace halvo_report
