// The tuning limits: for each limit a document with the value just inside
// (held as written, no error line) and just outside (one error line naming
// the key, the value and the rule; the rule applied to the instance's
// record), and the document checker reporting the same limit.
#include "support/test_support.h"
#include "api/pipeline.h"
#include "tuning/tuning_limits.h"
#if defined(HALVO_TUNE_TOOL)
#include "tune.h"
#endif

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace halvo;
using namespace halvo_test;

namespace {

// The frame size is also spelled out in the expected search_range messages below ("0..23 for a
// 64x48 frame"), so changing W or H means changing those strings and the 23 and 24 of the limit
// table with them.
constexpr int32_t W = 64;
constexpr int32_t H = 48;  // search_range may be at most (48 - 1) / 2 = 23

// Looks the key up by its text. An unknown name records a failure without stopping the test, and
// the first key is returned so that callers still have a valid reference; what they then read or
// write belongs to that other key.
const tuning_key &key_named(const std::string &name) {
    for (const tuning_key &k : tuning_keys)
        if (name == k.name) return k;
    ADD_FAILURE() << "no key " << name;
    return tuning_keys[0];
}

// Reads four bytes at the key's offset within the record. memcpy keeps this free of alignment and
// aliasing trouble, but the key's type is not checked here: the result means something for int
// fields, while a float field would give its bit pattern.
int32_t held(const tuning_param &p, const std::string &name) {
    int32_t v;
    memcpy(&v, reinterpret_cast<const unsigned char *>(&p) + key_named(name).offset, sizeof v);
    return v;
}

// A tuning document holding the given int keys (frame_interval and HP_range
// 1 unless given, so that only the key under test breaks a limit).
std::string document(std::vector<std::pair<std::string, int32_t>> values) {
    // Keys left out of a document would not get a value inside their limits, so the two whose
    // lower limit is 1 are added here. A key that the caller gave is left as it is, even when its
    // value is the one outside the limit.
    for (const char *base : {"frame_interval", "HP_range"}) {
        bool given = false;
        for (const auto &v : values) given |= v.first == base;
        if (!given) values.push_back({base, 1});
    }
    std::string doc = "<?xml version=\"1.0\"?>\n<UNIFORM_SD_12345>\n<tuning_param>\n";
    // The type attribute comes from the key table, so a document always declares a key with the
    // type the table has for it, and a misspelt key name fails the test through key_named.
    for (const auto &v : values)
        doc += "<" + v.first + " type=\"" + key_named(v.first).type_name + "\">" + std::to_string(v.second) +
               "</" + v.first + ">\n";
    return doc + "</tuning_param>\n</UNIFORM_SD_12345>\n";
}

// Creates an instance of a w x h frame from the record `p` and releases it;
// returns the creation's status (a handle is set exactly on success).
int32_t created_and_released(const tuning_param &p, int32_t w, int32_t h) {
    init_param ip{};
    ip.xml_location = "unused";
    ip.img_width = w;
    ip.img_height = h;
    scene_handle *handle = nullptr;
    const int32_t status = instance_init(&handle, &ip, &p);
    EXPECT_EQ(handle == nullptr, status != 0);
    if (handle != nullptr) instance_deinit(&handle);
    return status;
}

// Both members are copies and stay usable after the instance is gone. If creation fails, params is
// all zero and errors is empty.
struct held_record {
    tuning_param params{};
    std::vector<std::string> errors;
};

// Creates an instance from `doc` through halvoramide_init and returns the
// record it holds and its error lines.
held_record create_from(const std::string &doc) {
    // Declared first and so destroyed last: the directory has to outlast the init call that reads
    // the document from it.
    temp_dir dir;
    const std::string path = dir.path() + "/tuning.xml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before halvoramide_init opens it. A named stream would still hold the text in its
    // buffer at that point.
    std::ofstream(path) << doc;
    property_file props("persist.vendor.cam.halvomide.log=2\n");
    // Has to exist before the init call, because the lines of interest are written while the
    // instance is being created.
    log_capture log;
    init_param ip{};
    ip.xml_location = path.c_str();
    ip.img_width = W;
    ip.img_height = H;
    scene_handle *handle = nullptr;
    held_record r;
    EXPECT_EQ(halvoramide_init(&handle, &ip), 0);
    // The expectation above has already recorded the failure; returning here keeps the next line
    // from going through a null handle.
    if (handle == nullptr) return r;
    // The parameters are copied out before halvoramide_deinit gives up the instance that holds
    // them.
    r.params = *handle->params;
    // Keeps error lines (priority 6) under the library's own tag, in the order they were logged,
    // so a caller can compare the whole list and notice an unexpected extra line.
    for (const log_line &l : log.lines())
        if (l.tag == "halvomide" && l.priority == 6) r.errors.push_back(l.message);
    halvoramide_deinit(&handle);
    return r;
}

// A row covers one end of a limit, since it has a single value on either side of it. A range
// tested at both ends takes two rows: HP_range has 1 against 0 and 127 against 128.
struct limit_case {
    const char *key;
    const char *stage;  // the switch set to 1 in both documents, or nullptr
    int32_t inside;
    int32_t outside;
    // For a clamped key this is the bound, the same number as `inside`. The rules that do not
    // clamp differ: frame_interval 0 is held as 0, and search_range keeps the -1 or 24 that was
    // written.
    int32_t taken;      // the value the instance holds for `outside`
    bool stage_left_on; // false: the rule turns the stage switch off
    const char *line;   // the error line for `outside`
    // The search_range row for 24 is the one with false: its bound of 23 comes from the 48 lines
    // of the frame, and the checker is called there without a size. The row for -1 breaks the
    // limit at any size, so it stays true.
    bool checker_knows; // false for the frame-size bound, which the checker cannot know
};

// The message texts are compared whole, final newline included, so rewording a rule's message
// means editing its row. In the low_th1 pair, 256 is held without a line while 257 becomes 256
// with one line.
const limit_case limit_cases[] = {
    {"lib_interval", nullptr, 0, -1, 0, true, "lib_interval: -1 below 0, taken as 0: every frame is analysed\n", true},
    {"frame_interval", "enabled_movement", 1, 0, 0, true,
     "frame_interval: 0 below 1, taken as 0: no reference queue, frames are not stored and part3 does not run\n", true},
    {"low_th1", "enabled_range", 0, -1, 0, true, "low_th1: -1 outside 0..256, clamped to 0\n", true},
    {"low_th1", "enabled_range", 256, 257, 256, true, "low_th1: 257 outside 0..256, clamped to 256\n", true},
    {"high_th1", "enabled_range", 0, -1, 0, true, "high_th1: -1 below 0, clamped to 0\n", true},
    {"low_th2", "enabled_range", 255, 256, 255, true, "low_th2: 256 above 255, clamped to 255\n", true},
    {"HP_range", "enabled_range", 1, 0, 1, true, "HP_range: 0 outside 1..127, clamped to 1\n", true},
    {"HP_range", "enabled_range", 127, 128, 127, true, "HP_range: 128 outside 1..127, clamped to 127\n", true},
    {"dark_low1", "enabled_range", 255, 256, 255, true, "dark_low1: 256 above 255, clamped to 255\n", true},
    {"dark_low2", "enabled_range", 255, 300, 255, true, "dark_low2: 300 above 255, clamped to 255\n", true},
    {"dark_low3", "enabled_range", 255, 256, 255, true, "dark_low3: 256 above 255, clamped to 255\n", true},
    {"dark_low4", "enabled_range", 255, 256, 255, true, "dark_low4: 256 above 255, clamped to 255\n", true},
    {"dark_high1", "enabled_range", 0, -1, 0, true, "dark_high1: -1 below 0, clamped to 0\n", true},
    {"dark_high2", "enabled_range", 0, -1, 0, true, "dark_high2: -1 below 0, clamped to 0\n", true},
    {"dark_high3", "enabled_range", 0, -1, 0, true, "dark_high3: -1 below 0, clamped to 0\n", true},
    {"dark_high4", "enabled_range", 0, -2147483647, 0, true, "dark_high4: -2147483647 below 0, clamped to 0\n", true},
    {"low_thresd", "enabled_color", 0, -1, 0, true, "low_thresd: -1 outside 0..255, clamped to 0\n", true},
    {"high_thresd", "enabled_color", 255, 256, 255, true, "high_thresd: 256 outside 0..255, clamped to 255\n", true},
    {"low_thresd_bulb", "enabled_color", 255, 256, 255, true,
     "low_thresd_bulb: 256 outside 0..255, clamped to 255\n", true},
    {"high_thresd_bulb", "enabled_color", 0, -1, 0, true, "high_thresd_bulb: -1 outside 0..255, clamped to 0\n", true},
    {"range", "enabled_color", 0, -1, 0, true, "range: -1 outside 0..360, clamped to 0\n", true},
    {"range", "enabled_color", 360, 361, 360, true, "range: 361 outside 0..360, clamped to 360\n", true},
    {"using_gyro_length", nullptr, 0, -1, 0, true, "using_gyro_length: -1 outside 0..128, clamped to 0\n", true},
    {"using_gyro_length", nullptr, 128, 129, 128, true, "using_gyro_length: 129 outside 0..128, clamped to 128\n",
     true},
    {"search_range", "enabled_movement", 0, -1, -1, true,
     "search_range: -1 outside 0..23 for a 64x48 frame, hand-held frames are not measured: local_movement_flag 2, "
     "diff_ratio 100\n",
     true},
    {"search_range", "enabled_movement", 23, 24, 24, true,
     "search_range: 24 outside 0..23 for a 64x48 frame, hand-held frames are not measured: local_movement_flag 2, "
     "diff_ratio 100\n",
     false},
};

std::string case_name(const limit_case &c, int32_t v) {
    return std::string(c.key) + " = " + std::to_string(v);
}

// The stage switch is added because a limit under a stage is not applied while that stage is off.
// With the defaults of document(), the row for HP_range 128 gives three keys: HP_range 128,
// enabled_range 1 and frame_interval 1.
std::vector<std::pair<std::string, int32_t>> values_of(const limit_case &c, int32_t v) {
    std::vector<std::pair<std::string, int32_t>> values{{c.key, v}};
    if (c.stage) values.push_back({c.stage, 1});
    return values;
}

}  // namespace

