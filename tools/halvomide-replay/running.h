// Running a sequence through the shared library's public API: one instance
// per sequence, the three calls per frame, and what each frame decided.
#pragma once

#include "inputs.h"

#include "base/frame_class.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvo_replay {

// A library call that did not return 0.
struct library_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using halvo::class_name;
using halvo::frame_class;

// The class of a frame, told from its own record after its calls: whether
// out_reserved still holds the frame's own marker, whether halvoramide_run
// wrote an output, and whether an earlier frame was analysed or skipped.
frame_class frame_class_of(bool marker_kept, bool run_wrote, bool after_warm_up);

// The outputs of the run record, in record order (api/run_outputs.def).
struct output_field {
    const char *name;
    size_t offset;
    bool is_float;
    const char *column;  // compact table heading
    int width;           // compact table width
    bool by_run;         // written by halvoramide_run, not by a decision call
};
const std::vector<output_field> &output_fields();

// Whether the output is written by halvoramide_run_LLS or halvoramide_run_flash
// (on every frame) rather than by halvoramide_run.
bool decision_call_output(const output_field &o);

// Index of the output called `name` in output_fields(), or -1.
int output_index(const std::string &name);

struct frame_result {
    frame_class cls = frame_class::warm_up;
    scene_param record{};       // the record after the three calls
    std::vector<bool> written;  // per output_fields() entry: written by this frame's calls
    // Per run_result::explain_columns entry: the explained value, empty when
    // the frame has none (not analysed, or its stage did not run).
    std::vector<std::optional<double>> explained;
};

// A column of explained values that an observer adds to every frame.
struct explain_column {
    std::string name;
    bool is_float = false;
    std::vector<std::string> codes;  // an enumeration's names by code; empty for a number
    int width = 0;                   // compact table width; 0: not in the table
};

// Sets fr.written from the outputs of fr.record that no longer hold their
// sentinels; whether halvoramide_run wrote any.
bool note_written(frame_result &fr);

// The 32-bit word of output `k` of a frame, and its text ("-" when the
// frame's calls did not write it; floats in `float_fmt`).
uint32_t output_word(const frame_result &fr, size_t k);
std::string output_text(const frame_result &fr, size_t k, const char *float_fmt);

struct run_result {
    std::string name;  // the sequence's input
    std::string tuning;  // the document replayed (a --set copy lives as long as its document_store)
    frame_dims size;
    std::vector<frame_input> inputs;  // the sequence's frames (for the input columns), each once
    size_t repeat = 1;                // frames[i] was replayed from input(i)
    const frame_input &input(size_t i) const { return inputs[i / repeat]; }
    std::vector<frame_result> frames;
    std::vector<explain_column> explain_columns;  // empty without an observer
};

// The text of explained value `c` ("" when absent; a code's name; floats as %.9g).
std::string explained_text(const explain_column &c, const std::optional<double> &v);

// Watches one sequence's replay: called after every frame's calls with the
// record the calls were given (outputs at their sentinels) and the frame's
// result, to which it may add explained values; throws to stop the replay.
using frame_observer = std::function<void(size_t index, const scene_param &given, frame_result &result)>;
// Makes the observer of one sequence (and may set result.explain_columns).
using observer_factory = std::function<frame_observer(const sequence &seq, run_result &result)>;

// What the summaries and the sensor note need of a sequence, counted frame by
// frame so that a streamed replay keeps no frame's results.
struct run_tally {
    size_t frames = 0;
    size_t classes[halvo::frame_class_count] = {};
    std::vector<int64_t> changes;      // per output_fields() entry: changes between the frames that wrote it
    std::vector<bool> analysed_wrote;  // per output_fields() entry: an analysed frame wrote it
    bool gyro = false, acc = false;    // a frame carried samples
    run_tally();
    void add(const frame_result &fr);
    void add_input(const frame_input &in);

private:
    std::vector<uint32_t> last_;
    std::vector<bool> seen_;
};
run_tally tally_of(const run_result &r);

// Takes each replayed frame's result in place of run_result::frames.
using frame_sink = std::function<void(size_t index, const frame_input &in, const frame_result &result)>;

// Creates one instance for the sequence and, for every frame in order, calls
// halvoramide_run, halvoramide_run_LLS and halvoramide_run_flash with one
// record; then releases the instance. `progress` (optional) is called after
// every frame with the frames done and the total. `create` replaces
// halvoramide_init (tests create instances from an explicit parameter record).
// With `sink`, each frame's result goes to it and run_result::frames stays empty.
using instance_factory = std::function<int32_t(scene_handle **, const init_param *)>;
run_result run_sequence(sequence seq,
                        const std::function<void(size_t, size_t)> &progress = nullptr,
                        const instance_factory &create = nullptr, const observer_factory &observe = nullptr,
                        const frame_sink &sink = nullptr);

}  // namespace halvo_replay
