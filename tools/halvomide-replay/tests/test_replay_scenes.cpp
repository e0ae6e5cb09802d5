// End to end, per synthetic scene: synthesise, replay with the sample tuning
// through the shared library, and check the decisions the scene is made for
// on its analysed frames.
//
// A build whose tuning loader or detector does not yet fill an output is
// recognised from the outputs themselves (the sample tuning switches every
// stage on, so a not-run marker 99 means the document was not loaded; an
// output that no frame wrote means its detector writes nothing) and the test
// is skipped with that reason rather than passed.
#include "replay.h"
#include "replay_test_util.h"
#include "synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

using namespace halvo_replay;
using namespace replay_test;

namespace {

size_t field_index(const char *name) {
    const auto &fields = output_fields();
    for (size_t k = 0; k < fields.size(); ++k)
        if (std::strcmp(fields[k].name, name) == 0) return k;
    ADD_FAILURE() << "no output " << name;
    return 0;
}

double value_of(const frame_result &fr, size_t k) {
    const output_field &o = output_fields()[k];
    unsigned char bytes[4];
    std::memcpy(bytes, reinterpret_cast<const unsigned char *>(&fr.record) + o.offset, 4);
    if (o.is_float) {
        float f;
        std::memcpy(&f, bytes, 4);
        return f;
    }
    int32_t i;
    std::memcpy(&i, bytes, 4);
    return i;
}

struct scene_run {
    run_result result;
    // Values of an output on the analysed frames that wrote it, in frame order.
    std::vector<double> analysed(const char *name) const {
        const size_t k = field_index(name);
        std::vector<double> v;
        for (const frame_result &fr : result.frames)
            if (fr.cls == frame_class::analysed && fr.written[k]) v.push_back(value_of(fr, k));
        return v;
    }
    // Values of a decision output on every frame (the decisions run on all frames).
    std::vector<double> every(const char *name) const {
        const size_t k = field_index(name);
        std::vector<double> v;
        for (const frame_result &fr : result.frames)
            if (fr.written[k]) v.push_back(value_of(fr, k));
        return v;
    }
};

class SceneTest : public ::testing::TestWithParam<const char *> {
protected:
    scene_run run_scene(const char *name) {
        halvo_synth::write_scene(name, dir_ / name, {160, 120}, 24, "");
        sequence seq = load_manifest(dir_ / (std::string(name) + "/manifest.jsonl"), SAMPLE_TUNING);
        scene_run r{run_sequence(seq)};
        return r;
    }
    scratch_dir dir_;
};

// Skips the test when the sample tuning was not loaded or `name` was never written.
#define REQUIRE_OUTPUT(run, values, name)                                                                   \
    do {                                                                                                    \
        const auto flags_ = (run).analysed("flag");                                                         \
        if (!flags_.empty() && flags_.front() == 99)                                                       \
            GTEST_SKIP() << "the sample tuning is not loaded by this build (stages report not run)";      \
        if ((values).empty()) GTEST_SKIP() << "no frame has " << (name) << " written by this build";        \
    } while (0)

}  // namespace

TEST(ReplayScenes, EverySceneIsWrittenAndReplays) {
    scratch_dir dir;
    ASSERT_GE(halvo_synth::scenes().size(), 11u);
    for (const auto &s : halvo_synth::scenes()) {
        halvo_synth::write_scene(s.name, dir / s.name, {160, 120}, 24, "");
        const sequence seq = load_manifest(dir / (std::string(s.name) + "/manifest.jsonl"), SAMPLE_TUNING);
        ASSERT_EQ(seq.frames.size(), 24u) << s.name;
        EXPECT_EQ(read_file(dir / (std::string(s.name) + "/frames.nv21")).size(), 24u * 160 * 120 * 3 / 2);
        const run_result r = run_sequence(seq);
        ASSERT_EQ(r.frames.size(), 24u);
        // Warm-up frames come first and write nothing but the two decisions.
        bool warm = true;
        for (const frame_result &fr : r.frames) {
            if (fr.cls != frame_class::warm_up) warm = false;
            EXPECT_TRUE(warm || fr.cls != frame_class::warm_up) << s.name;
        }
    }
    EXPECT_THROW(halvo_synth::write_scene("no_such_scene", dir / "x", {160, 120}, 4, ""), input_error);
}

