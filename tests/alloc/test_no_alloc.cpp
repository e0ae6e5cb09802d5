// The frame path allocates nothing: malloc, calloc, realloc and operator new
// are replaced by counting versions while frames run with every stage on.
#include "api/pipeline.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<unsigned long long> g_bytes{0};
void note(size_t bytes = 0) {
    if (!g_counting.load(std::memory_order_relaxed)) return;
    g_allocations.fetch_add(1);
    g_bytes.fetch_add(bytes);
}
}  // namespace

extern "C" void *malloc(size_t n) {
    note(n);
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t s) {
    note(n * s);
    return __libc_calloc(n, s);
}
extern "C" void *realloc(void *p, size_t n) {
    note();
    return __libc_realloc(p, n);
}
extern "C" void free(void *p) { __libc_free(p); }
void *operator new(size_t n) {
    note();
    if (void *p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { __libc_free(p); }
void operator delete[](void *p) noexcept { __libc_free(p); }
void operator delete(void *p, size_t) noexcept { __libc_free(p); }
void operator delete[](void *p, size_t) noexcept { __libc_free(p); }

using namespace halvo_test;

namespace {

halvo::tuning_param all_stages_on() {
    halvo::tuning_param p{};
    p.frame_interval = 2;
    p.lib_interval = 1;
    p.enabled_range = 1;
    p.enabled_color = 1;
    p.enabled_movement = 1;
    p.enabled_in_out = 1;
    p.enabled_lls = 1;
    p.using_gyro_length = 10;
    p.search_range = 4;
    // Still sensor windows class as hand-held: the shift-compensated difference runs.
    p.th1_tri = -1.0f;
    p.th2_han = 1.0f;
    p.HP_range = 3;
    p.low_th1 = 40;
    p.high_th1 = 200;
    p.low_th2 = 60;
    return p;
}

}  // namespace

TEST(NoAllocation, FramePathWithEveryStageOnAndDebugLogging) {
    const int32_t w = 64, h = 48;
    temp_dir dumps;
    setenv("HALVOMIDE_DUMP_DIR", dumps.path().c_str(), 1);
    property_file props("persist.vendor.cam.halvomide.in=yes\npersist.vendor.cam.halvomide.y_hist=yes\n");
    // Lines are formatted and handed to a sink that only counts them.
    static std::atomic<long> lines{0};
    halvo::host_set_log_sink([](void *, int, const char *, const char *) { lines.fetch_add(1); }, nullptr);
    scene_handle *inst = create_instance(all_stages_on(), w, h);
    ASSERT_NE(inst, nullptr);
    frame_inputs in = make_inputs(w, h, 7);
    in.face = {1, 10, 12, 5, 6};
    scene_param p = in.record(w, h);
    p.gyro_data = in.gyro.data();
    p.gyro_num = 5;
    p.acc_data = in.acc.data();
    p.acc_num = 5;
    for (int level : {4, 7}) {
        log_level_scope scope(level);
        g_allocations = 0;
        g_counting = true;
        for (int i = 0; i < 8; ++i) {
            p.gyro_data = (i % 2) ? in.gyro.data() : nullptr;
            halvoramide_run(inst, &p);
            halvoramide_run_LLS(inst, &p);
            halvoramide_run_flash(inst, &p);
        }
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0) << "at log level " << level;
    }
    EXPECT_GT(lines.load(), 0);
    EXPECT_EQ(dumps.files().size(), 32u);  // a frame and a histogram per call, 8 calls at each of 2 levels
    halvoramide_deinit(&inst);
    halvo::host_set_log_sink(nullptr, nullptr);
    unsetenv("HALVOMIDE_DUMP_DIR");
}

// Creation allocates exactly what the units' sizing functions say: between
// two instances that differ in the queue length (and so in the projection
// cache) or the search range, the bytes allocated differ by the difference of
// instance_buffer_bytes.
TEST(InstanceMemory, CreationAllocatesWhatTheSizingSays) {
    const int32_t w = 64, h = 48;
    halvo::host_set_log_sink([](void *, int, const char *, const char *) {}, nullptr);
    auto allocated = [&](const halvo::tuning_param &p) {
        g_bytes = 0;
        g_counting = true;
        scene_handle *inst = create_instance(p, w, h);
        g_counting = false;
        EXPECT_NE(inst, nullptr);
        halvoramide_deinit(&inst);
        return g_bytes.load();
    };
    auto sized = [&](const halvo::tuning_param &p) {
        size_t key = 0;
        return static_cast<unsigned long long>(halvo::instance_buffer_bytes(p, w, h, &key));
    };
    halvo::tuning_param base = all_stages_on();
    const unsigned long long base_bytes = allocated(base);
    for (int32_t frame_interval : {1, 5}) {
        halvo::tuning_param p = base;
        p.frame_interval = frame_interval;
        EXPECT_EQ(allocated(p) - base_bytes, sized(p) - sized(base)) << "frame_interval " << frame_interval;
    }
    for (int32_t search_range : {0, 10}) {
        halvo::tuning_param p = base;
        p.search_range = search_range;
        EXPECT_EQ(static_cast<long long>(allocated(p) - base_bytes), static_cast<long long>(sized(p) - sized(base)))
            << "search_range " << search_range;
    }
    halvo::host_set_log_sink(nullptr, nullptr);
}
