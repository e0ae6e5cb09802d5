// The frame path allocates nothing: malloc, calloc, realloc and operator new
// are replaced by counting versions while frames run with every stage on.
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
void note() {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
}
}  // namespace

extern "C" void *malloc(size_t n) {
    note();
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t s) {
    note();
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
