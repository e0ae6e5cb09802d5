// The page's interactive plots: Debian's dygraphs, inlined with the page's
// own script, draws every timeline of a section from data the writer puts
// beside its SVG; hovering a frame selects it on every plot of the section
// and shows the nearest thumbnail, a drag zooms all of them. The SVG stays
// for printing and for a browser without scripts.
#pragma once

#include "timeline.h"

#include <string>

namespace halvo_report {

// The library's source; empty when it cannot be read (the page stays static).
std::string read_dygraphs(const std::string &path);

// The library's style sheet beside it (its .css for its .js), for the
// page's style element; empty when there is none.
std::string read_dygraphs_style(const std::string &library_path);

// The element the script draws the timeline `t` into: its name, whether it
// steps between codes, and its values per frame ("" where none; a run of
// equal values as "value*count") and, when it has them, its marked frames.
std::string plot_data(const timeline &t);

// The frame numbers (the first, then the steps) and classes (w warm-up,
// s skipped, a analysed) of a section, as attributes of its element, run-length
// coded as plot_data's values.
std::string frames_attributes(const std::vector<int64_t> &numbers, const std::vector<frame_class> &classes);

// The CSP's script-src and the scripts at the end of the body: the library
// and the page's own script, allowed by their SHA-256.
std::string script_policy(const std::string &library);
std::string page_scripts(const std::string &library);

}  // namespace halvo_report
