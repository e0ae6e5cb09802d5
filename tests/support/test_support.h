// Shared test helpers: log capture, a property file, frames and instances.
#pragma once

#include "api/dump.h"
#include "base/log.h"
#include "base/timing.h"
#include "api/instance.h"
#include "halvoramide.h"
#include "platform/host.h"
#include "tuning/tuning_param.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halvo_test {

struct log_line {
    int priority;
    std::string tag;
    std::string message;
};

// Captures every log line while alive (and restores stderr afterwards).
class log_capture {
public:
    log_capture();
    ~log_capture();
    log_capture(const log_capture &) = delete;
    log_capture &operator=(const log_capture &) = delete;

    const std::vector<log_line> &lines() const { return lines_; }
    void clear() { lines_.clear(); }
    // Messages under `tag`, in order.
    std::vector<std::string> messages(const std::string &tag = "halvomide") const;
    // Number of lines under `tag` whose message equals `message`.
    int count(const std::string &message, const std::string &tag = "halvomide") const;
    bool contains(const std::string &message, const std::string &tag = "halvomide") const {
        return count(message, tag) > 0;
    }

private:
    static void sink(void *context, int priority, const char *tag, const char *message);
    std::vector<log_line> lines_;
};

// A property file named by HALVOMIDE_PROPERTIES while alive.
class property_file {
public:
    explicit property_file(const std::string &content = "");
    ~property_file();
    void write(const std::string &content);
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The bytes of the file at `path`; empty when it cannot be read.
std::string file_text(const std::string &path);

// The exit status (-1 when the command did not exit) and standard output of
// `command` run by the shell.
struct shell_result {
    int status;
    std::string output;
};
shell_result run_shell(const std::string &command);

// A temporary directory (removed with its files).
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    const std::string &path() const { return path_; }
    std::vector<std::string> files() const;

private:
    std::string path_;
};

// Sets the process-wide log level for the lifetime of the object.
class log_level_scope {
public:
    explicit log_level_scope(int32_t level) : saved_(halvo::g_log_level.load()) {
        halvo::g_log_level.store(level);
    }
    ~log_level_scope() { halvo::g_log_level.store(saved_); }

private:
    int32_t saved_;
};

// An NV21 frame with deterministic contents.
std::vector<uint8_t> make_frame(int32_t width, int32_t height, uint32_t seed);

// A run record over `frame` with a histogram counted from its luma plane.
struct frame_inputs {
    std::vector<uint8_t> image;
    std::vector<int32_t> y_hist;
    face_record face{};
    std::vector<float> gyro = std::vector<float>(3 * 128, 0.0f);
    std::vector<float> acc = std::vector<float>(3 * 128, 0.0f);
    scene_param record(int32_t width, int32_t height);
};
frame_inputs make_inputs(int32_t width, int32_t height, uint32_t seed);

// Creates an instance from an explicit parameter record; fails the test on error.
scene_handle *create_instance(const halvo::tuning_param &params, int32_t width, int32_t height);

}  // namespace halvo_test
