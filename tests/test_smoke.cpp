/*
 * Takes one instance through creation, a single 16 x 8 run and destruction, expecting run and
 * deinit to return 0.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(Smoke, CreateRunDestroy) {
    halvo::tuning_param p{};
    p.frame_interval = 1;
    scene_handle *h = halvo_test::create_instance(p, 16, 8);
    auto in = halvo_test::make_inputs(16, 8, 1);
    scene_param r = in.record(16, 8);
    EXPECT_EQ(halvoramide_run(h, &r), 0);
    EXPECT_EQ(halvoramide_deinit(&h), 0);
}
