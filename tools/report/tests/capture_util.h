// Runs a synthetic scene through the shared library, with its debug lines
// captured from stderr, for the capture and Chromium tests.
#pragma once

#include "replay.h"
#include "synth.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace halvo_report_test {

inline std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Redirects file descriptor 2 into a file while it lives.
class stderr_capture {
public:
    explicit stderr_capture(std::string path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    std::string finish() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        return read_text(path_);
    }
    ~stderr_capture() { finish(); }

private:
    std::string path_;
    int saved_ = -1;
};

struct scene_run {
    std::string dir;
    halvo_replay::run_result run;
    std::string stderr_lines;  // what the library wrote, "P/tag: message" a line
};

// Writes scene `name` under `root` and replays it with the sample tuning at
// log level `level` (through the property file the desktop build reads).
// `tuning` replaces the sample tuning, `change` edits the sequence before it runs.
inline scene_run run_scene(const std::string &name, const std::string &root, int level,
                           const std::string &tuning = SAMPLE_TUNING,
                           const std::function<void(halvo_replay::sequence &)> &change = nullptr) {
    scene_run r;
    r.dir = root + "/" + name;
    halvo_synth::write_scene(name, r.dir, {160, 120}, 24, "");
    const std::string props = root + "/" + name + ".properties";
    std::ofstream(props) << "persist.vendor.cam.halvomide.log=" << level << "\n";
    setenv("HALVOMIDE_PROPERTIES", props.c_str(), 1);
    halvo_replay::sequence seq = halvo_replay::load_manifest(r.dir + "/manifest.jsonl", tuning);
    if (change) change(seq);
    stderr_capture cap(root + "/" + name + ".stderr");
    r.run = halvo_replay::run_sequence(std::move(seq));
    r.stderr_lines = cap.finish();
    unsetenv("HALVOMIDE_PROPERTIES");
    return r;
}

}  // namespace halvo_report_test
