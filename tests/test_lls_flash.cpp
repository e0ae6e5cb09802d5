// The low-light-shot ("part5") and flash ("part6") decisions through their
// exported calls.
#include "scene/flash.h"
#include "scene/lls.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using halvo::tuning_param;

// The instance and the record are built for the same size. The decisions tested here take bv, the
// thresholds and the kept state, so a small frame is enough.
constexpr int32_t W = 16;
constexpr int32_t H = 8;

// One call of a sequence: the two inputs written into the record, then the flag the call must
// leave there.
struct lls_step {
    int32_t bv;
    int32_t LLS_cap_flag;
    int32_t LLS_ready_flag;  // expected
};

// The steps of a case depend on each other, because a bv between the thresholds returns whatever
// an earlier step decided. Reordering or dropping a step changes what the later ones must expect.
struct lls_case {
    const char *name;
    int32_t enabled_lls;
    // A bv strictly below lls_in turns the flag on, and a bv strictly above lls_out turns it off.
    // A bv equal to either one changes nothing.
    int32_t lls_in;
    int32_t lls_out;
    std::vector<lls_step> steps;  // on one fresh instance
};

TEST(LlsDecision, CasesOnAFreshInstance) {
    // With 100 and 200, bv 99 gives 1; 100, 150 and 200 keep it; 201 gives 0; then 200 and 100
    // keep the 0. With lls_in 100 above lls_out 50, bv 70 meets both rules and gives 1, while 100
    // is no longer below lls_in and gives 0. A cap flag of 1 freezes the decision, so bv 300 still
    // reports 1 in the third case.
    const lls_case cases[] = {
        {"switched off: always 0", 0, 100, 200, {{0, 0, 0}, {50, 0, 0}, {300, 1, 0}}},
        {"switch 2 counts as off", 2, 100, 200, {{0, 0, 0}, {0, 1, 0}}},
        {"first call while capturing: the state after creation", 1, 100, 200,
         {{0, 1, 0}, {0, 0, 1}, {300, 1, 1}, {300, 0, 0}, {0, 1, 0}}},
        {"bv at lls_in or lls_out keeps the decision", 1, 100, 200,
         {{100, 0, 0}, {200, 0, 0}, {99, 0, 1}, {100, 0, 1}, {150, 0, 1}, {200, 0, 1}, {201, 0, 0},
          {200, 0, 0}, {100, 0, 0}}},
        {"lls_in above lls_out: the lls_in rule first", 1, 100, 50,
         {{70, 0, 1}, {100, 0, 0}, {70, 0, 1}, {50, 0, 1}, {40, 0, 1}, {101, 0, 0}}},
        {"signed comparisons", 1, -5, -2, {{-6, 0, 1}, {-2, 0, 1}, {-1, 0, 0}, {INT_MIN, 0, 1}, {INT_MAX, 0, 0}}},
        {"cap flag other than 1 does not hold", 1, 100, 200, {{0, 2, 1}, {300, -1, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tuning_param p{};
        p.enabled_lls = c.enabled_lls;
        p.lls_in = c.lls_in;
        p.lls_out = c.lls_out;
        // Each case gets its own instance, since the kept decision lives in it and would otherwise
        // leak into the first step of the next case.
        scene_handle *h = halvo_test::create_instance(p, W, H);
        auto in = halvo_test::make_inputs(W, H, 1);
        scene_param r = in.record(W, H);
        for (size_t s = 0; s < c.steps.size(); ++s) {
            SCOPED_TRACE("step " + std::to_string(s));
            r.bv = c.steps[s].bv;
            r.LLS_cap_flag = c.steps[s].LLS_cap_flag;
            r.LLS_ready_flag = 7;  // written on every call
            // A failed call ends the test here, because the expectations of the following steps
            // assume that this one updated the state.
            ASSERT_EQ(halvoramide_run_LLS(h, &r), 0);
            EXPECT_EQ(r.LLS_ready_flag, c.steps[s].LLS_ready_flag);
        }
        // The decision calls leave the frame counter alone, however many steps were run.
        EXPECT_EQ(h->frame_id, 0);
        EXPECT_EQ(halvoramide_deinit(&h), 0);
    }
}

// With the switch off the kept state stays and no line of the decision is logged.
TEST(LlsDecision, SwitchedOffKeepsTheState) {
    // Debug lines must pass the filter, or the empty capture checked at the end would prove
    // nothing.
    halvo_test::log_level_scope level(5);
    halvo_test::log_capture log;
    tuning_param p{};
    p.lls_in = 100;
    p.lls_out = 200;
    // Both kept states are tried, with enabled_lls left at 0 by the value-initialised parameters.
    for (int32_t state : {0, 1}) {
        int32_t kept = state;
        int32_t ready = 5;
        halvo::lls_state s{halvo::stage_keys_of<halvo::lls_keys>(p), kept};
        halvo::lls_outputs out;
        out.LLS_ready_flag = ready;
        // The bv pushes against the kept state: 300 is above lls_out for state 1, and 0 is below
        // lls_in for state 0. With the switch on, either would flip the state, so an unchanged
        // state shows that the rules were skipped.
        halvo::decide_lls(&s, halvo::lls_inputs{state == 1 ? 300 : 0, 0}, &out);
        // The output was preset to 5, so a 0 proves that it is written even with the switch off.
        // For state 1 it also differs from the state that is kept.
        EXPECT_EQ(out.LLS_ready_flag, 0);
        EXPECT_EQ(s.lls_ready_state, state);
    }
    EXPECT_TRUE(log.lines().empty());
}

struct flash_step {
    int32_t bv;
    int32_t flash;  // expected
};

// As with the low-light cases, the steps share one instance and their order matters, because a
// fire latches and later steps read that latch.
struct flash_case {
    const char *name;
    int32_t flash_BV_D;
    int32_t flash_BV_U;
    // Decides what a bv above flash_BV_U does to the latch: at 0 the latch is released, at 3 the
    // call reports 0 but the latch survives.
    int32_t flash_cap_D;
    std::vector<flash_step> steps;
};

TEST(FlashDecision, CasesOnAFreshInstance) {
    // With 10 and 20, bv 9 fires and bv 21 reports 0. A following 15 then gives 0 if flash_cap_D
    // is 0, and 1 if it is 3. With the thresholds swapped to 20 and 10, bv 15 satisfies both rules
    // and fires, while 20 is not below flash_BV_D and reports 0.
    const flash_case cases[] = {
        {"first call not below flash_BV_D: no fire", 10, 20, 0, {{10, 0}, {15, 0}, {21, 0}, {9, 1}}},
        {"after a fire, between the thresholds (both included): stays 1", 10, 20, 3,
         {{9, 1}, {10, 1}, {15, 1}, {20, 1}}},
        {"flash_cap_D 0: released above flash_BV_U", 10, 20, 0,
         {{9, 1}, {21, 0}, {15, 0}, {10, 0}, {20, 0}, {21, 0}, {9, 1}, {20, 1}}},
        {"flash_cap_D 3: stays latched above flash_BV_U", 10, 20, 3,
         {{9, 1}, {21, 0}, {15, 1}, {INT_MAX, 0}, {10, 1}}},
        {"bv at flash_BV_D follows the latch", 10, 20, 0, {{10, 0}, {9, 1}, {10, 1}, {21, 0}, {10, 0}}},
        {"flash_BV_D above flash_BV_U: the fire rule first", 20, 10, 0,
         {{15, 1}, {19, 1}, {20, 0}, {15, 1}, {25, 0}, {20, 0}}},
        {"all thresholds 0", 0, 0, 0, {{0, 0}, {-1, 1}, {0, 1}, {1, 0}, {0, 0}, {INT_MIN, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tuning_param p{};
        p.flash_BV_D = c.flash_BV_D;
        p.flash_BV_U = c.flash_BV_U;
        p.flash_cap_D = c.flash_cap_D;
        scene_handle *h = halvo_test::create_instance(p, W, H);
        auto in = halvo_test::make_inputs(W, H, 1);
        scene_param r = in.record(W, H);
        for (size_t s = 0; s < c.steps.size(); ++s) {
            SCOPED_TRACE("step " + std::to_string(s));
            r.bv = c.steps[s].bv;
            r.flash = 7;  // written on every call
            ASSERT_EQ(halvoramide_run_flash(h, &r), 0);
            EXPECT_EQ(r.flash, c.steps[s].flash);
            // The count must stay 0 through every step, including those that fire or release.
            EXPECT_EQ(h->flash.flash_cap_count, 0);
        }
        EXPECT_EQ(h->frame_id, 0);
        EXPECT_EQ(halvoramide_deinit(&h), 0);
    }
}

// Two readings are equal, so each measured duration is zero and the timing lines can be compared
// as exact text.
double fixed_clock() { return 42.0; }

// The text of a pointer under %p depends on the platform, so the expected line is formatted at run
// time from the same handle.
std::string handle_line(const scene_handle *h) {
    char line[64];
    snprintf(line, sizeof line, "handle:%p\n", static_cast<const void *>(h));
    return line;
}

// The full line sequence of each call at debug level, with a clock that
// stands still so that every timing line reads 0.000.
TEST(DecisionLogLines, SequenceOfEachCall) {
    tuning_param p{};
    p.enabled_lls = 1;
    p.lls_in = 100;
    p.lls_out = 200;
    p.flash_BV_D = 10;
    p.flash_BV_U = 20;
    halvo_test::log_level_scope level(5);
    scene_handle *h = halvo_test::create_instance(p, W, H);
    auto in = halvo_test::make_inputs(W, H, 1);
    scene_param r = in.record(W, H);
    // Installed for the calls below and taken out again at the end of the test, because the other
    // tests share the same process.
    halvo::set_clock_source_for_test(&fixed_clock);
    const std::string hl = handle_line(h);
    // Capturing starts after the instance exists, which keeps the lines of its creation out of the
    // exact comparisons.
    halvo_test::log_capture log;

    r.bv = 50;
    ASSERT_EQ(halvoramide_run_LLS(h, &r), 0);
    // Comparing the whole vector checks the order and also that no extra line was logged.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "enter halvomide_run_LLS\n", hl, "frame_id:0 run(LLS)!\n", "enter part5\n",
                                  "LLS part passing\n", "LLS_run: 0.000 ms\n", "LLS_ready_flag: 1\n",
                                  "LLS_cap_flag: 0\n"}));

    const std::vector<std::string> flash_tail = {"part6: 0.000 ms\n", "part6 success!\n", "part_FLASH passing\n",
                                                 "halvomide_flash_run: 0.000 ms\n"};
    // Builds the expected log of one flash call: a fixed head, the decision's own lines if there
    // are any, the fixed tail, and the reported value last.
    auto flash_lines = [&](const std::vector<std::string> &decision, int flash) {
        std::vector<std::string> v = {"enter halvomide_run_flash\n", hl, "frame_id:0 run(flash)!\n"};
        v.insert(v.end(), decision.begin(), decision.end());
        v.insert(v.end(), flash_tail.begin(), flash_tail.end());
        v.push_back("flash: " + std::to_string(flash) + "\n");
        return v;
    };
    struct flash_log_case {
        int32_t bv;
        std::vector<std::string> decision;
        int flash;
    };
    // The latch carries over from row to row, so the order is part of the test. The second 25 logs
    // no decision line because the first one has already released the latch.
    const flash_log_case flash_cases[] = {
        {15, {}, 0},                                 // not latched: follows the latch
        {5, {"part6: flash will fire!\n"}, 1},
        {15, {}, 1},
        {25, {"part6: flash will not fire!\n"}, 0},  // released (flash_cap_D 0)
        {25, {}, 0},                                 // above flash_BV_U but not latched
    };
    for (const auto &c : flash_cases) {
        SCOPED_TRACE("bv " + std::to_string(c.bv));
        // Each comparison covers a single call, so the lines of the previous row have to go first.
        log.clear();
        r.bv = c.bv;
        ASSERT_EQ(halvoramide_run_flash(h, &r), 0);
        EXPECT_EQ(log.messages(), flash_lines(c.decision, c.flash));
    }

    // Switched off: the call's own lines, none of the decision's.
    h->params->enabled_lls = 0;
    // Applies the edited parameters to the live instance. It must not reset the kept decision,
    // which is checked below.
    halvo::instance_configure(h);
    log.clear();
    ASSERT_EQ(halvoramide_run_LLS(h, &r), 0);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"enter halvomide_run_LLS\n", hl,
                                                        "frame_id:0 run(LLS)!\n", "LLS_ready_flag: 0\n",
                                                        "LLS_cap_flag: 0\n"}));
    // The flag reported 0, yet the 1 decided at bv 50 is still kept through the reconfiguration
    // and the switched-off call.
    EXPECT_EQ(h->lls.lls_ready_state, 1);

    halvo::set_clock_source_for_test(nullptr);
    EXPECT_EQ(halvoramide_deinit(&h), 0);
}