// Both values of a row go through their own new instance, so nothing carries over from one to the
// other. The error lists are compared as a whole: the inside document must log no error at all,
// and the outside one exactly the row's line, which also shows that no other key in the document
// breaks a limit.
TEST(TuningLimits, ValueJustInsideIsHeldAndJustOutsideGetsItsRule) {
    for (const limit_case &c : limit_cases) {
        SCOPED_TRACE(case_name(c, c.outside));
        const held_record in = create_from(document(values_of(c, c.inside)));
        EXPECT_EQ(held(in.params, c.key), c.inside);
        EXPECT_EQ(in.errors, std::vector<std::string>{});
        if (c.stage) { EXPECT_EQ(held(in.params, c.stage), 1); }

        const held_record out = create_from(document(values_of(c, c.outside)));
        EXPECT_EQ(held(out.params, c.key), c.taken);
        EXPECT_EQ(out.errors, std::vector<std::string>{c.line});
        // Checks the switch apart from the value, because a rule could answer a bad value by
        // turning the stage off instead of correcting the number.
        if (c.stage) { EXPECT_EQ(held(out.params, c.stage), c.stage_left_on ? 1 : 0); }
    }
}

// Every limit that the instance applies has its cases above, and every
// limit (with its switch) is on an int field, which is how the rules read it.
TEST(TuningLimits, EveryAppliedLimitHasItsCases) {
    // Walks the tables that the instance itself uses, so a limit added there without a row in
    // limit_cases fails here. One row per key name is enough to pass; whether both ends of a range
    // have a row is not checked.
    size_t list_count = 0;
    const tuning_limit_list *lists = instance_limit_lists(&list_count);
    for (size_t i = 0; i < list_count; ++i)
    for (size_t j = 0; j < lists[i].count; ++j) {
        const tuning_limit &l = lists[i].entries[j];
        const tuning_key *key = tuning_key_at(l.offset);
        // A limit refers to its field by offset. An offset that matches no key stops the test
        // here, before the pointer is used below.
        ASSERT_NE(key, nullptr);
        // A limit with advice reads its field itself; the others are ranges of an int field.
        if (l.advice != nullptr) continue;
        EXPECT_EQ(key->type, tuning_type_code_int) << key->name;
        // no_switch marks a limit that applies whatever stages are on. For the others the switch
        // must be a known int key too.
        if (l.switch_offset != no_switch) {
            ASSERT_NE(tuning_key_at(l.switch_offset), nullptr);
            EXPECT_EQ(tuning_key_at(l.switch_offset)->type, tuning_type_code_int);
        }
        // Entries with the note rule need no row, but the type checks above have already been made
        // for them.
        if (l.rule == limit_rule::note) continue;
        bool found = false;
        for (const limit_case &c : limit_cases) found |= std::string(c.key) == key->name;
        EXPECT_TRUE(found) << key->name;
    }
}

