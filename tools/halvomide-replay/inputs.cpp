/*
 * Turns a dump directory or a raw NV21 stream into a sequence whose frames name the file and
 * offset of their bytes, and parses the option values that go with them. The loaders test file
 * names and sizes but read no pixels; read_exact fetches bytes from a path and offset. For a dump
 * directory, dump_dir_size can supply the size from the histogram names, then load_dump_dir groups
 * the files by label, sorts them by frame number and fills in the defaults. set_record_inputs
 * later joins a frame's values with the memory holding its bytes. Unusable input ends in an
 * exception, so no partly filled sequence is returned.
 */
#include "inputs.h"
#include "text_util.h"
#include "workbench/decimal_text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo_replay {

constexpr int sensor_axis = HALVORAMIDE_SENSOR_SAMPLES;
// 256 entries of four bytes, 1024 in total. The message in add_hist_dump spells that total out, so
// the two must change together.
constexpr int64_t hist_dump_bytes = 256 * 4;

// ---- text and files --------------------------------------------------------------

std::vector<std::string> split(const std::string &text, char sep) {
    // The result has at least one part: empty text gives one empty string, and "a,,b" gives "a",
    // "" and "b". Because empty parts are kept, callers can check the number of fields by the size
    // of the result.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::string quoted(const std::string &text) { return halvo::quoted(text); }

int64_t parse_integer(const std::string &t, const std::string &what) {
    return halvo::decimal_integer<input_error>(t, what);
}

// Takes the size from stat, which follows symbolic links, and requires a regular file because the
// size of a pipe or device would say nothing about its content. The access check reports an
// unreadable file here instead of at the first read.
int64_t regular_file_size(const std::string &path, const std::string &what) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw input_error(what + ": " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw input_error(what + ": " + path + ": not a regular file");
    if (access(path.c_str(), R_OK) != 0)
        throw input_error(what + ": " + path + ": " + std::strerror(errno));
    return static_cast<int64_t>(st.st_size);
}

std::string read_text(const std::string &path, const std::string &what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw input_error(path + ": cannot open " + what + ": " + std::strerror(errno));
    std::ostringstream text;
    // An empty file makes this insertion set failbit on the string stream; that state is not
    // tested, so the result is simply an empty string.
    text << in.rdbuf();
    if (in.bad()) throw input_error(path + ": read error");
    return text.str();
}

// Fills exactly `bytes` bytes or throws; a partial result is not reported as success. The caller
// owns the buffer, which may already be partly written when an exception leaves here.
void read_exact(const std::string &path, int64_t offset, void *data, size_t bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw input_error(path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes) {
        // pread may deliver less than was asked for, so both the target and the file offset
        // advance by what is already done. With 100 bytes wanted at offset 50 and 60 received, the
        // next call asks for 40 bytes at offset 110.
        const ssize_t got = pread(fd, static_cast<char *>(data) + done, bytes - done,
                                  static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the end of the file came before the buffer was full. It sets no errno, hence
        // the separate text.
        if (got <= 0) {
            // The reason is taken before close, which may overwrite errno.
            const std::string why = got < 0 ? std::strerror(errno) : "file shorter than expected";
            close(fd);
            throw input_error(path + ": " + why);
        }
        done += static_cast<size_t>(got);
    }
    close(fd);
}

// "a/b/c" gives "a/b" and "/a" gives "/". A name without a slash gives an empty string, not ".",
// so a caller can put it in front of a name without adding a directory.
std::string directory_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// False also covers a path that does not exist or cannot be examined; callers cannot tell these
// cases apart.
bool is_directory(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- option values ---------------------------------------------------------------

void check_dims(int64_t w, int64_t h, const std::string &what) {
    const std::string size = int_text(w) + "x" + int_text(h);
    if (w < 2 || h < 2)
        throw input_error(what + ": frame size " + size + ": width and height must be at least 2");
    // With both sides even, w * h is a multiple of four, so the division in w * h * 3 / 2 leaves
    // no remainder: 4x2 gives 12 bytes, 8 for Y and 4 for chroma.
    if (w % 2 != 0 || h % 2 != 0)
        throw input_error(what + ": frame size " + size +
                          ": width and height must be even (NV21 has one chroma pair per 2x2 pixels)");
    if (w * h * 3 / 2 > max_frame_bytes)
        throw input_error(what + ": frame size " + size + ": too large: a frame of " + int_text(w * h * 3 / 2) +
                          " bytes, the limit is " + int_text(max_frame_bytes) + " bytes (32-bit sizes)");
}

frame_dims parse_size(const std::string &text, const std::string &what) {
    const size_t x = text.find('x');
    // Exactly one 'x' is accepted, so "640x480x2" is refused here and does not reach the integer
    // parser as "480x2".
    if (x == std::string::npos || text.find('x', x + 1) != std::string::npos)
        throw input_error(what + ": \"" + text + "\" is not a size WxH");
    const int64_t w = parse_integer(text.substr(0, x), what);
    const int64_t h = parse_integer(text.substr(x + 1), what);
    check_dims(w, h, what);
    return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

// The width is widened before the multiplication, so the product is formed in 64 bits although
// both sides are 32-bit. 640x480 gives 460800.
int64_t nv21_bytes(frame_dims d) { return static_cast<int64_t>(d.width) * d.height * 3 / 2; }

face_in parse_face(const std::string &text, const std::string &what) {
    const auto parts = split(text, ',');
    if (parts.size() != 4) throw input_error(what + ": \"" + text + "\" is not LEFT,TOP,WIDTH,HEIGHT");
    face_in f;
    // The order of these pointers is the order of the fields in the text, LEFT,TOP,WIDTH,HEIGHT.
    int32_t *fields[4] = {&f.left, &f.top, &f.width, &f.height};
    for (int i = 0; i < 4; ++i) {
        const int64_t v = parse_integer(parts[static_cast<size_t>(i)], what);
        // The range is tested on the 64-bit value, before the narrowing that would otherwise
        // change it silently. Left and top may be negative; only width and height must be
        // positive.
        if (v < INT32_MIN || v > INT32_MAX) throw input_error(what + ": \"" + text + "\" is out of range");
        *fields[i] = static_cast<int32_t>(v);
    }
    if (f.width < 1 || f.height < 1) throw input_error(what + ": face width and height must be positive");
    return f;
}

// Empty text or "none" gives an absent sensor, and `count` is then not even checked. Otherwise
// each axis gets its value `count` times and the rest of its block stays zero. A count of 0 is
// accepted and yields a present sensor with no samples.
sensor_in constant_sensor(const std::string &text, int32_t count, const std::string &what) {
    sensor_in s;
    if (text.empty() || text == "none") return s;
    if (count < 0 || count > sensor_axis)
        throw input_error(what + ": samples per frame must be 0.." + int_text(sensor_axis));
    const auto parts = split(text, ',');
    if (parts.size() != 3) throw input_error(what + ": \"" + text + "\" is not X,Y,Z");
    // The buffer has its full size whatever the count, because each axis starts at a fixed place.
    // With 128 samples per axis, "0,0,9.8" and a count of 2 put 9.8 at indexes 256 and 257.
    s.samples.assign(3 * sensor_axis, 0.0f);
    for (int axis = 0; axis < 3; ++axis) {
        const std::string &p = parts[static_cast<size_t>(axis)];
        char *end = nullptr;
        // strtof reports overflow only through errno and does not clear it on success, so an older
        // error has to be removed first.
        errno = 0;
        const float v = std::strtof(p.c_str(), &end);
        // The end pointer must reach the end of the part, which rejects "1.5g". The isfinite test
        // is needed as well, since strtof accepts "nan" and "inf" as complete numbers.
        if (p.empty() || end != p.c_str() + p.size() || errno != 0 || !std::isfinite(v))
            throw input_error(what + ": \"" + p + "\" is not a number");
        for (int32_t i = 0; i < count; ++i)
            s.samples[static_cast<size_t>(axis) * sensor_axis + static_cast<size_t>(i)] = v;
    }
    s.present = true;
    s.count = count;
    return s;
}

face_record face_record_of(const frame_input &f) {
    // Value initialisation zeroes the record, so a frame without faces has a count of 0 and an
    // empty rectangle. With three faces the count is 3, but only the rectangle of faces[0] is
    // carried.
    face_record r{};
    r.faceNum = static_cast<int32_t>(f.faces.size());
    if (!f.faces.empty()) {
        r.face_left = f.faces[0].left;
        r.face_top = f.faces[0].top;
        r.face_width = f.faces[0].width;
        r.face_height = f.faces[0].height;
    }
    return r;
}

// The record borrows the pointers in `mem` and copies nothing they point to, so that memory must
// outlive every use of the record.
void set_record_inputs(scene_param &rec, const frame_input &f, frame_dims size, const frame_memory &mem) {
    rec.image = mem.image;
    rec.y_hist = mem.hist;
    rec.hist_width = f.hist_width;
    rec.hist_height = f.hist_height;
    rec.img_width = size.width;
    rec.img_height = size.height;
    rec.bv = f.bv;
    rec.light_value = f.light_value;
    rec.face_info = mem.face;
    // Presence decides the pointer, not the count: a present sensor with 0 samples still passes
    // its pointer.
    rec.gyro_data = f.gyro.present ? mem.gyro : nullptr;
    rec.gyro_num = f.gyro.count;
    rec.acc_data = f.acc.present ? mem.acc : nullptr;
    rec.acc_num = f.acc.count;
    rec.LLS_cap_flag = f.lls_cap_flag;
}

// ---- dump directories --------------------------------------------------------------

namespace {

void apply_defaults(frame_input &f, const frame_defaults &v) {
    f.bv = v.bv;
    f.light_value = v.light_value;
    f.lls_cap_flag = v.lls_cap_flag;
    f.faces = v.faces;
    f.gyro = v.gyro;
    f.acc = v.acc;
}

// Collects the one or two files that share a label. An empty `image` or `hist` means that file has
// not been seen, which later checks rely on.
struct dump_entry {
    int64_t frame = 0, time = 0;
    std::string image;
    std::string hist;
    int32_t hist_width = 0, hist_height = 0;
};

// Group 1 is the whole label, group 2 the frame number and group 3 the time. Ten digits at most
// keep std::stoll within range. The expression is built once, at the first call.
const std::regex &image_name_pattern() {
    static const std::regex r(R"(cur_image_(frame_(-?[0-9]{1,10})_time_(-?[0-9]{1,10}))\.NV21)");
    return r;
}

// Groups 1 and 2 are the width and height, 3 the label, 4 the frame number and 5 the time. Group 3
// must have the same form as group 1 of the image pattern, or the two files of a frame would not
// pair.
const std::regex &hist_name_pattern() {
    static const std::regex r(
        R"(y_hist_([0-9]{1,10})x([0-9]{1,10})_(frame_(-?[0-9]{1,10})_time_(-?[0-9]{1,10}))\.bin)");
    return r;
}

std::vector<std::string> sorted_names(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) throw input_error(dir + ": cannot open dump directory: " + std::strerror(errno));
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    // readdir gives no particular order; sorting makes the file that is reported first for a bad
    // directory the same on each run.
    std::sort(names.begin(), names.end());
    return names;
}

std::string with_slash(const std::string &dir) { return dir.empty() || dir.back() == '/' ? dir : dir + "/"; }

void add_image_dump(dump_entry &e, const std::smatch &m, const std::string &path, frame_dims size) {
    e.frame = std::stoll(m[2]);
    e.time = std::stoll(m[3]);
    e.image = path;
    const int64_t bytes = regular_file_size(path, "dump");
    if (bytes != nv21_bytes(size))
        throw input_error(path + ": " + int_text(bytes) + " bytes, a " + int_text(size.width) + "x" +
                          int_text(size.height) + " NV21 frame has " + int_text(nv21_bytes(size)) +
                          " (check --size)");
}

void add_hist_dump(dump_entry &e, const std::smatch &m, const std::string &path) {
    // Must come before e.hist is set. Two histograms can share a label when their names differ in
    // the WxH part.
    if (!e.hist.empty())
        throw input_error(path + ": a second histogram for " + m[3].str() + " (also " + e.hist + ")");
    e.frame = std::stoll(m[4]);
    e.time = std::stoll(m[5]);
    e.hist = path;
    const int64_t w = std::stoll(m[1]), h = std::stoll(m[2]);
    if (w < 1 || h < 1 || w * h > INT32_MAX)
        throw input_error(path + ": histogram size " + m[1].str() + "x" + m[2].str() + " is not usable");
    e.hist_width = static_cast<int32_t>(w);
    e.hist_height = static_cast<int32_t>(h);
    const int64_t bytes = regular_file_size(path, "dump");
    if (bytes != hist_dump_bytes)
        throw input_error(path + ": " + int_text(bytes) + " bytes, a histogram dump has 1024");
}

// The dumps of `dir` by label, each checked against `size`.
std::map<std::string, dump_entry> dumps_by_label(const std::string &dir, frame_dims size) {
    std::map<std::string, dump_entry> by_label;
    const std::string prefix = with_slash(dir);
    // Names starting with neither dump prefix are skipped, so other files may sit in the
    // directory. A name with such a prefix that does not match in full is an error, so a misnamed
    // dump is not silently dropped.
    for (const std::string &n : sorted_names(dir)) {
        std::smatch m;
        const std::string path = prefix + n;
        if (std::regex_match(n, m, image_name_pattern())) {
            add_image_dump(by_label[m[1]], m, path, size);
        } else if (std::regex_match(n, m, hist_name_pattern())) {
            add_hist_dump(by_label[m[3]], m, path);
        } else if (n.rfind("cur_image_", 0) == 0 || n.rfind("y_hist_", 0) == 0) {
            throw input_error(path + ": not a dump file name (cur_image_frame_N_time_T.NV21 or "
                                     "y_hist_WxH_frame_N_time_T.bin)");
        }
    }
    return by_label;
}

// The entries in frame order; a frame number twice means two sequences.
std::vector<dump_entry> ordered_entries(const std::string &dir, std::map<std::string, dump_entry> by_label) {
    std::vector<dump_entry> entries;
    for (auto &kv : by_label) {
        // An entry without an image was created by a histogram alone. The reverse is allowed: an
        // image without a histogram keeps an empty `hist`.
        if (kv.second.image.empty())
            throw input_error(kv.second.hist + ": histogram without its frame cur_image_" + kv.first + ".NV21");
        entries.push_back(kv.second);
    }
    if (entries.empty()) throw input_error(dir + ": no cur_image_*.NV21 dump in the directory");
    // The map is ordered by label text, where "frame_10_..." comes before "frame_2_...", so a
    // numeric sort is needed. It also brings equal frame numbers together, which lets the loop
    // below compare neighbours only.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const dump_entry &a, const dump_entry &b) { return a.frame < b.frame; });
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].frame == entries[i - 1].frame)
            throw input_error(entries[i].image + ": frame " + int_text(entries[i].frame) + " appears twice (also " +
                              entries[i - 1].image + "): the directory holds more than one sequence");
    return entries;
}

}  // namespace

// Works from names alone and opens no histogram file. The first matching name sets the size and
// each later one must agree with it; check_dims then applies the frame rules to the result.
frame_dims dump_dir_size(const std::string &dir) {
    std::string first_name;
    int64_t w = 0, h = 0;
    for (const std::string &n : sorted_names(dir)) {
        std::smatch m;
        if (!std::regex_match(n, m, hist_name_pattern())) continue;
        const int64_t nw = std::stoll(m[1]), nh = std::stoll(m[2]);
        if (first_name.empty()) {
            first_name = n, w = nw, h = nh;
        } else if (nw != w || nh != h) {
            throw input_error(with_slash(dir) + n + ": histogram labelled " + m[1].str() + "x" + m[2].str() +
                              ", " + first_name + " is labelled " + int_text(w) + "x" + int_text(h) +
                              ": the frame size is not clear; give --size");
        }
    }
    if (first_name.empty())
        throw usage_error(dir + ": --size WxH is needed for a dump directory without histogram dumps");
    check_dims(w, h, with_slash(dir) + first_name);
    return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

sequence load_dump_dir(const std::string &dir, frame_dims size, const frame_defaults &values,
                       const std::string &tuning) {
    const std::vector<dump_entry> entries = ordered_entries(dir, dumps_by_label(dir, size));
    sequence seq;
    seq.name = dir;
    seq.size = size;
    seq.tuning = tuning;
    for (const dump_entry &e : entries) {
        frame_input f;
        apply_defaults(f, values);
        f.image_path = e.image;
        f.hist_path = e.hist;
        // Without a histogram file the histogram takes the dimensions of the frame itself.
        f.hist_width = e.hist.empty() ? size.width : e.hist_width;
        f.hist_height = e.hist.empty() ? size.height : e.hist_height;
        f.source = base_name(e.image);
        f.label = "dump " + int_text(e.frame);
        f.number = e.frame;
        f.time = e.time;
        seq.frames.push_back(std::move(f));
    }
    return seq;
}

// ---- raw streams -------------------------------------------------------------------

sequence load_raw_stream(const std::string &path, frame_dims size, const frame_defaults &values,
                         const std::string &tuning) {
    const int64_t bytes = regular_file_size(path, "raw stream");
    const int64_t frame = nv21_bytes(size);
    // `size` must already be valid, since a zero side would make this a division by zero. An empty
    // file passes this test, as 0 leaves no remainder, and so needs the check that follows.
    if (bytes % frame != 0)
        throw input_error(path + ": " + int_text(bytes) + " bytes is not a whole number of " +
                          int_text(size.width) + "x" + int_text(size.height) + " NV21 frames (" +
                          int_text(frame) + " bytes each; check --size)");
    if (bytes == 0) throw input_error(path + ": the stream holds no frame");
    sequence seq;
    seq.name = path;
    seq.size = size;
    seq.tuning = tuning;
    for (int64_t i = 0; i < bytes / frame; ++i) {
        frame_input f;
        apply_defaults(f, values);
        f.image_path = path;
        // Frames lie back to back without headers. A 640x480 stream of 1382400 bytes gives three
        // frames, at offsets 0, 460800 and 921600.
        f.image_offset = i * frame;
        f.hist_width = size.width;
        f.hist_height = size.height;
        f.source = "frame " + int_text(i);
        f.label = f.source;
        f.number = i;
        seq.frames.push_back(std::move(f));
    }
    return seq;
}

void repeat_frames(sequence &seq, int times) {
    // The factor multiplies what is already there, so calls with 2 and then 3 give 6 repeats.
    // Values of 1 or less change nothing.
    if (times > 1) seq.repeat *= static_cast<size_t>(times);
}

}  // namespace halvo_replay