// The decision calls work without any frame call, log the instance's frame
// number and leave it alone; the frame call does not touch their outputs.
TEST(DecisionLogLines, FrameNumberBeforeAndAfterFrames) {
    tuning_param p{};
    // With an interval of 1, the first frame call below is the warm-up and the second is analysed.
    p.frame_interval = 1;
    p.enabled_lls = 1;
    p.lls_in = 100;
    halvo_test::log_level_scope level(5);
    scene_handle *h = halvo_test::create_instance(p, W, H);
    auto in = halvo_test::make_inputs(W, H, 1);
    scene_param r = in.record(W, H);
    // A bv of -1 is below lls_in 100 and below the flash_BV_D left at 0, so both decisions must
    // report 1.
    r.bv = -1;
    halvo_test::log_capture log;

    EXPECT_EQ(halvoramide_run_LLS(h, &r), 0);
    EXPECT_EQ(halvoramide_run_flash(h, &r), 0);
    EXPECT_EQ(log.count("frame_id:0 run(LLS)!\n"), 1);
    EXPECT_EQ(log.count("frame_id:0 run(flash)!\n"), 1);
    EXPECT_EQ(r.LLS_ready_flag, 1);
    EXPECT_EQ(r.flash, 1);
    EXPECT_EQ(h->frame_id, 0);

    // Markers that neither decision produces. They differ from each other, so a frame call that
    // wrote or swapped the two fields would show.
    r.LLS_ready_flag = 7;
    r.flash = 8;
    ASSERT_EQ(halvoramide_run(h, &r), 0);  // warm-up
    ASSERT_EQ(halvoramide_run(h, &r), 0);  // analysed
    EXPECT_EQ(r.LLS_ready_flag, 7);
    EXPECT_EQ(r.flash, 8);
    EXPECT_EQ(h->frame_id, 2);

    log.clear();
    EXPECT_EQ(halvoramide_run_LLS(h, &r), 0);
    EXPECT_EQ(halvoramide_run_flash(h, &r), 0);
    // The number logged is now 2, one for each of the two frame calls. The four decision calls
    // around them did not add to it.
    EXPECT_EQ(log.count("frame_id:2 run(LLS)!\n"), 1);
    EXPECT_EQ(log.count("frame_id:2 run(flash)!\n"), 1);
    EXPECT_EQ(h->frame_id, 2);

    // A null handle: status 1, the error line, the record untouched.
    log.clear();
    // The decision calls just above overwrote both fields, so the markers are set again before the
    // null-handle calls.
    r.LLS_ready_flag = 7;
    r.flash = 8;
    EXPECT_EQ(halvoramide_run_LLS(nullptr, &r), 1);
    EXPECT_EQ(halvoramide_run_flash(nullptr, &r), 1);
    EXPECT_EQ(log.count("halvomide_run_LLS: handle is null!\n"), 1);
    EXPECT_EQ(log.count("halvomide_run_flash: handle is null!\n"), 1);
    EXPECT_EQ(r.LLS_ready_flag, 7);
    EXPECT_EQ(r.flash, 8);
    EXPECT_EQ(halvoramide_deinit(&h), 0);
}

}  // namespace
