// Posture level and indoor/outdoor flag ("part4").
#include "scene/posture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using halvo::detect_in_param;
using halvo::detect_out_param;
using halvo::tuning_param;

// D = -10, -7, ..., 8 and U = -7, -4, ..., 11: each band shares its bounds
// with its neighbours.
tuning_param rising_templates() {
    tuning_param p{};
    p.enabled_in_out = 1;
    float *down[] = {&p.Acc_z_down_tmp0, &p.Acc_z_down_tmp1, &p.Acc_z_down_tmp2, &p.Acc_z_down_tmp3,
                     &p.Acc_z_down_tmp4, &p.Acc_z_down_tmp5, &p.Acc_z_down_tmp6};
    float *up[] = {&p.Acc_z_up_tmp0, &p.Acc_z_up_tmp1, &p.Acc_z_up_tmp2, &p.Acc_z_up_tmp3,
                   &p.Acc_z_up_tmp4, &p.Acc_z_up_tmp5, &p.Acc_z_up_tmp6};
    for (int i = 0; i < 7; ++i) {
        *down[i] = -10.0f + 3.0f * static_cast<float>(i);
        *up[i] = -7.0f + 3.0f * static_cast<float>(i);
    }
    return p;
}

// Bands 10 apart with gaps: D = 0, 10, ..., 60 and U = 5, 15, ..., 65.
tuning_param gapped_templates() {
    tuning_param p{};
    float *down[] = {&p.Acc_z_down_tmp0, &p.Acc_z_down_tmp1, &p.Acc_z_down_tmp2, &p.Acc_z_down_tmp3,
                     &p.Acc_z_down_tmp4, &p.Acc_z_down_tmp5, &p.Acc_z_down_tmp6};
    float *up[] = {&p.Acc_z_up_tmp0, &p.Acc_z_up_tmp1, &p.Acc_z_up_tmp2, &p.Acc_z_up_tmp3,
                   &p.Acc_z_up_tmp4, &p.Acc_z_up_tmp5, &p.Acc_z_up_tmp6};
    for (int i = 0; i < 7; ++i) {
        *down[i] = 10.0f * static_cast<float>(i);
        *up[i] = 10.0f * static_cast<float>(i) + 5.0f;
    }
    return p;
}

int32_t *light_up(tuning_param &p, int L) {
    int32_t *t[] = {&p.light_up_tmp0, &p.light_up_tmp1, &p.light_up_tmp2, &p.light_up_tmp3,
                    &p.light_up_tmp4, &p.light_up_tmp5, &p.light_up_tmp6};
    return t[L];
}
int32_t *light_down(tuning_param &p, int L) {
    int32_t *t[] = {&p.light_down_tmp0, &p.light_down_tmp1, &p.light_down_tmp2, &p.light_down_tmp3,
                    &p.light_down_tmp4, &p.light_down_tmp5, &p.light_down_tmp6};
    return t[L];
}

// The instance's two words and the two outputs of one run operation.
struct posture_state {
    int32_t last_phone_posture = 0;
    int32_t last_in_out_flag = 0;
    int32_t phone_posture = -99;
    int32_t in_out_flag = -99;

    int32_t run(const tuning_param &p, float acc_z, int32_t light_value = 0) {
        halvo::posture_state state{halvo::posture_config_for(halvo::stage_keys_of<halvo::posture_keys>(p)), last_phone_posture, last_in_out_flag};
        halvo::posture_outputs out;
        halvo::detect_posture(&state, halvo::posture_inputs{light_value, acc_z}, &out);
        last_phone_posture = state.last_phone_posture;
        last_in_out_flag = state.last_in_out_flag;
        phone_posture = out.phone_posture;
        in_out_flag = out.in_out_flag;
        EXPECT_EQ(last_phone_posture, phone_posture);
        EXPECT_EQ(last_in_out_flag, in_out_flag);
        return phone_posture;
    }
};

struct sequence_case {
    const char *name;
    tuning_param (*templates)();
    float acc_z;
    std::vector<int32_t> levels;  // one per frame, starting after initialisation
};

