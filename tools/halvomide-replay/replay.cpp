/*
 * Turns a manifest, a directory of phone dumps or a raw NV21 stream into a sequence, runs it
 * through one library instance frame by frame, and formats the results as a table, CSV or JSON
 * lines. The loaders check file sizes and values up front but keep just paths and offsets; pixels
 * and histogram bins are read inside run_sequence, one frame at a time. The table returned by
 * output_fields ties the later steps together: its index k selects the sentinel to plant, the
 * written flag and the column to print. Bad input throws input_error, a failing library call
 * library_error.
 */
#include "replay.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo_replay {

namespace {

using json = nlohmann::json;

constexpr int hist_bins = 256;
// 256 bins of 4 bytes make 1024, the exact size the loaders demand of a histogram file.
constexpr int64_t hist_bytes = hist_bins * sizeof(int32_t);
// Samples are stored axis after axis with this fixed stride, so sample i of axis a sits at a *
// sensor_axis + i however few samples a frame has.
constexpr int sensor_axis = HALVORAMIDE_SENSOR_SAMPLES;

std::string int_text(int64_t v) { return std::to_string(v); }

// ---- files ---------------------------------------------------------------

// Size of a regular file, or an input_error naming it.
int64_t regular_file_size(const std::string &path, const std::string &what) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (stat(path.c_str(), &st) != 0)
        throw input_error(what + ": " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw input_error(what + ": " + path + ": not a regular file");
    // An unreadable file is reported while loading instead of partway through a replay.
    if (access(path.c_str(), R_OK) != 0)
        throw input_error(what + ": " + path + ": " + std::strerror(errno));
    return static_cast<int64_t>(st.st_size);
}

// Fills the whole buffer or throws; pread may return fewer bytes than asked, so the loop continues
// from where the last read ended.
void read_exact(const std::string &path, int64_t offset, void *data, size_t bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw input_error(path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes) {
        const ssize_t got = pread(fd, static_cast<char *>(data) + done, bytes - done,
                                  static_cast<off_t>(offset + static_cast<int64_t>(done)));
        // A signal that interrupts the read before any byte arrives is no failure; the same range
        // is asked for again.
        if (got < 0 && errno == EINTR) continue;
        // Zero means end of file: the file ends before offset + bytes, for example because it
        // shrank after its size was checked.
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

// "a/b.jsonl" gives "a" and "/b.jsonl" gives "/". A bare "b.jsonl" gives an empty string, which
// resolve takes as "leave relative paths alone", so they stay relative to the working directory.
std::string directory_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path from a manifest: absolute as written, relative to the manifest's directory.
std::string resolve(const std::string &base, const std::string &p, const std::string &where) {
    if (p.empty()) throw input_error(where + ": empty path");
    if (p.find('\0') != std::string::npos) throw input_error(where + ": path holds a NUL byte");
    if (p[0] == '/' || base.empty()) return p;
    // The root is special so that "/" and "x" join to "/x" and not "//x".
    return base == "/" ? "/" + p : base + "/" + p;
}

void check_dims(int64_t w, int64_t h, const std::string &what) {
    if (w < 2 || h < 2)
        throw input_error(what + ": frame size " + int_text(w) + "x" + int_text(h) +
                          ": width and height must be at least 2");
    if (w % 2 != 0 || h % 2 != 0)
        throw input_error(what + ": frame size " + int_text(w) + "x" + int_text(h) +
                          ": width and height must be even (NV21 has one chroma pair per 2x2 pixels)");
    if (w * h * 3 / 2 > INT32_MAX)
        throw input_error(what + ": frame size " + int_text(w) + "x" + int_text(h) + ": too large");
}

// ---- manifest values -------------------------------------------------------

// Rejects duplicate keys inside one JSON object (the parser would keep the last).
json parse_line(const std::string &line, const std::string &where) {
    // One set of seen keys for each object that is open at this point of the parse, innermost
    // last. Two faces may therefore both have "left", while one face may not have it twice.
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    json::parser_callback_t cb = [&](int, json::parse_event_t event, json &parsed) {
        if (event == json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!keys.empty()) keys.pop_back();
        } else if (event == json::parse_event_t::key && !keys.empty()) {
            const std::string k = parsed.get<std::string>();
            // The first repeated key is remembered and thrown after the parse, so a line that is
            // also malformed reports its syntax error instead.
            if (!keys.back().insert(k).second && duplicate.empty()) duplicate = k;
        }
        // Returning true keeps the value; false would make the parser drop it from the result.
        return true;
    };
    json j;
    try {
        j = json::parse(line, cb);
    } catch (const json::parse_error &e) {
        std::string msg = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 7: ..." -> "column 7: ..."
        const size_t col = msg.find("column ");
        if (col != std::string::npos) msg = msg.substr(col);
        throw input_error(where + ": malformed JSON: " + msg);
    }
    if (!duplicate.empty()) throw input_error(where + ": key \"" + duplicate + "\" appears twice");
    return j;
}

// Throws on a key outside the list, because a misspelt optional key would otherwise fall back to
// its default unnoticed. The comparison is case-sensitive: "lls_cap_flag" is refused where
// "LLS_cap_flag" is allowed.
void check_keys(const json &obj, std::initializer_list<const char *> allowed, const std::string &where,
                const char *what) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        for (const char *a : allowed) known = known || it.key() == a;
        if (!known) throw input_error(where + ": unknown key \"" + it.key() + "\" in " + what);
    }
}

int32_t as_int32(const json &v, const std::string &where, const std::string &key) {
    // A number written as 3.0 is a float to the parser and is refused, even though its value is
    // whole.
    if (!v.is_number_integer())
        throw input_error(where + ": \"" + key + "\" must be an integer, not " + v.dump());
    // Non-negative literals are parsed as unsigned. They are compared as such because reading
    // 18446744073709551615 as int64_t would give -1 and pass the range test below.
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT32_MAX))
            throw input_error(where + ": \"" + key + "\" " + v.dump() + " is outside 32-bit range");
        return static_cast<int32_t>(u);
    }
    const int64_t s = v.get<int64_t>();
    if (s < INT32_MIN || s > INT32_MAX)
        throw input_error(where + ": \"" + key + "\" " + v.dump() + " is outside 32-bit range");
    return static_cast<int32_t>(s);
}