// A limit under a stage switch matters only while the stage is on.
TEST(TuningLimits, ValueOutsideUnderASwitchedOffStageIsLeftAlone) {
    // Both values would break their limits (1..127 and 0..23) if the stages were on. The switch
    // values 2 and 0 both count as off, so a switch is on at 1 and not at just any nonzero value.
    const held_record r = create_from(document({{"HP_range", 0}, {"search_range", -5}, {"enabled_range", 2}, {"enabled_movement", 0}}));
    EXPECT_EQ(held(r.params, "HP_range"), 0);
    EXPECT_EQ(held(r.params, "search_range"), -5);
    EXPECT_EQ(r.errors, std::vector<std::string>{});
}

// A search range that the frame cannot hold: the stability stage keeps
// running; a hand-held frame is not measured (local_movement_flag 2,
// diff_ratio 100), a tripod frame is measured as any other, and stable_flag
// is reported on every analysed frame.
TEST(TuningLimits, SearchRangeBeyondTheFrameLeavesOnlyHandHeldFramesUnmeasured) {
    // The record is filled directly and handed to create_instance, without a document, so fields
    // not set here stay zero.
    tuning_param params{};
    params.frame_interval = 1;
    params.enabled_movement = 1;
    params.enabled_in_out = 1;
    params.using_gyro_length = 8;
    // With these thresholds the two gyro patterns below fall on opposite sides: constant zeros are
    // reported as stable_flag 0 (tripod), values alternating between 0 and 1 as stable_flag 1
    // (hand-held).
    params.th1_tri = 0.01f;
    params.th2_han = 1000.0f;
    params.BV_thd_MD = -1000;  // the brightness gate is open
    params.diff_thrd = 10;
    params.thrd_tripod = 2.0f;
    // One step beyond either end of 0..23, since (48 - 1) / 2 is 23 in integer division. Both must
    // behave alike from here on.
    for (int32_t range : {24, -1}) {
        SCOPED_TRACE("search_range " + std::to_string(range));
        params.search_range = range;
        log_capture log;
        scene_handle *h = create_instance(params, W, H);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(log.contains("search_range: " + std::to_string(range) + " outside 0..23 for a 64x48 frame, "
                                 "hand-held frames are not measured: local_movement_flag 2, diff_ratio 100\n"));
        // The rule reports the value but changes neither the switch nor the range; the stage has
        // to cope with the unusable range while it runs.
        EXPECT_EQ(h->params->enabled_movement, 1);
        EXPECT_EQ(h->params->search_range, range);
        frame_inputs in = make_inputs(W, H, 3);
        std::vector<float> still(3 * 128, 0.0f), shaking(3 * 128, 0.0f);
        for (size_t i = 0; i < shaking.size(); ++i) shaking[i] = static_cast<float>(i % 2);
        for (int call = 0; call < 5; ++call) {
            // Call 0 is the warm-up, calls 1 and 2 are tripod frames, and calls 3 and 4 are
            // hand-held ones, so the same instance meets both kinds.
            const bool handheld = call >= 3;
            scene_param p = in.record(W, H);
            p.gyro_data = handheld ? shaking.data() : still.data();
            p.gyro_num = 8;
            p.acc_data = in.acc.data();
            p.acc_num = 4;
            // The value -7 is no expected result for any of these outputs, so a field that the
            // call fails to write shows up in the checks below.
            p.stable_flag = -7;
            p.local_movement_flag = -7;
            p.diff_ratio = -7.0f;
            p.in_out_flag = -7;
            ASSERT_EQ(halvoramide_run(h, &p), 0);
            if (call == 0) continue;  // warm-up
            SCOPED_TRACE("call " + std::to_string(call));
            EXPECT_EQ(p.stable_flag, handheld ? 1 : 0);
            if (handheld) {
                EXPECT_EQ(p.local_movement_flag, 2);
                EXPECT_EQ(p.diff_ratio, 100.0f);
            } else {
                // The exact result of a tripod frame depends on the image, so the checks ask for a
                // measured one: a flag of 0 or 1 and a ratio within 0..1, never the 2 and 100 that
                // mean not measured.
                EXPECT_TRUE(p.local_movement_flag == 0 || p.local_movement_flag == 1);
                EXPECT_GE(p.diff_ratio, 0.0f);
                EXPECT_LE(p.diff_ratio, 1.0f);
            }
            EXPECT_NE(p.in_out_flag, -7);
        }
        EXPECT_EQ(instance_deinit(&h), 0);
    }
}

