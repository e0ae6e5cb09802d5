/*
 * Draws synthetic NV21 clips and writes them with matching sensor values and expected decisions. A
 * table pairs a scene's description with a draw function and a label function; write_scene looks a
 * scene up, calls draw once per frame on a fresh canvas, appends the pixels to the stream and a
 * JSON line to the manifest, and writes the labels last. Noise is hashed from coordinates and
 * frame number instead of coming from a generator with state, so the same arguments give the same
 * pixels. Where a label starts or ends partway through a clip, its frame numbers must follow the
 * formulas that the drawing uses.
 */
#include "synth.h"

#include "output_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sys/stat.h>

namespace halvo_synth {

using halvo_replay::frame_dims;
using halvo_replay::input_error;

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int samples_per_frame = 8;  // a 240 Hz sensor at 30 frames per second
constexpr double gravity = 9.81;

// Deterministic noise in [-1, 1] from integer coordinates.
double hash_noise(uint32_t a, uint32_t b, uint32_t c) {
    // The offsets on b and c keep a zero argument from cancelling its term. Unsigned arithmetic
    // wraps by definition, so the result does not depend on the platform.
    uint32_t h = a * 0x9e3779b1u ^ (b + 0x7f4a7c15u) * 0x85ebca6bu ^ (c + 0x165667b1u) * 0xc2b2ae35u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    // Maps the whole 32-bit range linearly: h = 0 gives -1, h = 4294967295 gives 1.
    return static_cast<double>(h) / 2147483647.5 - 1.0;
}

// Clamps before rounding, so the cast always gets a value from 0 to 255: 300 becomes 255, -5
// becomes 0, 84.5 becomes 85. Scenes may therefore overshoot the range freely.
uint8_t clamp8(double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// One NV21 frame being drawn.
struct canvas {
    int w, h;
    std::vector<uint8_t> bytes;
    // Luma plane followed by interleaved chroma at half resolution, for even sides: 160x120 takes
    // 19200 + 9600 = 28800 bytes. The fill of 128 is neutral chroma, so a scene that sets only
    // luma comes out grey.
    canvas(int width, int height)
        : w(width), h(height), bytes(static_cast<size_t>(width) * height * 3 / 2, 128) {}
    void y(int x, int yy, double v) { bytes[static_cast<size_t>(yy) * w + x] = clamp8(v); }
    // Chroma of the 2x2 block holding pixel (x, y): V first, then U.
    void vu(int x, int yy, double v, double u) {
        // Skips the luma plane, then whole chroma rows of w bytes, then pairs. At 160x120, pixel
        // (5, 3) gives 19200 + 1 * 160 + 2 * 2 = 19364. The coordinates are not checked against
        // the picture.
        const size_t at = static_cast<size_t>(w) * h + static_cast<size_t>(yy / 2) * w + static_cast<size_t>(x / 2) * 2;
        bytes[at] = clamp8(v);
        bytes[at + 1] = clamp8(u);
    }
    void fill_luma(const std::function<double(int, int)> &f) {
        for (int yy = 0; yy < h; ++yy)
            for (int x = 0; x < w; ++x) y(x, yy, f(x, yy));
    }
};

// An irregular, shift-recognisable texture: rows and columns of uneven
// stripes, so that the row and column projections have one clear best match.
struct texture {
    // Smoothed noise per column (gx) and per row (hy), each longer than the picture by the margin
    // on both sides plus two cells at each end for the filter.
    std::vector<double> gx, hy;
    int margin;
    texture(int w, int h, int margin_, uint32_t seed) : margin(margin_) {
        // Five-tap smoothing with weights 1, 2, 3, 2, 1; dividing by their sum, 9, keeps the
        // result within [-1, 1]. The two outermost cells at each end have too few neighbours and
        // stay 0.
        auto make = [&](int n, uint32_t s) {
            std::vector<double> raw(static_cast<size_t>(n + 2 * margin + 4));
            for (size_t i = 0; i < raw.size(); ++i) raw[i] = hash_noise(static_cast<uint32_t>(i), s, 7);
            std::vector<double> out(raw.size(), 0.0);
            for (size_t i = 2; i + 2 < raw.size(); ++i)
                out[i] = (raw[i - 2] + 2 * raw[i - 1] + 3 * raw[i] + 2 * raw[i + 1] + raw[i + 2]) / 9.0;
            return out;
        };
        gx = make(w, seed);
        // The rows use the next seed, so that they differ from the columns. Scenes space their
        // seeds by ten, which keeps two scenes from sharing a pattern.
        hy = make(h, seed + 1);
    }
    // Luma at scene position (x + ox, y + oy); |ox|, |oy| <= margin.
    double at(int x, int y, int ox, int oy) const {
        // With the offset within the margin the index runs from 2 to size - 3, exactly the
        // smoothed cells. A larger offset would read the zero cells or leave the vector. The sum
        // can span -60 to 300 and relies on clamp8 when it is stored.
        return 120.0 + 110.0 * gx[static_cast<size_t>(x + ox + margin + 2)] +
               70.0 * hy[static_cast<size_t>(y + oy + margin + 2)];
    }
};

// What one frame of a scene carries besides its pixels.
struct frame_values {
    int32_t bv = 0;
    int32_t light_value = 0;
    int32_t lls_cap_flag = 0;
    bool face = false;
    int face_left = 0, face_top = 0, face_width = 0, face_height = 0;
    // The defaults describe a phone at rest, so a scene sets only what differs. The two gravity
    // parts combine to almost exactly 1 g.
    double gyro_amplitude = 0.0005;  // rad/s: resting on a tripod
    double acc_x = 0.0, acc_y = gravity * 0.99, acc_z = gravity * 0.14;  // held upright
    double acc_noise = 0.01;
};

// An expected decision of a scene: `output` takes `value` on frames
// first..last (-1: the last frame). It follows from what the scene is
// made of, not from what the library decides on it.
struct scene_label {
    // Both ends are inclusive. A negative last is resolved, and one past the end cut back, when
    // the labels are written.
    int first, last;
    const char *output, *value;
};

// Draw keeps nothing between calls: a frame depends only on t, n and the canvas size, so any frame
// can be drawn alone.
struct scene_def {
    scene_info info;
    // Draws frame t of n and fills its values.
    std::function<void(int t, int n, canvas &, frame_values &)> draw;
    // The expected decisions of a scene of n frames.
    std::function<std::vector<scene_label>(int n, frame_dims size)> labels;
};

// Labels that hold on every frame of the scene.
std::function<std::vector<scene_label>(int, frame_dims)> throughout(std::vector<std::pair<const char *, const char *>> l) {
    // The list is captured by value because the returned function lives on in the scene table
    // after the argument is gone.
    return [l](int, frame_dims) {
        std::vector<scene_label> out;
        for (const auto &[output, value] : l) out.push_back({0, -1, output, value});
        return out;
    };
}

int scaled(int size, double fraction) { return static_cast<int>(std::lround(size * fraction)); }

// Left and top edges are inside, right and bottom edges outside, so a rectangle covers exactly
// width * height pixels.
bool in_rect(int x, int y, int left, int top, int width, int height) {
    return x >= left && x < left + width && y >= top && y < top + height;
}

// The face of the two face scenes: centred, a quarter of the width, 40% of the height.
void place_face(const canvas &c, frame_values &v) {
    // At 160x120 this gives left 60, top 30 and 40x48 pixels. The same numbers go into the
    // manifest, so the reported face matches the drawn one.
    v.face = true;
    v.face_left = scaled(c.w, 0.375);
    v.face_top = scaled(c.h, 0.25);
    v.face_width = scaled(c.w, 0.25);
    v.face_height = scaled(c.h, 0.40);
}

// One function per scene: its name, what it shows and how each frame is drawn.

scene_def dark_bulb_scene() {
    return {{"dark_bulb", "dark room lit by one bare bulb: dark_bulb 1"},
             [](int t, int, canvas &c, frame_values &v) {
                 // At 160x120 the bulb is centred at (99.2, 39.6) with radius 10; the lower bound
                 // of 2 keeps it visible in pictures narrower than 32 pixels.
                 const double cx = c.w * 0.62, cy = c.h * 0.33, r = std::max(2.0, c.w / 16.0);
                 c.fill_luma([&](int x, int y) {
                     const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                     return d <= r ? 255.0 : 12.0 + 3.0 * hash_noise(x, y, t);
                 });
                 // Steps by chroma block and tests the block's centre, one pixel in from its
                 // corner. V above 128 and U below it give the bulb a warm tint; the rest of the
                 // room stays grey.
                 for (int y = 0; y < c.h; y += 2)
                     for (int x = 0; x < c.w; x += 2)
                         if (std::hypot(x + 1 - cx, y + 1 - cy) <= r) c.vu(x, y, 150, 100);
                 v.bv = 80;
                 v.light_value = 5;
             },
            throughout({{"dark_bulb", "1"}})};
}

scene_def dark_window_scene() {
    return {{"dark_window", "dark room with a wide window of daylight, no bulb: Dark_light 1, dark_bulb 0"},
             [](int t, int, canvas &c, frame_values &v) {
                 // At 160x120 the window is 112x48 pixels at (19, 14), 28% of the picture, and it
                 // keeps neutral chroma.
                 const int l = scaled(c.w, 0.12), tp = scaled(c.h, 0.12), w = scaled(c.w, 0.70), h = scaled(c.h, 0.40);
                 c.fill_luma([&](int x, int y) {
                     return in_rect(x, y, l, tp, w, h) ? 245.0 + 2.0 * hash_noise(x, y, t)
                                                       : 14.0 + 3.0 * hash_noise(x, y, t);
                 });
                 v.bv = 90;
                 v.light_value = 20;
             },
            throughout({{"Dark_light", "1"}, {"dark_bulb", "0"}})};
}

scene_def backlit_face_scene() {
    return {{"backlit_face", "a face in front of a bright sky: face 1 (backlit)"},
             [](int t, int, canvas &c, frame_values &v) {
                 // Has to come first: the fill below reads the rectangle from v. The face is about
                 // 130 levels darker than the sky around it.
                 place_face(c, v);
                 c.fill_luma([&](int x, int y) {
                     return in_rect(x, y, v.face_left, v.face_top, v.face_width, v.face_height)
                                ? 85.0 + 3.0 * hash_noise(x, y, t)
                                : 215.0 + 4.0 * hash_noise(x, y, t);
                 });
                 v.bv = 500;
                 v.light_value = 3000;
             },
            throughout({{"face", "1"}})};
}

scene_def even_face_scene() {
    return {{"even_face", "a face in even indoor light: face 2 (not backlit)"},
             [](int t, int, canvas &c, frame_values &v) {
                 place_face(c, v);
                 // Face and surroundings differ by only 10 levels, unlike the backlit scene, which
                 // has the same rectangle.
                 c.fill_luma([&](int x, int y) {
                     return in_rect(x, y, v.face_left, v.face_top, v.face_width, v.face_height)
                                ? 135.0 + 3.0 * hash_noise(x, y, t)
                                : 125.0 + 6.0 * hash_noise(x, y, t);
                 });
                 v.bv = 450;
                 v.light_value = 400;
             },
            throughout({{"face", "2"}})};
}

scene_def solid_wall_scene() {
    return {{"solid_wall", "a wall painted one blue (RGB 40,80,200, hue about 225): solid_color 1"},
             [](int t, int, canvas &c, frame_values &v) {
                 const double r = 40, g = 80, b = 200;
                 // Full-range BT.601 conversion: y0 is 81.72, U comes to 194.7 and V to 98.2,
                 // stored as 195 and 98. Only luma gets noise, so the chroma is identical in all
                 // blocks.
                 const double y0 = 0.299 * r + 0.587 * g + 0.114 * b;
                 const double u = 128 + (b - y0) / 1.772, vv = 128 + (r - y0) / 1.402;
                 c.fill_luma([&](int x, int y) { return y0 + 2.0 * hash_noise(x, y, t); });
                 for (int y = 0; y < c.h; y += 2)
                     for (int x = 0; x < c.w; x += 2) c.vu(x, y, vv, u);
                 v.bv = 400;
                 v.light_value = 400;
             },
            throughout({{"solid_color", "1"}})};
}

scene_def outdoor_scene() {
    return {{"outdoor", "bright outdoor scene, sky over a field: in_out_flag 0, light scene"},
             [](int t, int, canvas &c, frame_values &v) {
                 const int horizon = scaled(c.h, 0.45);
                 texture tex(c.w, c.h, 0, 11);
                 c.fill_luma([&](int x, int y) {
                     // The field is the texture at a quarter of its contrast, 150 plus or minus at
                     // most 45, and so stays well below the sky.
                     return y < horizon ? 235.0 + 3.0 * hash_noise(x, y, t) : 0.25 * tex.at(x, y, 0, 0) + 120.0;
                 });
                 for (int y = 0; y < c.h; y += 2)
                     for (int x = 0; x < c.w; x += 2)
                         if (y < horizon) c.vu(x, y, 120, 140);
                         else c.vu(x, y, 115, 110);
                 v.bv = 900;
                 v.light_value = 20000;
             },
            throughout({{"in_out_flag", "0"}})};
}

// The object moves by `step` pixels every frame from frame 1 on, for as long
// as some of it is in the picture; the tripod holds still throughout.
int object_step(frame_dims size) { return std::max(1, size.width / 32); }

std::vector<scene_label> tripod_object_labels(int n, frame_dims size) {
    // Finds the last frame whose left edge, 4 + step * t, is still inside the picture. At width
    // 160 the step is 5: frame 31 starts at 159 and frame 32 at 164, so a 40-frame clip is
    // labelled 1 to 31 and a 24-frame clip 1 to 23. The formula must match the one in the draw
    // function.
    int last_in_view = 0;
    while (last_in_view + 1 < n && 4 + object_step(size) * (last_in_view + 1) < size.width) ++last_in_view;
    std::vector<scene_label> l = {{0, -1, "stable_flag", "tripod"}};
    // A one-frame clip has no movement to expect and gets only the tripod label.
    if (last_in_view >= 1) l.push_back({1, last_in_view, "local_movement_flag", "1"});
    return l;
}

scene_def tripod_object_scene() {
    return {{"tripod_object", "phone on a tripod, a small bright object crossing: stable_flag 0, local_movement_flag 1"},
             [](int t, int, canvas &c, frame_values &v) {
                 // The texture ignores t and has no added noise, so the background is identical in
                 // all frames and only the square changes.
                 texture tex(c.w, c.h, 0, 21);
                 const int side = scaled(c.h, 0.23), step = object_step({c.w, c.h});
                 const int left = 4 + step * t, top = (c.h - side) / 2;
                 c.fill_luma([&](int x, int y) {
                     return in_rect(x, y, left, top, side, side) ? 235.0 : tex.at(x, y, 0, 0);
                 });
                 v.bv = 400;
                 v.light_value = 400;
             },
            tripod_object_labels};
}

scene_def handheld_shake_scene() {
    return {{"handheld_shake", "hand-held phone, the picture shakes by whole pixels, nothing moves: stable_flag 1, local_movement_flag 0"},
             [](int t, int, canvas &c, frame_values &v) {
                 texture tex(c.w, c.h, 2, 31);
                 // Rounding noise from [-1, 1] gives a shift of -1, 0 or 1, within the texture's
                 // margin of 2. The differing second argument makes the two axes shift
                 // independently.
                 const int ox = static_cast<int>(std::lround(hash_noise(t, 1, 99)));
                 const int oy = static_cast<int>(std::lround(hash_noise(t, 2, 99)));
                 c.fill_luma([&](int x, int y) { return tex.at(x, y, ox, oy); });
                 v.bv = 400;
                 v.light_value = 400;
                 v.gyro_amplitude = 0.08;
                 v.acc_noise = 0.05;
             },
            throughout({{"stable_flag", "hand-held"}, {"local_movement_flag", "0"}})};
}

scene_def moving_phone_scene() {
    return {{"moving_phone", "the phone pans quickly across a room: stable_flag 2, local_movement_flag 2"},
             [](int t, int n, canvas &c, frame_values &v) {
                 const int step = std::max(1, c.w / 27);
                 // The margin depends on n, not on t, so all frames look into one and the same
                 // texture. At width 160 and 24 frames the step is 5, the margin 122, and the
                 // offset runs from -60 to 55.
                 texture tex(c.w, c.h, step * n + 2, 41);
                 c.fill_luma([&](int x, int y) { return tex.at(x, y, step * t - step * n / 2, 0); });
                 v.bv = 400;
                 v.light_value = 400;
                 v.gyro_amplitude = 1.2;
                 v.acc_noise = 0.8;
             },
            throughout({{"stable_flag", "moving"}, {"local_movement_flag", "2"}})};
}

// The tilt ends face-down after two thirds of the frames: posture 0.
int tilt_frames(int n) { return std::max(2, n * 2 / 3); }

std::vector<scene_label> posture_tilt_labels(int n, frame_dims) {
    // A clip of one or two frames ends before the hold face-down begins, so there is nothing to
    // label. With 24 frames the label covers 16 to 23.
    if (tilt_frames(n) >= n) return {};
    return {{tilt_frames(n), -1, "phone_posture", "0"}};
}

scene_def posture_tilt_scene() {
    return {{"posture_tilt", "the phone tilts from face-up through upright to face-down: phone_posture 6 down to 0"},
             [](int t, int n, canvas &c, frame_values &v) {
                 texture tex(c.w, c.h, 0, 51);
                 c.fill_luma([&](int x, int y) { return tex.at(x, y, 0, 0); });
                 const int sweep = tilt_frames(n);
                 // Linear from 9.6 to -9.6 over the sweep, then held. With 24 frames the sweep is
                 // 16, z drops 1.28 per frame and changes sign between frames 7 and 8. At least
                 // two sweep frames are needed, or the divisor would be zero.
                 const double z = t >= sweep ? -9.6 : 9.6 - 19.2 * t / (sweep - 1);
                 v.acc_z = z;
                 // Puts the rest of gravity on y, so the vector keeps a length of 1 g while it
                 // turns; at either end y is about 2.02.
                 v.acc_y = std::sqrt(std::max(0.0, gravity * gravity - z * z));
                 v.acc_noise = 0.01;
                 v.gyro_amplitude = 0.0005;
                 v.bv = 400;
                 v.light_value = 400;
             },
            posture_tilt_labels};
}

// The light falls until 55% of the frames, is held dim until 85%, then
// comes back: the first frame is bright, the last frame of the fall the
// darkest, and the frames after the hold bright again.
int fall_frames(int n) { return std::max(2, n * 55 / 100); }
// At least one frame after the fall, even in very short clips. With 24 frames the fall takes
// frames 0 to 12, the hold 13 to 19 and the bright end 20 to 23.
int hold_end(int n) { return std::max(fall_frames(n) + 1, n * 85 / 100); }

// Labels only the frames where the outcome is clear: the first, the darkest and those after the
// hold. The rest of the fall and the hold stay unlabelled. The bounds checks drop labels that a
// short clip has no frame for.
std::vector<scene_label> darkening_labels(int n, frame_dims) {
    std::vector<scene_label> l;
    for (const char *output : {"LLS_ready_flag", "flash"}) {
        l.push_back({0, 0, output, "0"});
        if (fall_frames(n) - 1 < n) l.push_back({fall_frames(n) - 1, fall_frames(n) - 1, output, "1"});
        if (hold_end(n) < n) l.push_back({hold_end(n), -1, output, "0"});
    }
    return l;
}

scene_def darkening_scene() {
    return {{"darkening", "the room darkens until the low-light shot and the flash engage, holds between the thresholds, then brightens: LLS_ready_flag and flash 1 then 0"},
             [](int t, int n, canvas &c, frame_values &v) {
                 const int fall = fall_frames(n), hold = hold_end(n);
                 int32_t bv;
                 // With 24 frames bv goes from 300 at frame 0 through 165 at frame 6 to 30 at
                 // frame 12, the frame labelled 1.
                 if (t < fall) bv = static_cast<int32_t>(std::lround(300.0 - 270.0 * t / (fall - 1)));
                 else if (t < hold) bv = 110;
                 else bv = 250;
                 // The exposure control holds the preview level while the light
                 // fails: the picture dims only a little, bv carries the change.
                 texture tex(c.w, c.h, 0, 61);
                 // The factor is 1 at bv 300 and still 0.865 at bv 30.
                 c.fill_luma([&](int x, int y) { return tex.at(x, y, 0, 0) * (0.85 + 0.15 * bv / 300.0); });
                 v.bv = bv;
                 v.light_value = bv * 2;
                 // The camera takes the low-light shot on the first two held frames.
                 v.lls_cap_flag = t >= fall && t < fall + 2 ? 1 : 0;
             },
            darkening_labels};
}

std::vector<scene_def> make_scenes() {
    return {dark_bulb_scene(),     dark_window_scene(),    backlit_face_scene(), even_face_scene(),
            solid_wall_scene(),    outdoor_scene(),        tripod_object_scene(), handheld_shake_scene(),
            moving_phone_scene(),  posture_tilt_scene(),   darkening_scene()};
}

// Built on first use and never changed afterwards, so pointers to its entries stay valid for the
// whole run.
const std::vector<scene_def> &scene_table() {
    static const std::vector<scene_def> table = make_scenes();
    return table;
}

// Six decimals keep the manifest lines short: 0.12345678 becomes 0.123457.
double rounded(double v) { return std::round(v * 1e6) / 1e6; }

// Returns three arrays in the order x, y, z, each holding the frame's samples in time order.
nlohmann::ordered_json sensor_json(const std::function<double(int axis, int k)> &sample) {
    nlohmann::ordered_json axes = nlohmann::ordered_json::array();
    for (int axis = 0; axis < 3; ++axis) {
        nlohmann::ordered_json a = nlohmann::ordered_json::array();
        for (int k = 0; k < samples_per_frame; ++k) a.push_back(rounded(sample(axis, k)));
        axes.push_back(a);
    }
    return axes;
}

void make_dirs(const std::string &dir) {
    // Creates each leading part in turn: "out/x" makes "out", then "out/x". Starting at 1 avoids
    // an empty part for an absolute path. A part that already exists is accepted, so a scene can
    // be written again into the same directory.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            throw input_error(part + ": cannot create directory: " + std::strerror(errno));
    }
}

// The scene's expected decisions beside its manifest, where the replay
// finds them (--labels).
void write_labels(const scene_def &def, const std::string &name, const std::string &path, int n, frame_dims size) {
    std::string text = "# " + name + ": " + def.info.description + "\nclip,first,last,output,value\n";
    for (const scene_label &l : def.labels(n, size)) {
        // Turns -1 into the last frame and cuts ranges to the clip; a label that starts beyond the
        // end is then dropped. A resulting row reads "darkening,20,23,flash,0".
        const int last = l.last < 0 ? n - 1 : std::min(l.last, n - 1);
        if (l.first > last) continue;
        text += name + "," + std::to_string(l.first) + "," + std::to_string(last) + "," + l.output + "," +
                l.value + "\n";
    }
    halvo_tools::output_file out(path);
    out.write(text);
    out.commit();
}

}  // namespace