// The fallback stands in for an absent key and nothing else: a key that is present with null fails
// in as_int32. When required is true the fallback is unused.
int32_t get_int(const json &obj, const char *key, const std::string &where, bool required,
                int32_t fallback) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (required) throw input_error(where + ": \"" + key + "\" is missing");
        return fallback;
    }
    return as_int32(*it, where, key);
}

// An absent key and an empty string both come back as "". The header code treats that as "not
// given", while for image and hist paths resolve rejects it.
std::string get_string(const json &obj, const char *key, const std::string &where) {
    auto it = obj.find(key);
    if (it == obj.end()) return "";
    if (!it->is_string()) throw input_error(where + ": \"" + key + "\" must be a string");
    return it->get<std::string>();
}

// Null means the frame has no sensor data; three empty arrays mean present with zero samples. The
// difference survives into the replay, where the first passes a null pointer and the second a
// valid one with a count of 0.
sensor_in parse_sensor(const json &v, const std::string &where, const char *key) {
    sensor_in s;
    if (v.is_null()) return s;
    if (!v.is_array() || v.size() != 3)
        throw input_error(where + ": \"" + key + "\" must be null or three arrays (x, y, z samples)");
    size_t n = 0;
    // The full block is allocated whatever the sample count, because run_sequence copies it whole
    // into a fixed array of this size. Unused slots stay 0.
    s.samples.assign(3 * sensor_axis, 0.0f);
    for (int axis = 0; axis < 3; ++axis) {
        const json &a = v[static_cast<size_t>(axis)];
        if (!a.is_array()) throw input_error(where + ": \"" + key + "\" axis " + int_text(axis) + " is not an array");
        // The x axis sets the count that y and z must match, since one count is stored for the
        // three of them.
        if (axis == 0) n = a.size();
        if (a.size() != n)
            throw input_error(where + ": \"" + key + "\" axes hold different numbers of samples");
        if (n > static_cast<size_t>(sensor_axis))
            throw input_error(where + ": \"" + key + "\" holds " + int_text(static_cast<int64_t>(n)) +
                              " samples per axis, at most " + int_text(sensor_axis));
        for (size_t i = 0; i < n; ++i) {
            if (!a[i].is_number()) throw input_error(where + ": \"" + key + "\" sample is not a number: " + a[i].dump());
            const double d = a[i].get<double>();
            if (!std::isfinite(d)) throw input_error(where + ": \"" + key + "\" sample is not finite");
            s.samples[static_cast<size_t>(axis) * sensor_axis + i] = static_cast<float>(d);
        }
    }
    s.present = true;
    s.count = static_cast<int32_t>(n);
    return s;
}

// Left and top may be negative, for a face that reaches past the frame's edge; an empty or
// negative extent is refused. Manifest faces and command-line faces both pass through here.
face_in checked_face(face_in f, const std::string &where) {
    if (f.width < 1 || f.height < 1)
        throw input_error(where + ": face width and height must be positive");
    return f;
}

// Keeps the order of the array, which matters because run_sequence hands over the rectangle of the
// first face and just the count of the rest. An empty array is valid and means no face.
std::vector<face_in> parse_faces(const json &v, const std::string &where) {
    if (!v.is_array()) throw input_error(where + ": \"faces\" must be an array");
    std::vector<face_in> faces;
    for (const json &f : v) {
        if (!f.is_object()) throw input_error(where + ": a face must be an object");
        check_keys(f, {"left", "top", "width", "height"}, where, "a face");
        face_in face;
        face.left = get_int(f, "left", where, true, 0);
        face.top = get_int(f, "top", where, true, 0);
        face.width = get_int(f, "width", where, true, 0);
        face.height = get_int(f, "height", where, true, 0);
        faces.push_back(checked_face(face, where));
    }
    return faces;
}

// Empty parts are kept, so callers can rely on the number of parts: "1,,3" gives three with an
// empty middle one, "1,2," gives three with an empty last one, and an empty text gives one empty
// part.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Accepts digits with an optional leading minus; a plus sign, spaces and fractions are refused.
// The result can be as large as 9999999999, so a caller must check the range before narrowing to
// int32_t.
int64_t parse_integer(const std::string &t, const std::string &what) {
    if (t.empty()) throw input_error(what + ": empty number");
    size_t i = t[0] == '-' ? 1 : 0;
    if (i == t.size()) throw input_error(what + ": \"" + t + "\" is not an integer");
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') throw input_error(what + ": \"" + t + "\" is not an integer");
    // Ten digits at most keep std::stoll from overflowing. Leading zeros count too, so
    // "00000000001" is out of range.
    if (t.size() - i > 10) throw input_error(what + ": \"" + t + "\" is out of range");
    return std::stoll(t);
}

}  // namespace

// ---- public helpers ----------------------------------------------------------