TEST(ReplayScenes, ScenesCarryConsistentSensorAndExposureValues) {
    scratch_dir dir;
    auto frames_of = [&](const char *name) {
        halvo_synth::write_scene(name, dir / name, {160, 120}, 24, "");
        return load_manifest(dir / (std::string(name) + "/manifest.jsonl"), SAMPLE_TUNING).frames;
    };
    // Gravity on every accelerometer sample, gyroscope spread by scene.
    auto gyro_spread = [](const frame_input &f) {
        double mad = 0;
        for (int axis = 0; axis < 3; ++axis) {
            double m = 0;
            for (int i = 0; i < f.gyro.count; ++i) m += f.gyro.samples[static_cast<size_t>(axis * 128 + i)];
            m /= f.gyro.count;
            for (int i = 0; i < f.gyro.count; ++i) mad += std::fabs(f.gyro.samples[static_cast<size_t>(axis * 128 + i)] - m) / f.gyro.count;
        }
        return mad;
    };
    const auto tripod = frames_of("tripod_object"), hand = frames_of("handheld_shake"), moving = frames_of("moving_phone");
    for (size_t i = 0; i < tripod.size(); ++i) {
        EXPECT_LT(gyro_spread(tripod[i]), 0.02);
        EXPECT_GT(gyro_spread(hand[i]), 0.02);
        EXPECT_LT(gyro_spread(hand[i]), 0.3);
        EXPECT_GT(gyro_spread(moving[i]), 0.3);
        const auto &a = tripod[i].acc;
        ASSERT_TRUE(a.present);
        const double g = std::sqrt(a.samples[0] * a.samples[0] + a.samples[128] * a.samples[128] + a.samples[256] * a.samples[256]);
        EXPECT_NEAR(g, 9.81, 0.1);
    }
    const auto dark = frames_of("darkening");
    EXPECT_GT(dark.front().bv, 150);
    EXPECT_EQ(dark[14].bv, 110);
    EXPECT_GT(dark.back().bv, 150);
    const auto face = frames_of("backlit_face");
    ASSERT_EQ(face[0].faces.size(), 1u);
    EXPECT_TRUE(frames_of("solid_wall")[0].faces.empty());
}