// A clamped value gives exactly the outputs of the bound itself.
TEST(TuningLimits, ClampedValueAnalysesAsItsBound) {
    // Runs three frames on a new instance and returns their records. The inputs are made with the
    // same arguments each time, so two runs can differ only through the three tuning values passed
    // in.
    auto outputs = [](int32_t hp_range, int32_t low_th1, int32_t range) {
        tuning_param params{};
        params.frame_interval = 1;
        params.enabled_range = 1;
        params.enabled_color = 1;
        params.HP_range = hp_range;
        params.low_th1 = low_th1;
        params.high_th1 = 200;
        params.range = range;
        params.bv_thd_dark = 100;
        log_capture quiet;
        scene_handle *h = create_instance(params, W, H);
        frame_inputs in = make_inputs(W, H, 9);
        std::vector<scene_param> got;
        for (int call = 0; call < 3; ++call) {
            scene_param p = in.record(W, H);
            EXPECT_EQ(halvoramide_run(h, &p), 0);
            // These pointers lead to the input buffers of this run. They are cleared because the
            // other run has its own buffers, and differing addresses would make the byte
            // comparison fail though the results agree.
            p.image = nullptr;
            p.y_hist = nullptr;
            p.face_info = nullptr;
            got.push_back(p);
        }
        instance_deinit(&h);
        return got;
    };
    // All three values lie far outside: -40 is clamped to 1, 9000 to 256 and 5000 to 360, which
    // are the arguments of the second run.
    const auto clamped = outputs(-40, 9000, 5000);
    const auto bound = outputs(1, 256, 360);
    ASSERT_EQ(clamped.size(), bound.size());
    // Comparing whole records covers an output field added later without a change here, but a new
    // pointer field would have to be cleared in the lambda as well.
    for (size_t i = 0; i < clamped.size(); ++i)
        EXPECT_EQ(memcmp(&clamped[i], &bound[i], sizeof(scene_param)), 0) << "call " << i;
}