frame_dims parse_size(const std::string &text, const std::string &what) {
    const size_t x = text.find('x');
    // Exactly one lower-case x is required: "640X480" and "640x480x3" are both refused here,
    // before any number is parsed.
    if (x == std::string::npos || text.find('x', x + 1) != std::string::npos)
        throw input_error(what + ": \"" + text + "\" is not a size WxH");
    const int64_t w = parse_integer(text.substr(0, x), what);
    const int64_t h = parse_integer(text.substr(x + 1), what);
    check_dims(w, h, what);
    return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

// A full-size luma plane plus chroma of half that size: 640x480 gives 307200 + 153600 = 460800.
// Even dimensions make the division exact, and the cast comes first so that the product is formed
// in 64 bits.
int64_t nv21_bytes(frame_dims d) { return static_cast<int64_t>(d.width) * d.height * 3 / 2; }

face_in parse_face(const std::string &text, const std::string &what) {
    const auto parts = split(text, ',');
    if (parts.size() != 4) throw input_error(what + ": \"" + text + "\" is not LEFT,TOP,WIDTH,HEIGHT");
    face_in f;
    // The pointers follow the order of the text, so "10,20,100,120" sets left 10, top 20, width
    // 100 and height 120.
    int32_t *fields[4] = {&f.left, &f.top, &f.width, &f.height};
    for (int i = 0; i < 4; ++i) {
        const int64_t v = parse_integer(parts[static_cast<size_t>(i)], what);
        // parse_integer lets ten digits through, so a value such as 4000000000 has to be stopped
        // here before the narrowing cast.
        if (v < INT32_MIN || v > INT32_MAX) throw input_error(what + ": \"" + text + "\" is out of range");
        *fields[i] = static_cast<int32_t>(v);
    }
    return checked_face(f, what);
}

// Builds one frame's sensor block in which each axis repeats a single value count times, in the
// same layout as parse_sensor. Empty text or "none" gives an absent sensor whatever the count; a
// count of 0 with valid numbers gives a present sensor without samples.
sensor_in constant_sensor(const std::string &text, int32_t count, const std::string &what) {
    sensor_in s;
    if (text.empty() || text == "none") return s;
    if (count < 0 || count > sensor_axis)
        throw input_error(what + ": samples per frame must be 0.." + int_text(sensor_axis));
    const auto parts = split(text, ',');
    if (parts.size() != 3) throw input_error(what + ": \"" + text + "\" is not X,Y,Z");
    s.samples.assign(3 * sensor_axis, 0.0f);
    for (int axis = 0; axis < 3; ++axis) {
        const std::string &p = parts[static_cast<size_t>(axis)];
        char *end = nullptr;
        // strtof sets errno on a range error but does not clear it on success, so a leftover value
        // would reject a good number.
        errno = 0;
        const float v = std::strtof(p.c_str(), &end);
        // The end pointer catches trailing text such as "1.5x". An empty part needs its own test,
        // because there the end pointer equals the end of the string and the value reads as 0.
        if (p.empty() || end != p.c_str() + p.size() || errno != 0 || !std::isfinite(v))
            throw input_error(what + ": \"" + p + "\" is not a number");
        for (int32_t i = 0; i < count; ++i) s.samples[static_cast<size_t>(axis) * sensor_axis + static_cast<size_t>(i)] = v;
    }
    s.present = true;
    s.count = count;
    return s;
}

// ---- inputs ------------------------------------------------------------------

sequence load_manifest(const std::string &path, const std::string &tuning_override) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw input_error(path + ": cannot open manifest: " + std::strerror(errno));
    // Relative paths inside the manifest are resolved against this directory, so a manifest and
    // its files can be moved together.
    const std::string base = directory_of(path);
    sequence seq;
    // The stream and its frame count are set by the header and used by the later frames that give
    // an "index".
    std::string stream;
    int64_t stream_frames = 0;
    bool have_header = false;
    std::string line;
    int64_t line_no = 0;
    while (std::getline(in, line)) {
        // Blank lines are counted before they are skipped, so the number in an error message
        // matches what an editor shows.
        ++line_no;
        const std::string where = path + ":" + int_text(line_no);
        // The carriage return is in the set so that an empty line in a file with CRLF endings
        // counts as blank.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const json j = parse_line(line, where);
        if (!j.is_object()) throw input_error(where + ": a manifest line must be a JSON object");
        // The first line that is not blank must be the header, since the frame size it sets is
        // needed to check the files of the frames after it.
        if (!have_header) {
            // Tested before check_keys so that a manifest without a header gets this message
            // instead of a complaint about an unknown key.
            if (j.contains("image") || j.contains("index"))
                throw input_error(where + ": the first line must be the header (width, height, optional tuning)");
            check_keys(j, {"width", "height", "tuning", "stream", "name", "comment"}, where, "the header");
            const int32_t w = get_int(j, "width", where, true, 0);
            const int32_t h = get_int(j, "height", where, true, 0);
            check_dims(w, h, where);
            seq.size = {w, h};
            const std::string tuning = get_string(j, "tuning", where);
            if (!tuning.empty()) seq.tuning = resolve(base, tuning, where);
            const std::string s = get_string(j, "stream", where);
            if (!s.empty()) {
                stream = resolve(base, s, where);
                const int64_t bytes = regular_file_size(stream, where + ": stream");
                // At 640x480 a stream of 921600 bytes passes as two frames and one of 921601
                // fails. An empty stream passes with zero frames, and any index into it is then
                // refused.
                if (bytes % nv21_bytes(seq.size) != 0)
                    throw input_error(where + ": stream " + stream + ": " + int_text(bytes) +
                                      " bytes is not a whole number of " + int_text(w) + "x" + int_text(h) +
                                      " NV21 frames (" + int_text(nv21_bytes(seq.size)) + " bytes each)");
                stream_frames = bytes / nv21_bytes(seq.size);
            }
            have_header = true;
            continue;
        }
        check_keys(j, {"image", "index", "hist", "hist_size", "bv", "light_value", "faces", "gyro", "acc",
                       "LLS_cap_flag", "comment"},
                   where, "a frame");
        frame_input f;
        f.source = path + ":" + int_text(line_no);
        const bool has_image = j.contains("image"), has_index = j.contains("index");
        // The two flags are equal when both keys are there and when neither is, so one comparison
        // covers both mistakes.
        if (has_image == has_index)
            throw input_error(where + ": a frame needs exactly one of \"image\" (a file) and \"index\" (a frame of the stream)");
        if (has_image) {
            f.image_path = resolve(base, get_string(j, "image", where), where);
            const int64_t bytes = regular_file_size(f.image_path, where);
            if (bytes != nv21_bytes(seq.size))
                throw input_error(where + ": " + f.image_path + ": " + int_text(bytes) + " bytes, a " +
                                  int_text(seq.size.width) + "x" + int_text(seq.size.height) +
                                  " NV21 frame has " + int_text(nv21_bytes(seq.size)));
        } else {
            if (stream.empty()) throw input_error(where + ": \"index\" needs a \"stream\" in the header");
            const int32_t index = get_int(j, "index", where, true, 0);
            if (index < 0 || index >= stream_frames)
                throw input_error(where + ": index " + int_text(index) + " outside the stream's " +
                                  int_text(stream_frames) + " frames");
            f.image_path = stream;
            // The product is 64-bit because nv21_bytes returns int64_t: at 640x480, index 3 starts
            // at byte 1382400.
            f.image_offset = index * nv21_bytes(seq.size);
        }
        // The frame size is the default, both for a histogram that run_sequence counts itself and
        // for a histogram file given without "hist_size".
        f.hist_width = seq.size.width;
        f.hist_height = seq.size.height;
        if (j.contains("hist")) {
            f.hist_path = resolve(base, get_string(j, "hist", where), where);
            const int64_t bytes = regular_file_size(f.hist_path, where);
            if (bytes != hist_bytes)
                throw input_error(where + ": " + f.hist_path + ": " + int_text(bytes) +
                                  " bytes, a histogram has 1024 (256 little-endian int32 bins)");
            if (j.contains("hist_size")) {
                const json &hs = j["hist_size"];
                if (!hs.is_array() || hs.size() != 2)
                    throw input_error(where + ": \"hist_size\" must be [width, height]");
                f.hist_width = as_int32(hs[0], where, "hist_size");
                f.hist_height = as_int32(hs[1], where, "hist_size");
                // Both sides are checked as positive first, then their 64-bit product, which is
                // the number of pixels the bins describe.
                if (f.hist_width < 1 || f.hist_height < 1 ||
                    static_cast<int64_t>(f.hist_width) * f.hist_height > INT32_MAX)
                    throw input_error(where + ": \"hist_size\" must be positive and fit in 32 bits");
            }
        } else if (j.contains("hist_size")) {
            throw input_error(where + ": \"hist_size\" given without \"hist\" (a counted histogram covers the frame)");
        }
        // bv is the one required scalar; the other two default to 0. Absent faces leave an empty
        // list, and an absent gyro or acc stays not present, just as null does.
        f.bv = get_int(j, "bv", where, true, 0);
        f.light_value = get_int(j, "light_value", where, false, 0);
        f.lls_cap_flag = get_int(j, "LLS_cap_flag", where, false, 0);
        if (j.contains("faces")) f.faces = parse_faces(j["faces"], where);
        if (j.contains("gyro")) f.gyro = parse_sensor(j["gyro"], where, "gyro");
        if (j.contains("acc")) f.acc = parse_sensor(j["acc"], where, "acc");
        seq.frames.push_back(std::move(f));
    }
    // getline ends the loop on a read error as well as at end of file. This test comes first,
    // otherwise a failed read could pass for an empty or shorter manifest.
    if (in.bad()) throw input_error(path + ": read error");
    if (!have_header) throw input_error(path + ": empty manifest (no header line)");
    if (seq.frames.empty()) throw input_error(path + ": the manifest lists no frame");
    // The command line wins over the header, and its path is used as given, not resolved against
    // the manifest's directory. The sequence may still have no tuning here; run_sequence rejects
    // that.
    if (!tuning_override.empty()) seq.tuning = tuning_override;
    return seq;
}

