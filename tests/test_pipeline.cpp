// The instance and its frame sequence: warm-up, skip cadence and result
// cache, reference queue, sensor windows, detector dispatch and not-run
// markers, and the inputs the run call refuses.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace halvo_test;
using halvo::tuning_param;

namespace {

// The product of 128 pixels matters: the refused shapes 32x4, 8x16, 128x1 and -16x-8 further down
// all have that same product. Changing the size means changing those rows and their expected log
// lines.
constexpr int32_t W = 16, H = 8;

// Every output word of the run record filled with a byte pattern.
void fill_outputs(scene_param *p, uint8_t byte) {
    // The outputs are taken to run from flag to the end of the record. An input field placed after
    // flag would be overwritten here and would count as an output in outputs_equal.
    unsigned char *base = reinterpret_cast<unsigned char *>(p);
    memset(base + offsetof(scene_param, flag), byte, sizeof(scene_param) - offsetof(scene_param, flag));
}

// Compares bytes and not values, so two identical NaN patterns count as equal and a change in the
// sign of a zero counts as different.
bool outputs_equal(const scene_param &a, const scene_param &b) {
    const size_t from = offsetof(scene_param, flag);
    return memcmp(reinterpret_cast<const unsigned char *>(&a) + from,
                  reinterpret_cast<const unsigned char *>(&b) + from, sizeof(scene_param) - from) == 0;
}

// Takes a format with one int conversion. The buffer holds 127 characters, and a longer result is
// cut off.
std::string fmt(const char *format, int value) {
    char b[128];
    snprintf(b, sizeof b, format, value);
    return b;
}

// Owns the instance for one scope, so it is also released when a failed ASSERT returns early from
// the test. The null check covers a creation that produced no handle.
struct instance_scope {
    scene_handle *h;
    instance_scope(const tuning_param &p, int32_t w = W, int32_t h_ = H) : h(create_instance(p, w, h_)) {}
    ~instance_scope() {
        if (h) halvoramide_deinit(&h);
    }
};

}  // namespace

TEST(Interface, InitRefusesNullLocationAndLeavesHandle) {
    log_level_scope level(4);
    log_capture log;
    // Value initialisation leaves xml_location null, which is the one argument wrong here; the
    // size is valid.
    init_param ip{};
    ip.img_width = W;
    ip.img_height = H;
    // An arbitrary address that is compared but not dereferenced. Finding it unchanged shows that
    // the refused call did not even write a null into the caller's handle.
    scene_handle *sentinel = reinterpret_cast<scene_handle *>(0x1234);
    scene_handle *h = sentinel;
    EXPECT_EQ(halvoramide_init(&h, &ip), -1);
    EXPECT_EQ(h, sentinel);
    EXPECT_TRUE(log.contains("no accessible xml document\n"));
    EXPECT_FALSE(log.contains("halvomide_init success!"));
}

TEST(Interface, InitRefusesNullArgumentsAndUnusableSizes) {
    log_level_scope level(4);
    log_capture log;
    init_param ip{};
    // A path that cannot be read does not itself make init fail, as the next test shows. The
    // refusals below therefore come from the null arguments and the sizes.
    ip.xml_location = "/nonexistent.xml";
    ip.img_width = W;
    ip.img_height = H;
    EXPECT_EQ(halvoramide_init(nullptr, &ip), -1);
    scene_handle *h = nullptr;
    EXPECT_EQ(halvoramide_init(&h, nullptr), -1);
    // Besides a zero on either side, the rows hold two negative sides, whose product is a
    // harmless-looking 128, and 65536x65536, whose product of 2^32 does not fit in 32 bits.
    // Checking only a 32-bit product would miss such sizes.
    const int32_t sizes[][2] = {{0, 8}, {16, 0}, {-16, -8}, {65536, 65536}};
    for (const auto &s : sizes) {
        ip.img_width = s[0];
        ip.img_height = s[1];
        EXPECT_EQ(halvoramide_init(&h, &ip), -1) << s[0] << "x" << s[1];
        // The handle started as null and must still be null after each refusal, so a caller is not
        // left with a half-built instance.
        EXPECT_EQ(h, nullptr);
    }
}

