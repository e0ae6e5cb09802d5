// The explained measures on the synthetic scenes: where a decision changes,
// its deciding measure crosses the threshold applied; on every analysed
// frame the decision is the side of the threshold its measure lies on; and
// the core beside the shared library agrees with it on every public field.
#include "explain_columns.h"
#include "explain_test_util.h"
#include "api/explain.h"
#include "api/instance.h"
#include "tuning/tuning_load.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>

using namespace halvo_replay;
using explain_test::frame_view;

namespace {

const halvo::tuning_param &sample_params() {
    static const halvo::tuning_param p = [] {
        halvo::tuning_param r{};
        EXPECT_EQ(halvo::tuning_param_load(SAMPLE_TUNING, &r), 0);
        return r;
    }();
    return p;
}

// The decision `output` that frame `f`'s explained measures imply, or
// nothing where the rule does not apply (stage not run, not measured).
using decision_rule = std::function<std::optional<int32_t>(const frame_view &f, const halvo::tuning_param &p)>;

std::optional<int32_t> movement_rule(const frame_view &f, const halvo::tuning_param &) {
    const auto diff = f.ex("smoothed_diff"), thr = f.ex("movement_threshold");
    if (!diff || !thr || f.out("local_movement_flag") == 2) return std::nullopt;
    const float threshold = f.code("stability_path") == "tripod" ? sample_params().thrd_tripod / 10.0f
                                                                  : sample_params().thrd_stable;
    EXPECT_EQ(static_cast<float>(*thr), threshold) << "frame " << f.index;
    return *diff >= *thr ? 1 : 0;
}

std::optional<int32_t> stability_rule(const frame_view &f, const halvo::tuning_param &p) {
    const auto v = f.ex("stable_value");
    if (!v) return std::nullopt;
    if (std::isnan(*v)) return 2;
    return *v <= p.th1_tri ? 0 : *v <= p.th2_han ? 1 : 2;
}

std::optional<int32_t> solid_rule(const frame_view &f, const halvo::tuning_param &p) {
    const auto spread = f.ex("colour_spread");
    if (!spread || !f.written("solid_color")) return std::nullopt;
    return f.out("solid_ratio") >= p.solid_ratio_thd && *spread > p.diff_total_thd ? 1 : 0;
}

std::optional<int32_t> bulb_rule(const frame_view &f, const halvo::tuning_param &) {
    if (!f.ex("light_branch")) return std::nullopt;
    const std::string b = f.code("light_branch");
    return b == "compact_bulb" || b == "strong_bulb" ? 1 : 0;
}

std::optional<int32_t> light_rule(const frame_view &f, const halvo::tuning_param &) {
    if (!f.ex("light_branch")) return std::nullopt;
    return f.code("light_branch") == "light" ? 1 : 0;
}

std::optional<int32_t> exposure_rule(const frame_view &f, const halvo::tuning_param &) {
    if (!f.ex("exposure_branch")) return std::nullopt;
    static const std::map<std::string, int32_t> class_of = {
        {"narrow", 1}, {"dark_high_dynamic", 2}, {"dark_plain", 3}, {"over_exposed", 5}, {"under_exposed", 4},
        {"flat", 6},   {"steep", 4},             {"peaks", 4},      {"no_peak_rule", 6}};
    return class_of.at(f.code("exposure_branch"));
}

std::optional<int32_t> posture_rule(const frame_view &f, const halvo::tuning_param &) {
    const auto level = f.ex("posture_level");
    return level ? std::optional<int32_t>(static_cast<int32_t>(*level)) : std::nullopt;
}

// A decision on bv: its `on` branch (output 1) needs bv below `low`, its
// `off` branch (output 0) bv above `high`; -1 marks a branch bv contradicts.
std::optional<int32_t> bv_rule(const frame_view &f, const char *column, const char *on, const char *off, int32_t low,
                               int32_t high) {
    const std::string b = f.code(column);
    const int32_t bv = f.run.inputs[f.index].bv;
    if (b == on) return bv < low ? 1 : -1;
    if (b == off) return bv > high ? 0 : -1;
    return std::nullopt;
}

std::optional<int32_t> lls_rule(const frame_view &f, const halvo::tuning_param &p) {
    return bv_rule(f, "lls_branch", "below_lls_in", "above_lls_out", p.lls_in, p.lls_out);
}

std::optional<int32_t> flash_rule(const frame_view &f, const halvo::tuning_param &p) {
    return bv_rule(f, "flash_branch", "fire", "release", p.flash_BV_D, p.flash_BV_U);
}

struct scene_case {
    const char *scene;
    const char *output;
    decision_rule rule;
    size_t changes_at_least;  // changes of the output the scene is made to show
};

const std::vector<scene_case> &scene_cases() {
    static const std::vector<scene_case> cases = {
        {"tripod_object", "local_movement_flag", movement_rule, 1},
        {"tripod_object", "stable_flag", stability_rule, 0},
        {"handheld_shake", "stable_flag", stability_rule, 0},
        {"handheld_shake", "local_movement_flag", movement_rule, 0},
        {"moving_phone", "stable_flag", stability_rule, 0},
        {"solid_wall", "solid_color", solid_rule, 0},
        {"dark_bulb", "dark_bulb", bulb_rule, 0},
        {"dark_window", "Dark_light", light_rule, 0},
        {"dark_window", "dark_bulb", bulb_rule, 0},
        {"backlit_face", "flag", exposure_rule, 0},
        {"outdoor", "flag", exposure_rule, 0},
        {"darkening", "flag", exposure_rule, 1},
        {"posture_tilt", "phone_posture", posture_rule, 3},
        {"darkening", "LLS_ready_flag", lls_rule, 2},
        {"darkening", "flash", flash_rule, 2},
    };
    return cases;
}

void PrintTo(const scene_case &c, std::ostream *os) { *os << c.scene << " " << c.output; }

}  // namespace