namespace {

// Fills in the values that neither a dump nor a raw stream carries, the same for each frame. The
// image, histogram and source fields are left to the caller.
void apply_defaults(frame_input &f, const frame_defaults &v) {
    f.bv = v.bv;
    f.light_value = v.light_value;
    f.lls_cap_flag = v.lls_cap_flag;
    f.faces = v.faces;
    f.gyro = v.gyro;
    f.acc = v.acc;
}

// Collects the image and the optional histogram that share one frame_N_time_T label, whichever of
// the two is found first. An empty path means that the file was not seen.
struct dump_entry {
    int64_t frame = 0;
    std::string image;
    std::string hist;
    int32_t hist_width = 0, hist_height = 0;
};

}  // namespace

sequence load_dump_dir(const std::string &dir, frame_dims size, const frame_defaults &values,
                       const std::string &tuning) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) throw input_error(dir + ": cannot open dump directory: " + std::strerror(errno));
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    // readdir gives no particular order; sorting makes the same directory report the same first
    // error on each run.
    std::sort(names.begin(), names.end());

    // Group 1 is the label that pairs an image with its histogram, group 2 the frame number. In
    // the histogram pattern below, groups 1 and 2 are width and height, 3 the label and 4 the
    // frame number. At most ten digits keep std::stoll in range.
    static const std::regex image_name(R"(cur_image_(frame_(-?[0-9]{1,10})_time_(-?[0-9]{1,10}))\.NV21)");
    static const std::regex hist_name(R"(y_hist_([0-9]{1,10})x([0-9]{1,10})_(frame_(-?[0-9]{1,10})_time_(-?[0-9]{1,10}))\.bin)");
    std::map<std::string, dump_entry> by_label;
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    for (const std::string &n : names) {
        std::smatch m;
        const std::string path = prefix + n;
        if (std::regex_match(n, m, image_name)) {
            dump_entry &e = by_label[m[1]];
            e.frame = std::stoll(m[2]);
            e.image = path;
            const int64_t bytes = regular_file_size(path, "dump");
            if (bytes != nv21_bytes(size))
                throw input_error(path + ": " + int_text(bytes) + " bytes, a " + int_text(size.width) + "x" +
                                  int_text(size.height) + " NV21 frame has " + int_text(nv21_bytes(size)) +
                                  " (check --size)");
        } else if (std::regex_match(n, m, hist_name)) {
            dump_entry &e = by_label[m[3]];
            // The size is not part of the label, so two histogram files of different sizes can
            // claim the same frame; neither is preferred over the other.
            if (!e.hist.empty())
                throw input_error(path + ": a second histogram for " + m[3].str() + " (also " + e.hist + ")");
            e.frame = std::stoll(m[4]);
            e.hist = path;
            const int64_t w = std::stoll(m[1]), h = std::stoll(m[2]);
            if (w < 1 || h < 1 || w * h > INT32_MAX)
                throw input_error(path + ": histogram size " + m[1].str() + "x" + m[2].str() + " is not usable");
            e.hist_width = static_cast<int32_t>(w);
            e.hist_height = static_cast<int32_t>(h);
            const int64_t bytes = regular_file_size(path, "dump");
            if (bytes != hist_bytes)
                throw input_error(path + ": " + int_text(bytes) + " bytes, a histogram dump has 1024");
        } else if (n.rfind("cur_image_", 0) == 0 || n.rfind("y_hist_", 0) == 0) {
            // A name with a dump prefix that fits neither pattern is an error, because ignoring it
            // would drop a frame or histogram unnoticed. Names without these prefixes, "." and
            // ".." among them, are passed over.
            throw input_error(path + ": not a dump file name (cur_image_frame_N_time_T.NV21 or "
                                     "y_hist_WxH_frame_N_time_T.bin)");
        }
    }
    std::vector<dump_entry> entries;
    for (auto &kv : by_label) {
        // An image without a histogram is fine, as its bins are counted from the pixels, but a
        // histogram alone has nothing to replay.
        if (kv.second.image.empty())
            throw input_error(kv.second.hist + ": histogram without its frame cur_image_" + kv.first + ".NV21");
        entries.push_back(kv.second);
    }
    if (entries.empty()) throw input_error(dir + ": no cur_image_*.NV21 dump in the directory");
    // The map is ordered by text, which puts frame_10 before frame_2; the replay needs numeric
    // order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const dump_entry &a, const dump_entry &b) { return a.frame < b.frame; });
    // After the sort equal numbers are neighbours, so comparing pairs finds them. Labels that
    // differ just in time, such as frame_5_time_100 and frame_5_time_200, end here. Gaps in the
    // numbering are allowed.
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].frame == entries[i - 1].frame)
            throw input_error(entries[i].image + ": frame " + int_text(entries[i].frame) + " appears twice (also " +
                              entries[i - 1].image + "): the directory holds more than one sequence");

    sequence seq;
    seq.size = size;
    seq.tuning = tuning;
    for (const dump_entry &e : entries) {
        frame_input f;
        apply_defaults(f, values);
        f.image_path = e.image;
        f.hist_path = e.hist;
        // Without a histogram file the bins will be counted over the whole frame, so the size has
        // to be the frame's.
        f.hist_width = e.hist.empty() ? size.width : e.hist_width;
        f.hist_height = e.hist.empty() ? size.height : e.hist_height;
        const size_t slash = e.image.find_last_of('/');
        // Reports show the bare file name, while image_path keeps the directory for opening the
        // file.
        f.source = slash == std::string::npos ? e.image : e.image.substr(slash + 1);
        seq.frames.push_back(std::move(f));
    }
    return seq;
}

