/*
 * Gives tests control over what surrounds the library: its log output, the property file it is
 * pointed to, scratch directories, shell commands, and generated frames with the records built on
 * them. The capture, property and directory types do their setup in the constructor and undo it in
 * the destructor, so the effect lasts as long as the object. Frame data flows from make_frame
 * through make_inputs, which counts the luma histogram, to record(), which stores pointers into
 * the inputs.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace halvo_test {

// The sink is given this object's address, so captures must not be copied or nested: the
// destructor sets a null sink, not the one that was there before.
log_capture::log_capture() { halvo::host_set_log_sink(&log_capture::sink, this); }
log_capture::~log_capture() { halvo::host_set_log_sink(nullptr, nullptr); }

void log_capture::sink(void *context, int priority, const char *tag, const char *message) {
    static_cast<log_capture *>(context)->lines_.push_back({priority, tag, message});
}

std::vector<std::string> log_capture::messages(const std::string &tag) const {
    std::vector<std::string> out;
    for (const auto &l : lines_)
        if (l.tag == tag) out.push_back(l.message);
    return out;
}

int log_capture::count(const std::string &message, const std::string &tag) const {
    int n = 0;
    for (const auto &l : lines_)
        if (l.tag == tag && l.message == message) ++n;
    return n;
}

property_file::property_file(const std::string &content) {
    char name[] = "/tmp/halvo_props_XXXXXX";
    // mkstemp creates the file and writes its final name over the X's. The descriptor is not
    // needed, since write() opens the file by path.
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
    write(content);
    setenv("HALVOMIDE_PROPERTIES", path_.c_str(), 1);
}

property_file::~property_file() {
    unsetenv("HALVOMIDE_PROPERTIES");
    std::remove(path_.c_str());
}

void property_file::write(const std::string &content) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
}

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

shell_result run_shell(const std::string &command) {
    shell_result r{-1, ""};
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

temp_dir::temp_dir() {
    char name[] = "/tmp/halvo_dir_XXXXXX";
    const char *made = mkdtemp(name);
    path_ = made ? made : "/tmp";
}

temp_dir::~temp_dir() {
    for (const auto &f : files()) std::remove((path_ + "/" + f).c_str());
    rmdir(path_.c_str());
}

std::vector<std::string> temp_dir::files() const {
    std::vector<std::string> out;
    if (DIR *d = opendir(path_.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        closedir(d);
    }
    return out;
}

std::vector<uint8_t> make_frame(int32_t width, int32_t height, uint32_t seed) {
    std::vector<uint8_t> f(static_cast<size_t>(halvo::nv21_frame_size(width, height)));
    // Unsigned wrap is intended here. The added 1 turns seed 0 into state 1; a state of 0 would
    // stay 0 through every xorshift step.
    uint32_t x = seed * 2654435761u + 1u;
    for (auto &b : f) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return f;
}

frame_inputs make_inputs(int32_t width, int32_t height, uint32_t seed) {
    frame_inputs in;
    in.image = make_frame(width, height, seed);
    in.y_hist.assign(256, 0);
    for (int32_t i = 0; i < width * height; ++i) ++in.y_hist[in.image[static_cast<size_t>(i)]];
    return in;
}

// The record borrows the vectors' storage: this object must outlive it, and replacing image or
// y_hist calls for a new record.
scene_param frame_inputs::record(int32_t width, int32_t height) {
    scene_param p{};
    p.image = image.data();
    p.y_hist = y_hist.data();
    p.hist_width = width;
    p.hist_height = height;
    p.img_width = width;
    p.img_height = height;
    p.face_info = &face;
    return p;
}

scene_handle *create_instance(const halvo::tuning_param &params, int32_t width, int32_t height) {
    init_param ip{};
    ip.xml_location = "(explicit record)";
    ip.img_width = width;
    ip.img_height = height;
    scene_handle *h = nullptr;
    // Both checks are non-fatal, so a failed start is reported and the handle, possibly null,
    // still goes back to the caller.
    EXPECT_EQ(halvo::instance_init(&h, &ip, &params), 0);
    EXPECT_NE(h, nullptr);
    return h;
}

}  // namespace halvo_test