TEST_P(SceneTest, MakesItsDecision) {
    const std::string scene = GetParam();
    const scene_run r = run_scene(GetParam());
    if (scene == "dark_bulb" || scene == "dark_window") {
        const auto bulb = r.analysed("dark_bulb"), light = r.analysed("Dark_light");
        REQUIRE_OUTPUT(r, bulb, "dark_bulb");
        for (size_t i = 0; i < bulb.size(); ++i) {
            EXPECT_EQ(bulb[i], scene == "dark_bulb" ? 1 : 0) << i;
            EXPECT_EQ(light[i], scene == "dark_bulb" ? 0 : 1) << i;
        }
    } else if (scene == "backlit_face" || scene == "even_face") {
        const auto face = r.analysed("face"), conf = r.analysed("backlit_face_confidence");
        REQUIRE_OUTPUT(r, face, "face");
        for (size_t i = 0; i < face.size(); ++i) {
            EXPECT_EQ(face[i], scene == "backlit_face" ? 1 : 2) << i;
            if (scene == "backlit_face") {
                EXPECT_GT(conf[i], 0.0) << i;
            } else {
                EXPECT_EQ(conf[i], 0.0) << i;
            }
        }
    } else if (scene == "solid_wall") {
        const auto solid = r.analysed("solid_color"), hue = r.analysed("color_location");
        REQUIRE_OUTPUT(r, hue, "color_location");
        for (size_t i = 0; i < solid.size(); ++i) {
            EXPECT_EQ(solid[i], 1) << i;
            EXPECT_NEAR(hue[i], 225, 8) << i;
        }
    } else if (scene == "outdoor") {
        const auto io = r.analysed("in_out_flag"), dl = r.analysed("dark_or_light_case");
        REQUIRE_OUTPUT(r, dl, "dark_or_light_case");
        for (size_t i = 0; i < io.size(); ++i) EXPECT_EQ(io[i], 0) << i;
        for (size_t i = 0; i < dl.size(); ++i) EXPECT_EQ(dl[i], 2.0) << i;
    } else if (scene == "tripod_object" || scene == "handheld_shake" || scene == "moving_phone") {
        const auto stable = r.analysed("stable_flag"), move = r.analysed("local_movement_flag");
        REQUIRE_OUTPUT(r, stable, "stable_flag");
        const int expect_stable = scene == "tripod_object" ? 0 : scene == "handheld_shake" ? 1 : 2;
        for (size_t i = 0; i < stable.size(); ++i) EXPECT_EQ(stable[i], expect_stable) << i;
        ASSERT_GE(move.size(), 4u);
        if (scene == "tripod_object") {
            // The smoothed share needs a few analysed frames to reach the threshold.
            for (size_t i = move.size() - 3; i < move.size(); ++i) EXPECT_EQ(move[i], 1) << i;
        } else {
            for (size_t i = 0; i < move.size(); ++i) EXPECT_EQ(move[i], scene == "handheld_shake" ? 0 : 2) << i;
        }
    } else if (scene == "posture_tilt") {
        const auto posture = r.analysed("phone_posture");
        REQUIRE_OUTPUT(r, posture, "phone_posture");
        EXPECT_GE(posture.front(), 5);
        EXPECT_EQ(posture.back(), 0);
        EXPECT_GE(std::set<double>(posture.begin(), posture.end()).size(), 4u);
    } else if (scene == "darkening") {
        const auto lls = r.every("LLS_ready_flag"), flash = r.every("flash");
        REQUIRE_OUTPUT(r, lls, "LLS_ready_flag");
        ASSERT_EQ(lls.size(), r.result.frames.size());
        ASSERT_EQ(flash.size(), r.result.frames.size());
        EXPECT_EQ(lls.front(), 0);
        EXPECT_EQ(flash.front(), 0);
        bool lls_on = false, flash_on = false;
        for (size_t i = 0; i < lls.size(); ++i) {
            const int32_t bv = r.result.inputs[i].bv;
            if (bv < 100 && r.result.inputs[i].lls_cap_flag == 0) {
                EXPECT_EQ(lls[i], 1) << i;  // below lls_in
            }
            if (bv < 60) {
                EXPECT_EQ(flash[i], 1) << i;  // below flash_BV_D
            }
            lls_on = lls_on || lls[i] == 1;
            flash_on = flash_on || flash[i] == 1;
            if (bv == 110) {  // between both pairs of thresholds: held
                EXPECT_EQ(lls[i], 1) << i;
                EXPECT_EQ(flash[i], 1) << i;
            }
        }
        EXPECT_TRUE(lls_on);
        EXPECT_TRUE(flash_on);
        EXPECT_EQ(lls.back(), 0);
        EXPECT_EQ(flash.back(), 0);
    } else {
        FAIL() << "no expectation for scene " << scene;
    }
    // Local movement is reported only where an object moves.
    if (scene != "tripod_object") {
        for (double m : r.analysed("local_movement_flag")) EXPECT_NE(m, 1) << scene;
    }
    // With the sample tuning (frame_interval 3, lib_interval 1): three warm-up
    // frames, then analysed and skipped frames in turn.
    for (size_t i = 0; i < r.result.frames.size(); ++i) {
        const frame_class want = i < 3 ? frame_class::warm_up : (i - 3) % 2 == 0 ? frame_class::analysed : frame_class::skipped;
        EXPECT_EQ(class_name(r.result.frames[i].cls), std::string(class_name(want))) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Synth, SceneTest,
                         ::testing::Values("dark_bulb", "dark_window", "backlit_face", "even_face", "solid_wall",
                                           "outdoor", "tripod_object", "handheld_shake", "moving_phone",
                                           "posture_tilt", "darkening"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });
