// The JSON Lines manifest: a header line (frame size, tuning, stream) and one
// line per frame with its inputs.
#include "inputs.h"
#include "text_util.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

namespace halvo_replay {

namespace {

using json = nlohmann::json;

constexpr int64_t hist_bytes = 256 * 4;
constexpr int sensor_axis = HALVORAMIDE_SENSOR_SAMPLES;
// The deepest a manifest line nests (a frame's sensor axes are three levels
// down); deeper input is refused while it is parsed, so no reader or message
// ever walks a deep value.
constexpr int max_nesting = 16;

// A path from a manifest: absolute as written, relative to the manifest's directory.
std::string resolve(const std::string &base, const std::string &p, const std::string &where) {
    if (p.empty()) throw input_error(where + ": empty path");
    if (p.find('\0') != std::string::npos) throw input_error(where + ": path holds a NUL byte");
    if (p[0] == '/' || base.empty()) return p;
    // With base "/data", "a.nv21" becomes "/data/a.nv21". The root is handled apart so that the
    // result does not start with two slashes.
    return base == "/" ? "/" + p : base + "/" + p;
}

// Only the size is checked; left and top may be negative or lie outside the frame.
face_in checked_face(face_in f, const std::string &where) {
    if (f.width < 1 || f.height < 1) throw input_error(where + ": face width and height must be positive");
    return f;
}

// Thrown from inside the parser callback. It is a type of its own, so the json handlers in
// parse_line do not take it for a syntax error.
struct nesting_too_deep {};

// Rejects duplicate keys inside one JSON object (the parser would keep the
// last) and nesting past max_nesting.
json parse_line(const std::string &line, const std::string &where) {
    // One set of keys per object that is open at the moment. Arrays add none, so the last set
    // belongs to the innermost object: {"a":{"a":1}} is accepted and {"a":1,"a":2} is refused.
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json &parsed) {
        const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        // The outermost bracket arrives with depth 0, so sixteen levels pass and the seventeenth,
        // at depth 16, is refused.
        if (opens && depth >= max_nesting) throw nesting_too_deep{};
        if (event == json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!keys.empty()) keys.pop_back();
        } else if (event == json::parse_event_t::key && !keys.empty()) {
            const std::string k = parsed.get<std::string>();
            // Remembers the first repeated key and lets the parse go on, so a syntax error later
            // in the line is reported in preference to the duplicate.
            if (!keys.back().insert(k).second && duplicate.empty()) duplicate = k;
        }
        // Returning true keeps the value; false would make the parser drop it from the result.
        return true;
    };
    json j;
    try {
        j = json::parse(line, cb);
    } catch (const nesting_too_deep &) {
        throw input_error(where + ": arrays and objects nest deeper than " + int_text(max_nesting) + " levels");
    } catch (const json::parse_error &e) {
        std::string msg = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 7: ..." -> "column 7: ..."
        const size_t col = msg.find("column ");
        if (col != std::string::npos) msg = msg.substr(col);
        throw input_error(where + ": malformed JSON: " + msg);
    } catch (const json::exception &e) {
        // A number beyond the parser's range (out_of_range.406) and the like.
        std::string msg = e.what();
        // Cuts the library's "[json.exception...] " prefix; a message without one is passed on
        // whole.
        const size_t text = msg.find("] ");
        throw input_error(where + ": unusable JSON: " + (text == std::string::npos ? msg : msg.substr(text + 2)));
    }
    if (!duplicate.empty()) throw input_error(where + ": key \"" + duplicate + "\" appears twice");
    return j;
}

// Refuses a key outside `allowed`, so a misspelt optional key such as "light_valu" is an error and
// not a silent default. A new key has to be added to the caller's list as well as read.
void check_keys(const json &obj, std::initializer_list<const char *> allowed, const std::string &where,
                const char *what) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        for (const char *a : allowed) known = known || it.key() == a;
        if (!known) throw input_error(where + ": unknown key \"" + it.key() + "\" in " + what);
    }
}

