// Re-deciding a clip's recorded measures under changed bounds against a full
// replay under the same bounds, bit for bit, on every synthetic scene; the
// refusal of changed keys that are not bounds; and the key roles against
// what the code does with them.
#include "api/instance.h"
#include "workbench/redecide.h"
#include "inputs.h"
#include "synth.h"
#include "tuning/tuning_load.h"
#include "tuning/tuning_param.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using halvo::tuning_param;

constexpr halvo_replay::frame_dims clip_size{160, 120};
constexpr int clip_frames = 24;

// One synthetic scene in memory: its frames, histograms, faces and sensor samples.
struct clip {
    std::string name;
    std::vector<halvo_replay::frame_input> inputs;
    std::vector<std::vector<uint8_t>> images;
    std::vector<std::array<int32_t, 256>> hists;
    std::vector<face_record> faces;
};

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

clip load_scene(const std::string &name) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("halvo_redecide_" + std::to_string(getpid()) + "_" + name);
    halvo_synth::write_scene(name, dir.string(), clip_size, clip_frames, "");
    const halvo_replay::sequence seq = halvo_replay::load_manifest((dir / "manifest.jsonl").string(), "");
    const std::vector<uint8_t> stream = file_bytes((dir / "frames.nv21").string());
    std::filesystem::remove_all(dir);
    clip c;
    c.name = name;
    c.inputs = seq.frames;
    const size_t frame_bytes = static_cast<size_t>(halvo_replay::nv21_bytes(clip_size));
    const size_t pixels = static_cast<size_t>(clip_size.width) * clip_size.height;
    for (const halvo_replay::frame_input &in : c.inputs) {
        const uint8_t *image = stream.data() + in.image_offset;
        c.images.emplace_back(image, image + frame_bytes);
        std::array<int32_t, 256> hist{};
        for (size_t i = 0; i < pixels; ++i) ++hist[image[i]];
        c.hists.push_back(hist);
        c.faces.push_back(halvo_replay::face_record_of(in));
    }
    return c;
}

const std::vector<clip> &scenes() {
    static const std::vector<clip> all = [] {
        std::vector<clip> v;
        for (const halvo_synth::scene_info &s : halvo_synth::scenes()) v.push_back(load_scene(s.name));
        return v;
    }();
    return all;
}

// The run record of frame i, its outputs filled with a pattern no call writes.
scene_param record_for(const clip &c, size_t i) {
    scene_param p;
    memset(&p, 0xa5, sizeof p);
    const halvo_replay::frame_input &in = c.inputs[i];
    halvo_replay::set_record_inputs(p, in, clip_size,
                                    {c.images[i].data(), c.hists[i].data(), &c.faces[i], in.gyro.samples.data(),
                                     in.acc.samples.data()});
    return p;
}

std::vector<scene_param> fresh_records(const clip &c) {
    std::vector<scene_param> records;
    for (size_t i = 0; i < c.inputs.size(); ++i) records.push_back(record_for(c, i));
    return records;
}

scene_handle *make_instance(const tuning_param &tuning) {
    init_param init{};
    init.xml_location = "test record";
    init.img_width = clip_size.width;
    init.img_height = clip_size.height;
    scene_handle *h = nullptr;
    EXPECT_EQ(halvo::instance_init(&h, &init, &tuning), 0);
    return h;
}

// Every frame through the three calls under `tuning`; the measures recorded
// into `recording` when it is given.
std::vector<scene_param> replay(const clip &c, const tuning_param &tuning, halvo::clip_measures *recording) {
    scene_handle *h = make_instance(tuning);
    if (h == nullptr) return {};
    if (recording != nullptr) *recording = halvo::start_recording(h, clip_size.width, clip_size.height);
    std::vector<scene_param> records = fresh_records(c);
    for (scene_param &p : records) {
        halvo::instance_run(h, &p);
        halvo::instance_run_lls(h, &p);
        halvo::instance_run_flash(h, &p);
        if (recording != nullptr) halvo::record_frame(recording, h, p);
    }
    halvo::instance_deinit(&h);
    return records;
}

bool same_records(const std::vector<scene_param> &a, const std::vector<scene_param> &b, std::string *where) {
    if (a.size() != b.size()) {
        *where = "frame counts differ";
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i)
        if (memcmp(&a[i], &b[i], sizeof a[i]) != 0) {
            *where = "frame " + std::to_string(i);
            return false;
        }
    return true;
}

tuning_param sample_tuning() {
    tuning_param t{};
    EXPECT_EQ(halvo::tuning_param_load(HALVO_SAMPLE_TUNING, &t), 0);
    return t;
}

const tuning_param &sample() {
    static const tuning_param t = sample_tuning();
    return t;
}