const std::vector<scene_info> &scenes() {
    static const std::vector<scene_info> infos = [] {
        std::vector<scene_info> v;
        for (const scene_def &d : scene_table()) v.push_back(d.info);
        return v;
    }();
    return infos;
}

// The name and the frame count are checked before anything is created, so a bad argument leaves no
// directory behind.
void write_scene(const std::string &name, const std::string &dir, frame_dims size, int frames,
                 const std::string &tuning) {
    const scene_def *def = nullptr;
    for (const scene_def &d : scene_table())
        if (name == d.info.name) def = &d;
    if (def == nullptr) throw input_error(name + ": no such scene");
    if (frames < 1) throw input_error("--frames must be at least 1");
    make_dirs(dir);
    const std::string stream_path = dir + "/frames.nv21", manifest_path = dir + "/manifest.jsonl";
    halvo_tools::output_file stream(stream_path), manifest(manifest_path);

    nlohmann::ordered_json header;
    // The first manifest line describes the whole clip; the stream is named relative to the
    // manifest, so the directory can be moved as a unit.
    header["name"] = name;
    header["comment"] = def->info.description;
    header["width"] = size.width;
    header["height"] = size.height;
    if (!tuning.empty()) header["tuning"] = tuning;
    header["stream"] = "frames.nv21";
    manifest.write(header.dump() + "\n");

    for (int t = 0; t < frames; ++t) {
        // Both are new for each frame, so grey chroma and the resting sensor values return unless
        // the scene sets them again.
        canvas c(size.width, size.height);
        frame_values v;
        def->draw(t, frames, c, v);
        stream.write(c.bytes.data(), c.bytes.size());

        nlohmann::ordered_json f;
        // Also the frame's position in the stream: at 160x120 frame 3 starts at byte 3 * 28800 =
        // 86400.
        f["index"] = t;
        f["bv"] = v.bv;
        f["light_value"] = v.light_value;
        f["LLS_cap_flag"] = v.lls_cap_flag;
        nlohmann::ordered_json faces = nlohmann::ordered_json::array();
        if (v.face)
            faces.push_back({{"left", v.face_left}, {"top", v.face_top}, {"width", v.face_width}, {"height", v.face_height}});
        f["faces"] = faces;
        const double amp = v.gyro_amplitude;
        f["gyro"] = sensor_json([&](int axis, int k) {
            // Numbers the samples through the whole clip, so the sine continues across frame
            // borders: sample 3 of frame 2 is 19. Rate and phase differ by axis, and the noise
            // adds at most a fifth of the amplitude.
            const int tau = t * samples_per_frame + k;
            const double rate[3] = {0.9, 0.7, 1.3};
            return amp * std::sin(tau * rate[axis] + axis) + 0.2 * amp * hash_noise(tau, axis, 5);
        });
        const double base[3] = {v.acc_x, v.acc_y, v.acc_z};
        f["acc"] = sensor_json([&](int axis, int k) {
            // The last argument, 9 here and 5 for the gyro, keeps the noise of the two sensors
            // apart.
            return base[axis] + v.acc_noise * hash_noise(t * samples_per_frame + k, axis, 9);
        });
        manifest.write(f.dump() + "\n");
    }
    // Reached only after all frames are written; an exception in the loop skips both commits and
    // the labels.
    stream.commit();
    manifest.commit();
    write_labels(*def, name, manifest_path + ".labels.csv", frames, size);
}

}  // namespace halvo_synth
