/*
 * Reads two kinds of CSV text into a sequence's frames: a sidecar replaces input values with one
 * row per frame, and a sensor log adds gyro and acc samples to the frames they belong to. Both
 * pass through read_table, and keyed_by_time then decides whether the first column is matched to
 * frame numbers or times. Bad input throws input_error. Rows are applied one by one, so frames
 * changed before a throw stay changed.
 */
#include "sidecar.h"
#include "text_util.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace halvo_replay {

namespace {

// Samples kept per axis. A sensor buffer holds three runs of this length, all x, then all y, then
// all z.
constexpr int sensor_axis = HALVORAMIDE_SENSOR_SAMPLES;

// `rows` and `where` run in parallel, and each row has exactly as many cells as there are columns,
// so a column index is valid in every row.
struct csv_table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> where;  // "path:line" of each row
};

csv_table read_table(const std::string &text, const std::string &path) {
    csv_table t;
    std::istringstream in(text);
    std::string line;
    int64_t line_no = 0;
    while (std::getline(in, line)) {
        // Blank lines are counted although they are skipped, so that messages give the line number
        // an editor shows.
        ++line_no;
        // getline leaves the carriage return of a CRLF file, and the cell trimming below removes
        // only spaces and tabs; the last column's name would not match otherwise.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::string where = path + ":" + int_text(line_no);
        // The line is cut at every comma, which would break a quoted cell that contains one.
        if (line.find('"') != std::string::npos) throw input_error(where + ": quoted cells are not supported");
        std::vector<std::string> cells = split(line, ',');
        for (std::string &c : cells) {
            // Trims both ends: in " 7 " both positions are 1, so one character is kept. A cell of
            // blanks becomes empty.
            const size_t a = c.find_first_not_of(" \t"), b = c.find_last_not_of(" \t");
            c = a == std::string::npos ? "" : c.substr(a, b - a + 1);
        }
        // The first line that is not blank is the header.
        if (t.columns.empty()) {
            t.columns = cells;
            continue;
        }
        if (cells.size() != t.columns.size())
            throw input_error(where + ": " + int_text(static_cast<int64_t>(cells.size())) + " cells, the header has " +
                              int_text(static_cast<int64_t>(t.columns.size())));
        t.rows.push_back(std::move(cells));
        t.where.push_back(where);
    }
    if (t.columns.empty()) throw input_error(path + ": empty (no header line)");
    return t;
}

int column_of(const csv_table &t, const std::string &name) {
    for (size_t i = 0; i < t.columns.size(); ++i)
        if (t.columns[i] == name) return static_cast<int>(i);
    return -1;
}

// Refuses an unknown name so that a misspelt column is not silently ignored, and a repeated one
// because column_of would find only the first.
void check_columns(const csv_table &t, const std::vector<std::string> &allowed, const std::string &path) {
    for (size_t i = 0; i < t.columns.size(); ++i) {
        if (std::find(allowed.begin(), allowed.end(), t.columns[i]) == allowed.end())
            throw input_error(path + ": unknown column " + quoted(t.columns[i]));
        for (size_t j = 0; j < i; ++j)
            if (t.columns[j] == t.columns[i]) throw input_error(path + ": column " + quoted(t.columns[i]) + " appears twice");
    }
}

int32_t int_cell(const std::string &cell, const std::string &where, const std::string &column) {
    const int64_t v = parse_integer(cell, where + ": " + column);
    // Checked while still 64 bits wide, since the cast below would otherwise change the value.
    if (v < INT32_MIN || v > INT32_MAX) throw input_error(where + ": " + column + " " + cell + " is outside 32-bit range");
    return static_cast<int32_t>(v);
}

float float_cell(const std::string &cell, const std::string &where, const std::string &column) {
    char *end = nullptr;
    // strtof sets errno on a range error but does not clear it on success, so an old value would
    // be taken for a failure.
    errno = 0;
    const float v = std::strtof(cell.c_str(), &end);
    // Each test catches a different input: an empty cell, trailing text as in "1.5g", a value too
    // large such as 1e50, and "inf" or "nan", which strtof accepts.
    if (cell.empty() || end != cell.c_str() + cell.size() || errno != 0 || !std::isfinite(v))
        throw input_error(where + ": " + column + " " + quoted(cell) + " is not a finite number");
    return v;
}

