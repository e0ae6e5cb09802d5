// The projections the stability detector keeps per reference-queue slot: an
// instance with the cache gives exactly the outputs of one whose work has no
// cache, over call sequences that mix warm-up, skipped and analysed calls,
// tripod and hand-held frames, the stage switched on and off, calls without
// sensor samples, the brightness gate on the mean, a reused image buffer and
// run frames of another shape (refused); and every slot whose sums are marked valid
// holds the projections of the bytes now in it.
#include "api/instance.h"
#include "scene/stability.h"
#include "scene/stability_kernels.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using halvo::tuning_param;

namespace {

constexpr int32_t W = 48, H = 36;  // the shape given at creation
constexpr int32_t search_range = 3;
// Other shapes of the same pixel count.
constexpr int32_t other_shapes[][2] = {{36, 48}, {72, 24}};

tuning_param stability_params(int32_t frame_interval, int32_t lib_interval) {
    tuning_param p{};
    p.frame_interval = frame_interval;
    p.lib_interval = lib_interval;
    p.enabled_movement = 1;
    p.using_gyro_length = 4;
    p.th1_tri = 0.1f;
    p.th2_han = 1.0f;
    p.thrd_tripod = 2.0f;
    p.thrd_stable = 0.2f;
    p.diff_thrd = 12;
    p.search_range = search_range;
    p.BV_thd_MD = 100;
    p.avg_img_thd_MD = 120;
    return p;
}

// A textured field that every frame is cut from at its own offset, with
// noise on top: consecutive frames differ and have a shift to find.
struct frame_source {
    static constexpr int32_t margin = 8;
    static constexpr int32_t field_w = 72 + 2 * margin, field_h = 48 + 2 * margin;
    std::vector<uint8_t> field;
    std::mt19937 rng;
    explicit frame_source(uint32_t seed) : field(static_cast<size_t>(field_w) * field_h), rng(seed) {
        for (size_t i = 0; i < field.size(); ++i) field[i] = static_cast<uint8_t>(rng() % 200 + (i % 7) * 8);
    }
    // An NV21 frame of w x h into `out` (resized), moved by up to 3 pixels.
    void make(std::vector<uint8_t> &out, int32_t w, int32_t h) {
        const int32_t dx = static_cast<int32_t>(rng() % 7) - 3, dy = static_cast<int32_t>(rng() % 7) - 3;
        out.resize(static_cast<size_t>(w) * h * 3 / 2);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int v = field[static_cast<size_t>((y + margin + dy) * field_w + x + margin + dx)] +
                              static_cast<int>(rng() % 16);
                out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
        for (size_t i = static_cast<size_t>(w) * h; i < out.size(); ++i) out[i] = static_cast<uint8_t>(rng());
    }
};

// Still samples (a tripod) or samples that alternate (hand-held).
void fill_gyro(std::vector<float> &gyro, bool handheld) {
    for (int axis = 0; axis < 3; ++axis)
        for (int i = 0; i < 128; ++i) gyro[static_cast<size_t>(axis * 128 + i)] = handheld && axis == 0 && (i % 2) ? 0.5f : 0.0f;
}

// The stability unit's state in an instance.
halvo::stability_state &stability_of(const scene_handle *inst) {
    return const_cast<scene_handle *>(inst)->units.stability.state;
}

bool outputs_equal(const scene_param &a, const scene_param &b) {
    const size_t from = offsetof(scene_param, flag);
    return memcmp(reinterpret_cast<const unsigned char *>(&a) + from,
                  reinterpret_cast<const unsigned char *>(&b) + from, sizeof(scene_param) - from) == 0;
}

// Every slot marked valid holds the projections of its bytes.
void expect_valid_slots_hold_their_sums(const scene_handle *inst) {
    const halvo::stability_work &work = stability_of(inst).work;
    const halvo::stability_kernels &scalar = halvo::stability_kernels_for(halvo::kernel_isa::scalar);
    std::vector<uint32_t> rows(static_cast<size_t>(work.cache_height)), cols(static_cast<size_t>(work.cache_width));
    for (int32_t s = 0; s < work.cache_slots; ++s) {
        if (work.cache_sets[s].valid == 0) continue;
        const uint8_t *slot = inst->ref_queue + static_cast<size_t>(s) * static_cast<size_t>(inst->frame_size);
        scalar.project(slot, work.cache_width, work.cache_height, rows.data(), cols.data());
        const uint32_t *sums = work.cache_sets[s].sums;
        EXPECT_EQ(memcmp(sums, rows.data(), rows.size() * 4), 0) << "rows of slot " << s;
        EXPECT_EQ(memcmp(sums + rows.size(), cols.data(), cols.size() * 4), 0) << "columns of slot " << s;
    }
}

// An instance whose work is remade without a projection cache.
scene_handle *uncached_instance(const tuning_param &p) {
    scene_handle *inst = halvo_test::create_instance(p, W, H);
    if (inst == nullptr) return nullptr;
    halvo::stability_work_free(&stability_of(inst).work);
    EXPECT_TRUE(halvo::stability_work_alloc(&stability_of(inst).work, W * H, p.search_range));
    EXPECT_EQ(stability_of(inst).work.cache_slots, 0);
    return inst;
}

struct instance_pair {
    scene_handle *cached, *plain;
    explicit instance_pair(const tuning_param &p)
        : cached(halvo_test::create_instance(p, W, H)), plain(uncached_instance(p)) {}
    ~instance_pair() {
        if (cached) halvoramide_deinit(&cached);
        if (plain) halvoramide_deinit(&plain);
    }
};

}  // namespace

