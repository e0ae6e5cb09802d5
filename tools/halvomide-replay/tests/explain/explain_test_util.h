// Helpers of the explained-measure tests: a synthetic scene replayed with
// the core beside the shared library, and one frame's outputs and explained
// values by name.
#pragma once

#include "explained.h"
#include "replay.h"
#include "synth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace explain_test {

inline size_t output_at(const char *name) {
    const int k = halvo_replay::output_index(name);
    if (k < 0) ADD_FAILURE() << "no output " << name;
    return k < 0 ? 0 : static_cast<size_t>(k);
}

inline size_t column_at(const std::vector<halvo_replay::explain_column> &cols, const std::string &name) {
    for (size_t c = 0; c < cols.size(); ++c)
        if (cols[c].name == name) return c;
    ADD_FAILURE() << "no explained column " << name;
    return 0;
}

// One replayed frame: its outputs and explained values by name.
struct frame_view {
    const halvo_replay::run_result &run;
    size_t index;

    const halvo_replay::frame_result &result() const { return run.frames[index]; }
    bool written(const char *output) const { return result().written[output_at(output)]; }
    double out(const char *output) const {
        const size_t k = output_at(output);
        const uint32_t w = halvo_replay::output_word(result(), k);
        if (!halvo_replay::output_fields()[k].is_float) return static_cast<int32_t>(w);
        float f;
        std::memcpy(&f, &w, sizeof f);
        return f;
    }
    std::optional<double> ex(const std::string &column) const {
        const size_t c = column_at(run.explain_columns, column);
        return c < result().explained.size() ? result().explained[c] : std::nullopt;
    }
    std::string code(const std::string &column) const {
        return halvo_replay::explained_text(run.explain_columns[column_at(run.explain_columns, column)], ex(column));
    }
    bool analysed() const { return result().cls == halvo_replay::frame_class::analysed; }
};

// Writes scene `name` under `root` and replays it with `tuning`, the core
// beside the shared library.
inline halvo_replay::run_result replay_scene(const std::string &name, const std::string &root,
                                             const std::string &tuning, halvo_replay::frame_dims size = {160, 120},
                                             int frames = 24) {
    halvo_synth::write_scene(name, root + "/" + name, size, frames, "");
    halvo_replay::sequence seq = halvo_replay::load_manifest(root + "/" + name + "/manifest.jsonl", tuning);
    return halvo_replay::run_sequence(std::move(seq), nullptr, nullptr, halvo_replay::core_beside_shared());
}

}  // namespace explain_test
