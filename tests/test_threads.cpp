// Several instances on several threads at once: each thread's outputs equal
// a single-threaded run of the same inputs, while other threads load tuning
// documents, create instances (which rewrites the shared log level), run
// frames on them and release them. The log level stays at debug, so every
// thread formats its log lines too.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace halvo_test;

namespace {

constexpr int32_t W = 48, H = 32;
constexpr int frames_per_run = 24;

halvo::tuning_param threaded_params(int variant) {
    halvo::tuning_param p{};
    p.frame_interval = 1 + variant % 3;
    p.lib_interval = variant % 2;
    p.enabled_range = 1;
    p.enabled_color = 1;
    p.enabled_movement = 1;
    p.enabled_in_out = 1;
    p.enabled_lls = 1;
    p.using_gyro_length = 16;
    p.search_range = 3;
    p.HP_range = 4;
    p.low_th1 = 40;
    p.high_th1 = 200;
    p.low_th2 = 60;
    p.dif_face_thrd_1 = 10;
    p.dif_face_thrd_3 = 30;
    p.bv_thd_dark = 100;
    p.bv_thd_bright = 300;
    p.avg_img_thd = 100;
    p.dark_narrow = 0.5f;
    p.bright_narrow = 0.6f;
    p.low_thresd = 30;
    p.high_thresd = 220;
    p.range = 15;
    p.th1_tri = 0.01f;
    p.th2_han = 0.3f;
    p.diff_thrd = 12;
    p.lls_in = 150;
    p.lls_out = 250;
    p.flash_BV_D = 120;
    p.flash_BV_U = 260;
    return p;
}

// Runs one instance over a deterministic sequence; returns every record after its calls.
std::vector<scene_param> run_sequence(int variant) {
    scene_handle *inst = create_instance(threaded_params(variant), W, H);
    std::vector<scene_param> out;
    if (inst == nullptr) return out;
    for (int f = 0; f < frames_per_run; ++f) {
        frame_inputs in = make_inputs(W, H, static_cast<uint32_t>(variant * 1000 + f / 3));
        in.face = {f % 2, 10, 12, 5 + f % 4, 6};
        for (size_t i = 0; i < in.gyro.size(); ++i) in.gyro[i] = static_cast<float>((i * 7 + static_cast<size_t>(f)) % 13) * 0.01f;
        for (size_t i = 0; i < in.acc.size(); ++i) in.acc[i] = static_cast<float>((i + static_cast<size_t>(f)) % 11);
        scene_param p = in.record(W, H);
        p.bv = 80 + 20 * (f % 12);
        p.light_value = 40 * f;
        p.LLS_cap_flag = f % 5 == 0;
        p.gyro_data = (variant + f) % 3 ? in.gyro.data() : nullptr;
        p.gyro_num = f % 9;
        p.acc_data = in.acc.data();
        p.acc_num = 1 + f % 7;
        halvoramide_run(inst, &p);
        halvoramide_run_LLS(inst, &p);
        halvoramide_run_flash(inst, &p);
        p.image = nullptr;  // pointers into this iteration's buffers are not compared
        p.y_hist = nullptr;
        p.face_info = nullptr;
        p.gyro_data = p.acc_data = nullptr;
        out.push_back(p);
    }
    halvoramide_deinit(&inst);
    return out;
}

}  // namespace

TEST(Threads, InstancesOnSeveralThreadsMatchASingleThreadedRun) {
    // Lines go to a sink that only counts (the capture vector is not thread-safe).
    static std::atomic<long> lines{0};
    halvo::host_set_log_sink([](void *, int, const char *, const char *) { lines.fetch_add(1); }, nullptr);
    // Every init sets the level from the property: debug, so that no thread
    // skips its log formatting.
    property_file props("persist.vendor.cam.halvomide.log=5\n");
    log_level_scope level(5);
    temp_dir dir;
    const std::string doc = dir.path() + "/tuning.xml";
    std::ofstream(doc) << "<UNIFORM_SD_12345><tuning_param>"
                          "<frame_interval type=\"int\">2</frame_interval>"
                          "<using_gyro_length type=\"int\">8</using_gyro_length>"
                          "<enabled_range type=\"int\">1</enabled_range><HP_range type=\"int\">0</HP_range>"
                          "<enabled_color type=\"int\">1</enabled_color>"
                          "<enabled_movement type=\"int\">1</enabled_movement>"
                          "<enabled_in_out type=\"int\">1</enabled_in_out>"
                          "</tuning_param></UNIFORM_SD_12345>";
    constexpr int threads = 6;
    std::vector<std::vector<scene_param>> expected;
    for (int t = 0; t < threads; ++t) expected.push_back(run_sequence(t));

    for (int round = 0; round < 3; ++round) {
        std::vector<std::vector<scene_param>> got(threads);
        std::vector<std::thread> pool;
        std::atomic<bool> stop{false};
        std::atomic<int> ready{0};
        auto wait_all = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < threads + 2) std::this_thread::yield();
        };
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([t, &got, &wait_all] {
                wait_all();
                got[static_cast<size_t>(t)] = run_sequence(t);
            });
        // Meanwhile two threads create and release instances: one from a
        // document that it loads and runs frames on, one without a document.
        std::thread churn([&stop, &doc, &wait_all] {
            wait_all();
            frame_inputs in = make_inputs(W, H, 77);
            while (!stop.load()) {
                init_param ip{};
                ip.xml_location = doc.c_str();
                ip.img_width = W;
                ip.img_height = H;
                scene_handle *h = nullptr;
                if (halvoramide_init(&h, &ip) != 0) continue;
                for (int f = 0; f < 4; ++f) {
                    scene_param p = in.record(W, H);
                    p.acc_data = in.acc.data();
                    p.acc_num = 3;
                    halvoramide_run(h, &p);
                }
                halvoramide_deinit(&h);
            }
        });
        std::thread churn_missing([&stop, &wait_all] {
            wait_all();
            while (!stop.load()) {
                init_param ip{};
                ip.xml_location = "/nonexistent/tuning.xml";
                ip.img_width = W;
                ip.img_height = H;
                scene_handle *h = nullptr;
                if (halvoramide_init(&h, &ip) == 0) halvoramide_deinit(&h);
            }
        });
        for (auto &th : pool) th.join();
        stop = true;
        churn.join();
        churn_missing.join();

        // Every output word (padding bytes are not compared).
        const size_t outputs_from = offsetof(scene_param, flag);
        const size_t outputs_to = offsetof(scene_param, out_reserved) + sizeof(scene_param::out_reserved);
        for (int t = 0; t < threads; ++t) {
            ASSERT_EQ(got[static_cast<size_t>(t)].size(), expected[static_cast<size_t>(t)].size());
            for (size_t f = 0; f < got[static_cast<size_t>(t)].size(); ++f)
                EXPECT_EQ(memcmp(reinterpret_cast<const char *>(&got[static_cast<size_t>(t)][f]) + outputs_from,
                                 reinterpret_cast<const char *>(&expected[static_cast<size_t>(t)][f]) + outputs_from,
                                 outputs_to - outputs_from),
                          0)
                    << "round " << round << " thread " << t << " frame " << f;
        }
    }
    halvo::host_set_log_sink(nullptr, nullptr);
    EXPECT_GT(lines.load(), 0);
}