#if defined(HALVO_TUNE_TOOL)
// halvomide-tune check reports every limit from the same table: nothing for
// the value inside, an error naming the value outside.
TEST(TuningLimits, CheckerReportsTheSameLimits) {
    // Collects the findings about this row's key alone, by the start of the message; findings
    // about other keys of the document are dropped.
    auto findings_of = [](const limit_case &c, int32_t v) {
        log_capture quiet;
        std::vector<std::string> about;
        const std::string prefix = std::string("key ") + c.key + ": value ";
        for (const halvo_tune::finding &f : halvo_tune::check_document(document(values_of(c, v))))
            if (f.message.compare(0, prefix.size(), prefix) == 0) about.push_back(f.message);
        return about;
    };
    for (const limit_case &c : limit_cases) {
        SCOPED_TRACE(case_name(c, c.outside));
        EXPECT_EQ(findings_of(c, c.inside), std::vector<std::string>{});
        const std::vector<std::string> out = findings_of(c, c.outside);
        if (!c.checker_knows) continue;
        ASSERT_EQ(out.size(), 1u);
        // The comparison stops after "must be ", as the wording of the rule that follows differs
        // from key to key. For HP_range 128 the message has to begin with "key HP_range: value 128
        // must be ".
        const std::string expected = std::string("key ") + c.key + ": value " + std::to_string(c.outside) + " must be ";
        EXPECT_EQ(out[0].compare(0, expected.size(), expected), 0) << out[0];
    }
}
#endif

