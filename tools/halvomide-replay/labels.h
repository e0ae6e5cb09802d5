// Expected decisions: label files that say which code an output should take
// on a range of a clip's frames. One CSV format written by hand or by a
// script, and two imports from annotation tools, each told by its content:
// a Label Studio video export (JSON, timeline ranges labelled OUTPUT=VALUE)
// and a CVAT for video 1.1 export (XML, per-frame tags named OUTPUT=VALUE).
//
// CSV: `#` lines are comments, a header line, then
//     clip,first,last,output,value,weight
// with first/last inclusive frame numbers (empty: the clip's first or last
// frame), value a code, several codes as 1|2, or a code's name from the
// report's legend (tripod, hand-held), weight optional (default 1).
#pragma once

#include "inputs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvo_replay {

// A label as its file states it, before it is matched to an input.
struct label_entry {
    std::string where;  // "path:line" (a CSV line, or the import's record)
    std::string clip;
    std::optional<int64_t> first, last;  // empty: the clip's first or last frame
    size_t output = 0;                   // index into output_fields()
    std::vector<int64_t> values;         // the acceptable codes
    double weight = 1;
    // The input whose file this is (INPUT.labels.csv beside it), else "":
    // a clip that names several inputs means this one.
    std::string beside;
};

// The frame number the imports' first frame carries when none is given.
constexpr int label_studio_frame_base = 1;
constexpr int cvat_frame_base = 0;

// Reads a label file of any of the three formats. `frame_base` (0 or 1, or
// -1 for the format's own: 0 for CSV and CVAT, 1 for Label Studio) is the
// number of the clip's first frame in the file. Throws input_error naming
// the file and line.
std::vector<label_entry> parse_labels(const std::string &text, const std::string &path, int frame_base = -1);
std::vector<label_entry> load_labels(const std::string &path, int frame_base = -1);

// The code of `text` for `output`: a number, or a code's name in the
// report's legend; empty when it is neither.
std::optional<int64_t> code_of(size_t output, const std::string &text);

// A label matched to a sequence, its range resolved.
struct label_range {
    std::string where;
    size_t sequence = 0;  // index into the sequences given to resolve_labels
    int64_t first = 0, last = 0;
    size_t output = 0;
    std::vector<int64_t> values;
    double weight = 1;
};

// Matches every entry to one of `seqs` by its clip: the input as given, a
// manifest's header name, a dump directory, or a bare file name unique among
// `all_inputs` (the whole corpus, of which `seqs` may be a --shard slice;
// a label of an input outside the slice is dropped). A clip that matches no
// input, or a range past the clip's end, is an input_error naming the line.
// `slice_first`: the index in `all_inputs` of seqs[0].
std::vector<label_range> resolve_labels(const std::vector<label_entry> &entries, const std::vector<sequence> &seqs,
                                        const std::vector<std::string> &all_inputs, size_t slice_first = 0);

// The label file found beside an input as its sidecars are: DIR/labels.csv
// for a dump directory, INPUT.labels.csv otherwise ("" when there is none).
std::string labels_beside(const std::string &input);

}  // namespace halvo_replay
