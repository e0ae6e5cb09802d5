// Running a sequence through the shared library's public API: one instance
// per sequence, the three calls per frame, and what each frame decided.
#pragma once

#include "inputs.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvo_replay {

// A library call that did not return 0.
struct library_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

// Index of the output called `name` in output_fields(), or -1.
int output_index(const std::string &name);

struct frame_result {
    frame_class cls = frame_class::warm_up;
    scene_param record{};       // the record after the three calls
    std::vector<bool> written;  // per output_fields() entry: written by this frame's calls
};

// The 32-bit word of output `k` of a frame, and its text ("-" when the
// frame's calls did not write it; floats in `float_fmt`).
uint32_t output_word(const frame_result &fr, size_t k);
std::string output_text(const frame_result &fr, size_t k, const char *float_fmt);

struct run_result {
    std::string name;  // the sequence's input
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

}  // namespace halvo_replay