// An instance whose buffers would take more than the bound is refused at
// creation with one error line naming the key that decides them and the bytes.
TEST(InstanceMemory, CreationAboveTheBoundIsRefused) {
    struct row {
        int32_t w, h;
        int32_t frame_interval;
        bool refused;
    } rows[] = {
        {64, 48, 1000000000, true},  // about 4.6 TB of queue
        {1920, 1080, 3000, true},    // about 9.3 GB
        {1920, 1080, 10, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + ", frame_interval " +
                     std::to_string(r.frame_interval));
        tuning_param p{};
        p.frame_interval = r.frame_interval;
        p.enabled_movement = 1;
        p.search_range = 4;
        size_t key = 0;
        const uint64_t bytes = instance_buffer_bytes(p, r.w, r.h, &key);
        EXPECT_EQ(bytes > instance_memory_bound, r.refused);
        EXPECT_EQ(std::string(tuning_key_at(key)->name), "frame_interval");
        property_file props("persist.vendor.cam.halvomide.log=2\n");
        log_capture log;
        EXPECT_EQ(created_and_released(p, r.w, r.h), r.refused ? -1 : 0);
        std::vector<std::string> errors;
        for (const log_line &l : log.lines())
            if (l.priority == 6) errors.push_back(l.message);
        if (r.refused) {
            EXPECT_EQ(errors, std::vector<std::string>{"halvomide_init: frame_interval " +
                                                       std::to_string(r.frame_interval) + " makes the buffers take " +
                                                       std::to_string(bytes) +
                                                       " bytes, above the bound of 1073741824 bytes!\n"});
        } else {
            EXPECT_EQ(errors, std::vector<std::string>{});
        }
    }
}

#if defined(HALVO_TUNE_TOOL)
// halvomide-tune check --size reports the memory an instance of that size takes.
TEST(InstanceMemory, CheckerReportsTheMemoryForASize) {
    log_capture quiet;
    const std::string doc = document({{"frame_interval", 3000}, {"enabled_movement", 1}, {"search_range", 4}});
    size_t key = 0;
    tuning_param p{};
    p.frame_interval = 3000;
    p.enabled_movement = 1;
    p.search_range = 4;
    p.HP_range = 1;
    const std::string big = std::to_string(instance_buffer_bytes(p, 1920, 1080, &key));
    p.frame_interval = 2;
    const std::string small = std::to_string(instance_buffer_bytes(p, 640, 480, &key));
    auto memory_findings = [](const std::vector<halvo_tune::finding> &found) {
        std::vector<std::string> out;
        for (const halvo_tune::finding &f : found)
            if (f.message.find("bytes of buffers") != std::string::npos)
                out.push_back((f.error ? "error: " : "") + f.message);
        return out;
    };
    EXPECT_EQ(memory_findings(halvo_tune::check_document(doc, {1920, 1080})),
              std::vector<std::string>{"error: an instance for 1920x1080 frames would take " + big +
                                       " bytes of buffers, above the bound of 1073741824 bytes, and is refused "
                                       "(mostly frame_interval)"});
    const std::string fits = document({{"frame_interval", 2}, {"enabled_movement", 1}, {"search_range", 4}});
    EXPECT_EQ(memory_findings(halvo_tune::check_document(fits, {640, 480})),
              std::vector<std::string>{"note: an instance for 640x480 frames takes " + small +
                                       " bytes of buffers (the bound is 1073741824)"});
    EXPECT_EQ(memory_findings(halvo_tune::check_document(fits)), std::vector<std::string>{});
    // With the size, the frame-dependent bound of search_range is known too.
    const std::string wide = document({{"search_range", 300}, {"enabled_movement", 1}});
    bool reported = false;
    for (const halvo_tune::finding &f : halvo_tune::check_document(wide, {640, 480}))
        reported |= f.error && f.message.rfind("key search_range: value 300 must be in 0..239 ", 0) == 0;
    EXPECT_TRUE(reported);
}
#endif

