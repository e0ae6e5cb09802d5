// halvomide-replay: replays a frame sequence through libQelthalvomide.
//
// Exit status: 0 done; 1 bad input (the message names the file and line);
// 2 bad command line; 3 a library call failed. On any failure nothing is
// written to standard output or to --output.
#include "replay.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace halvo_replay;

namespace {

const char *const tool = "halvomide-replay";

bool is_directory(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string real_path(const std::string &p) {
    char *r = realpath(p.c_str(), nullptr);
    if (r == nullptr) return p;
    std::string s = r;
    free(r);
    return s;
}

// The library takes its log level and dump switches from the property file
// named by HALVOMIDE_PROPERTIES and its dump directory from
// HALVOMIDE_DUMP_DIR. The tool writes its own property lines into a temporary
// file, followed by the lines of the caller's file, so that the first match,
// which the library uses, is the tool's.
class property_override {
public:
    ~property_override() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    void add(const std::string &line) { lines_ += line + "\n"; }
    bool empty() const { return lines_.empty(); }
    void install() {
        std::string content = lines_;
        if (const char *prev = std::getenv("HALVOMIDE_PROPERTIES")) {
            std::ifstream in(prev, std::ios::binary);
            std::ostringstream ss;
            ss << in.rdbuf();
            content += ss.str();
        }
        const char *tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/halvomide-replay-props-XXXXXX";
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0) throw input_error(templ + ": cannot create the property file: " + std::strerror(errno));
        path_ = name.data();
        const bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        close(fd);
        if (!ok) throw input_error(path_ + ": cannot write the property file");
        setenv("HALVOMIDE_PROPERTIES", path_.c_str(), 1);
    }

private:
    std::string lines_;
    std::string path_;
};

// Progress on stderr, only when it is a terminal, at most five times a second.
class progress_line {
public:
    progress_line() : on_(isatty(STDERR_FILENO) == 1) {}
    void operator()(size_t done, size_t total) {
        if (!on_ || total < 2) return;
        const auto now = std::chrono::steady_clock::now();
        if (done < total && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        std::fprintf(stderr, "\r%s: frame %zu/%zu", tool, done, total);
        if (done == total) std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }

private:
    bool on_;
    std::chrono::steady_clock::time_point last_{};
};

// Writes `text` to `path` through a temporary file in the same directory and
// a rename, so that the file is either complete or untouched.
void write_file_whole(const std::string &path, const std::string &text) {
    std::string templ = path + ".tmp-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw input_error(path + ": cannot create: " + std::strerror(errno));
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = std::strerror(errno);
            close(fd);
            std::remove(name.data());
            throw input_error(path + ": cannot write: " + why);
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0 || std::rename(name.data(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(name.data());
        throw input_error(path + ": cannot write: " + why);
    }
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Replays captured or synthetic frames through libQelthalvomide's public API: one "
                 "instance per sequence, halvoramide_run, halvoramide_run_LLS and "
                 "halvoramide_run_flash per frame. INPUT is a JSON Lines manifest, a directory of the "
                 "library's debug dumps (with --size), or a raw NV21 stream (with --raw and --size).",
                 tool};
    std::string input, tuning, size_text, format = "table", output, dump_dir, face_text, gyro_text, acc_text;
    bool raw = false, no_summary = false;
    int32_t log_level = -1, bv = 0, light_value = 0, lls_cap = 0, sensor_samples = 8;
    app.add_option("input", input, "manifest (.jsonl), dump directory, or raw NV21 stream")->required();
    app.add_option("-t,--tuning", tuning, "tuning XML document (overrides the manifest header's)");
    app.add_flag("--raw", raw, "INPUT is a raw NV21 stream (ffmpeg -pix_fmt nv21 -f rawvideo)");
    app.add_option("-s,--size", size_text, "frame size WxH of dumps and raw streams (even numbers)");
    app.add_option("-f,--format", format, "table (compact), csv or jsonl (every output field)")
        ->check(CLI::IsMember({"table", "csv", "jsonl"}));
    app.add_option("-o,--output", output, "write the report to this file instead of standard output");
    app.add_flag("--no-summary", no_summary, "leave out the summary");
    app.add_option("--log-level", log_level, "the library's log level (0 silent, 2 errors, 4 info, 5 debug)")
        ->check(CLI::Range(0, 1000));
    app.add_option("--dump", dump_dir, "let the library write its debug dumps of every frame into DIR");
    auto *values = app.add_option_group("per-frame values", "for dumps and raw streams, which do not carry them");
    values->add_option("--bv", bv, "exposure brightness value of every frame (default 0)");
    values->add_option("--light-value", light_value, "light level of every frame (default 0)");
    values->add_option("--lls-cap", lls_cap, "LLS_cap_flag of every frame (default 0)");
    values->add_option("--face", face_text, "one face LEFT,TOP,WIDTH,HEIGHT in every frame (default none)");
    values->add_option("--gyro", gyro_text, "gyroscope sample X,Y,Z repeated per frame (default none)");
    values->add_option("--acc", acc_text, "accelerometer sample X,Y,Z repeated per frame (default none)");
    values->add_option("--sensor-samples", sensor_samples, "sensor samples per axis and frame (default 8)")
        ->check(CLI::Range(0, HALVORAMIDE_SENSOR_SAMPLES));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }

    try {
        const bool dir_input = is_directory(input);
        const bool manifest = !raw && !dir_input;
        if (manifest) {
            if (!size_text.empty() || values->count_all() > 0) {
                std::fprintf(stderr, "%s: --size and the per-frame value options apply to dumps and raw "
                             "streams; a manifest carries its own\n", tool);
                return 2;
            }
        } else if (size_text.empty()) {
            std::fprintf(stderr, "%s: %s: --size WxH is needed for %s\n", tool, input.c_str(),
                         dir_input ? "a dump directory" : "a raw stream");
            return 2;
        }
        if (raw && dir_input) {
            std::fprintf(stderr, "%s: %s: --raw needs a file, this is a directory\n", tool, input.c_str());
            return 2;
        }

        sequence seq;
        if (manifest) {
            seq = load_manifest(input, tuning);
        } else {
            const frame_dims size = parse_size(size_text, "--size");
            frame_defaults d;
            d.bv = bv;
            d.light_value = light_value;
            d.lls_cap_flag = lls_cap;
            if (!face_text.empty() && face_text != "none") d.faces.push_back(parse_face(face_text, "--face"));
            d.gyro = constant_sensor(gyro_text, sensor_samples, "--gyro");
            d.acc = constant_sensor(acc_text, sensor_samples, "--acc");
            seq = dir_input ? load_dump_dir(input, size, d, tuning) : load_raw_stream(input, size, d, tuning);
        }

        property_override props;
        if (log_level >= 0) props.add("persist.vendor.cam.halvomide.log=" + std::to_string(log_level));
        if (!dump_dir.empty()) {
            // The library's dump directory buffer holds 512 bytes; a longer
            // name would send the dumps to the phone's directory instead.
            if (dump_dir.size() > 500) throw input_error("--dump: the directory name is longer than 500 bytes");
            for (size_t at = 1; at <= dump_dir.size(); ++at) {  // with its parents, as mkdir -p
                if (at != dump_dir.size() && dump_dir[at] != '/') continue;
                const std::string part = dump_dir.substr(0, at);
                if (!is_directory(part) && mkdir(part.c_str(), 0777) != 0)
                    throw input_error(part + ": cannot create the dump directory: " + std::strerror(errno));
            }
            if (dir_input && real_path(dump_dir) == real_path(input))
                throw input_error(dump_dir + ": --dump must not be the directory being replayed");
            props.add("persist.vendor.cam.halvomide.in=yes");
            props.add("persist.vendor.cam.halvomide.y_hist=yes");
            setenv("HALVOMIDE_DUMP_DIR", dump_dir.c_str(), 1);
        }
        if (!props.empty()) props.install();

        progress_line progress;
        const run_result result =
            run_sequence(std::move(seq), [&](size_t done, size_t total) { progress(done, total); });

        const output_format f = format == "csv" ? output_format::csv
                                : format == "jsonl" ? output_format::jsonl
                                                    : output_format::table;
        std::string report = format_frames(result, f);
        std::string summary = no_summary ? "" : format_summary(result);
        // The summary follows the table; csv and jsonl stay machine-readable
        // and the summary goes to stderr.
        if (f == output_format::table) report += summary, summary.clear();
        if (!output.empty()) {
            write_file_whole(output, report);
        } else {
            std::fwrite(report.data(), 1, report.size(), stdout);
            if (std::fflush(stdout) != 0) {
                std::fprintf(stderr, "%s: standard output: %s\n", tool, std::strerror(errno));
                return 1;
            }
        }
        if (!summary.empty()) std::fputs(summary.c_str(), stderr);
        return 0;
    } catch (const input_error &e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
        return 1;
    } catch (const library_error &e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
        return 3;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
        return 1;
    }
}