// A value of `key` other than the one in `base`, drawn from `rng`: a step
// of up to half the value's size (at least one) either way.
void change_key(tuning_param *t, const halvo::tuning_key &key, std::mt19937 &rng) {
    void *field = halvo::tuning_field(t, key);
    std::uniform_real_distribution<double> factor(-0.5, 0.5);
    if (key.type == halvo::tuning_type_code_float) {
        float v;
        memcpy(&v, field, sizeof v);
        const double step = (std::fabs(v) + 0.05) * factor(rng);
        v = static_cast<float>(v + (step == 0.0 ? 0.01 : step));
        memcpy(field, &v, sizeof v);
    } else if (key.type == halvo::tuning_type_code_int) {
        int32_t v;
        memcpy(&v, field, sizeof v);
        const int64_t step = static_cast<int64_t>(std::lround((std::llabs(v) + 2) * factor(rng)));
        v = static_cast<int32_t>(v + (step == 0 ? 1 : step));
        memcpy(field, &v, sizeof v);
    } else {
        uint8_t v;
        memcpy(&v, field, sizeof v);
        v = static_cast<uint8_t>(v + 1 + rng() % 40);
        memcpy(field, &v, sizeof v);
    }
}

std::vector<const halvo::tuning_key *> keys_of_role(halvo::key_role role) {
    std::vector<const halvo::tuning_key *> keys;
    for (const halvo::tuning_key &key : halvo::tuning_keys)
        if (key.role == role) keys.push_back(&key);
    return keys;
}

struct recorded_clip {
    const clip *scene;
    halvo::clip_measures measures;
};

const std::vector<recorded_clip> &recorded_scenes() {
    static const std::vector<recorded_clip> all = [] {
        std::vector<recorded_clip> v;
        for (const clip &c : scenes()) {
            recorded_clip r{&c, {}};
            replay(c, sample(), &r.measures);
            v.push_back(std::move(r));
        }
        return v;
    }();
    return all;
}

// Re-decides every recorded scene under `changed` and replays it in full;
// counts the scenes whose outputs the change moved.
void expect_redecided_as_replayed(const tuning_param &changed, const std::string &what, int *moved) {
    for (const recorded_clip &r : recorded_scenes()) {
        std::vector<scene_param> redecided = fresh_records(*r.scene);
        std::string error;
        ASSERT_TRUE(halvo::redecide(r.measures, changed, &redecided, &error)) << what << ": " << error;
        const std::vector<scene_param> replayed = replay(*r.scene, changed, nullptr);
        std::string where;
        EXPECT_TRUE(same_records(redecided, replayed, &where)) << r.scene->name << ", " << what << ": " << where;
        if (!same_records(replayed, replay(*r.scene, sample(), nullptr), &where)) ++*moved;
    }
}

}  // namespace

TEST(Redecide, SameBoundsGiveTheReplayOfEveryScene) {
    ASSERT_FALSE(scenes().empty());
    int moved = 0;
    expect_redecided_as_replayed(sample(), "the recorded bounds", &moved);
    EXPECT_EQ(moved, 0);
}

// Each bounds key changed on its own, then all of them together, with values
// drawn from a fixed seed.
TEST(Redecide, ChangedBoundsGiveTheReplayUnderThem) {
    std::mt19937 rng(20261231);
    int moved = 0, cases = 0;
    for (const halvo::tuning_key *key : keys_of_role(halvo::key_role::bounds)) {
        tuning_param changed = sample();
        change_key(&changed, *key, rng);
        expect_redecided_as_replayed(changed, key->name, &moved);
        ++cases;
    }
    for (int round = 0; round < 4; ++round) {
        tuning_param changed = sample();
        for (const halvo::tuning_key *key : keys_of_role(halvo::key_role::bounds)) change_key(&changed, *key, rng);
        expect_redecided_as_replayed(changed, "every bounds key, round " + std::to_string(round), &moved);
        ++cases;
    }
    // The table has teeth: many of its changes move some output of some scene.
    EXPECT_GT(moved, cases / 4);
}

TEST(Redecide, RefusesChangedKeysThatAreNotBoundsAndNamesThem) {
    const recorded_clip &r = recorded_scenes().front();
    const struct {
        const char *key;
        const char *role;
    } cases[] = {
        {"diff_thrd", "shapes"},
        {"low_thresd", "shapes"},
        {"enabled_color", "stage_switch"},
        {"lib_interval", "frame_control"},
    };
    for (const auto &c : cases) {
        tuning_param changed = sample();
        const halvo::tuning_key *key = nullptr;
        for (const halvo::tuning_key &k : halvo::tuning_keys)
            if (strcmp(k.name, c.key) == 0) key = &k;
        ASSERT_NE(key, nullptr) << c.key;
        std::mt19937 rng(7);
        change_key(&changed, *key, rng);
        if (key->role == halvo::key_role::stage_switch) changed.enabled_color = sample().enabled_color == 1 ? 0 : 1;
        std::vector<scene_param> records = fresh_records(*r.scene);
        const std::vector<scene_param> untouched = records;
        std::string error;
        EXPECT_FALSE(halvo::redecide(r.measures, changed, &records, &error)) << c.key;
        EXPECT_NE(error.find(std::string(c.key) + " (" + c.role + ")"), std::string::npos) << error;
        std::string where;
        EXPECT_TRUE(same_records(records, untouched, &where)) << c.key << ": records written";
    }
    // A key that no stage reads changes nothing and is taken.
    tuning_param changed = sample();
    changed.f1_reserved1 += 3.0f;
    std::vector<scene_param> records = fresh_records(*r.scene);
    std::string error;
    EXPECT_TRUE(halvo::redecide(r.measures, changed, &records, &error)) << error;
}