// What a value is, for a message: its JSON type, never the value itself
// (which may be any size).
std::string type_text(const json &v) {
    return v.is_number() ? "a non-integral number" : std::string("a JSON ") + v.type_name();
}

int32_t as_int32(const json &v, const std::string &where, const std::string &key) {
    if (!v.is_number_integer())
        throw input_error(where + ": \"" + key + "\" must be an integer, not " + type_text(v));
    // The parser stores integers without a minus sign as unsigned, so 5 takes this branch and -5
    // the one below. Reading a value above INT64_MAX as signed would change it before the range
    // test; here 2147483648 is already refused.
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

// `fallback` applies only when the key is absent and not required. An explicit null counts as
// present and is refused by as_int32.
int32_t get_int(const json &obj, const char *key, const std::string &where, bool required,
                int32_t fallback) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (required) throw input_error(where + ": \"" + key + "\" is missing");
        return fallback;
    }
    return as_int32(*it, where, key);
}

// An absent key and an empty string both give "". The header takes that as not given, while for
// "image" and "hist" resolve() turns it into an error.
std::string get_string(const json &obj, const char *key, const std::string &where) {
    auto it = obj.find(key);
    if (it == obj.end()) return "";
    if (!it->is_string()) throw input_error(where + ": \"" + key + "\" must be a string");
    return it->get<std::string>();
}

sensor_in parse_sensor(const json &v, const std::string &where, const char *key) {
    sensor_in s;
    // Null gives the same result as leaving the key out: a default sensor_in whose `present` is
    // not set here.
    if (v.is_null()) return s;
    if (!v.is_array() || v.size() != 3)
        throw input_error(where + ": \"" + key + "\" must be null or three arrays (x, y, z samples)");
    size_t n = 0;
    // The buffer has a fixed size whatever the sample count: x, y and z each own sensor_axis
    // slots, and slots past the given samples stay 0.
    s.samples.assign(3 * sensor_axis, 0.0f);
    for (int axis = 0; axis < 3; ++axis) {
        const json &a = v[static_cast<size_t>(axis)];
        if (!a.is_array()) throw input_error(where + ": \"" + key + "\" axis " + int_text(axis) + " is not an array");
        // The x axis sets the count that y and z must match. Three empty arrays are valid and give
        // a present sensor with count 0.
        if (axis == 0) n = a.size();
        if (a.size() != n)
            throw input_error(where + ": \"" + key + "\" axes hold different numbers of samples");
        // Has to be tested before the copy: a longer axis would spill into the next one, and a
        // longer z would write past the end of the vector.
        if (n > static_cast<size_t>(sensor_axis))
            throw input_error(where + ": \"" + key + "\" holds " + int_text(static_cast<int64_t>(n)) +
                              " samples per axis, at most " + int_text(sensor_axis));
        for (size_t i = 0; i < n; ++i) {
            if (!a[i].is_number()) throw input_error(where + ": \"" + key + "\" sample is not a number but " + type_text(a[i]));
            const double d = a[i].get<double>();
            if (!std::isfinite(d)) throw input_error(where + ": \"" + key + "\" sample is not finite");
            // Sample 2 of the y axis lands at sensor_axis + 2.
            s.samples[static_cast<size_t>(axis) * sensor_axis + i] = static_cast<float>(d);
        }
    }
    s.present = true;
    s.count = static_cast<int32_t>(n);
    return s;
}

// An empty array is valid and gives no faces. All four members of a face are required, so the 0
// passed to get_int is never used.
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

// The header's values and the stream it names.
struct manifest_state {
    std::string base;  // the manifest's directory
    std::string stream;
    int64_t stream_frames = 0;
    bool have_header = false;
};

