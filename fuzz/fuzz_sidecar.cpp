// The replay tool's sidecar and sensor-log readers fed arbitrary text: the
// first byte picks the reader and the frame keys of a four-frame sequence;
// what they accept must leave every frame's sensor record within its 128
// samples per axis and every face positive.
#include "sidecar.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    halvo_replay::sequence seq;
    seq.name = "fuzz";
    for (int i = 0; i < 4; ++i) {
        halvo_replay::frame_input f;
        f.number = (mode & 2) ? 10 * i : i;
        f.time = (mode & 4) ? 1000 : 100 * (i + 1);  // equal times cannot be matched
        f.source = "frame " + std::to_string(i);
        seq.frames.push_back(f);
    }
    try {
        if (mode & 1) halvo_replay::apply_sensor_log(seq, text, "sensors.csv");
        else halvo_replay::apply_sidecar(seq, text, "sidecar.csv");
    } catch (const halvo_replay::input_error &) {
        return 0;
    }
    for (const halvo_replay::frame_input &f : seq.frames) {
        for (const halvo_replay::sensor_in *s : {&f.gyro, &f.acc})
            if (s->present && (s->count < 0 || s->count > 128 || s->samples.size() != 384)) __builtin_trap();
        for (const halvo_replay::face_in &face : f.faces)
            if (face.width < 1 || face.height < 1) __builtin_trap();
    }
    return 0;
}