#if defined(HALVO_TUNE_TOOL)
// Creation and `check --size` take the same decision for every frame size,
// with products and conversions that saturate: a frame size creation refuses
// is named as the cause, not a key.
TEST(InstanceMemory, CreationAndCheckerAgreeOnEveryFrameSize) {
    struct row {
        int32_t w, h;
        bool refused;
        bool frame_size;  // refused for the frame size itself
    } rows[] = {
        {1, 1, false, false},
        {640, 480, false, false},
        {37837, 37837, true, false},  // the largest square frame: its queue is above the bound
        {37838, 37838, true, true},   // one frame above 2^31 - 1 bytes
        {46341, 46341, true, true},   // W * H above 2^31 - 1
        {65536, 65536, true, true},   // W * H is 2^32
        {2147483647, 1, true, true},
        {1, 2147483647, true, true},
    };
    const std::string doc = document({{"frame_interval", 2}, {"enabled_movement", 1}, {"search_range", 4}});
    tuning_param p{};
    p.frame_interval = 2;
    p.enabled_movement = 1;
    p.search_range = 4;
    p.HP_range = 1;
    for (const row &r : rows) {
        const std::string size = std::to_string(r.w) + "x" + std::to_string(r.h);
        SCOPED_TRACE(size);
        log_capture log;
        EXPECT_EQ(created_and_released(p, r.w, r.h), r.refused ? -1 : 0);
        EXPECT_EQ(log.contains("halvomide_init: frame size " + size + " not supported!\n"), r.frame_size);

        std::vector<std::string> refusals;
        for (const halvo_tune::finding &f : halvo_tune::check_document(doc, {r.w, r.h}))
            if (f.error && f.message.rfind("an instance for " + size + " frames ", 0) == 0)
                refusals.push_back(f.message);
        ASSERT_EQ(refusals.size(), r.refused ? 1u : 0u);
        if (!r.refused) continue;
        EXPECT_EQ(refusals[0].find("the frame size is not supported") != std::string::npos, r.frame_size)
            << refusals[0];
        EXPECT_EQ(refusals[0].find("(mostly ") != std::string::npos, !r.frame_size) << refusals[0];
    }
}
#endif

// The stability work is sized for the frame's own shape: W + H words per
// projection whatever the search range, so a smaller range never needs more.
TEST(InstanceMemory, StabilityWorkIsSizedForTheFrameShape) {
    tuning_param p{};
    p.frame_interval = 2;
    p.enabled_movement = 1;
    size_t key = 0;
    p.search_range = 0;
    const uint64_t range0 = instance_buffer_bytes(p, 8192, 8192, &key);
    p.search_range = 4;
    const uint64_t range4 = instance_buffer_bytes(p, 8192, 8192, &key);
    EXPECT_LE(range4, instance_memory_bound);
    // Only the two profiles grow with the range: 2 x (2r + 1) words of 8 bytes.
    EXPECT_EQ(range4 - range0, 2u * 8u * 8u);
    // Frames of one pixel count but another shape need other projections.
    p.search_range = 0;
    const uint64_t square = instance_buffer_bytes(p, 64, 48, &key);
    const uint64_t row = instance_buffer_bytes(p, 3072, 1, &key);
    EXPECT_GT(row, square);
}
