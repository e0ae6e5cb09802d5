/*
 * Shrinks an NV21 frame to a small RGB image and turns that image into text that a page can embed.
 * nv21_thumbnail averages a box of frame pixels per thumbnail pixel through box_yuv, converts the
 * means to RGB and has draw_face outline the face on top. encode_png gathers libpng's output in a
 * string, and base64 makes ASCII of such bytes. The functions share no state.
 */
#include "image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace halvo_report {

namespace {

// libpng delivers the encoded stream in pieces; the io pointer is the `out` string that encode_png
// registers, so they join up in order.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::string *>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char *>(data), length);
}

void flush_nothing(png_structp) {}

}  // namespace

std::string encode_png(const rgb_image &image) {
    // The rows are addressed from width and height alone, so a shorter pixel vector would be read
    // past its end.
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3)
        throw std::runtime_error("encode_png: image size and pixel count disagree");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) throw std::runtime_error("encode_png: libpng could not start");
    png_infop info = png_create_info_struct(png);
    std::string out;
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    // libpng reports errors by longjmp; nothing with a destructor is created
    // between here and the end of the writing.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("encode_png: libpng failed");
    }
    png_set_write_fn(png, &out, append_bytes, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    // The rows point into the image's own pixels, uncopied; the const_cast only satisfies libpng's
    // signature, as writing does not change them.
    for (int y = 0; y < image.height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(image.pixels.data()) +
                                       static_cast<size_t>(y) * static_cast<size_t>(image.width) * 3;
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string base64(const std::string &bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The cast to uint8_t comes first because char may be signed: 0xFF would otherwise widen
        // to 0xFFFFFFFF and swamp the other two bytes.
        const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    // One or two bytes are left and zero bits fill the group. A lone 0x4D gives v = 0x4D0000,
    // digits 19 and 16, hence "TQ=="; a second byte would supply the third digit.
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                           (two ? static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 : 0u);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += two ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

uint8_t clamp_byte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Mean Y, V and U of the frame pixels behind thumbnail pixel (tx, ty).
void box_yuv(const std::vector<uint8_t> &nv21, int width, int height, int x0, int x1, int y0, int y1,
             double &y, double &u, double &v) {
    const uint8_t *luma = nv21.data();
    const uint8_t *chroma = nv21.data() + static_cast<size_t>(width) * static_cast<size_t>(height);
    uint64_t ys = 0, us = 0, vs = 0, n = 0, cn = 0;
    for (int r = y0; r < y1; ++r) {
        const uint8_t *row = luma + static_cast<size_t>(r) * static_cast<size_t>(width);
        const uint8_t *crow = chroma + static_cast<size_t>(r / 2) * static_cast<size_t>(width);
        for (int c = x0; c < x1; ++c) {
            ys += row[c];
            ++n;
            // NV21 stores one V, U pair per 2x2 pixels. Counting it at the block's even row and
            // column enters it once, not up to four times; c + 1 stays inside the row because the
            // width is even.
            if ((r & 1) == 0 && (c & 1) == 0) {
                vs += crow[c];
                us += crow[c + 1];
                ++cn;
            }
        }
    }
    if (cn == 0) {  // a box of odd rows and columns only: its chroma pair
        const uint8_t *pair = chroma + static_cast<size_t>(y0 / 2) * static_cast<size_t>(width) +
                              static_cast<size_t>(x0 / 2 * 2);
        vs = pair[0];
        us = pair[1];
        cn = 1;
    }
    // The caller's boxes hold at least one pixel, so n is not zero. Chroma is stored around 128;
    // the shift puts grey at 0.
    y = static_cast<double>(ys) / static_cast<double>(n);
    u = static_cast<double>(us) / static_cast<double>(cn) - 128.0;
    v = static_cast<double>(vs) / static_cast<double>(cn) - 128.0;
}

// A frame coordinate scaled to the thumbnail, clamped to [lo, hi] before it
// becomes an integer (a face's right edge may lie beyond any int).
int thumb_coordinate(double frame_pixels, double scale, int lo, int hi) {
    return static_cast<int>(std::clamp(std::floor(frame_pixels * scale), static_cast<double>(lo), static_cast<double>(hi)));
}

void draw_face(rgb_image &img, const face_box &f, double scale) {
    const int x0 = thumb_coordinate(f.left, scale, 0, img.width - 1);
    const int y0 = thumb_coordinate(f.top, scale, 0, img.height - 1);
    // With x0 as lower bound the right edge cannot fall left of the left one. For left 100, width
    // 50 and scale 0.25 the edges are columns 25 and 37.
    const int x1 = thumb_coordinate(static_cast<double>(f.left) + f.width, scale, x0, img.width - 1);
    const int y1 = thumb_coordinate(static_cast<double>(f.top) + f.height, scale, y0, img.height - 1);
    auto put = [&](int x, int y) {
        uint8_t *p = img.pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x)) * 3;
        p[0] = 255;
        p[1] = 40;
        p[2] = 200;
    };
    for (int x = x0; x <= x1; ++x) {
        put(x, y0);
        put(x, y1);
    }
    for (int y = y0; y <= y1; ++y) {
        put(x0, y);
        put(x1, y);
    }
}

}  // namespace

rgb_image nv21_thumbnail(const std::vector<uint8_t> &nv21, int width, int height, int max_width,
                         const std::optional<face_box> &face) {
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 ||
        nv21.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2)
        throw std::runtime_error("nv21_thumbnail: frame bytes do not match the frame size");
    rgb_image img;
    img.width = std::max(1, std::min(width, max_width));
    // Keeps the aspect ratio: a 640x480 frame at max_width 160 becomes 160x120, each pixel the
    // mean of a 4x4 box.
    img.height = std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * img.width / width)));
    img.pixels.resize(static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 3);
    for (int ty = 0; ty < img.height; ++ty) {
        const int y0 = static_cast<int>(static_cast<int64_t>(ty) * height / img.height);
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<int64_t>(ty + 1) * height / img.height));
        for (int tx = 0; tx < img.width; ++tx) {
            // Boxes are half-open and one's end is the next one's start: 10 columns onto 4 give
            // 0-2, 2-5, 5-7 and 7-10. The int64_t product keeps large frames from overflowing.
            const int x0 = static_cast<int>(static_cast<int64_t>(tx) * width / img.width);
            const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<int64_t>(tx + 1) * width / img.width));
            double y, u, v;
            box_yuv(nv21, width, height, x0, x1, y0, y1, y, u, v);
            uint8_t *p = img.pixels.data() + (static_cast<size_t>(ty) * static_cast<size_t>(img.width) + static_cast<size_t>(tx)) * 3;
            // Full-range BT.601 conversion; y = 128 with v = 100 gives red 268.2, which clamps to
            // 255.
            p[0] = clamp_byte(y + 1.402 * v);
            p[1] = clamp_byte(y - 0.344 * u - 0.714 * v);
            p[2] = clamp_byte(y + 1.772 * u);
        }
    }
    if (face && face->width > 0 && face->height > 0)
        draw_face(img, *face, static_cast<double>(img.width) / width);
    return img;
}

}  // namespace halvo_report