sequence load_raw_stream(const std::string &path, frame_dims size, const frame_defaults &values,
                         const std::string &tuning) {
    const int64_t bytes = regular_file_size(path, "raw stream");
    const int64_t frame = nv21_bytes(size);
    if (bytes % frame != 0)
        throw input_error(path + ": " + int_text(bytes) + " bytes is not a whole number of " +
                          int_text(size.width) + "x" + int_text(size.height) + " NV21 frames (" +
                          int_text(frame) + " bytes each; check --size)");
    // Zero bytes pass the remainder test above, so an empty stream needs its own check.
    if (bytes == 0) throw input_error(path + ": the stream holds no frame");
    sequence seq;
    seq.size = size;
    seq.tuning = tuning;
    for (int64_t i = 0; i < bytes / frame; ++i) {
        frame_input f;
        apply_defaults(f, values);
        f.image_path = path;
        // Frames lie back to back with no header or padding: at 640x480, frame 2 starts at byte
        // 921600.
        f.image_offset = i * frame;
        f.hist_width = size.width;
        f.hist_height = size.height;
        f.source = "frame " + int_text(i);
        seq.frames.push_back(std::move(f));
    }
    return seq;
}

// ---- running -------------------------------------------------------------------

const char *class_name(frame_class c) {
    switch (c) {
    case frame_class::analysed: return "analysed";
    case frame_class::skipped: return "skipped";
    case frame_class::warm_up: return "warm-up";
    }
    // Reached just for a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new class is not handled.
    return "?";
}

// Lists the outputs to watch. Positions here are the indexes of frame_result::written, so results
// and formatters must use this same list. word_at and set_word treat each entry as one 4-byte
// word, which any added field must be. A width of 0 leaves a field out of the table, but CSV and
// JSON still print it.
const std::vector<output_field> &output_fields() {
// The member name is turned into text as well as into an offset, so CSV and JSON names match the
// struct.
#define F(name, is_float, column, width) {#name, offsetof(scene_param, name), is_float, column, width}
    static const std::vector<output_field> fields = {
        F(flag, false, "flag", 4),
        F(face, false, "face", 4),
        F(backlit_face_confidence, true, "bl_conf", 7),
        F(prop_dark, true, "", 0),
        F(prop_bright, true, "", 0),
        F(solid_color, false, "solid", 5),
        F(solid_ratio, true, "s_ratio", 7),
        F(color_location, false, "hue", 4),
        F(Dark_light, false, "Dlight", 6),
        F(dark_bulb, false, "bulb", 4),
        F(stable_flag, false, "stable", 6),
        F(local_movement_flag, false, "move", 4),
        F(diff_ratio, true, "diff", 7),
        F(phone_posture, false, "post", 4),
        F(in_out_flag, false, "inout", 5),
        F(LLS_ready_flag, false, "LLS", 3),
        F(flash, false, "flash", 5),
        F(high_dynamic_case, true, "", 0),
        F(dark_or_light_case, true, "", 0),
    };
#undef F
    return fields;
}