// The key column: "frame" (the dump's frame number, the stream index) or
// "time" (the dump's time).
bool keyed_by_time(const csv_table &t, const std::string &path) {
    // read_table guarantees a header, so a first column exists. Only that position counts as the
    // key.
    if (t.columns[0] == "frame") return false;
    if (t.columns[0] == "time") return true;
    throw input_error(path + ": the first column must be \"frame\" or \"time\", not " + quoted(t.columns[0]));
}

// Frame index by key; a key twice cannot be matched.
std::map<int64_t, size_t> frames_by_key(const sequence &seq, bool by_time, const std::string &path) {
    std::map<int64_t, size_t> index;
    for (size_t i = 0; i < seq.frames.size(); ++i) {
        const int64_t key = by_time ? seq.frames[i].time : seq.frames[i].number;
        // emplace leaves the earlier entry in place when the key is taken, so index[key] below
        // names the first of the two frames. The message suggests the other kind of key.
        if (!index.emplace(key, i).second)
            throw input_error(path + ": frames " + int_text(static_cast<int64_t>(index[key])) + " and " +
                              int_text(static_cast<int64_t>(i)) + " of " + seq.name + " share the " +
                              (by_time ? "time " : "frame number ") + int_text(key) + "; key the file by " +
                              (by_time ? "frame" : "time"));
    }
    return index;
}

// Discards earlier samples and leaves exactly one. If sensor_axis were 100, a sample in slot 0
// would put x at 0, y at 100 and z at 200.
void set_sample(sensor_in &s, size_t k, const float xyz[3]) {
    s.present = true;
    s.samples.assign(3 * sensor_axis, 0.0f);
    for (size_t axis = 0; axis < 3; ++axis) s.samples[axis * sensor_axis + k] = xyz[axis];
    s.count = 1;
}

// The per-frame columns present in a sidecar.
struct sidecar_columns {
    // Each is a column index, or -1 when the sidecar lacks that column. The array groups may be
    // used as indices only after whole_group has returned true for them.
    int bv, light, lls, face[4], gyro[3], acc[3];
    explicit sidecar_columns(const csv_table &t)
        : bv(column_of(t, "bv")), light(column_of(t, "light_value")), lls(column_of(t, "LLS_cap_flag")),
          face{column_of(t, "face_left"), column_of(t, "face_top"), column_of(t, "face_width"), column_of(t, "face_height")},
          gyro{column_of(t, "gyro_x"), column_of(t, "gyro_y"), column_of(t, "gyro_z")},
          acc{column_of(t, "acc_x"), column_of(t, "acc_y"), column_of(t, "acc_z")} {}
};

// All of a group of columns or none.
bool whole_group(const int *cols, int n, const char *what, const std::string &path) {
    int have = 0;
    for (int i = 0; i < n; ++i) have += cols[i] >= 0 ? 1 : 0;
    // No column of the group gives false and the full set gives true; anything between is an
    // error.
    if (have != 0 && have != n) throw input_error(path + ": the " + what + " columns must all be given, or none");
    return have == n;
}

// The row replaces whatever faces the frame had. Four empty cells mean a frame without a face,
// while a partly filled set is refused.
void apply_face(frame_input &f, const std::vector<std::string> &row, const int cols[4], const std::string &where) {
    int empty = 0;
    for (int i = 0; i < 4; ++i) empty += row[static_cast<size_t>(cols[i])].empty() ? 1 : 0;
    f.faces.clear();
    if (empty == 4) return;
    if (empty != 0) throw input_error(where + ": a face needs all four of face_left, face_top, face_width, face_height");
    static const char *names[4] = {"face_left", "face_top", "face_width", "face_height"};
    int32_t v[4];
    for (int i = 0; i < 4; ++i) v[i] = int_cell(row[static_cast<size_t>(cols[i])], where, names[i]);
    // Only the size is limited; left and top may be negative.
    if (v[2] < 1 || v[3] < 1) throw input_error(where + ": face width and height must be positive");
    f.faces.push_back({v[0], v[1], v[2], v[3]});
}

void apply_row_sample(sensor_in &s, const std::vector<std::string> &row, const int cols[3], const char *sensor,
                      const std::string &where) {
    float xyz[3];
    // Every axis needs a number, so an empty cell throws here, unlike an empty face. Indexing
    // "xyz" adds one letter to the name: i = 1 gives "gyro_y".
    for (int i = 0; i < 3; ++i)
        xyz[i] = float_cell(row[static_cast<size_t>(cols[i])], where, std::string(sensor) + "_" + "xyz"[i]);
    set_sample(s, 0, xyz);
}