TEST(StabilityCache, SameOutputsAsWithoutTheCacheOverMixedCallSequences) {
    for (int32_t frame_interval : {1, 3})
        for (int32_t lib_interval : {0, 2}) {
            SCOPED_TRACE("frame_interval " + std::to_string(frame_interval) + " lib_interval " +
                         std::to_string(lib_interval));
            const tuning_param p = stability_params(frame_interval, lib_interval);
            instance_pair pair(p);
            ASSERT_NE(pair.cached, nullptr);
            ASSERT_NE(pair.plain, nullptr);
            ASSERT_EQ(stability_of(pair.cached).work.cache_slots, frame_interval);

            frame_source source(static_cast<uint32_t>(frame_interval * 10 + lib_interval));
            std::mt19937 pick(99);
            std::vector<uint8_t> shared;                 // one buffer rewritten between calls
            std::vector<std::vector<uint8_t>> own(80);   // a buffer of its own per call
            std::vector<float> gyro(3 * 128), acc(3 * 128, 9.8f);
            for (int call = 0; call < 80; ++call) {
                SCOPED_TRACE("call " + std::to_string(call));
                // Mostly hand-held frames of the creation shape; the rest varies.
                const uint32_t roll = pick() % 100;
                int32_t w = W, h = H;
                if (roll < 12) {
                    w = other_shapes[roll % 2][0];
                    h = other_shapes[roll % 2][1];
                }
                std::vector<uint8_t> &image = (pick() % 2) ? shared : own[static_cast<size_t>(call)];
                source.make(image, w, h);
                fill_gyro(gyro, pick() % 4 != 0);
                const uint32_t sensor = pick() % 10;
                const int32_t movement_switch = pick() % 10 == 0 ? 2 : 1;
                // A mean threshold the frames pass, or one that closes the gate
                // after the hand-held path has projected the frame.
                const int32_t mean_threshold = pick() % 4 == 0 ? 250 : 120;
                for (scene_handle *inst : {pair.cached, pair.plain}) {
                    inst->params->enabled_movement = movement_switch;
                    inst->params->avg_img_thd_MD = mean_threshold;
                    halvo::instance_configure(inst);
                }

                scene_param a{};
                a.image = image.data();
                a.img_width = w;
                a.img_height = h;
                a.bv = pick() % 3 == 0 ? 50 : 150;  // below BV_thd_MD: the gate takes the mean
                a.gyro_data = sensor < 7 ? gyro.data() : nullptr;
                a.gyro_num = 4;
                a.acc_data = sensor >= 7 && sensor < 9 ? acc.data() : nullptr;
                a.acc_num = 4;
                memset(reinterpret_cast<unsigned char *>(&a) + offsetof(scene_param, flag), 0x5a,
                       sizeof(scene_param) - offsetof(scene_param, flag));
                scene_param b = a;
                const int32_t status = w == W && h == H ? 0 : -1;  // frames of another shape are refused
                ASSERT_EQ(halvoramide_run(pair.cached, &a), status);
                ASSERT_EQ(halvoramide_run(pair.plain, &b), status);
                ASSERT_TRUE(outputs_equal(a, b)) << "diff_ratio " << a.diff_ratio << " vs " << b.diff_ratio;
                ASSERT_EQ(memcmp(&stability_of(pair.cached).smoothed_diff, &stability_of(pair.plain).smoothed_diff, sizeof(float)), 0);
                expect_valid_slots_hold_their_sums(pair.cached);
            }
            // With one slot and skipped calls between analysed ones, every
            // reference was stored by a call that did not project it.
            if (frame_interval == 1 && lib_interval == 2)
                EXPECT_EQ(stability_of(pair.cached).work.cache_reuses, 0);
            else
                EXPECT_GT(stability_of(pair.cached).work.cache_reuses, 0);
            EXPECT_EQ(stability_of(pair.plain).work.cache_reuses, 0);
        }
}

