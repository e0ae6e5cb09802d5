// halvomide-synth: writes synthetic scene sequences for halvomide-replay.
//
// Exit status: 0 written; 1 bad input; 2 bad command line; 3 an output could
// not be written.
#include "output_file.h"
#include "synth.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char *const tool = "halvomide-synth";

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Writes synthetic scenes, each a directory OUT/<scene> with manifest.jsonl and "
                 "frames.nv21, made to exercise one decision with the sample tuning.",
                 "halvomide-synth"};
    // HALVO_VERSION has to be a string literal supplied by the build.
    app.set_version_flag("--version", std::string("halvomide-synth ") + HALVO_VERSION);
    std::string out, size_text = "160x120", tuning;
    std::vector<std::string> names;
    int frames = 24;
    bool list = false;
    app.add_option("-o,--out", out, "directory to write the scenes into");
    app.add_option("--scene", names, "scene to write (repeatable; default every scene)");
    app.add_option("-s,--size", size_text, "frame size WxH (even numbers, default 160x120)");
    // A count outside the range is a parse error and ends with status 2, before write_scene could
    // refuse it.
    app.add_option("-n,--frames", frames, "frames per scene (default 24)")->check(CLI::Range(1, 100000));
    app.add_option("-t,--tuning", tuning, "tuning path written into each manifest header, as given");
    app.add_flag("--list", list, "list the scenes and what each shows");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and version requests also arrive here as exceptions, with code 0. Any other parser
        // code is folded into 2, the status for a bad command line.
        const int rc = app.exit(e);
        return halvo_tools::finish_stdout(tool, rc == 0 ? 0 : 2);
    }
    // Handled before the check for --out, so listing needs no directory.
    if (list) {
        for (const auto &s : halvo_synth::scenes()) std::printf("%-16s %s\n", s.name, s.description);
        return halvo_tools::finish_stdout(tool, 0);
    }
    if (out.empty()) {
        std::fprintf(stderr, "halvomide-synth: --out DIR is required\n");
        return 2;
    }
    try {
        // Parsed before the first scene is written, so a bad size leaves no output.
        const halvo_replay::frame_dims size = halvo_replay::parse_size(size_text, "--size");
        if (names.empty())
            for (const auto &s : halvo_synth::scenes()) names.push_back(s.name);
        // Scenes are written one after another, and the first failure ends the run; directories
        // finished before it are not removed.
        for (const std::string &n : names) halvo_synth::write_scene(n, out + "/" + n, size, frames, tuning);
    } catch (const halvo_tools::output_error &e) {
        // Caught ahead of the general handler, so that a failed output keeps its own status
        // instead of ending as bad input.
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
        return halvo_tools::exit_output_failed;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
        return 1;
    }
    return 0;
}