TEST(Interface, MissingDocumentStillCreatesAnInstance) {
    log_level_scope level(4);
    log_capture log;
    init_param ip{};
    ip.xml_location = "/nonexistent/tuning.xml";
    ip.img_width = W;
    ip.img_height = H;
    scene_handle *h = nullptr;
    ASSERT_EQ(halvoramide_init(&h, &ip), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(log.contains("tuning is null!, use all 0 parameters\n"));
    EXPECT_TRUE(log.contains("halvomide_init success!"));
    char inst_line[128];
    // Both pointers in this line are the handle itself, so the expected text prints it twice.
    snprintf(inst_line, sizeof inst_line, "inst: %p, ctx: %p\n", static_cast<void *>(h), static_cast<void *>(h));
    EXPECT_TRUE(log.contains(inst_line));
    // All-zero record: every switchable stage is off, every frame analysed.
    frame_inputs in = make_inputs(W, H, 3);
    scene_param p = in.record(W, H);
    // A pattern other than 99 in every output, so that the markers checked below must have been
    // written by the call.
    fill_outputs(&p, 0x5a);
    // The all-zero record has an interval of 0, so there is no warm-up and this first call already
    // writes the markers.
    EXPECT_EQ(halvoramide_run(h, &p), 0);
    EXPECT_EQ(p.flag, 99);
    EXPECT_EQ(p.solid_color, 99);
    EXPECT_EQ(p.local_movement_flag, 99);
    EXPECT_EQ(p.in_out_flag, 99);
    EXPECT_EQ(halvoramide_deinit(&h), 0);
    EXPECT_TRUE(log.contains("enter halvomide_deinit\n"));
    EXPECT_TRUE(log.contains("halvomide_deinit success"));
}

TEST(Interface, NullHandlesReturnOneAndTouchNothing) {
    log_level_scope level(4);
    log_capture log;
    temp_dir dumps;
    setenv("HALVOMIDE_DUMP_DIR", dumps.path().c_str(), 1);
    // Dumps are switched on and given a directory, so finding it empty afterwards shows that a
    // null handle returns before anything is dumped.
    property_file props("persist.vendor.cam.halvomide.in=yes\npersist.vendor.cam.halvomide.y_hist=yes\n");
    frame_inputs in = make_inputs(W, H, 1);
    scene_param p = in.record(W, H);
    fill_outputs(&p, 0xa5);
    // Taken after the fill, so the later comparison covers the pattern and not the record's
    // initial contents.
    const scene_param before = p;
    EXPECT_EQ(halvoramide_run(nullptr, &p), 1);
    EXPECT_EQ(halvoramide_run_LLS(nullptr, &p), 1);
    EXPECT_EQ(halvoramide_run_flash(nullptr, &p), 1);
    EXPECT_TRUE(outputs_equal(p, before));
    EXPECT_TRUE(dumps.files().empty());
    // A null location and a location holding null are both refused with 1. Together they account
    // for the two deinit lines counted below.
    EXPECT_EQ(halvoramide_deinit(nullptr), 1);
    scene_handle *null_handle = nullptr;
    EXPECT_EQ(halvoramide_deinit(&null_handle), 1);
    EXPECT_EQ(log.count("halvomide_run: handle is null!\n"), 1);
    EXPECT_EQ(log.count("halvomide_run_LLS: handle is null!\n"), 1);
    EXPECT_EQ(log.count("halvomide_run_flash: handle is null!\n"), 1);
    EXPECT_EQ(log.count("halvomide_deinit: handle is null!\n"), 2);
    // Environment variables are shared by the whole process, so the directory must not stay set
    // for the tests that follow.
    unsetenv("HALVOMIDE_DUMP_DIR");
}

TEST(FrameSequence, WarmUpWritesNothingAndReferencesLagByFrameInterval) {
    log_level_scope level(5);
    log_capture log;
    tuning_param params{};
    // Calls 0 to 2 only fill the three slots. From call 3 on, each call finds the frame of three
    // calls earlier in slot call % 3; call 4, for instance, reads frame 1 from slot 1.
    params.frame_interval = 3;
    params.enabled_range = 2;  // a switch holding 2 is off: the markers would show
    instance_scope inst(params);
    std::vector<frame_inputs> frames;
    // Each frame has its own seed, so the contents of a slot tell which call stored it.
    for (uint32_t i = 0; i < 6; ++i) frames.push_back(make_inputs(W, H, 100 + i));
    const size_t frame_size = static_cast<size_t>(inst.h->frame_size);

    for (int call = 0; call < 6; ++call) {
        scene_param p = frames[static_cast<size_t>(call)].record(W, H);
        fill_outputs(&p, 0x3c);
        const scene_param before = p;
        if (call >= 3) {
            // The slot this call reads holds the frame of call - 3.
            const uint8_t *slot = inst.h->ref_queue + static_cast<size_t>(call % 3) * frame_size;
            // This has to be checked before the run call, because the call stores its own frame in
            // the same slot once it is done with the reference.
            EXPECT_EQ(memcmp(slot, frames[static_cast<size_t>(call - 3)].image.data(), frame_size), 0);
        }
        log.clear();
        ASSERT_EQ(halvoramide_run(inst.h, &p), 0);
        if (call < 3) {
            EXPECT_TRUE(log.contains(fmt("frame_id:%d wait!\n", call))) << call;
            // Warm-up calls return 0 like the others. The caller can tell them apart only by the
            // outputs, which must all keep the pattern.
            EXPECT_TRUE(outputs_equal(p, before)) << "warm-up call " << call << " wrote an output";
        } else {
            EXPECT_TRUE(log.contains(fmt("frame_id:%d run!\n", call))) << call;
            EXPECT_EQ(inst.h->ref_frame, inst.h->ref_queue + static_cast<size_t>(call % 3) * frame_size);
            EXPECT_EQ(p.flag, 99);
        }
        // The counter advances on warm-up calls as well as on analysed ones.
        EXPECT_EQ(inst.h->frame_id, call + 1);
    }
}

TEST(FrameSequence, SkippedFramesRestoreTheCachedOutputsBitForBit) {
    log_level_scope level(5);
    log_capture log;
    tuning_param params{};
    params.frame_interval = 1;
    // Two frames are skipped after each analysed one, which makes a cycle of three: calls 1, 4 and
    // 7 are analysed, and 2, 3, 5, 6 and 8 are answered from the cache.
    params.lib_interval = 2;
    instance_scope inst(params);
    frame_inputs in = make_inputs(W, H, 9);

    scene_param analysed_result{};
    for (int call = 1; call <= 8; ++call) {  // call 0 is the warm-up
        scene_param p = in.record(W, H);
        if (call == 1) {
            // The warm-up runs inside the first pass of the loop. The record is filled again
            // afterwards, so its contents do not affect the checks.
            halvoramide_run(inst.h, &p);  // warm-up
        }
        // Whatever the caller writes before the call, including NaN bits.
        fill_outputs(&p, static_cast<uint8_t>(0x10 + call));
        p.diff_ratio = std::nanf("");
        // The values differ on every call, so a restored block reveals its origin. Call 4 writes
        // 400 to 405, and calls 5 and 6 must return those and not their own 500s and 600s.
        for (int i = 0; i < 6; ++i) p.out_reserved[i] = call * 100 + i;
        log.clear();
        ASSERT_EQ(halvoramide_run(inst.h, &p), 0);
        // The divisor is lib_interval + 1, and the 1 subtracted is the warm-up call.
        const bool analysed = (call - 1) % 3 == 0;
        const int frame = call;
        if (analysed) {
            EXPECT_TRUE(log.contains(fmt("frame_id:%d run!\n", frame))) << call;
            EXPECT_EQ(p.flag, 99);
            // Saved after the call, as the reference for the skipped calls up to the next analysed
            // one.
            analysed_result = p;
        } else {
            EXPECT_TRUE(log.contains(fmt("frame_id:%d skip!\n", frame))) << call;
            // Cached outputs: exactly the analysed frame's, out_reserved included.
            const size_t cached[] = {offsetof(scene_param, flag), offsetof(scene_param, face),
                                     offsetof(scene_param, backlit_face_confidence),
                                     offsetof(scene_param, prop_dark), offsetof(scene_param, prop_bright),
                                     offsetof(scene_param, solid_color), offsetof(scene_param, solid_ratio),
                                     offsetof(scene_param, color_location), offsetof(scene_param, Dark_light),
                                     offsetof(scene_param, dark_bulb), offsetof(scene_param, stable_flag),
                                     offsetof(scene_param, local_movement_flag), offsetof(scene_param, diff_ratio),
                                     offsetof(scene_param, phone_posture), offsetof(scene_param, in_out_flag),
                                     offsetof(scene_param, high_dynamic_case),
                                     offsetof(scene_param, dark_or_light_case)};
            const unsigned char *a = reinterpret_cast<const unsigned char *>(&p);
            const unsigned char *b = reinterpret_cast<const unsigned char *>(&analysed_result);
            // Compares four bytes at each offset without regard to type. This lets the NaN placed
            // in diff_ratio match, which a float comparison would reject.
            for (size_t off : cached) EXPECT_EQ(memcmp(a + off, b + off, 4), 0) << "offset " << off;
            EXPECT_EQ(memcmp(p.out_reserved, analysed_result.out_reserved, sizeof p.out_reserved), 0);
            // Not cached: the decision outputs keep what the caller wrote.
            EXPECT_EQ(p.LLS_ready_flag, static_cast<int32_t>(0x01010101u * static_cast<uint32_t>(0x10 + call)));
        }
    }
}

TEST(FrameSequence, SwitchedOffStagesWriteOneMarkerEach) {
    log_level_scope level(5);
    struct row {
        int32_t range, color, movement, in_out;
    };
    // The second row holds non-zero values other than 1, which must switch a stage off just as 0
    // does.
    const row rows[] = {{0, 0, 0, 0}, {2, -1, 2, 7}};
    for (const row &r : rows) {
        log_capture log;
        tuning_param params{};
        params.frame_interval = 1;
        params.enabled_range = r.range;
        params.enabled_color = r.color;
        params.enabled_movement = r.movement;
        params.enabled_in_out = r.in_out;
        instance_scope inst(params);
        frame_inputs in = make_inputs(W, H, 5);
        scene_param p = in.record(W, H);
        halvoramide_run(inst.h, &p);
        // The fill comes after the warm-up call, so the comparison covers the analysed call alone.
        fill_outputs(&p, 0x77);
        scene_param expected = p;
        // Only these four fields may change. Starting from a full copy of the record means that
        // any other output written by a passed stage makes the comparison fail.
        expected.flag = expected.solid_color = expected.local_movement_flag = expected.in_out_flag = 99;
        ASSERT_EQ(halvoramide_run(inst.h, &p), 0);
        EXPECT_TRUE(outputs_equal(p, expected));
        for (const char *line : {"part1 passing", "part2 passing", "part3 passing", "part4 passing"})
            EXPECT_TRUE(log.contains(line)) << line;
    }
}

TEST(FrameSequence, SensorDispatchFollowsTheGivenPointers) {
    log_level_scope level(5);
    tuning_param params{};
    params.frame_interval = 1;
    params.enabled_movement = 1;
    params.enabled_in_out = 1;
    params.using_gyro_length = 4;
    instance_scope inst(params);
    frame_inputs in = make_inputs(W, H, 5);
    // The arrays hold 128 samples for each of three axes, one axis after the other. A gyroscope
    // value equals its index and an accelerometer value is 1000 plus its index, so a logged or
    // stored number shows where it was read.
    for (int i = 0; i < 384; ++i) {
        in.gyro[static_cast<size_t>(i)] = static_cast<float>(i);
        in.acc[static_cast<size_t>(i)] = static_cast<float>(1000 + i);
    }
    scene_param warm = in.record(W, H);
    // With an interval of 1, this call stores the reference frame, and the blocks below are all
    // analysed frames.
    halvoramide_run(inst.h, &warm);

    {  // Both pointers: only the gyroscope window changes; acc_z still from acc_data.
        log_capture log;
        scene_param p = in.record(W, H);
        p.gyro_data = in.gyro.data();
        p.gyro_num = 6;
        p.acc_data = in.acc.data();
        p.acc_num = 3;
        ASSERT_EQ(halvoramide_run(inst.h, &p), 0);
        EXPECT_TRUE(log.contains("input_gyro_num:6, use_length:4\n"));
        EXPECT_TRUE(log.contains("acc_z: 1258.000000\n"));  // element 256 + 3 - 1
        // Six samples are offered to a window of four, so samples 2 to 5 remain and the first two
        // are dropped.
        EXPECT_EQ(inst.h->gyro_window[0], 2.0f);
        EXPECT_EQ(inst.h->gyro_window[3], 5.0f);
        // Had the accelerometer samples been taken in as well, this would no longer be the initial
        // 0.
        EXPECT_EQ(inst.h->acc_window[0], 0.0f);
        bool gyro_variant = false;
        // The timing in this line varies, so it is recognised by its prefix; rfind with position 0
        // tests for a start. The accelerometer variant adds a suffix, and the absence of acc marks
        // the gyroscope one.
        for (const auto &m : log.messages()) gyro_variant |= m.rfind("part3_run: ", 0) == 0 && m.find("acc") == std::string::npos;
        EXPECT_TRUE(gyro_variant);
    }
    {  // Accelerometer only, acc_num 0: window unchanged, acc_z is element 255.
        log_capture log;
        scene_param p = in.record(W, H);
        p.acc_data = in.acc.data();
        p.acc_num = 0;
        ASSERT_EQ(halvoramide_run(inst.h, &p), 0);
        EXPECT_TRUE(log.contains("input_acc_num:0, use_length:4\n"));
        // The index is 256 + acc_num - 1, which for a count of 0 gives 255, the last element of
        // the second axis.
        EXPECT_TRUE(log.contains("acc_z: 1255.000000\n"));
        bool acc_variant = false;
        for (const auto &m : log.messages()) acc_variant |= m.rfind("part3_run: ", 0) == 0 && m.find(" ms, acc\n") != std::string::npos;
        EXPECT_TRUE(acc_variant);
        EXPECT_EQ(inst.h->acc_window[0], 0.0f);
    }
    {  // Gyroscope pointer with no samples: window unchanged, gyroscope variant still runs.
        log_capture log;
        // All 384 elements are copied, so a change in any axis or beyond the used length would be
        // noticed.
        std::vector<float> before(inst.h->gyro_window, inst.h->gyro_window + 384);
        scene_param p = in.record(W, H);
        // The pointer selects the variant and the count does not: with no new samples, the stage
        // still runs on the window as it was.
        p.gyro_data = in.gyro.data();
        p.gyro_num = 0;
        ASSERT_EQ(halvoramide_run(inst.h, &p), 0);
        EXPECT_EQ(std::vector<float>(inst.h->gyro_window, inst.h->gyro_window + 384), before);
        bool gyro_variant = false;
        for (const auto &m : log.messages()) gyro_variant |= m.rfind("part3_run: ", 0) == 0 && m.find("acc") == std::string::npos;
        EXPECT_TRUE(gyro_variant);
    }
    {  // No sensor pointer: the movement and posture outputs stay as written.
        log_capture log;
        scene_param p = in.record(W, H);
        fill_outputs(&p, 0x42);
        // The fill gives every output a known pattern. The fields compared below must keep it,
        // which means that not even the 99 marker is written when both sensor pointers are null.
        const scene_param before = p;
        ASSERT_EQ(halvoramide_run(inst.h, &p), 0);
        EXPECT_TRUE(log.contains("no acc or gyro!\n"));
        EXPECT_TRUE(log.contains("no gyro or acc, part3 pass!\n"));
        EXPECT_TRUE(log.contains("no acc_z, part4 pass!"));
        EXPECT_EQ(p.stable_flag, before.stable_flag);
        EXPECT_EQ(p.local_movement_flag, before.local_movement_flag);
        EXPECT_EQ(memcmp(&p.diff_ratio, &before.diff_ratio, 4), 0);
        EXPECT_EQ(p.phone_posture, before.phone_posture);
        EXPECT_EQ(p.in_out_flag, before.in_out_flag);
    }
}

TEST(SensorWindow, KeepsTheLatestSamplesOldestFirst) {
    struct row {
        int32_t use_length, n;
        std::vector<float> expected_x;  // window elements 0..use_length-1 of axis x after two updates
    };
    // First update: samples 1..5; second: samples 11..(10+n). Elements from L on are never written.
    const row rows[] = {
        {4, 0, {2, 3, 4, 5}},        // n = 0: unchanged
        {4, 2, {4, 5, 11, 12}},      // n < L: shift down, append
        {4, 4, {11, 12, 13, 14}},    // n = L
        {4, 7, {14, 15, 16, 17}},    // n > L: the last L inputs
        {0, 5, {}},                  // L = 0: nothing kept
        {128, 128, {}},              // full window, checked below
    };
    for (const row &r : rows) {
        // The value -1 does not occur in the inputs, so it marks window elements that no update
        // has written.
        std::vector<float> window(384, -1.0f), first(384, 0.0f), second(384, 0.0f);
        for (int a = 0; a < 3; ++a)
            for (int i = 0; i < 128; ++i) {
                // The axes are offset by 100, so a sample copied into the wrong axis would give a
                // wrong value and not just a wrong order.
                first[static_cast<size_t>(a * 128 + i)] = static_cast<float>(1 + i + 100 * a);
                second[static_cast<size_t>(a * 128 + i)] = static_cast<float>(11 + i + 100 * a);
            }
        // Leaves samples 2 to 5 in a window of four. The second update then starts from a full
        // window; with two new samples it drops 2 and 3 and ends as 4, 5, 11, 12.
        halvo::sensor_window_update(window.data(), first.data(), 5, r.use_length);
        halvo::sensor_window_update(window.data(), second.data(), r.n, r.use_length);
        if (r.use_length == 128) {
            // The third axis is enough to show that a full window is replaced: its inputs start at
            // 11 + 200 = 211 and rise by one.
            for (int i = 0; i < 128; ++i) EXPECT_EQ(window[static_cast<size_t>(256 + i)], 211.0f + static_cast<float>(i));
            // This row has no expected list, so the element checks below do not apply to it.
            continue;
        }
        for (size_t i = 0; i < r.expected_x.size(); ++i) {
            EXPECT_EQ(window[i], r.expected_x[i]) << "L " << r.use_length << " n " << r.n << " i " << i;
            EXPECT_EQ(window[128 + i], r.expected_x[i] + 100.0f);
            EXPECT_EQ(window[256 + i], r.expected_x[i] + 200.0f);
        }
        // Elements from the used length up to the end of the axis must be untouched. For a length
        // of 0 that is the whole first axis.
        for (size_t i = static_cast<size_t>(r.use_length); i < 128; ++i) ASSERT_EQ(window[i], -1.0f);
    }
}

TEST(FrameSequence, OutOfRangeCountsAndParametersAreBounded) {
    log_level_scope level(5);
    log_capture log;
    tuning_param params{};
    // Each of these three values lies outside its range. Creation must still succeed and log the
    // value it uses instead.
    params.frame_interval = 0;
    params.lib_interval = -3;
    params.using_gyro_length = 500;
    params.enabled_movement = 1;
    // The capture is already active at this point, because the lines about bounded parameters are
    // logged during creation.
    instance_scope inst(params);
    EXPECT_TRUE(log.contains("frame_interval: 0 below 1, taken as 0: no reference queue, frames are not "
                             "stored and part3 does not run\n"));
    EXPECT_TRUE(log.contains("lib_interval: -3 below 0, taken as 0: every frame is analysed\n"));
    EXPECT_TRUE(log.contains("using_gyro_length: 500 outside 0..128, clamped to 128\n"));
    EXPECT_EQ(inst.h->ref_queue, nullptr);

    frame_inputs in = make_inputs(W, H, 2);
    // A value equal to its index lets the window checks below show that exactly the first 128
    // samples were taken.
    for (int i = 0; i < 384; ++i) in.gyro[static_cast<size_t>(i)] = static_cast<float>(i);
    for (int call = 0; call < 3; ++call) {
        log.clear();
        scene_param p = in.record(W, H);
        p.gyro_data = in.gyro.data();
        p.gyro_num = 1000;  // more than the arrays hold: taken as 128
        ASSERT_EQ(halvoramide_run(inst.h, &p), 0);
        EXPECT_TRUE(log.contains(fmt("frame_id:%d run!\n", call)));  // no warm-up, no skipping
        // The movement stage is switched on here, yet it must write the not-run marker because
        // there is no queue to take a reference from.
        EXPECT_EQ(p.local_movement_flag, 99);
        EXPECT_TRUE(log.contains("no ref_queue, part3 pass!\n"));
    }
    EXPECT_EQ(inst.h->gyro_window[0], 0.0f);
    // The count of 1000 is cut to 128, so the last element of the first axis is sample 127.
    // Nothing was read from the second axis in its place.
    EXPECT_EQ(inst.h->gyro_window[127], 127.0f);

    log.clear();
    // Covers the lower end of the same limits: a negative length becomes 0, where 500 became 128.
    tuning_param negative{};
    negative.frame_interval = -2;
    negative.using_gyro_length = -1;
    instance_scope inst2(negative);
    EXPECT_TRUE(log.contains("using_gyro_length: -1 outside 0..128, clamped to 0\n"));
    EXPECT_TRUE(log.contains("frame_interval: -2 below 1, taken as 0: no reference queue, frames are not "
                             "stored and part3 does not run\n"));
}

TEST(FrameSequence, RefusedInputsChangeNothing) {
    log_level_scope level(4);
    temp_dir dumps;
    setenv("HALVOMIDE_DUMP_DIR", dumps.path().c_str(), 1);
    tuning_param params{};
    params.frame_interval = 2;
    params.using_gyro_length = 8;
    // Exposure is on, which is what makes a null y_hist and a null face_info grounds for refusal
    // in the last two rows.
    params.enabled_range = 1;
    instance_scope inst(params);
    frame_inputs in = make_inputs(W, H, 4);
    // The windows start at 0, so a single update from a refused frame would leave a 3 in the first
    // element.
    for (auto &g : in.gyro) g = 3.0f;

    struct row {
        const char *what;
        const char *line;
        bool hist_dump;
        // Breaks one thing in an otherwise valid record. The lambdas in the table capture nothing,
        // which is what allows them to convert to a plain function pointer.
        void (*spoil)(scene_param *);
    };
    // Four of the size rows keep the product at 128, so a check of the pixel count alone would let
    // them through. Width and height must each match the values given at init.
    const row rows[] = {
        {"null image", "halvomide_run: image is null!\n", false, [](scene_param *p) { p->image = nullptr; }},
        {"other size", "halvomide_run: frame 8x8 does not match the 16x8 given at init!\n", false,
         [](scene_param *p) { p->img_width = 8; }},
        // Frames of the same pixel count but another shape.
        {"wider and lower", "halvomide_run: frame 32x4 does not match the 16x8 given at init!\n", false,
         [](scene_param *p) { p->img_width = 32, p->img_height = 4; }},
        {"transposed", "halvomide_run: frame 8x16 does not match the 16x8 given at init!\n", false,
         [](scene_param *p) { p->img_width = 8, p->img_height = 16; }},
        {"one row", "halvomide_run: frame 128x1 does not match the 16x8 given at init!\n", false,
         [](scene_param *p) { p->img_width = 128, p->img_height = 1; }},
        {"negative sides", "halvomide_run: frame -16x-8 does not match the 16x8 given at init!\n", false,
         [](scene_param *p) { p->img_width = -16, p->img_height = -8; }},
        {"null y_hist, exposure on", "halvomide_run: y_hist is null!\n", false,
         [](scene_param *p) { p->y_hist = nullptr; }},
        {"null face_info, exposure on", "halvomide_run: face_info is null!\n", false,
         [](scene_param *p) { p->face_info = nullptr; }},
    };
    for (const row &r : rows) {
        log_capture log;
        scene_param p = in.record(W, H);
        p.gyro_data = in.gyro.data();
        p.gyro_num = 8;
        r.spoil(&p);
        // Only the output part is overwritten, so the input spoiled just before stays spoiled.
        fill_outputs(&p, 0x66);
        const scene_param before = p;
        const int32_t frame_id = inst.h->frame_id;
        EXPECT_EQ(halvoramide_run(inst.h, &p), -1) << r.what;
        EXPECT_TRUE(log.contains(r.line)) << r.what;
        // A refused frame must not use up a frame number, since the warm-up and the skip cadence
        // both depend on that count.
        EXPECT_EQ(inst.h->frame_id, frame_id) << r.what;
        EXPECT_TRUE(outputs_equal(p, before)) << r.what;
    }
    EXPECT_EQ(inst.h->gyro_window[0], 0.0f);  // no refused frame updated the window
    EXPECT_EQ(inst.h->frame_id, 0);
    {
        scene_param p = in.record(W, H);
        p.gyro_data = in.gyro.data();
        p.gyro_num = 8;
        // The same instance must accept a good frame after all the refusals. It becomes frame 0,
        // which the counter of 1 below confirms.
        EXPECT_EQ(halvoramide_run(inst.h, &p), 0);
    }
    // Shows that the earlier zero was meaningful: the same samples do reach the window once the
    // frame is accepted.
    EXPECT_EQ(inst.h->gyro_window[0], 3.0f);
    EXPECT_EQ(inst.h->frame_id, 1);
    EXPECT_TRUE(dumps.files().empty());

    {  // A null y_hist is refused while the histogram dump is on, even with exposure off.
        tuning_param off{};
        off.frame_interval = 1;
        // A second instance with exposure off, so that the histogram dump is the one remaining
        // reader of y_hist.
        instance_scope quiet(off);
        property_file props("persist.vendor.cam.halvomide.y_hist=yes\n");
        log_capture log;
        scene_param p = in.record(W, H);
        p.y_hist = nullptr;
        p.face_info = nullptr;
        EXPECT_EQ(halvoramide_run(quiet.h, &p), -1);
        EXPECT_TRUE(log.contains("halvomide_run: y_hist is null!\n"));
        // Emptying the property file turns the dump off for the same instance, and the same record
        // with its two null pointers is then accepted.
        props.write("");
        EXPECT_EQ(halvoramide_run(quiet.h, &p), 0);  // neither is read with both off
        EXPECT_TRUE(dumps.files().empty());
    }
    {
        log_capture log;
        // A null record on a valid handle gives -1, unlike a null handle, which gives 1.
        EXPECT_EQ(halvoramide_run(inst.h, nullptr), -1);
        EXPECT_EQ(halvoramide_run_LLS(inst.h, nullptr), -1);
        EXPECT_EQ(halvoramide_run_flash(inst.h, nullptr), -1);
        EXPECT_TRUE(log.contains("halvomide_run: param is null!\n"));
        EXPECT_TRUE(log.contains("halvomide_run_LLS: param is null!\n"));
        EXPECT_TRUE(log.contains("halvomide_run_flash: param is null!\n"));
    }
    unsetenv("HALVOMIDE_DUMP_DIR");
}

TEST(FrameSequence, FrameNumberWrapsWithoutBreakingTheQueue) {
    log_level_scope level(5);
    tuning_param params{};
    params.frame_interval = 3;
    instance_scope inst(params);
    std::vector<frame_inputs> frames;
    for (uint32_t i = 0; i < 8; ++i) frames.push_back(make_inputs(W, H, 50 + i));
    // These three calls fill the queue, so the frames after the jump are analysed and not treated
    // as a warm-up.
    for (int call = 0; call < 3; ++call) {
        scene_param p = frames[static_cast<size_t>(call)].record(W, H);
        halvoramide_run(inst.h, &p);
    }
    // INT32_MAX - 1 is divisible by 3, so the jump keeps the number in step with the slots: the
    // next call is call 3, which belongs to slot 0.
    inst.h->frame_id = INT32_MAX - 1;  // two calls short of the limit
    const size_t frame_size = static_cast<size_t>(inst.h->frame_size);
    // After the largest value the number goes on from the smallest. The signed remainder of
    // INT32_MIN by 3 is -2, which is no slot, while the same bits read as unsigned give 2, the
    // slot that call 5 needs.
    const int32_t expected_ids[] = {INT32_MAX - 1, INT32_MAX, INT32_MIN, INT32_MIN + 1, INT32_MIN + 2};
    for (int k = 0; k < 5; ++k) {
        const int call = 3 + k;
        log_capture log;
        scene_param p = frames[static_cast<size_t>(call)].record(W, H);
        ASSERT_EQ(halvoramide_run(inst.h, &p), 0);
        EXPECT_TRUE(log.contains(fmt("frame_id:%d run!\n", expected_ids[k]))) << k;
        const uint8_t *slot = inst.h->ref_queue + static_cast<size_t>(call % 3) * frame_size;
        EXPECT_EQ(inst.h->ref_frame, slot);
        // Checked after the call, when the slot already holds the frame just passed in, ready to
        // serve as the reference three calls later.
        EXPECT_EQ(memcmp(slot, frames[static_cast<size_t>(call)].image.data(), frame_size), 0);
    }
}

TEST(FrameSequence, ColourStageNeedsFramesOfTwoByTwo) {
    log_level_scope level(5);
    tuning_param params{};
    params.frame_interval = 1;
    params.enabled_color = 1;
    // Either side below 2 is enough to pass the stage, and 2x2 is the smallest frame that it
    // accepts.
    const int32_t sizes[][2] = {{1, 4}, {4, 1}, {1, 1}, {2, 2}};
    for (const auto &s : sizes) {
        log_capture log;
        instance_scope inst(params, s[0], s[1]);
        frame_inputs in = make_inputs(s[0], s[1], 8);
        scene_param p = in.record(s[0], s[1]);
        // The warm-up call for this size; the colour stage is judged on the second call.
        halvoramide_run(inst.h, &p);
        fill_outputs(&p, 0x21);
        ASSERT_EQ(halvoramide_run(inst.h, &p), 0);
        const bool tiny = s[0] < 2 || s[1] < 2;
        // Tested in both directions: a tiny frame must give the marker, and a 2x2 frame must give
        // something else.
        EXPECT_EQ(p.solid_color == 99, tiny) << s[0] << "x" << s[1];
        // The text is put together in two pieces because fmt takes a single number.
        EXPECT_EQ(log.contains(fmt("frame %dx", s[0]) + std::to_string(s[1]) + " below 2x2, part2 pass!\n"), tiny);
        // Also holds for the passed stage, since the fill pattern read as a float is an ordinary
        // number.
        EXPECT_FALSE(std::isnan(p.solid_ratio));
    }
}

// The luma plane's sums are made once for the units that take them: with
// the exposure stage on, the tripod path's brightness gate takes its byte
// sum from the exposure mean's walk; with it off, from a pass of its own.
// Either way the gate's mean luma is the frame's integer mean and the
// stability outputs are the same bits; the image mean is the plain loop's.
// Sizes: odd, past 2^24 in the sum (the block runs), and a bright plane.
TEST(FrameSequence, LumaStatisticsFeedTheUnitsAsTheirOwnPassesDo) {
    struct size_case {
        int32_t w, h;
        uint8_t add;  // added to every luma byte (saturating)
    };
    // In the last size every luma byte is at least 100 over 2,073,600 pixels, so the sum exceeds
    // 200 million. Beyond 2^24 a float cannot hold every integer, and the result then depends on
    // the order and rounding of the additions.
    const size_case sizes[] = {{17, 9, 0}, {641, 479, 0}, {1920, 1080, 100}};
    for (const size_case &c : sizes) {
        frame_inputs in = make_inputs(c.w, c.h, 9);
        const size_t pixels = static_cast<size_t>(c.w) * c.h;
        // Only the luma plane is raised. The rest of the image stays as it was generated.
        for (size_t i = 0; i < pixels; ++i) in.image[i] = static_cast<uint8_t>(std::min(255, in.image[i] + c.add));
        uint64_t bytes = 0;
        float plain_sum = 0.0f;
        for (size_t i = 0; i < pixels; ++i) {
            bytes += in.image[i];
            // Kept in float and added in pixel order, because the image mean is compared exactly,
            // rounding included. The integer sum beside it is the reference for the gate's mean.
            plain_sum += static_cast<float>(in.image[i]);
        }
        scene_param outputs[2];
        // Runs the same frame with the exposure stage off and then on, and uses the switch value
        // as the index of the saved record.
        for (int32_t exposure_on = 0; exposure_on <= 1; ++exposure_on) {
            tuning_param params{};
            params.frame_interval = 1;
            params.enabled_range = exposure_on;
            params.enabled_movement = 1;
            params.BV_thd_MD = 1000;  // bv 0 leaves the gate to the mean luma
            params.using_gyro_length = 8;
            params.th1_tri = 1.0f;    // still gyro samples: the tripod path
            params.th2_han = 2.0f;
            instance_scope inst(params, c.w, c.h);
            scene_param p = in.record(c.w, c.h);
            p.gyro_data = in.gyro.data();
            p.gyro_num = 8;
            // The first call is the warm-up and the next two are analysed against the same image,
            // so the checks read the state left by the third.
            for (int call = 0; call < 3; ++call) ASSERT_EQ(halvoramide_run(inst.h, &p), 0);
            // The explain values below describe this frame only if the stage ran, so the test
            // stops here otherwise.
            ASSERT_EQ(inst.h->explain.outcome[halvo::stability_index], halvo::unit_status::ran);
            const halvo::stability_explain &e = inst.h->explain.stability;
            EXPECT_EQ(e.stable_flag, 0) << c.w << "x" << c.h;
            // Integer division drops the fraction, and the gate must arrive at the same whole
            // number whichever pass supplied the sum.
            EXPECT_EQ(e.mean_luma, static_cast<int64_t>(bytes / pixels))
                << c.w << "x" << c.h << " exposure " << exposure_on;
            if (exposure_on == 1) {
                // An exact comparison on purpose: a sum made in blocks must end on the same bits
                // as the plain loop. With exposure off there is no mean to compare.
                EXPECT_EQ(inst.h->explain.exposure.image_mean, plain_sum / static_cast<float>(pixels)) << c.w;
            }
            outputs[exposure_on] = p;
        }
        EXPECT_EQ(outputs[0].local_movement_flag, outputs[1].local_movement_flag) << c.w;
        // Compares the bits, so a difference in the last place between the two sources of the sum
        // would already fail.
        EXPECT_EQ(memcmp(&outputs[0].diff_ratio, &outputs[1].diff_ratio, sizeof(float)), 0) << c.w;
    }
}