class ExplainedScene : public ::testing::TestWithParam<scene_case> {};

// The rule holds on every frame it applies to, so a change of the decision
// is a crossing of its measure over the threshold; each scene shows its change.
TEST_P(ExplainedScene, DecidingMeasureCrossesItsThresholdWhereTheDecisionChanges) {
    const scene_case &c = GetParam();
    const std::string root = ::testing::TempDir() + "/explained_" + c.scene + "_" + c.output;
    const run_result run = explain_test::replay_scene(c.scene, root, SAMPLE_TUNING);
    size_t applied = 0, changes = 0;
    std::optional<double> last;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        const frame_view f{run, i};
        if (!f.written(c.output)) continue;
        const double value = f.out(c.output);
        const bool changed = last && *last != value;
        last = value;
        const std::optional<int32_t> expected = c.rule(f, sample_params());
        if (changed) {
            ++changes;
            ASSERT_TRUE(expected.has_value()) << c.output << " changed on frame " << i << " without its measure";
        }
        if (!expected) continue;
        ++applied;
        EXPECT_EQ(value, *expected) << c.scene << " frame " << i << " " << c.output;
    }
    EXPECT_GE(applied, 3u) << c.scene << ": the rule of " << c.output << " applied to too few frames";
    EXPECT_GE(changes, c.changes_at_least) << c.scene << " " << c.output;
}

INSTANTIATE_TEST_SUITE_P(Scenes, ExplainedScene, ::testing::ValuesIn(scene_cases()),
                         [](const ::testing::TestParamInfo<scene_case> &info) {
                             return std::string(info.param.scene) + "_" + info.param.output;
                         });

// Every scene replays with the core beside the shared library (the observer
// throws on the first differing bit); every analysed frame carries the
// explained values of the stages that ran, and no other frame those of a unit.
TEST(Explained, CoreAgreesWithTheSharedLibraryOnEveryScene) {
    const std::string root = ::testing::TempDir() + "/explained_all";
    size_t analysed = 0;
    for (const halvo_synth::scene_info &s : halvo_synth::scenes()) {
        const run_result run = explain_test::replay_scene(s.name, root, SAMPLE_TUNING);
        ASSERT_EQ(run.explain_columns.size(), explained_columns().size());
        for (size_t i = 0; i < run.frames.size(); ++i) {
            const frame_view f{run, i};
            ASSERT_EQ(f.result().explained.size(), run.explain_columns.size()) << s.name << " frame " << i;
            EXPECT_EQ(f.ex("image_mean").has_value(), f.analysed()) << s.name << " frame " << i;
            EXPECT_TRUE(f.ex("lls_branch").has_value()) << s.name << " frame " << i;
            analysed += f.analysed();
        }
    }
    EXPECT_GT(analysed, 50u);
}

