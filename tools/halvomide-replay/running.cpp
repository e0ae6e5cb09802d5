/*
 * Replays a sequence of frames through one library instance and works out what each frame's calls
 * wrote. For each frame the buffers are loaded, a record is built with sentinels in its outputs
 * and a marker in its reserved words, and the three calls run on it. Comparing the record with
 * those sentinels and that marker then gives the written flags and the frame class. The table from
 * output_fields() ties this together: per-output vectors here are indexed by its order. Results go
 * to a sink or into run_result, and a tally can be counted from either.
 */
#include "running.h"
#include "text_util.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <type_traits>

namespace halvo_replay {

namespace {

constexpr int hist_bins = 256;
constexpr size_t hist_bytes = hist_bins * sizeof(int32_t);
constexpr int sensor_axis = HALVORAMIDE_SENSOR_SAMPLES;

// Values that no call writes: an output still holding its sentinel after the
// calls was not written by them.
constexpr uint32_t int_sentinel = 0x80000000u;
constexpr uint32_t float_sentinel = 0x7fc5a5a5u;  // a quiet NaN with a payload of its own
constexpr uint32_t marker_tag = 0x4c504552u;

// Outputs are read and written as raw 32-bit words through memcpy, so one path serves int and
// float fields without aliasing trouble. The offset must leave four bytes inside the record.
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
    // Five of the six words are derived from the tag or the index, and the multiplication wraps
    // modulo 2^32. Index 0 gives the tag, 0, 0xffffffff, the tag, 0 and the inverted tag.
    const uint32_t words[6] = {marker_tag, index, ~index, marker_tag ^ index, index * 2654435761u, ~marker_tag};
    std::memcpy(r.out_reserved, words, sizeof words);
}

bool marker_intact(const scene_param &r, uint32_t index) {
    // The expected marker is rebuilt in a zeroed record instead of being stored. A frame holding
    // the marker of an earlier index differs in the index words, so it compares unequal.
    scene_param probe{};
    set_marker(probe, index);
    return std::memcmp(probe.out_reserved, r.out_reserved, sizeof r.out_reserved) == 0;
}

// Releases the instance on every way out of run_sequence, including the exceptions thrown for a
// failed call. A handle that creation left null is not passed to halvoramide_deinit.
struct instance_guard {
    scene_handle *h = nullptr;
    ~instance_guard() {
        if (h != nullptr) halvoramide_deinit(&h);
    }
};

// The buffers one frame's record points into, reused frame after frame.
struct frame_buffers {
    std::vector<uint8_t> image;
    std::array<int32_t, hist_bins> hist{};
    std::array<uint8_t, hist_bytes> hist_raw{};
    std::array<float, 3 * sensor_axis> gyro{}, acc{};
    face_record face{};

    explicit frame_buffers(frame_dims size) : image(static_cast<size_t>(nv21_bytes(size))) {}

