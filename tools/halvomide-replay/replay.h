// halvomide-replay: drives the shared library through its public API over a
// captured or synthetic frame sequence and reports what it decides per frame.
//
// Inputs: a JSON Lines manifest, a directory of the library's own debug dumps,
// or a raw NV21 stream. Every input is checked completely before the first
// frame runs, and the report is formatted only after the last one, so a bad
// input produces an error and no partial output.
#pragma once

#include "halvoramide.h"

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvo_replay {

// An input that cannot be used. The message names the file (and the line of
// a manifest) and says what is wrong.
struct input_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A library call that did not return 0.
struct library_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct frame_dims {
    int32_t width = 0;
    int32_t height = 0;
};

// "WxH" with both sides even and at least 2, and a frame that fits in 32 bits.
// `what` names the origin of the text in the error message.
frame_dims parse_size(const std::string &text, const std::string &what);

// Bytes of one NV21 frame of these dimensions.
int64_t nv21_bytes(frame_dims d);

struct face_in {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

// Sensor samples of one frame: up to 128 per axis.
struct sensor_in {
    bool present = false;  // false: the record's pointer is null
    int32_t count = 0;     // samples per axis
    // Empty when absent, else 3 x 128 floats as the record carries them:
    // axis x in 0..127, y in 128..255, z in 256..383.
    std::vector<float> samples;
};

// One frame's inputs and where its bytes come from.
struct frame_input {
    std::string image_path;  // a frame file or a raw stream
    int64_t image_offset = 0;
    std::string hist_path;   // empty: the histogram is counted from the Y plane
    int32_t hist_width = 0, hist_height = 0;
    int32_t bv = 0;
    int32_t light_value = 0;
    int32_t lls_cap_flag = 0;
    std::vector<face_in> faces;
    sensor_in gyro, acc;
    std::string source;  // shown in csv/jsonl: manifest line, dump label or stream index
};

struct sequence {
    frame_dims size;
    std::string tuning;  // path of the tuning document
    std::vector<frame_input> frames;
};

// Per-frame values that dumps and raw streams do not carry.
struct frame_defaults {
    int32_t bv = 0;
    int32_t light_value = 0;
    int32_t lls_cap_flag = 0;
    std::vector<face_in> faces;
    sensor_in gyro, acc;
};

// Parses "L,T,W,H" (a face) and "X,Y,Z" (one sample per axis, repeated
// `count` times); `what` names the option in the error message.
face_in parse_face(const std::string &text, const std::string &what);
sensor_in constant_sensor(const std::string &text, int32_t count, const std::string &what);

// A JSON Lines manifest. Relative paths in it are taken from the manifest's
// own directory. `tuning_override`, when not empty, replaces the header's.
sequence load_manifest(const std::string &path, const std::string &tuning_override);

// The debug dumps "cur_image_<label>.NV21" and "y_hist_<W>x<H>_<label>.bin"
// of a directory, paired by label and ordered by frame number.
sequence load_dump_dir(const std::string &dir, frame_dims size, const frame_defaults &values,
                       const std::string &tuning);

// A raw NV21 stream of frames of `size`, one after another.
sequence load_raw_stream(const std::string &path, frame_dims size, const frame_defaults &values,
                         const std::string &tuning);

enum class frame_class { analysed, skipped, warm_up };
const char *class_name(frame_class c);

// The outputs of the run record, in record order.
struct output_field {
    const char *name;
    size_t offset;
    bool is_float;
    const char *column;  // compact table heading
    int width;           // compact table width
};
const std::vector<output_field> &output_fields();

struct frame_result {
    frame_class cls = frame_class::warm_up;
    scene_param record{};             // the record after the three calls
    std::vector<bool> written;        // per output_fields() entry: written by this frame's calls
};

struct run_result {
    frame_dims size;
    std::vector<frame_input> inputs;  // the sequence's frames (for the input columns)
    std::vector<frame_result> frames;
};

// Creates one instance for the sequence and, for every frame in order, calls
// halvoramide_run, halvoramide_run_LLS and halvoramide_run_flash with one
// record; then releases the instance. `progress` (optional) is called after
// every frame with the frames done and the total. `create` replaces
// halvoramide_init (tests create instances from an explicit parameter record).
using instance_factory = std::function<int32_t(scene_handle **, const init_param *)>;
run_result run_sequence(sequence seq,
                        const std::function<void(size_t, size_t)> &progress = nullptr,
                        const instance_factory &create = nullptr);

enum class output_format { table, csv, jsonl };

std::string format_frames(const run_result &r, output_format f);
std::string format_summary(const run_result &r);

}  // namespace halvo_replay
