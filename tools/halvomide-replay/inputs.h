// Inputs of halvomide-replay: what one frame carries into the library and
// where its bytes come from, and the readers of the three input kinds (a JSON
// Lines manifest, a directory of the library's own debug dumps, a raw NV21
// stream). Every input is checked completely before the first frame runs.
#pragma once

#include "halvoramide.h"
#include "tool_errors.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvo_replay {

// An input that cannot be used. The message names the file (and the line of
// a manifest) and says what is wrong.
struct input_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command line that cannot be used: a malformed or contradictory option.
using halvo_tools::usage_error;

struct frame_dims {
    int32_t width = 0;
    int32_t height = 0;
};

// The largest NV21 frame the record's 32-bit sizes describe, in bytes.
constexpr int64_t max_frame_bytes = INT32_MAX;

// "WxH" with both sides even and at least 2, and a frame of at most
// max_frame_bytes. `what` names the origin of the text in the error message.
frame_dims parse_size(const std::string &text, const std::string &what);

// Throws input_error unless w x h is a usable NV21 frame size.
void check_dims(int64_t w, int64_t h, const std::string &what);

// Bytes of one NV21 frame of these dimensions.
int64_t nv21_bytes(frame_dims d);

struct face_in {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

// Sensor samples of one frame: up to HALVORAMIDE_SENSOR_SAMPLES per axis.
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
    std::string source;  // shown in csv/jsonl: manifest line, dump name or stream index
    std::string label;   // shown in the table: "line N", "dump N" or "frame N"
    int64_t number = 0;  // the dump's frame number or the stream index (sidecar key)
    int64_t time = 0;    // the dump's time (sidecar key); 0 elsewhere
};

// The face record the library takes for a frame: the count and the first face.
face_record face_record_of(const frame_input &f);

// Where one frame's bytes sit while a record points at them. The sensor
// pointers are used only where the frame has those samples.
struct frame_memory {
    const uint8_t *image = nullptr;
    const int32_t *hist = nullptr;
    const face_record *face = nullptr;
    const float *gyro = nullptr;
    const float *acc = nullptr;
};

// Sets the input fields of `rec` for frame f of this size, its bytes in
// `mem`; the outputs are left as they are.
void set_record_inputs(scene_param &rec, const frame_input &f, frame_dims size, const frame_memory &mem);

struct sequence {
    std::string name;  // the input as given on the command line
    frame_dims size;
    std::string tuning;  // path of the tuning document
    std::vector<frame_input> frames;
    // --repeat: each frame is replayed this many times in a row; the frames
    // are held once.
    size_t repeat = 1;
    size_t replayed_frames() const { return frames.size() * repeat; }
    const frame_input &replayed(size_t i) const { return frames[i / repeat]; }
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

// The same from text already read; `path` names it and anchors its paths.
sequence parse_manifest(const std::string &text, const std::string &path, const std::string &tuning_override);

// The debug dumps "cur_image_<label>.NV21" and "y_hist_<W>x<H>_<label>.bin"
// of a directory, paired by label and ordered by frame number.
sequence load_dump_dir(const std::string &dir, frame_dims size, const frame_defaults &values,
                       const std::string &tuning);

// The frame size of a dump directory from its histogram names: every
// histogram must carry the same size. Throws usage_error when there is none.
frame_dims dump_dir_size(const std::string &dir);

// A raw NV21 stream of frames of `size`, one after another.
sequence load_raw_stream(const std::string &path, frame_dims size, const frame_defaults &values,
                         const std::string &tuning);

// Each frame of `seq` `times` times in a row (a still image replays as a
// sequence); 1 leaves it as it is. The frames are not copied: the sequence
// counts the repeats.
void repeat_frames(sequence &seq, int times);

}  // namespace halvo_replay