TEST(Posture, LevelSequencesFromInitialisation) {
    const sequence_case cases[] = {
        // First frame starts at index 6 (previous level 0).
        {"inside band 6, stays", rising_templates, 9.0f, {6, 6, 6, 6}},
        {"walk down to 3, then start 3 holds", rising_templates, 0.0f, {3, 3, 3, 3}},
        // Walk down from 6 stops at D[4] = 2; then start 2 walks up to U[4] = 5.
        {"walk down then walk up to 4", rising_templates, 4.0f, {4, 4, 4, 4}},
        // D[5] = 5 stops the walk down at 5; from start 1 the walk up stops at U[4] = 5.
        {"5 then 4", rising_templates, 5.0f, {5, 4, 4, 4}},
        // Within band 6; then start 0 walks up to U[5] = 8, and start 1 likewise.
        {"6 then 5", rising_templates, 8.0f, {6, 5, 5, 5}},
        // A walk down takes the first index whose down bound is reached, even
        // above that index's up bound (37 > U[3] = 35); from start 3 it walks up.
        {"gap: down to 3, then up to 4", gapped_templates, 37.0f, {3, 4, 4, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const tuning_param p = c.templates();
        posture_state s;
        std::vector<int32_t> got;
        for (size_t f = 0; f < c.levels.size(); ++f) got.push_back(s.run(p, c.acc_z));
        EXPECT_EQ(got, c.levels);
    }
}

// Start index i = 6 - previous level; acc_z on either bound of band i keeps i.
TEST(Posture, BoundEqualityKeepsStartIndex) {
    const tuning_param p = rising_templates();
    const float down[] = {-10, -7, -4, -1, 2, 5, 8};
    const float up[] = {-7, -4, -1, 2, 5, 8, 11};
    for (int32_t previous = 0; previous <= 6; ++previous) {
        const int i = 6 - previous;
        for (float a : {down[i], up[i]}) {
            SCOPED_TRACE("previous " + std::to_string(previous) + ", acc_z " + std::to_string(a));
            posture_state s;
            s.last_phone_posture = previous;
            EXPECT_EQ(s.run(p, a), i);
        }
    }
}

TEST(Posture, AboveAndBelowEveryTemplate) {
    const tuning_param p = rising_templates();
    for (int32_t previous = 0; previous <= 6; ++previous) {
        SCOPED_TRACE("previous " + std::to_string(previous));
        posture_state above;
        above.last_phone_posture = previous;
        EXPECT_EQ(above.run(p, 1000.0f), 6);
        posture_state below;
        below.last_phone_posture = previous;
        EXPECT_EQ(below.run(p, -1000.0f), 0);
    }
}

// An invalid previous level starts the search at index 2 (as level 4 does).
// acc_z -1 (= U[2] = D[3]) tells start 2 from start 6 (gives 3), and
// acc_z -4 (= U[1] = D[2]) tells start 2 from start 0 (gives 1).
TEST(Posture, InvalidPreviousLevelCountsAsFour) {
    const tuning_param p = rising_templates();
    for (int32_t previous : {4, 7, -1, 100, INT_MIN, INT_MAX}) {
        for (float a : {-1.0f, -4.0f}) {
            SCOPED_TRACE("previous " + std::to_string(previous) + ", acc_z " + std::to_string(a));
            posture_state s;
            s.last_phone_posture = previous;
            EXPECT_EQ(s.run(p, a), 2);
        }
    }
    posture_state from0;
    EXPECT_EQ(from0.run(p, -1.0f), 3);
    posture_state from6;
    from6.last_phone_posture = 6;
    EXPECT_EQ(from6.run(p, -4.0f), 1);
}

struct light_case {
    int32_t light_value;
    int32_t up;
    int32_t down;
    int32_t e_dark_value;
    int32_t in_out_flag;
};

// The light thresholds of the decided level only; the other levels hold
// thresholds that would give a different flag.
TEST(Posture, InOutFlagAgainstTheLevelsLightTemplates) {
    const light_case cases[] = {
        {1000, 1000, 500, 100, 0},     // at the up threshold
        {1001, 1000, 500, 100, 0},
        {999, 1000, 500, 100, 1},
        {500, 1000, 500, 100, 1},      // at the down threshold
        {499, 1000, 500, 100, 2},
        {101, 1000, 500, 100, 2},      // one above the dark value
        {100, 1000, 500, 100, 3},      // at the dark value
        {0, 1000, 500, 100, 3},
        {44, 1000, 500, 300, 3},       // e_dark_value 300 acts as 44
        {45, 1000, 500, 300, 2},
        {255, 1000, 500, -1, 3},       // low 8 bits of -1: 255
        {256, 1000, 500, -1, 2},
        {0, 1000, 500, 256, 3},        // low 8 bits of 256: 0
        {1, 1000, 500, 256, 2},
        {-1, 1000, 500, 100, 0},       // negative light counts as above every non-negative threshold
        {INT_MIN, 1000, 500, 100, 0},
        {2000, -1, 500, 100, 1},       // negative threshold counts as above every non-negative light
        {-2, -1, 500, 100, 1},
        {-1, -1, 500, 100, 0},
        {-5, -1, -1, 100, 3},          // below both unsigned; the dark value compares signed
        {INT_MAX, -1, -1, 100, 2},
    };
    struct level_case {
        float acc_z;
        int level;
    };
    for (const level_case lc : {level_case{-1000.0f, 0}, level_case{0.0f, 3}, level_case{9.0f, 6}}) {
        for (const auto &c : cases) {
            SCOPED_TRACE("level " + std::to_string(lc.level) + ", light " + std::to_string(c.light_value) +
                         ", up " + std::to_string(c.up) + ", down " + std::to_string(c.down) +
                         ", e_dark_value " + std::to_string(c.e_dark_value));
            tuning_param p = rising_templates();
            for (int L = 0; L < 7; ++L) {
                *light_up(p, L) = L == lc.level ? c.up : 0;
                *light_down(p, L) = L == lc.level ? c.down : 0;
            }
            p.e_dark_value = c.e_dark_value;
            posture_state s;
            s.last_in_out_flag = 77;  // stored, never read
            EXPECT_EQ(s.run(p, lc.acc_z, c.light_value), lc.level);
            EXPECT_EQ(s.in_out_flag, c.in_out_flag);
        }
    }
}

// The routine fills its output record and writes the decision back into the
// input record's posture and in/out fields.
TEST(Posture, DecisionRoutineWritesBothRecords) {
    detect_in_param in{};
    in.acc_z = 4.0f;
    in.posture = 0;
    in.in_out = 55;
    in.light = 10;
    for (int i = 0; i < 7; ++i) {
        in.acc_z_down_tmp[i] = -10.0f + 3.0f * static_cast<float>(i);
        in.acc_z_up_tmp[i] = -7.0f + 3.0f * static_cast<float>(i);
        in.posture_levels[i] = static_cast<uint8_t>(i);
        in.light_up_tmp[i] = 100;
        in.light_down_tmp[i] = 5;
    }
    detect_out_param out{-1, -1};
    int32_t status = 0;
    EXPECT_EQ(halvo::detect_posture_in_out(&in, &out, &status), 0);
    EXPECT_EQ(out.posture, 4);
    EXPECT_EQ(out.in_out, 1);
    EXPECT_EQ(in.posture, 4);
    EXPECT_EQ(in.in_out, 1);
    // The record's posture field is the previous level of the next decision.
    EXPECT_EQ(halvo::detect_posture_in_out(&in, &out, &status), 0);
    EXPECT_EQ(out.posture, 4);
}

// A level table entry beyond 6 is reported as it stands, but the light
// templates are those of level 6: no read past the seven templates.
TEST(Posture, LevelTableBeyondSixReadsTheLastLightTemplates) {
    detect_in_param in{};
    in.acc_z = 0.0f;
    in.posture = 0;  // start index 6
    in.light = 50;
    for (int i = 0; i < 7; ++i) {
        in.acc_z_down_tmp[i] = -1.0f;
        in.acc_z_up_tmp[i] = 1.0f;
        in.posture_levels[i] = static_cast<uint8_t>(i);
        in.light_up_tmp[i] = 0;  // any other level: flag 0
        in.light_down_tmp[i] = 0;
    }
    in.posture_levels[6] = 200;
    in.light_up_tmp[6] = 100;
    in.light_down_tmp[6] = 40;
    detect_out_param out{};
    int32_t status = 0;
    EXPECT_EQ(halvo::detect_posture_in_out(&in, &out, &status), 0);
    EXPECT_EQ(out.posture, 200);
    EXPECT_EQ(out.in_out, 1);
}

TEST(Posture, MissingPointerWritesOneLineToStandardOutput) {
    detect_in_param in{};
    in.posture = 3;
    in.in_out = 2;
    detect_out_param out{11, 12};
    int32_t status = 0;
    struct null_case {
        detect_in_param *in;
        detect_out_param *out;
        int32_t *status;
        const char *line;
    };
    const null_case cases[] = {
        {nullptr, &out, &status, "detect_in_param is NULL\n"},
        {nullptr, nullptr, nullptr, "detect_in_param is NULL\n"},
        {&in, nullptr, &status, "detect_out_param is NULL\n"},
        {&in, nullptr, nullptr, "detect_out_param is NULL\n"},
        {&in, &out, nullptr, "status is NULL\n"},
    };
    halvo_test::log_level_scope level(5);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const detect_in_param in_before = in;
        halvo_test::log_capture log;
        testing::internal::CaptureStdout();
        const int rc = halvo::detect_posture_in_out(c.in, c.out, c.status);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(printed, c.line);
        EXPECT_TRUE(log.lines().empty());  // not in the log
        EXPECT_EQ(memcmp(&in, &in_before, sizeof in), 0);
        EXPECT_EQ(out.posture, 11);
        EXPECT_EQ(out.in_out, 12);
    }
}

double fixed_clock() { return 42.0; }

TEST(Posture, RunOperationLogLines) {
    const tuning_param p = rising_templates();
    halvo::set_clock_source_for_test(&fixed_clock);
    {
        halvo_test::log_level_scope level(5);
        halvo_test::log_capture log;
        posture_state s;
        testing::internal::CaptureStdout();
        s.run(p, 4.0f);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const auto m = log.messages();
        ASSERT_GE(m.size(), 3u);
        EXPECT_EQ(m.front(), "enter part4\n");
        EXPECT_EQ(m[m.size() - 2], "part4: 0.000 ms\n");
        EXPECT_EQ(m.back(), "part4 success!\n");
    }
    {
        halvo_test::log_level_scope level(4);
        halvo_test::log_capture log;
        posture_state s;
        s.run(p, 4.0f);
        EXPECT_TRUE(log.lines().empty());
    }
    halvo::set_clock_source_for_test(nullptr);
}

// Through the frame pipeline: the instance keeps the level between analysed
// frames (acc_z 8 gives 6, then 5), taken from the newest z sample of the call.
TEST(Posture, InstanceKeepsLevelAcrossFrames) {
    tuning_param p = rising_templates();
    p.frame_interval = 1;
    p.light_up_tmp5 = 1000;
    p.light_down_tmp5 = 500;
    p.light_up_tmp6 = 100;
    p.light_down_tmp6 = 50;
    scene_handle *h = halvo_test::create_instance(p, 16, 8);
    auto in = halvo_test::make_inputs(16, 8, 3);
    scene_param r = in.record(16, 8);
    r.acc_data = in.acc.data();
    r.acc_num = 3;
    in.acc[256 + 0] = -100.0f;
    in.acc[256 + 1] = -100.0f;
    in.acc[256 + 2] = 8.0f;
    r.light_value = 600;
    r.phone_posture = -1;
    r.in_out_flag = -1;
    ASSERT_EQ(halvoramide_run(h, &r), 0);  // warm-up
    EXPECT_EQ(r.phone_posture, -1);
    std::vector<std::pair<int32_t, int32_t>> got;
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(halvoramide_run(h, &r), 0);
        got.emplace_back(r.phone_posture, r.in_out_flag);
    }
    const std::vector<std::pair<int32_t, int32_t>> want = {{6, 0}, {5, 1}, {5, 1}};
    EXPECT_EQ(got, want);
    const halvo::posture_state *kept = &h->units.posture.state;
    EXPECT_EQ(kept->last_phone_posture, 5);
    EXPECT_EQ(kept->last_in_out_flag, 1);
    EXPECT_EQ(halvoramide_deinit(&h), 0);
}

}  // namespace
