// halvomide-synth: synthetic scene sequences, each made to exercise one
// decision with the sample tuning (data/tuning/sample.xml). A scene is written
// as a directory with a JSON Lines manifest and a raw NV21 stream that the
// manifest indexes; halvomide-replay reads it as it stands.
#pragma once

#include "replay.h"

#include <string>
#include <vector>

namespace halvo_synth {

struct scene_info {
    const char *name;
    const char *description;
};

// Every scene, in the order the demo shows them.
const std::vector<scene_info> &scenes();

// Writes scene `name` into `dir` (created if absent): "manifest.jsonl",
// "frames.nv21" and "manifest.jsonl.labels.csv", the decisions the scene is
// made to show, which the replay's --labels reads. `tuning`, when not empty,
// goes into the manifest header as written. Throws halvo_replay::input_error
// for an unknown scene or a directory that cannot be made,
// halvo_tools::output_error for a file that cannot be written.
void write_scene(const std::string &name, const std::string &dir, halvo_replay::frame_dims size,
                 int frames, const std::string &tuning);

}  // namespace halvo_synth