void read_header(const json &j, const std::string &where, manifest_state &st, sequence &seq) {
    // Tested before check_keys, so a manifest that starts with a frame gets this message and not
    // one about an unknown key.
    if (j.contains("image") || j.contains("index"))
        throw input_error(where + ": the first line must be the header (width, height, optional tuning)");
    check_keys(j, {"width", "height", "tuning", "stream", "name", "comment"}, where, "the header");
    const int32_t w = get_int(j, "width", where, true, 0);
    const int32_t h = get_int(j, "height", where, true, 0);
    // Must come before nv21_bytes() is used below, where the frame size is a divisor.
    check_dims(w, h, where);
    seq.size = {w, h};
    const std::string tuning = get_string(j, "tuning", where);
    if (!tuning.empty()) seq.tuning = resolve(st.base, tuning, where);
    const std::string s = get_string(j, "stream", where);
    if (!s.empty()) {
        st.stream = resolve(st.base, s, where);
        const int64_t bytes = regular_file_size(st.stream, where + ": stream");
        // A 640x480 NV21 frame takes 460800 bytes, so a stream of 4608000 bytes holds 10 frames.
        // An empty stream passes this test with 0 frames, and then no index is in range.
        if (bytes % nv21_bytes(seq.size) != 0)
            throw input_error(where + ": stream " + st.stream + ": " + int_text(bytes) +
                              " bytes is not a whole number of " + int_text(w) + "x" + int_text(h) +
                              " NV21 frames (" + int_text(nv21_bytes(seq.size)) + " bytes each)");
        st.stream_frames = bytes / nv21_bytes(seq.size);
    }
    st.have_header = true;
}

void read_frame_image(const json &j, const std::string &where, const manifest_state &st, const sequence &seq,
                      frame_input &f) {
    const bool has_image = j.contains("image"), has_index = j.contains("index");
    // Equal flags mean both keys or neither, and each case is an error.
    if (has_image == has_index)
        throw input_error(where + ": a frame needs exactly one of \"image\" (a file) and \"index\" (a frame of the stream)");
    if (has_image) {
        f.image_path = resolve(st.base, get_string(j, "image", where), where);
        // The size is compared while the manifest is read, so a file of the wrong dimensions is
        // reported with its line.
        const int64_t bytes = regular_file_size(f.image_path, where);
        if (bytes != nv21_bytes(seq.size))
            throw input_error(where + ": " + f.image_path + ": " + int_text(bytes) + " bytes, a " +
                              int_text(seq.size.width) + "x" + int_text(seq.size.height) +
                              " NV21 frame has " + int_text(nv21_bytes(seq.size)));
        return;
    }
    if (st.stream.empty()) throw input_error(where + ": \"index\" needs a \"stream\" in the header");
    const int32_t index = get_int(j, "index", where, true, 0);
    // stream_frames is a count, so for 10 frames the valid indices are 0 to 9.
    if (index < 0 || index >= st.stream_frames)
        throw input_error(where + ": index " + int_text(index) + " outside the stream's " +
                          int_text(st.stream_frames) + " frames");
    f.image_path = st.stream;
    // The frame is a slice of the stream file: index 3 at 640x480 starts at byte 1382400. A frame
    // given by "image" leaves image_offset and number at their defaults.
    f.image_offset = index * nv21_bytes(seq.size);
    f.number = index;
}