// The columns read the fields of the core's explain record they are named
// for: a third instance of the core, run on the same records, gives the
// same values bit for bit.
TEST(Explained, ColumnsAreTheExplainRecordsFields) {
    struct seen {
        halvo::frame_explain e;
    };
    std::vector<seen> records;
    const observer_factory with_records = [&records](const sequence &seq, run_result &res) -> frame_observer {
        frame_observer checked = core_beside_shared()(seq, res);
        init_param ip{};
        ip.xml_location = seq.tuning.c_str();
        ip.img_width = seq.size.width;
        ip.img_height = seq.size.height;
        auto h = std::shared_ptr<scene_handle *>(new scene_handle *(nullptr), [](scene_handle **p) {
            if (*p) halvo::instance_deinit(p);
            delete p;
        });
        EXPECT_EQ(halvo::instance_init(h.get(), &ip, nullptr), 0);
        return [checked, h, &records](size_t i, const scene_param &given, frame_result &fr) {
            checked(i, given, fr);
            scene_param rec = given;
            halvo::instance_run(*h, &rec);
            halvo::instance_run_lls(*h, &rec);
            halvo::instance_run_flash(*h, &rec);
            records.push_back({*halvo::instance_explain(*h)});
        };
    };
    for (const char *scene : {"tripod_object", "dark_bulb", "solid_wall", "posture_tilt", "backlit_face"}) {
        records.clear();
        const std::string root = ::testing::TempDir() + "/explained_fields";
        halvo_synth::write_scene(scene, root + "/" + scene, {160, 120}, 24, "");
        const run_result run = run_sequence(load_manifest(root + "/" + scene + "/manifest.jsonl", SAMPLE_TUNING),
                                            nullptr, nullptr, with_records);
        ASSERT_EQ(records.size(), run.frames.size());
        size_t checked = 0;
        for (size_t i = 0; i < run.frames.size(); ++i) {
            const frame_view f{run, i};
            const halvo::frame_explain &e = records[i].e;
            const std::vector<std::pair<const char *, double>> fields = {
                {"exposure_branch", static_cast<double>(e.exposure.branch)},
                {"image_mean", e.exposure.image_mean},
                {"face_avg", e.exposure.face_avg},
                {"light_branch", static_cast<double>(e.colour.light)},
                {"bulb_spread", e.colour.position_spread},
                {"colour_spread", e.colour.channel_spread},
                {"stable_value", e.stability.stable_value},
                {"smoothed_diff", e.stability.smoothed_diff},
                {"movement_threshold", e.stability.threshold},
                {"posture_level", e.posture.level},
                {"lls_branch", static_cast<double>(e.lls.branch)},
            };
            for (const auto &[name, value] : fields) {
                const std::optional<double> v = f.ex(name);
                if (!v) continue;
                ++checked;
                if (std::isnan(value)) EXPECT_TRUE(std::isnan(*v)) << scene << " frame " << i << " " << name;
                else EXPECT_EQ(*v, value) << scene << " frame " << i << " " << name;
            }
        }
        EXPECT_GT(checked, 60u) << scene;
    }
}

namespace {

// The part of frame_explain one unit (or decision call) explains itself in.
struct explain_part {
    const char *name;
    size_t offset, size;
};

std::vector<explain_part> explain_parts() {
    std::vector<explain_part> parts;
#define HALVO_EXPLAIN_PART(name) parts.push_back({#name, offsetof(halvo::frame_explain, name), sizeof(halvo::name##_explain)});
    HALVO_FRAME_UNITS(HALVO_EXPLAIN_PART)
    HALVO_EXPLAIN_PART(lls)
    HALVO_EXPLAIN_PART(flash)
#undef HALVO_EXPLAIN_PART
    return parts;
}

// An analysed frame on which every unit ran, its records all zero.
halvo::frame_explain ran_everywhere() {
    halvo::frame_explain e{};
    e.path = halvo::frame_path::analysed;
    for (halvo::unit_status &o : e.outcome) o = halvo::unit_status::ran;
    return e;
}

// Struct padding: the bytes that __builtin_clear_padding clears in a record
// of all ones.
std::vector<bool> padding_of_frame_explain() {
    std::vector<bool> padding(sizeof(halvo::frame_explain), false);
#if defined(__has_builtin)
#if __has_builtin(__builtin_clear_padding)
    halvo::frame_explain e;
    std::memset(static_cast<void *>(&e), 0xff, sizeof e);
    __builtin_clear_padding(&e);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&e);
    for (size_t i = 0; i < sizeof e; ++i) padding[i] = bytes[i] == 0;
#endif
#endif
    return padding;
}

bool can_tell_padding() {
#if defined(__has_builtin)
#if __has_builtin(__builtin_clear_padding)
    return true;
#endif
#endif
    return false;
}

bool same_values(const std::vector<std::optional<double>> &a, const std::vector<std::optional<double>> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].has_value() != b[i].has_value() || (a[i] && std::memcmp(&*a[i], &*b[i], sizeof(double)) != 0))
            return false;
    return true;
}

}  // namespace

// Every 32-bit word of every unit's explain record moves some explained
// column: a field added to a record (or a new unit's record) without a column
// of the replay fails here instead of going missing from the output.
// The decision calls' bv is the frame's bv, which the replay shows among the
// inputs.
TEST(Explained, EveryWordOfTheExplainRecordsHasAColumn) {
    if (!can_tell_padding()) GTEST_SKIP() << "this compiler cannot tell struct padding";
    const std::vector<bool> padding = padding_of_frame_explain();
    const size_t shown_as_input[] = {offsetof(halvo::frame_explain, lls) + offsetof(halvo::lls_explain, bv),
                                     offsetof(halvo::frame_explain, flash) + offsetof(halvo::flash_explain, bv)};
    const halvo::frame_explain base = ran_everywhere();
    const std::vector<std::optional<double>> base_values = explained_values(base);
    for (const explain_part &part : explain_parts()) {
        for (size_t word = 0; word < part.size; word += 4) {
            const size_t at = part.offset + word;
            if (padding[at] || std::find(std::begin(shown_as_input), std::end(shown_as_input), at) !=
                                   std::end(shown_as_input))
                continue;
            bool moves = false;
            for (size_t b = word; b < word + 4 && b < part.size && !moves; ++b) {
                halvo::frame_explain e = base;
                reinterpret_cast<unsigned char *>(&e)[part.offset + b] = 1;
                moves = !same_values(explained_values(e), base_values);
            }
            EXPECT_TRUE(moves) << part.name << "_explain: the word at byte " << word << " is in no explained column";
        }
    }
}