namespace {

// Values that no call writes: an output still holding its sentinel after the
// calls was not written by them.
constexpr uint32_t int_sentinel = 0x80000000u;
// Compared as bits, since a NaN is unequal even to itself as a float. The payload keeps it apart
// from an ordinary NaN such as 0x7fc00000, which therefore counts as written and prints as "nan".
constexpr uint32_t float_sentinel = 0x7fc5a5a5u;  // a quiet NaN with a payload of its own
constexpr uint32_t marker_tag = 0x4c504552u;

// Copies the bytes out instead of casting the pointer, which would break the aliasing rules for
// the float fields.
uint32_t word_at(const scene_param &r, size_t offset) {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char *>(&r) + offset, 4);
    return w;
}

void set_word(scene_param &r, size_t offset, uint32_t w) {
    std::memcpy(reinterpret_cast<unsigned char *>(&r) + offset, &w, 4);
}

// The out_reserved words carry a per-frame marker: an analysed frame leaves
// them alone (and caches them), a skipped frame overwrites them with the
// cached marker of the last analysed frame.
void set_marker(scene_param &r, uint32_t index) {
    // The index is stored as it is in the second word, so the markers of two different frames
    // cannot be equal. The unsigned product simply wraps.
    const uint32_t words[6] = {marker_tag, index, ~index, marker_tag ^ index, index * 2654435761u, ~marker_tag};
    std::memcpy(r.out_reserved, words, sizeof words);
}

// Rebuilds the marker expected for this frame in a zeroed record and compares the bytes; false
// means that the calls replaced it.
bool marker_intact(const scene_param &r, uint32_t index) {
    scene_param probe{};
    set_marker(probe, index);
    return std::memcmp(probe.out_reserved, r.out_reserved, sizeof r.out_reserved) == 0;
}

// Releases the instance when run_sequence returns and also when it throws midway. The handle stays
// null if creation never set it, and then nothing is released.
struct instance_guard {
    scene_handle *h = nullptr;
    ~instance_guard() {
        if (h != nullptr) halvoramide_deinit(&h);
    }
};

}  // namespace

// Takes the sequence by value because its frames are moved into the result at the end. The
// instance lives for the whole sequence and the frames run strictly in order, since what a frame
// yields can depend on those before it, as skipped frames show.
run_result run_sequence(sequence seq, const std::function<void(size_t, size_t)> &progress,
                        const instance_factory &create) {
    if (seq.tuning.empty()) throw input_error("no tuning document: give --tuning or \"tuning\" in the manifest header");
    {
        // Opened just to see whether it can be read: this error names the file and the reason,
        // while a failing init gives a bare number.
        std::ifstream probe(seq.tuning, std::ios::binary);
        if (!probe) throw input_error(seq.tuning + ": cannot open tuning document: " + std::strerror(errno));
    }
    const auto &fields = output_fields();
    const size_t frame_bytes = static_cast<size_t>(nv21_bytes(seq.size));
    // These buffers are allocated once and reused for each frame, so whatever a frame does not
    // overwrite has to be reset or withheld below.
    std::vector<uint8_t> image(frame_bytes);
    std::array<int32_t, hist_bins> hist{};
    std::array<uint8_t, hist_bytes> hist_raw{};
    std::array<float, 3 * sensor_axis> gyro{}, acc{};
    face_record face{};

    init_param ip{};
    // The pointer refers to seq.tuning, which must stay unchanged while ip is in use.
    ip.xml_location = seq.tuning.c_str();
    ip.img_width = seq.size.width;
    ip.img_height = seq.size.height;
    instance_guard inst;
    // An empty factory selects the normal init. With either one the guard releases the handle
    // through halvoramide_deinit, so a factory must return an instance that call can free.
    const int32_t rc_init = create ? create(&inst.h, &ip) : halvoramide_init(&inst.h, &ip);
    // A zero return with a null handle is a failure too. If a handle was set despite an error
    // code, the guard still frees it.
    if (rc_init != 0 || inst.h == nullptr)
        throw library_error("halvoramide_init returned " + int_text(rc_init));

    run_result result;
    result.size = seq.size;
    result.frames.reserve(seq.frames.size());
    bool running = false;  // a frame was seen analysed or skipped: warm-up is over
    for (size_t i = 0; i < seq.frames.size(); ++i) {
        const frame_input &f = seq.frames[i];
        read_exact(f.image_path, f.image_offset, image.data(), frame_bytes);
        if (!f.hist_path.empty()) {
            // 256 little-endian int32 bins, as the phone dumps them.
            read_exact(f.hist_path, 0, hist_raw.data(), hist_raw.size());
            // Joining the bytes by hand gives the same result on any host: 0x10 0x27 0x00 0x00
            // becomes 0x2710, or 10000. The casts to uint32_t keep the shift by 24 out of the sign
            // bit of an int.
            for (int b = 0; b < hist_bins; ++b) {
                const uint8_t *p = hist_raw.data() + 4 * b;
                hist[static_cast<size_t>(b)] = static_cast<int32_t>(
                    static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
            }
        } else {
            // The array still holds the previous frame's bins, and counting would add to them.
            hist.fill(0);
            // NV21 starts with the luma plane, one byte per pixel, so the count stops before the
            // chroma. At 640x480 the bins add up to 307200, in line with the histogram size set by
            // the loaders.
            const size_t luma = static_cast<size_t>(seq.size.width) * static_cast<size_t>(seq.size.height);
            for (size_t p = 0; p < luma; ++p) ++hist[image[p]];
        }
        // Without the reset, a frame with no face would keep the previous frame's rectangle.
        face = face_record{};
        // The count covers the whole list, although the record has room for the rectangle of the
        // first face alone.
        face.faceNum = static_cast<int32_t>(f.faces.size());
        if (!f.faces.empty()) {
            face.face_left = f.faces[0].left;
            face.face_top = f.faces[0].top;
            face.face_width = f.faces[0].width;
            face.face_height = f.faces[0].height;
        }
        // A frame without samples leaves the old ones in the array; the null pointer set below
        // keeps them from being passed on.
        if (f.gyro.present) std::copy(f.gyro.samples.begin(), f.gyro.samples.end(), gyro.begin());
        if (f.acc.present) std::copy(f.acc.samples.begin(), f.acc.samples.end(), acc.begin());

        // A fresh zeroed record for each frame, so no output of the previous frame can pass for
        // one of this frame.
        scene_param rec{};
        rec.image = image.data();
        rec.y_hist = hist.data();
        rec.hist_width = f.hist_width;
        rec.hist_height = f.hist_height;
        rec.img_width = seq.size.width;
        rec.img_height = seq.size.height;
        rec.bv = f.bv;
        rec.light_value = f.light_value;
        rec.face_info = &face;
        rec.gyro_data = f.gyro.present ? gyro.data() : nullptr;
        rec.gyro_num = f.gyro.count;
        rec.acc_data = f.acc.present ? acc.data() : nullptr;
        rec.acc_num = f.acc.count;
        rec.LLS_cap_flag = f.lls_cap_flag;
        // Must come before the three calls: a field still holding its sentinel afterwards is taken
        // as not written.
        for (const output_field &o : fields) set_word(rec, o.offset, o.is_float ? float_sentinel : int_sentinel);
        const uint32_t index = static_cast<uint32_t>(i);
        set_marker(rec, index);

        const std::string frame_text = "frame " + int_text(static_cast<int64_t>(i)) + " (" + f.source + ")";
        // The three calls share one record, so the LLS and flash calls receive it with whatever
        // this one has already written.
        int32_t rc = halvoramide_run(inst.h, &rec);
        // The first failing call ends the whole replay; the results gathered so far are dropped
        // with the exception.
        if (rc != 0) throw library_error(frame_text + ": halvoramide_run returned " + int_text(rc));
        rc = halvoramide_run_LLS(inst.h, &rec);
        if (rc != 0) throw library_error(frame_text + ": halvoramide_run_LLS returned " + int_text(rc));
        rc = halvoramide_run_flash(inst.h, &rec);
        if (rc != 0) throw library_error(frame_text + ": halvoramide_run_flash returned " + int_text(rc));

        frame_result fr;
        // This copies the pointers along with the values. They lead to buffers that the next frame
        // overwrites and that are gone after the return, so later code must read just the plain
        // fields of a stored record.
        fr.record = rec;
        fr.written.resize(fields.size());
        bool run_wrote = false;
        for (size_t k = 0; k < fields.size(); ++k) {
            const output_field &o = fields[k];
            fr.written[k] = word_at(rec, o.offset) != (o.is_float ? float_sentinel : int_sentinel);
            // The LLS and flash outputs do not count as a sign of analysis: a frame in which
            // nothing else was written can still be warm-up.
            const bool decision = o.offset == offsetof(scene_param, LLS_ready_flag) ||
                                  o.offset == offsetof(scene_param, flash);
            if (!decision && fr.written[k]) run_wrote = true;
        }
        // Warm-up writes nothing; a frame that wrote nothing after a frame was
        // seen analysed or skipped is analysed by stages that had nothing to
        // write (no sensor samples, say).
        if (!marker_intact(rec, index)) {
            // Example: frames 0 and 1 write nothing and keep their markers, then frame 2 loses its
            // marker. Frame 2 is skipped, frame 1 is changed from warm-up to analysed, and frame 0
            // stays warm-up. A frame 3 that writes nothing but keeps its marker is then analysed.
            fr.cls = frame_class::skipped;
            // A skipped frame follows an analysed one: the frame before the
            // first skip was analysed even if it wrote nothing.
            if (!running && i > 0) result.frames[i - 1].cls = frame_class::analysed;
        } else if (run_wrote || running) {
            fr.cls = frame_class::analysed;
        } else {
            fr.cls = frame_class::warm_up;
        }
        // Set once and never cleared, so no warm-up frame can follow an analysed or skipped one.
        if (fr.cls != frame_class::warm_up) running = true;
        result.frames.push_back(std::move(fr));
        // Reports the number of frames done, from 1 up to the total; an empty function is allowed.
        if (progress) progress(i + 1, seq.frames.size());
    }
    // Moved after the loop, which still reads from seq.frames. inputs[i] and frames[i] describe
    // the same frame, and the formatters rely on that pairing.
    result.inputs = std::move(seq.frames);
    return result;
}

// ---- output --------------------------------------------------------------------

namespace {

std::string float_text(float v, const char *fmt) {
    // Handled apart because the text printf gives for a NaN varies by platform and sign, and the
    // JSON output compares against these exact strings.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // Large enough for either format in use: the largest float printed with three decimals takes
    // 43 characters.
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, static_cast<double>(v));
    return buf;
}

// Callers test written[k] first; an unwritten field would print its sentinel, -2147483648 or
// "nan", as if it were a result.
std::string value_text(const frame_result &fr, size_t k, const char *float_fmt) {
    const output_field &o = output_fields()[k];
    const uint32_t w = word_at(fr.record, o.offset);
    if (o.is_float) {
        float v;
        std::memcpy(&v, &w, 4);
        return float_text(v, float_fmt);
    }
    // The cast restores the sign: the word 0xffffffff prints as -1.
    return int_text(static_cast<int32_t>(w));
}

// Aligns to the right. A text longer than the width is kept whole, so a large value shifts its row
// instead of losing digits.
std::string pad(const std::string &s, int width) {
    return s.size() >= static_cast<size_t>(width) ? s : std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
}

// Quotes a field just when it holds a comma, a quote or a line break, and doubles inner quotes:
// a"b becomes "a""b". The source column needs this because it can contain a path.
std::string csv_quote(const std::string &s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// A plain function pointer is enough, since the lambdas in the list below capture nothing.
struct input_column {
    const char *name;
    int64_t (*get)(const frame_input &);
};

// Shared by the CSV header, the CSV rows and the JSON lines, which keeps names and values aligned.
// A sensor that is absent shows as -1, while one that is present without samples shows as 0.
const std::vector<input_column> &input_columns() {
    static const std::vector<input_column> cols = {
        {"bv", [](const frame_input &f) -> int64_t { return f.bv; }},
        {"light_value", [](const frame_input &f) -> int64_t { return f.light_value; }},
        {"LLS_cap_flag", [](const frame_input &f) -> int64_t { return f.lls_cap_flag; }},
        {"faceNum", [](const frame_input &f) -> int64_t { return static_cast<int64_t>(f.faces.size()); }},
        {"gyro_num", [](const frame_input &f) -> int64_t { return f.gyro.present ? f.gyro.count : -1; }},
        {"acc_num", [](const frame_input &f) -> int64_t { return f.acc.present ? f.acc.count : -1; }},
    };
    return cols;
}

}  // namespace

// Any format other than table and csv ends up as JSON lines. An output the calls did not write
// appears as "-" in the table, as an empty cell in CSV and as null in JSON, so it cannot be
// mistaken for a zero.
std::string format_frames(const run_result &r, output_format format) {
    const auto &fields = output_fields();
    std::string out;
    if (format == output_format::table) {
        std::string head = pad("frame", 6) + "  " + std::string("class   ") + pad("bv", 6);
        for (const output_field &o : fields)
            if (o.width > 0) head += " " + pad(o.column, o.width);
        out += head + "\n";
        for (size_t i = 0; i < r.frames.size(); ++i) {
            const frame_result &fr = r.frames[i];
            std::string cls = class_name(fr.cls);
            // Eight characters fit the longest name, "analysed", and match the padded heading
            // above.
            cls.resize(8, ' ');
            std::string line = pad(int_text(static_cast<int64_t>(i)), 6) + "  " + cls + pad(int_text(r.inputs[i].bv), 6);
            for (size_t k = 0; k < fields.size(); ++k) {
                if (fields[k].width == 0) continue;
                line += " " + pad(fr.written[k] ? value_text(fr, k, "%.3f") : "-", fields[k].width);
            }
            out += line + "\n";
        }
        return out;
    }
    if (format == output_format::csv) {
        std::string head = "frame,class,source";
        for (const auto &c : input_columns()) head += std::string(",") + c.name;
        for (const output_field &o : fields) head += std::string(",") + o.name;
        out += head + "\n";
        for (size_t i = 0; i < r.frames.size(); ++i) {
            const frame_result &fr = r.frames[i];
            std::string line = int_text(static_cast<int64_t>(i)) + "," + class_name(fr.cls) + "," + csv_quote(r.inputs[i].source);
            for (const auto &c : input_columns()) line += "," + int_text(c.get(r.inputs[i]));
            // Nine significant digits are enough to restore the exact float, unlike the three
            // decimals of the table.
            for (size_t k = 0; k < fields.size(); ++k) line += "," + (fr.written[k] ? value_text(fr, k, "%.9g") : "");
            out += line + "\n";
        }
        return out;
    }
    // One complete object per line with no enclosing array, so a reader can take the output line
    // by line.
    for (size_t i = 0; i < r.frames.size(); ++i) {
        const frame_result &fr = r.frames[i];
        std::string line = "{\"frame\":" + int_text(static_cast<int64_t>(i)) + ",\"class\":\"" + class_name(fr.cls) +
                           "\",\"source\":" + json(r.inputs[i].source).dump();
        for (const auto &c : input_columns()) line += std::string(",\"") + c.name + "\":" + int_text(c.get(r.inputs[i]));
        for (size_t k = 0; k < fields.size(); ++k) {
            std::string v = "null";
            if (fr.written[k]) {
                v = value_text(fr, k, "%.9g");
                // JSON has no literal for these values; quoting them keeps the line valid, so a
                // reader must expect a string in a float field.
                if (v == "nan" || v == "inf" || v == "-inf") v = "\"" + v + "\"";
            }
            line += std::string(",\"") + fields[k].name + "\":" + v;
        }
        out += line + "}\n";
    }
    return out;
}

std::string format_summary(const run_result &r) {
    size_t counts[3] = {0, 0, 0};
    // The enumerator's number is the index, so the order analysed, skipped, warm_up must hold for
    // the labels below to be right.
    for (const frame_result &fr : r.frames) ++counts[static_cast<int>(fr.cls)];
    std::string out = "summary: " + int_text(static_cast<int64_t>(r.frames.size())) + " frames: " +
                      int_text(static_cast<int64_t>(counts[0])) + " analysed, " +
                      int_text(static_cast<int64_t>(counts[1])) + " skipped, " +
                      int_text(static_cast<int64_t>(counts[2])) + " warm-up\n";
    out += "changes:";
    const auto &fields = output_fields();
    bool first = true;
    for (size_t k = 0; k < fields.size(); ++k) {
        // Changes are counted for integer outputs alone; float outputs are left out of the line.
        if (fields[k].is_float) continue;
        int64_t changes = 0;
        bool have = false;
        uint32_t last = 0;
        for (const frame_result &fr : r.frames) {
            // Frames that did not write the field are stepped over, and the next written value is
            // compared with the last written one. The values 1, 1, unwritten, 2, 1 give two
            // changes; the first written value is none.
            if (!fr.written[k]) continue;
            const uint32_t w = word_at(fr.record, fields[k].offset);
            if (have && w != last) ++changes;
            last = w;
            have = true;
        }
        out += std::string(first ? " " : ", ") + fields[k].name + " " + int_text(changes);
        first = false;
    }
    return out + "\n";
}

}  // namespace halvo_replay