    // Must run before record() for the same frame, because the record is given pointers to these
    // buffers and not to the frame's files.
    void load(const frame_input &f, frame_dims size) {
        read_exact(f.image_path, f.image_offset, image.data(), image.size());
        if (!f.hist_path.empty()) {
            // 256 little-endian int32 bins, as the phone dumps them.
            read_exact(f.hist_path, 0, hist_raw.data(), hist_raw.size());
            // Bins are assembled byte by byte, so the host's byte order does not matter: bytes 2c
            // 01 00 00 become 300.
            for (int b = 0; b < hist_bins; ++b) {
                const uint8_t *p = hist_raw.data() + 4 * b;
                hist[static_cast<size_t>(b)] = static_cast<int32_t>(
                    static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
            }
        } else {
            // The array still holds the previous frame's counts, so it is cleared before counting.
            // Only the first width * height bytes are counted, since NV21 stores the luma plane
            // first and the chroma after it. A 640x480 frame adds up to 307200 over the 256 bins.
            hist.fill(0);
            const size_t luma = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
            for (size_t p = 0; p < luma; ++p) ++hist[image[p]];
        }
        face = face_record_of(f);
        if (f.gyro.present) std::copy(f.gyro.samples.begin(), f.gyro.samples.end(), gyro.begin());
        if (f.acc.present) std::copy(f.acc.samples.begin(), f.acc.samples.end(), acc.begin());
    }

    // The run record of frame `index`, its outputs set to the sentinels.
    scene_param record(const frame_input &f, frame_dims size, uint32_t index) {
        // Starting from a zeroed record keeps anything the last frame's calls wrote from leaking
        // into this one. The record stays meaningful only until the next load(), which overwrites
        // the buffers.
        scene_param rec{};
        set_record_inputs(rec, f, size, {image.data(), hist.data(), &face, gyro.data(), acc.data()});
        for (const output_field &o : output_fields())
            set_word(rec, o.offset, o.is_float ? float_sentinel : int_sentinel);
        set_marker(rec, index);
        return rec;
    }
};

// The three calls share one record, so later calls see what earlier ones left in it. The first
// nonzero return ends the replay with an error naming the frame and the call.
void run_three_calls(scene_handle *h, scene_param &rec, const std::string &frame_text) {
    int32_t rc = halvoramide_run(h, &rec);
    if (rc != 0) throw library_error(frame_text + ": halvoramide_run returned " + int_text(rc));
    rc = halvoramide_run_LLS(h, &rec);
    if (rc != 0) throw library_error(frame_text + ": halvoramide_run_LLS returned " + int_text(rc));
    rc = halvoramide_run_flash(h, &rec);
    if (rc != 0) throw library_error(frame_text + ": halvoramide_run_flash returned " + int_text(rc));
}

}  // namespace

bool decision_call_output(const output_field &o) { return !o.by_run; }

bool note_written(frame_result &fr) {
    const auto &fields = output_fields();
    fr.written.resize(fields.size());
    bool run_wrote = false;
    for (size_t k = 0; k < fields.size(); ++k) {
        const output_field &o = fields[k];
        // Words are compared, not floats: a NaN is unequal to itself, so a float comparison would
        // report every untouched float output as written.
        fr.written[k] = word_at(fr.record, o.offset) != (o.is_float ? float_sentinel : int_sentinel);
        // Outputs of the LLS and flash calls are left out of the return value. They are written on
        // warm-up frames too, so counting them would make a warm-up frame look analysed.
        if (o.by_run && fr.written[k]) run_wrote = true;
    }
    return run_wrote;
}

namespace {

// Opens the document only to find out early whether it can be read, so that the user gets the path
// and the system's reason before an instance is created.
void check_tuning_path(const std::string &tuning) {
    if (tuning.empty()) throw input_error("no tuning document: give --tuning or \"tuning\" in the manifest header");
    std::ifstream probe(tuning, std::ios::binary);
    if (!probe) throw input_error(tuning + ": cannot open tuning document: " + std::strerror(errno));
}

}  // namespace

// A skipped frame gets the cached marker of the last analysed frame; an
// analysed frame always writes flag (its class, or the not-run marker 99);
// warm-up writes nothing and only comes first.
frame_class frame_class_of(bool marker_kept, bool run_wrote, bool after_warm_up) {
    // The marker decides first, whatever was written. With the marker kept and nothing written by
    // halvoramide_run, the frame is warm-up at the start of a sequence but analysed once an
    // earlier frame was analysed or skipped.
    if (!marker_kept) return frame_class::skipped;
    return run_wrote || after_warm_up ? frame_class::analysed : frame_class::warm_up;
}

// Built once on first use and unchanged afterwards, so an index into it stays valid for the whole
// process and can be shared by frame_result::written and run_tally.
const std::vector<output_field> &output_fields() {
    static const std::vector<output_field> fields = [] {
        std::vector<output_field> all;
        const auto add = [&all](output_field f, std::string_view kind) {
            if (kind != "input") all.push_back(f);
        };
        const auto by_run = [](std::string_view stage) { return stage != "lls" && stage != "flash"; };
// Each entry of the included list expands to one add() call. Entries of kind "input" are dropped
// there, so they get no index and no sentinel.
#define HALVO_RUN_OUTPUT(name, type, unit, kind, stage, marker, cache_place, log_text, log_place, column, width) \
    add({#name, offsetof(scene_param, name), std::is_same<type, float>::value, column, width, by_run(#stage)}, #kind);
#include "api/run_outputs.def"
#undef HALVO_RUN_OUTPUT
        return all;
    }();
    return fields;
}

int output_index(const std::string &name) {
    const auto &fields = output_fields();
    for (size_t k = 0; k < fields.size(); ++k)
        if (name == fields[k].name) return static_cast<int>(k);
    return -1;
}

std::string explained_text(const explain_column &c, const std::optional<double> &v) {
    if (!v) return "";
    if (!c.codes.empty()) {
        const double code = *v;
        // A code outside the list is printed as its number: with three names, 1 gives the second
        // name and 3 gives "3".
        if (code >= 0 && code < static_cast<double>(c.codes.size())) return c.codes[static_cast<size_t>(code)];
        return int_text(static_cast<int64_t>(code));
    }
    // NaN and infinity are handled before the integer branch, because converting them to int64_t
    // is undefined.
    if (std::isnan(*v)) return "nan";
    if (std::isinf(*v)) return *v > 0 ? "inf" : "-inf";
    if (!c.is_float) return int_text(static_cast<int64_t>(*v));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", *v);
    return buf;
}

uint32_t output_word(const frame_result &fr, size_t k) { return word_at(fr.record, output_fields()[k].offset); }

std::string output_text(const frame_result &fr, size_t k, const char *float_fmt) {
    if (!fr.written[k]) return "-";
    const uint32_t w = output_word(fr, k);
    // The word is reinterpreted as signed, so 0xffffffff prints as -1.
    if (!output_fields()[k].is_float) return int_text(static_cast<int32_t>(w));
    float v;
    std::memcpy(&v, &w, 4);
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, float_fmt, static_cast<double>(v));
    return buf;
}

run_tally::run_tally()
    : changes(output_fields().size(), 0), analysed_wrote(output_fields().size(), false),
      last_(output_fields().size(), 0), seen_(output_fields().size(), false) {}

void run_tally::add_input(const frame_input &in) {
    gyro = gyro || (in.gyro.present && in.gyro.count > 0);
    acc = acc || (in.acc.present && in.acc.count > 0);
}

// Frames must be added in replay order, since changes are counted against the last written word.
void run_tally::add(const frame_result &fr) {
    const auto &fields = output_fields();
    ++frames;
    ++classes[static_cast<int>(fr.cls)];
    for (size_t k = 0; k < fields.size(); ++k) {
        // An unwritten output keeps its last word, so gaps do not count: 5, unwritten, 5, 7 is one
        // change. seen_ keeps the first write from being compared with the initial 0.
        if (!fr.written[k]) continue;
        if (fr.cls == frame_class::analysed) analysed_wrote[k] = true;
        const uint32_t w = output_word(fr, k);
        if (seen_[k] && w != last_[k]) ++changes[k];
        last_[k] = w;
        seen_[k] = true;
    }
}

run_tally tally_of(const run_result &r) {
    run_tally t;
    for (const frame_result &fr : r.frames) t.add(fr);
    for (const frame_input &in : r.inputs) t.add_input(in);
    return t;
}

run_result run_sequence(sequence seq, const std::function<void(size_t, size_t)> &progress,
                        const instance_factory &create, const observer_factory &observe, const frame_sink &sink) {
    check_tuning_path(seq.tuning);
    // Declared before the instance guard, so the buffers are destroyed after the instance is
    // released. The tuning path handed over below points into seq, which outlives both.
    frame_buffers buffers(seq.size);
    init_param ip{};
    ip.xml_location = seq.tuning.c_str();
    ip.img_width = seq.size.width;
    ip.img_height = seq.size.height;
    instance_guard inst;
    const int32_t rc_init = create ? create(&inst.h, &ip) : halvoramide_init(&inst.h, &ip);
    if (rc_init != 0 || inst.h == nullptr) throw library_error("halvoramide_init returned " + int_text(rc_init));

    run_result result;
    result.name = seq.name;
    result.tuning = seq.tuning;
    result.size = seq.size;
    result.repeat = seq.repeat;
    const size_t frames = seq.replayed_frames();
    if (!sink) result.frames.reserve(frames);
    // Made before the first frame, so any columns it sets in the result are in place when frames
    // start to arrive.
    const frame_observer observer = observe ? observe(seq, result) : nullptr;
    bool running = false;  // a frame was seen analysed or skipped: warm-up is over
    for (size_t i = 0; i < frames; ++i) {
        const frame_input &f = seq.replayed(i);
        buffers.load(f, seq.size);
        frame_result fr;
        // An untouched copy is kept beside the one the calls modify, so the observer can see the
        // inputs as they were given.
        const scene_param given = buffers.record(f, seq.size, static_cast<uint32_t>(i));
        fr.record = given;
        run_three_calls(inst.h, fr.record, "frame " + int_text(static_cast<int64_t>(i)) + " (" + f.source + ")");
        const bool run_wrote = note_written(fr);
        // running still describes the earlier frames here and is updated afterwards, so a frame's
        // own class never influences itself.
        fr.cls = frame_class_of(marker_intact(fr.record, static_cast<uint32_t>(i)), run_wrote, running);
        running = running || fr.cls != frame_class::warm_up;
        // Runs before the result is handed on, so explained values added by the observer reach the
        // sink or the stored frame.
        if (observer) observer(i, given, fr);
        if (sink)
            sink(i, f, fr);
        else
            result.frames.push_back(std::move(fr));
        if (progress) progress(i + 1, frames);
    }
    // Moved only after the loop, which reads its frames from seq. Each input is stored once even
    // when repeated: with repeat 3, results 0 to 2 belong to input 0.
    result.inputs = std::move(seq.frames);
    return result;
}

}  // namespace halvo_replay