void read_frame_hist(const json &j, const std::string &where, const manifest_state &st, const sequence &seq,
                     frame_input &f) {
    // The frame's own size is the default and is replaced only by a "hist_size" given together
    // with "hist".
    f.hist_width = seq.size.width;
    f.hist_height = seq.size.height;
    if (!j.contains("hist")) {
        if (j.contains("hist_size"))
            throw input_error(where + ": \"hist_size\" given without \"hist\" (a counted histogram covers the frame)");
        return;
    }
    f.hist_path = resolve(st.base, get_string(j, "hist", where), where);
    const int64_t bytes = regular_file_size(f.hist_path, where);
    if (bytes != hist_bytes)
        throw input_error(where + ": " + f.hist_path + ": " + int_text(bytes) +
                          " bytes, a histogram has 1024 (256 little-endian int32 bins)");
    if (!j.contains("hist_size")) return;
    const json &hs = j["hist_size"];
    if (!hs.is_array() || hs.size() != 2) throw input_error(where + ": \"hist_size\" must be [width, height]");
    f.hist_width = as_int32(hs[0], where, "hist_size");
    f.hist_height = as_int32(hs[1], where, "hist_size");
    // The product is formed in 64 bits because two valid int32 values can overflow 32: 46340x46340
    // is 2147395600 and fits, 46341x46341 does not.
    if (f.hist_width < 1 || f.hist_height < 1 || static_cast<int64_t>(f.hist_width) * f.hist_height > INT32_MAX)
        throw input_error(where + ": \"hist_size\" must be positive and fit in 32 bits");
}

frame_input read_frame(const json &j, const std::string &where, int64_t line_no, const manifest_state &st,
                       const sequence &seq) {
    check_keys(j, {"image", "index", "hist", "hist_size", "bv", "light_value", "faces", "gyro", "acc",
                   "LLS_cap_flag", "comment"},
               where, "a frame");
    // `source` holds path and line for messages, while `label` holds just the line. Of the plain
    // numbers only "bv" is required; "light_value" and "LLS_cap_flag" default to 0.
    frame_input f;
    f.source = where;
    f.label = "line " + int_text(line_no);
    read_frame_image(j, where, st, seq, f);
    read_frame_hist(j, where, st, seq, f);
    f.bv = get_int(j, "bv", where, true, 0);
    f.light_value = get_int(j, "light_value", where, false, 0);
    f.lls_cap_flag = get_int(j, "LLS_cap_flag", where, false, 0);
    if (j.contains("faces")) f.faces = parse_faces(j["faces"], where);
    if (j.contains("gyro")) f.gyro = parse_sensor(j["gyro"], where, "gyro");
    if (j.contains("acc")) f.acc = parse_sensor(j["acc"], where, "acc");
    return f;
}

// A header line that is not JSON at all is most often a raw stream given
// without --raw.
json parse_header_line(const std::string &line, const std::string &where) {
    // Only the first line that is not blank comes through here, so the hint about --raw is not
    // added to errors in later lines.
    try {
        return parse_line(line, where);
    } catch (const input_error &e) {
        throw input_error(std::string(e.what()) +
                          " (not a JSON Lines manifest; a raw NV21 stream needs --raw and --size)");
    }
}

}  // namespace

sequence parse_manifest(const std::string &text, const std::string &path, const std::string &tuning_override) {
    manifest_state st;
    st.base = directory_of(path);
    sequence seq;
    seq.name = path;
    std::istringstream in(text);
    std::string line;
    int64_t line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        const std::string where = path + ":" + int_text(line_no);
        // Blank lines are skipped after line_no was advanced, so reported numbers match the file.
        // The '\r' in the set makes an empty line of a CRLF file count as blank.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const json j = st.have_header ? parse_line(line, where) : parse_header_line(line, where);
        if (!j.is_object()) throw input_error(where + ": a manifest line must be a JSON object");
        // The first line that is not blank must be the header, since frames need its size and
        // stream to be checked.
        if (!st.have_header) {
            read_header(j, where, st, seq);
            continue;
        }
        seq.frames.push_back(read_frame(j, where, line_no, st, seq));
    }
    if (!st.have_header) throw input_error(path + ": empty manifest (no header line)");
    if (seq.frames.empty()) throw input_error(path + ": the manifest lists no frame");
    // The override replaces the header's tuning after parsing and is used as given, not resolved
    // against the manifest's directory.
    if (!tuning_override.empty()) seq.tuning = tuning_override;
    return seq;
}

sequence load_manifest(const std::string &path, const std::string &tuning_override) {
    return parse_manifest(read_text(path, "manifest"), path, tuning_override);
}

}  // namespace halvo_replay