// The recorded measures of a frame without their timing starts.
halvo::frame_measures timeless(const halvo::recorded_frame &frame) {
    halvo::frame_measures m = frame.measures;
    m.exposure.start = 0.0;
    m.colour.start = 0.0;
    m.stability.start = 0.0;
    return m;
}

bool same_measures(const halvo::clip_measures &a, const halvo::clip_measures &b) {
    if (a.frames.size() != b.frames.size()) return false;
    for (size_t i = 0; i < a.frames.size(); ++i) {
        const halvo::frame_measures ma = timeless(a.frames[i]), mb = timeless(b.frames[i]);
        if (a.frames[i].path != b.frames[i].path ||
            memcmp(a.frames[i].outcome, b.frames[i].outcome, sizeof a.frames[i].outcome) != 0 ||
            memcmp(&ma, &mb, sizeof ma) != 0)
            return false;
    }
    return true;
}

// Values of `key` far and near from the one in `base`, for a key that may
// matter only past some edge of the scenes' values.
std::vector<tuning_param> spread_values(const tuning_param &base, const halvo::tuning_key &key) {
    const double factors[] = {0.0, 0.25, 0.5, 0.9, 1.1, 2.0, 4.0, -1.0};
    const double steps[] = {-1e6, -100, -20, -1, 1, 20, 100, 1e6};
    std::vector<double> values;
    double v = 0.0;
    if (key.type == halvo::tuning_type_code_float) {
        float f;
        memcpy(&f, halvo::tuning_field(&base, key), sizeof f);
        v = f;
    } else {
        int32_t i = 0;
        memcpy(&i, halvo::tuning_field(&base, key), key.type == halvo::tuning_type_code_int ? 4 : 1);
        v = i;
    }
    for (double f : factors) values.push_back(v * f);
    for (double s : steps) values.push_back(v + s);
    std::vector<tuning_param> out;
    for (double x : values) {
        tuning_param t = base;
        void *field = halvo::tuning_field(&t, key);
        if (key.type == halvo::tuning_type_code_float) {
            const float f = static_cast<float>(x);
            memcpy(field, &f, sizeof f);
        } else if (key.type == halvo::tuning_type_code_int) {
            const int32_t i = static_cast<int32_t>(x);
            memcpy(field, &i, sizeof i);
        } else {
            const uint8_t b = static_cast<uint8_t>(std::min(255.0, std::max(0.0, x)));
            memcpy(field, &b, 1);
        }
        out.push_back(t);
    }
    return out;
}

// The sample with the colour gates that mask others moved to their edge: the
// hue gate left to bv alone, every scattered bulb tested for strength.
tuning_param edge_tuning() {
    tuning_param t = sample();
    t.thrd_color = 256;
    t.scatter_thd = 0;
    t.low_ratio_bulb_thrd_2 = 0.0f;
    return t;
}

std::vector<halvo::clip_measures> measures_under(const tuning_param &tuning) {
    std::vector<halvo::clip_measures> all;
    for (const clip &c : scenes()) {
        halvo::clip_measures m;
        replay(c, tuning, &m);
        all.push_back(std::move(m));
    }
    return all;
}

// A key marked shapes does change what is measured: some value of it
// changes the recorded measures of some scene, under the sample or under
// the sample with the masking gates at their edge. A key for which no value
// shows would be refused for nothing.
TEST(Redecide, ShapesKeysChangeWhatIsMeasured) {
    const tuning_param bases[] = {sample(), edge_tuning()};
    std::vector<std::vector<halvo::clip_measures>> base_measures;
    for (const tuning_param &base : bases) base_measures.push_back(measures_under(base));
    for (const halvo::tuning_key *key : keys_of_role(halvo::key_role::shapes)) {
        bool shown = false;
        for (size_t b = 0; b < 2 && !shown; ++b)
            for (const tuning_param &changed : spread_values(bases[b], *key)) {
                for (size_t s = 0; s < scenes().size() && !shown; ++s) {
                    halvo::clip_measures measured;
                    replay(scenes()[s], changed, &measured);
                    shown = !same_measures(measured, base_measures[b][s]);
                }
                if (shown) break;
            }
        EXPECT_TRUE(shown) << key->name << " is marked shapes, but no value of it changed a measure";
    }
}

// And a bounds key changes no measure of any scene.
TEST(Redecide, BoundsKeysChangeNoMeasure) {
    std::mt19937 rng(5);
    for (const halvo::tuning_key *key : keys_of_role(halvo::key_role::bounds)) {
        tuning_param changed = sample();
        change_key(&changed, *key, rng);
        for (const recorded_clip &r : recorded_scenes()) {
            halvo::clip_measures measured;
            replay(*r.scene, changed, &measured);
            EXPECT_TRUE(same_measures(measured, r.measures)) << key->name << " changed the measures of " << r.scene->name;
        }
    }
}