// Every analysed hand-held call after the first takes its reference's sums
// from the cache; a frame of another shape is refused and changes nothing:
// neither the slots nor the count of reuses.
TEST(StabilityCache, ReusesEachProjectionOnceAndRefusesOtherShapes) {
    const tuning_param p = stability_params(3, 0);
    instance_pair pair(p);
    ASSERT_NE(pair.cached, nullptr);
    ASSERT_NE(pair.plain, nullptr);
    frame_source source(5);
    std::vector<float> gyro(3 * 128);
    fill_gyro(gyro, true);
    std::vector<std::vector<uint8_t>> frames(12);
    int32_t taken = 0;  // run calls the instances accepted
    for (int call = 0; call < 12; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        const bool odd_shape = call == 7;
        const int32_t w = odd_shape ? other_shapes[0][0] : W, h = odd_shape ? other_shapes[0][1] : H;
        source.make(frames[static_cast<size_t>(call)], w, h);
        scene_param a{};
        a.image = frames[static_cast<size_t>(call)].data();
        a.img_width = w;
        a.img_height = h;
        a.bv = 150;
        a.gyro_data = gyro.data();
        a.gyro_num = 4;
        scene_param b = a;
        const int64_t reuses_before = stability_of(pair.cached).work.cache_reuses;
        ASSERT_EQ(halvoramide_run(pair.cached, &a), odd_shape ? -1 : 0);
        ASSERT_EQ(halvoramide_run(pair.plain, &b), odd_shape ? -1 : 0);
        ASSERT_TRUE(outputs_equal(a, b));
        if (odd_shape) {
            EXPECT_EQ(stability_of(pair.cached).work.cache_reuses, reuses_before);
            expect_valid_slots_hold_their_sums(pair.cached);
            continue;
        }
        if (taken >= 3) {
            EXPECT_EQ(a.stable_flag, 1);
            EXPECT_NE(a.local_movement_flag, 2);
        }
        // Calls 3..5 compare against warm-up frames, which nothing projected.
        EXPECT_EQ(stability_of(pair.cached).work.cache_reuses - reuses_before, taken >= 6 ? 1 : 0);
        // Warm-up calls store frames nothing projected.
        EXPECT_EQ(stability_of(pair.cached).work.cache_sets[taken % 3].valid, taken < 3 ? 0 : 1);
        expect_valid_slots_hold_their_sums(pair.cached);
        ++taken;
    }
}

// The cache is held only where it can serve: a shape the search range leaves
// without a central window, or the stage off at creation, gets none; its size
// is one set of W + H words per slot and one for the current frame.
TEST(StabilityCache, HeldForTheCreationShapeOnly) {
    {
        const tuning_param p = stability_params(3, 0);
        scene_handle *inst = halvo_test::create_instance(p, W, H);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(stability_of(inst).work.cache_slots, 3);
        EXPECT_EQ(stability_of(inst).work.cache_width, W);
        EXPECT_EQ(stability_of(inst).work.cache_height, H);
        EXPECT_EQ(stability_of(inst).work.cache_sets[1].sums - stability_of(inst).work.cache_sets[0].sums, W + H);
        EXPECT_EQ(stability_of(inst).work.cache_sets[3].sums - stability_of(inst).work.cache_sets[0].sums, 3 * (W + H));
        halvoramide_deinit(&inst);
    }
    {
        tuning_param p = stability_params(1, 0);
        p.enabled_movement = 0;
        scene_handle *inst = halvo_test::create_instance(p, W, H);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(stability_of(inst).work.cache_slots, 0);
        EXPECT_EQ(stability_of(inst).work.cache_block, nullptr);
        halvoramide_deinit(&inst);
    }
    // Directly: no slot, no queue, a shape without a central window, a pixel
    // count the work was not made for.
    halvo::stability_work work{};
    ASSERT_TRUE(halvo::stability_work_alloc(&work, 20 * 10, 4));
    std::vector<uint8_t> queue(300);
    EXPECT_TRUE(halvo::stability_cache_alloc(&work, 20, 10, queue.data(), 300, 0));
    EXPECT_TRUE(halvo::stability_cache_alloc(&work, 20, 10, nullptr, 300, 1));
    EXPECT_TRUE(halvo::stability_cache_alloc(&work, 25, 8, queue.data(), 300, 1));
    EXPECT_TRUE(halvo::stability_cache_alloc(&work, 10, 10, queue.data(), 300, 1));
    EXPECT_EQ(work.cache_slots, 0);
    EXPECT_EQ(work.cache_block, nullptr);
    EXPECT_TRUE(halvo::stability_cache_alloc(&work, 20, 10, queue.data(), 300, 1));
    EXPECT_EQ(work.cache_slots, 1);
    // A store into a slot the cache does not have changes nothing.
    halvo::stability_cache_stored(&work, 1);
    halvo::stability_cache_stored(&work, -1);
    EXPECT_EQ(work.cache_sets[0].valid, 0);
    halvo::stability_work_free(&work);
    EXPECT_EQ(work.cache_slots, 0);
    EXPECT_EQ(work.cache_block, nullptr);
}
