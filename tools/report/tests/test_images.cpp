// The PNG encoder against libpng's decoder, base64, SHA-256 and the NV21
// thumbnail.
#include "image.h"
#include "sha256.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <random>

using namespace halvo_report;

namespace {

// Builds small images and camera frames in memory, passes them through the report's image and hash
// functions, and compares the results exactly or within one colour step. Random RGB pixels go out
// through encode_png and back through decode_png, which answers a libpng failure with a default
// image whose empty pixels cannot equal the input. For thumbnails, uniform_nv21 lays out a frame
// of one colour, a test may repaint its luma, and pixel reads single RGB triples from what
// nv21_thumbnail returns.
rgb_image decode_png(const std::string &bytes) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return {};
    // Reading the header fills img.format from the file, so the RGB request must come after it and
    // before PNG_IMAGE_SIZE, which derives the byte count from the format.
    img.format = PNG_FORMAT_RGB;
    rgb_image out;
    out.width = static_cast<int>(img.width);
    out.height = static_cast<int>(img.height);
    out.pixels.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) return {};
    return out;
}

// Expects even w and h: 64x48 gives 3072 luma bytes and 1536 chroma bytes. Each chroma pair holds
// V first; swapping the two stores would turn the red test frame blue.
std::vector<uint8_t> uniform_nv21(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2, y);
    for (size_t i = static_cast<size_t>(w) * h; i + 1 < f.size(); i += 2) {
        f[i] = v;
        f[i + 1] = u;
    }
    return f;
}

const uint8_t *pixel(const rgb_image &img, int x, int y) {
    return img.pixels.data() + (static_cast<size_t>(y) * img.width + x) * 3;
}

}  // namespace

TEST(Png, RoundTripsThroughLibpngDecoder) {
    std::mt19937 rng(7);
    // Rows of 3, 21 and 9 bytes are no multiple of four, so padding added to rows would show.
    for (const auto &size : std::vector<std::pair<int, int>>{{1, 1}, {7, 3}, {160, 90}, {3, 200}}) {
        rgb_image img;
        img.width = size.first;
        img.height = size.second;
        img.pixels.resize(static_cast<size_t>(img.width) * img.height * 3);
        for (uint8_t &p : img.pixels) p = static_cast<uint8_t>(rng());
        const std::string png = encode_png(img);
        ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
        const rgb_image back = decode_png(png);
        EXPECT_EQ(back.width, img.width);
        EXPECT_EQ(back.height, img.height);
        EXPECT_EQ(back.pixels, img.pixels) << size.first << "x" << size.second;
    }
}

TEST(Png, RefusesPixelCountThatDisagreesWithSize) {
    rgb_image img;
    img.width = 4;
    img.height = 4;
    img.pixels.resize(10);
    EXPECT_THROW(encode_png(img), std::runtime_error);
}

TEST(Base64, Rfc4648Vectors) {
    // One or two leftover bytes need two or one padding signs. The last input splits into 63, 63,
    // 59, 61, which covers the slash and bytes above 127.
    const std::pair<const char *, const char *> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
    for (const auto &c : cases) EXPECT_EQ(base64(c.first), c.second) << c.first;
}

TEST(Sha256, KnownDigestsOfBytesAndFile) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string path = ::testing::TempDir() + "/sha256_input.txt";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("abc", f);
    // Closing flushes the buffered text; hashing before this could read an empty file.
    std::fclose(f);
    EXPECT_EQ(sha256_file_hex(path), sha256_hex("abc"));
    EXPECT_EQ(sha256_file_hex(path + ".absent"), "");
}

TEST(Thumbnail, ColoursOfUniformFrames) {
    struct colour_case {
        uint8_t y, u, v;
        int r, g, b;
    };
    // Full-range BT.601: grey stays grey, V up is red, U up is blue.
    const colour_case cases[] = {{128, 128, 128, 128, 128, 128}, {100, 128, 200, 200, 48, 100}, {100, 200, 128, 100, 75, 227}};
    for (const colour_case &c : cases) {
        const rgb_image img = nv21_thumbnail(uniform_nv21(64, 48, c.y, c.u, c.v), 64, 48, 160, std::nullopt);
        ASSERT_EQ(img.width, 64);
        ASSERT_EQ(img.height, 48);
        const uint8_t *p = pixel(img, 10, 10);
        // With V at 200, red is 100 + 1.402 * 72 = 200.9, so a tolerance of 1 accepts both
        // rounding and truncation.
        EXPECT_NEAR(p[0], c.r, 1);
        EXPECT_NEAR(p[1], c.g, 1);
        EXPECT_NEAR(p[2], c.b, 1);
    }
}

TEST(Thumbnail, DownscalesByBoxMeanAndDrawsTheFace) {
    const int w = 1920, h = 1080;
    std::vector<uint8_t> frame = uniform_nv21(w, h, 0, 128, 128);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x) frame[static_cast<size_t>(y) * w + x] = 200;  // right half bright
    // 1920 / 160 = 12, so each thumbnail pixel stands for a 12x12 box, and the face shrinks to
    // left 20, top 10 and side 40.
    const rgb_image img = nv21_thumbnail(frame, w, h, 160, face_box{240, 120, 480, 480});
    ASSERT_EQ(img.width, 160);
    ASSERT_EQ(img.height, 90);
    EXPECT_EQ(pixel(img, 150, 45)[1], 200);
    EXPECT_EQ(pixel(img, 5, 80)[1], 0);
    // The face spans thumbnail columns 20..60 and rows 10..50.
    const uint8_t *corner = pixel(img, 20, 10);
    EXPECT_EQ(corner[0], 255);
    EXPECT_EQ(corner[1], 40);
    EXPECT_EQ(pixel(img, 40, 30)[1], 0);  // inside the face: the frame itself
}

// Faces at the edges of the int range (the manifest and the sidecar accept
// any positive size) are drawn clamped to the thumbnail; the sanitizer build
// checks that no coordinate overflows on the way.
TEST(Thumbnail, ClampsFacesBeyondTheFrame) {
    const int w = 64, h = 48, big = 2147483647;
    const std::vector<uint8_t> frame = uniform_nv21(w, h, 0, 128, 128);
    // In the third case the right edge is INT_MIN + INT_MAX = -1, left of the frame, yet the
    // outline must still appear at 0,0.
    const struct {
        face_box face;
        int x, y;  // a thumbnail pixel on the drawn outline
    } cases[] = {
        {{big, big, big, big}, w - 1, h - 1},
        {{0, 0, big, big}, 0, 0},
        {{-big - 1, -big - 1, big, big}, 0, 0},
        {{10, 4, big, 1}, w - 1, 4},
    };
    for (const auto &c : cases) {
        const rgb_image img = nv21_thumbnail(frame, w, h, w, c.face);
        ASSERT_EQ(img.width, w);
        EXPECT_EQ(pixel(img, c.x, c.y)[0], 255) << c.face.left << "," << c.face.top;
    }
}

TEST(Thumbnail, RefusesBytesShorterThanTheFrame) {
    EXPECT_THROW(nv21_thumbnail(std::vector<uint8_t>(100), 64, 48, 160, std::nullopt), std::runtime_error);
}