// Writes only the inputs the sidecar has columns for; the frame keeps its own values for the rest.
void apply_row(frame_input &f, const std::vector<std::string> &row, const sidecar_columns &c, bool face, bool gyro,
               bool acc, const std::string &where) {
    if (c.bv >= 0) f.bv = int_cell(row[static_cast<size_t>(c.bv)], where, "bv");
    if (c.light >= 0) f.light_value = int_cell(row[static_cast<size_t>(c.light)], where, "light_value");
    if (c.lls >= 0) f.lls_cap_flag = int_cell(row[static_cast<size_t>(c.lls)], where, "LLS_cap_flag");
    if (face) apply_face(f, row, c.face, where);
    if (gyro) apply_row_sample(f.gyro, row, c.gyro, "gyro", where);
    if (acc) apply_row_sample(f.acc, row, c.acc, "acc", where);
}

struct timed_sample {
    // A time or a frame number, depending on the log's first column.
    int64_t key;
    bool gyro;
    float xyz[3];
};

// Columns are taken by position, so their order is fixed; the first has already been checked by
// keyed_by_time. One sample is made per row, in row order, which lets apply_sensor_log find a
// sample's line through t.where.
std::vector<timed_sample> read_samples(const csv_table &t, const std::string &path) {
    if (t.columns.size() != 5 || t.columns[1] != "sensor" || t.columns[2] != "x" || t.columns[3] != "y" ||
        t.columns[4] != "z")
        throw input_error(path + ": a sensor log has the columns time (or frame),sensor,x,y,z");
    std::vector<timed_sample> samples;
    for (size_t r = 0; r < t.rows.size(); ++r) {
        const auto &row = t.rows[r];
        const std::string &where = t.where[r];
        timed_sample s;
        s.key = parse_integer(row[0], where + ": " + t.columns[0]);
        if (row[1] != "gyro" && row[1] != "acc")
            throw input_error(where + ": sensor " + quoted(row[1]) + " is not gyro or acc");
        s.gyro = row[1] == "gyro";
        for (int i = 0; i < 3; ++i) s.xyz[i] = float_cell(row[static_cast<size_t>(2 + i)], where, t.columns[static_cast<size_t>(2 + i)]);
        samples.push_back(s);
    }
    return samples;
}

// The frame each sample belongs to (or seq.frames.size() for none).
size_t frame_for_time(const sequence &seq, int64_t t) {
    // A sample goes to the first frame at or after it. With frames at 100 and 200, samples at 150
    // and 200 belong to frame 1, one at 50 to frame 0, and one at 201 to none.
    for (size_t i = 0; i < seq.frames.size(); ++i)
        if (t <= seq.frames[i].time) return i;
    return seq.frames.size();
}

// Equal times are refused too: frame_for_time stops at the first match, so the second of two such
// frames could never receive a sample.
void check_times_increase(const sequence &seq, const std::string &path) {
    for (size_t i = 1; i < seq.frames.size(); ++i)
        if (seq.frames[i].time <= seq.frames[i - 1].time)
            throw input_error(path + ": the frame times of " + seq.name + " do not increase (frame " +
                              int_text(static_cast<int64_t>(i)) + " at " + int_text(seq.frames[i].time) +
                              "); key the sensor log by frame");
}

// Appends a sample, keeping the most recent sensor_axis of them.
void push_sample(sensor_in &s, const float xyz[3]) {
    // A full buffer drops its oldest sample by moving each axis down one place: with room for
    // three, 1 2 3 followed by 4 becomes 2 3 4. "Most recent" means the order of the log's rows,
    // which are not sorted by key. The buffer must already have its full size.
    if (s.count == sensor_axis) {
        for (size_t axis = 0; axis < 3; ++axis) {
            float *a = s.samples.data() + axis * sensor_axis;
            std::move(a + 1, a + sensor_axis, a);
        }
        --s.count;
    }
    for (size_t axis = 0; axis < 3; ++axis) s.samples[axis * sensor_axis + static_cast<size_t>(s.count)] = xyz[axis];
    ++s.count;
}

}  // namespace

void apply_sidecar(sequence &seq, const std::string &text, const std::string &path) {
    const csv_table t = read_table(text, path);
    check_columns(t, {"frame", "time", "bv", "light_value", "LLS_cap_flag", "face_left", "face_top", "face_width",
                      "face_height", "gyro_x", "gyro_y", "gyro_z", "acc_x", "acc_y", "acc_z"},
                  path);
    const bool by_time = keyed_by_time(t, path);
    // Both names are allowed columns, so a second key placed further along the header has to be
    // refused here.
    if (column_of(t, by_time ? "frame" : "time") >= 0) throw input_error(path + ": give one of frame and time, not both");
    const sidecar_columns c(t);
    const bool face = whole_group(c.face, 4, "face", path), gyro = whole_group(c.gyro, 3, "gyro", path),
               acc = whole_group(c.acc, 3, "acc", path);
    const auto index = frames_by_key(seq, by_time, path);
    std::vector<bool> seen(seq.frames.size(), false);
    for (size_t r = 0; r < t.rows.size(); ++r) {
        const std::string &where = t.where[r];
        const int64_t key = parse_integer(t.rows[r][0], where + ": " + t.columns[0]);
        // Keys must match a frame exactly, also when they are times; there is no search for the
        // nearest one.
        const auto it = index.find(key);
        if (it == index.end())
            throw input_error(where + ": " + t.columns[0] + " " + int_text(key) + " is not a frame of " + seq.name);
        if (seen[it->second]) throw input_error(where + ": " + t.columns[0] + " " + int_text(key) + " appears twice");
        seen[it->second] = true;
        apply_row(seq.frames[it->second], t.rows[r], c, face, gyro, acc, where);
    }
    // Together with the duplicate check above, this makes the sidecar hold exactly one row for
    // every frame.
    for (size_t i = 0; i < seen.size(); ++i)
        if (!seen[i])
            throw input_error(path + ": no row for frame " + int_text(static_cast<int64_t>(i)) + " of " + seq.name +
                              " (" + seq.frames[i].source + ")");
}

void apply_sensor_log(sequence &seq, const std::string &text, const std::string &path) {
    const csv_table t = read_table(text, path);
    const bool by_time = keyed_by_time(t, path);
    const std::vector<timed_sample> samples = read_samples(t, path);
    std::map<int64_t, size_t> index;
    // Matching by time relies on increasing times, matching by number on unique ones, so each way
    // checks only what it needs.
    if (by_time) check_times_increase(seq, path);
    else index = frames_by_key(seq, false, path);
    bool has_gyro = false, has_acc = false;
    for (const timed_sample &s : samples) (s.gyro ? has_gyro : has_acc) = true;
    // A sensor that occurs in the log is reset on all frames, so earlier samples do not mix with
    // the log's, and a frame the log has nothing for ends up present with a count of 0. A sensor
    // that does not occur keeps what the frames had. The full-size buffers are what push_sample
    // writes into.
    for (frame_input &f : seq.frames) {
        if (has_gyro) f.gyro = sensor_in{true, 0, std::vector<float>(3 * sensor_axis, 0.0f)};
        if (has_acc) f.acc = sensor_in{true, 0, std::vector<float>(3 * sensor_axis, 0.0f)};
    }
    for (size_t r = 0; r < samples.size(); ++r) {
        const timed_sample &s = samples[r];
        size_t frame = seq.frames.size();
        if (by_time) {
            frame = frame_for_time(seq, s.key);
        } else {
            const auto it = index.find(s.key);
            if (it == index.end()) throw input_error(t.where[r] + ": frame " + int_text(s.key) + " is not a frame of " + seq.name);
            frame = it->second;
        }
        // Reached only by time: samples after the last frame are dropped, whereas an unknown frame
        // number has already thrown.
        if (frame == seq.frames.size()) continue;
        frame_input &f = seq.frames[frame];
        push_sample(s.gyro ? f.gyro : f.acc, s.xyz);
    }
}

// The path is also passed on as the prefix of every error message.
void load_sidecar(sequence &seq, const std::string &path) { apply_sidecar(seq, read_text(path, "the sidecar"), path); }

void load_sensor_log(sequence &seq, const std::string &path) {
    apply_sensor_log(seq, read_text(path, "the sensor log"), path);
}

}  // namespace halvo_replay
