// The workbench's C interface: an instance runs frames as the product library
// does, bit for bit; its explain values by name; a recorded clip re-decided
// under changed bounds equals a full run under a document with those bounds;
// and the errors of each call.
#include "workbench/workbench.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// With these sizes a frame has 64 * 48 = 3072 luma bytes, and its image buffer holds 3072 * 3 / 2
// = 4608 bytes. Both dimensions are even, so the halved part comes out whole.
constexpr int32_t width = 64;
constexpr int32_t height = 48;
constexpr int frame_count = 40;

// A clip that darkens and brightens again, with moving texture and a face on
// some frames: enough to pass warm-up, analyse, skip and move the decisions.
struct clip {
    // The five vectors run in parallel: entry f of each belongs to frame f, so they must be filled
    // together.
    std::vector<std::vector<uint8_t>> images;
    std::vector<std::array<int32_t, 256>> hists;
    std::vector<face_record> faces;
    std::vector<std::array<float, 3 * HALVORAMIDE_SENSOR_SAMPLES>> gyro;
    std::vector<int32_t> bv;
};

// Built once, on the first call, and then shared by every test. Run records keep raw pointers into
// these vectors, so the clip has to stay alive and unresized. A temporary clip would leave those
// pointers dangling.
const clip &test_clip() {
    static const clip c = [] {
        clip k;
        const size_t pixels = static_cast<size_t>(width) * height;
        for (int f = 0; f < frame_count; ++f) {
            // The level falls from 200 at frame 0 to 29 at frame 19, restarts at 20 and climbs to
            // 191 at frame 39.
            const int level = f < frame_count / 2 ? 200 - 9 * f : 20 + 9 * (f - frame_count / 2);
            std::vector<uint8_t> image(pixels * 3 / 2, 128);
            std::array<int32_t, 256> hist{};
            for (size_t i = 0; i < pixels; ++i) {
                const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
                // The pattern adds -15 to 15 around the level and shifts with f, so consecutive
                // frames differ in texture as well as brightness. With the present levels v stays
                // within 5 to 215; the clamp on the next line matters only if the levels are
                // changed.
                const int v = level + ((x * 7 + y * 3 + f * 5) % 31) - 15;
                image[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
                // Counted from the stored byte, not from v, so the histogram matches the image
                // exactly and sums to 3072.
                ++hist[image[i]];
            }
            // The bytes after the luma plane take values from 100 to 159, replacing the initial
            // 128.
            for (size_t i = pixels; i < image.size(); ++i) image[i] = static_cast<uint8_t>(100 + (i + f) % 60);
            k.images.push_back(image);
            k.hists.push_back(hist);
            face_record face{};
            if (f % 3 == 0) face = {1, 16, 12, 20, 10};
            k.faces.push_back(face);
            std::array<float, 3 * HALVORAMIDE_SENSOR_SAMPLES> g{};
            // Samples lie between -0.05 and 0.05 and depend only on i and f, so each run sees the
            // same motion.
            for (size_t i = 0; i < g.size(); ++i) g[i] = 0.01f * static_cast<float>((i * 13 + f * 7) % 11) - 0.05f;
            k.gyro.push_back(g);
            // Falls steadily from 400 at frame 0 through 0 at frame 16 to -575 at frame 39, unlike
            // the image level, which turns back halfway.
            k.bv.push_back(400 - 25 * f);
        }
        return k;
    }();
    return c;
}

// Frame i's run record, its outputs filled with a pattern no call writes.
scene_param record_for(size_t i) {
    const clip &c = test_clip();
    scene_param p;
    // Covers the whole record before the inputs are set. An output that a call leaves alone then
    // holds the same bytes in two records of one frame, where uninitialised memory would make
    // same_outputs compare garbage.
    std::memset(&p, 0xa5, sizeof p);
    p.image = c.images[i].data();
    p.y_hist = c.hists[i].data();
    p.hist_width = width;
    p.hist_height = height;
    p.img_width = width;
    p.img_height = height;
    p.bv = c.bv[i];
    p.light_value = 100;
    p.face_info = &c.faces[i];
    p.gyro_data = c.gyro[i].data();
    p.gyro_num = HALVORAMIDE_SENSOR_SAMPLES;
    p.acc_data = nullptr;
    p.acc_num = 0;
    p.LLS_cap_flag = 0;
    return p;
}

// Entry i holds the inputs of frame i, the order in which the clip has to be run and re-decided.
std::vector<scene_param> fresh_records() {
    std::vector<scene_param> v;
    for (size_t i = 0; i < frame_count; ++i) v.push_back(record_for(i));
    return v;
}

// The outputs of a record, from `flag` to the end: 4-byte fields, no padding.
bool same_outputs(const scene_param &a, const scene_param &b) {
    // The comparison is on bytes, not on values: 0.0f and -0.0f count as different, and two NaNs
    // with the same bits count as equal.
    const size_t from = offsetof(scene_param, flag);
    return std::memcmp(reinterpret_cast<const char *>(&a) + from, reinterpret_cast<const char *>(&b) + from,
                       sizeof(scene_param) - from) == 0;
}

// Owns one instance for the length of a scope. A failed creation leaves wb null and the reason in
// error, so a test checks wb before using it. Copying is deleted because two owners would release
// the same instance twice.
struct workbench {
    halvo_workbench *wb = nullptr;
    std::string error;
    explicit workbench(const std::string &path, int32_t w = width, int32_t h = height) {
        // Zeroed so that error becomes an empty string when the call writes no message.
        char buf[512] = {};
        wb = halvo_workbench_create(path.c_str(), w, h, buf, sizeof buf);
        error = buf;
    }
    ~workbench() { halvo_workbench_release(wb); }
    workbench(const workbench &) = delete;
    workbench &operator=(const workbench &) = delete;
};

std::vector<scene_param> run_clip(halvo_workbench *wb) {
    std::vector<scene_param> records = fresh_records();
    // Frames go in clip order, since results depend on the frames before them. EXPECT is used
    // because a fatal ASSERT can't appear in a function that returns a value.
    for (scene_param &p : records) EXPECT_EQ(halvo_workbench_run(wb, &p), 0);
    return records;
}

// The sample document with each (key, value) element's text replaced.
std::string edited_sample(const std::vector<std::pair<std::string, std::string>> &changes) {
    std::ifstream in(HALVO_SAMPLE_TUNING);
    std::stringstream text;
    text << in.rdbuf();
    std::string doc = text.str();
    for (const auto &[key, value] : changes) {
        // The key must be followed by a space or '>', so a longer key with the same beginning
        // doesn't match. Group 1 holds the attributes, which the replacement puts back: <k
        // a="b">5</k> with value 30 becomes <k a="b">30</k>. The key goes into the pattern
        // unescaped, so it must contain no regex characters.
        const std::regex element("<" + key + "( [^>]*)?>[^<]*</" + key + ">");
        // Without this check a misspelt key would leave the document unchanged, and the comparison
        // would run under the wrong bounds.
        EXPECT_TRUE(std::regex_search(doc, element)) << key;
        doc = std::regex_replace(doc, element, "<" + key + "$1>" + value + "</" + key + ">");
    }
    // The process id keeps test processes running at the same time apart. Within one process each
    // call reuses the same path, so a caller must load the document before asking for the next
    // one, and removes the file itself.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("halvo_workbench_" + std::to_string(getpid()) + ".xml");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(path) << doc;
    return path.string();
}

TEST(WorkbenchCreate, RefusesWhatItCannotRun) {
    const struct {
        const char *what;
        std::string path;
        int32_t w, h;
        const char *message;
    } cases[] = {
        {"missing document", "/nonexistent/tuning.xml", width, height, "/nonexistent/tuning.xml"},
        {"zero width", HALVO_SAMPLE_TUNING, 0, height, "0x48"},
        {"negative height", HALVO_SAMPLE_TUNING, width, -4, "64x-4"},
    };
    for (const auto &c : cases) {
        workbench w(c.path, c.w, c.h);
        EXPECT_EQ(w.wb, nullptr) << c.what;
        // Only a fragment is compared, so the wording may change as long as the message names the
        // path or the size as WIDTHxHEIGHT.
        EXPECT_NE(w.error.find(c.message), std::string::npos) << c.what << ": " << w.error;
    }
    // A buffer too short for most messages: whatever is written must end within its 8 bytes, so at
    // most 7 characters and the terminator.
    char small[8];
    EXPECT_EQ(halvo_workbench_create(nullptr, width, height, small, sizeof small), nullptr);
    EXPECT_LT(std::strlen(small), sizeof small);
    halvo_workbench_release(nullptr);
}

TEST(WorkbenchRun, AgreesWithTheProductLibraryBitForBit) {
    workbench w(HALVO_SAMPLE_TUNING);
    ASSERT_NE(w.wb, nullptr) << w.error;
    init_param init{};
    init.xml_location = HALVO_SAMPLE_TUNING;
    init.img_width = width;
    init.img_height = height;
    scene_handle *h = nullptr;
    ASSERT_EQ(halvoramide_init(&h, &init), 0);
    std::set<int32_t> flags;
    for (size_t i = 0; i < frame_count; ++i) {
        // Two records with equal inputs and equal fill, so a difference afterwards can only come
        // from the calls.
        scene_param mine = record_for(i), product = record_for(i);
        // One workbench call is held against three product calls on the same record, which add
        // their outputs in turn; comparing before the last of them would be too early.
        ASSERT_EQ(halvo_workbench_run(w.wb, &mine), 0);
        ASSERT_EQ(halvoramide_run(h, &product), 0);
        ASSERT_EQ(halvoramide_run_LLS(h, &product), 0);
        ASSERT_EQ(halvoramide_run_flash(h, &product), 0);
        EXPECT_TRUE(same_outputs(mine, product)) << "frame " << i;
        flags.insert(mine.flag);
    }
    halvoramide_deinit(&h);
    // Guards the comparison itself: if flag never changed, agreement would say little about the
    // decisions.
    EXPECT_GT(flags.size(), 1u) << "the clip should move the exposure class";
    EXPECT_EQ(halvo_workbench_run(nullptr, nullptr), -1);
}

TEST(WorkbenchExplain, NamesAreUniqueAndBounded) {
    const int32_t n = halvo_workbench_explain_count();
    ASSERT_GT(n, 0);
    std::set<std::string> names;
    for (int32_t i = 0; i < n; ++i) {
        const char *name = halvo_workbench_explain_name(i);
        ASSERT_NE(name, nullptr) << i;
        // insert reports false for a name already in the set, which is how a duplicate shows up.
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    // The valid indexes are 0 to n - 1; the values just outside on both sides must give null.
    EXPECT_EQ(halvo_workbench_explain_name(-1), nullptr);
    EXPECT_EQ(halvo_workbench_explain_name(n), nullptr);
    EXPECT_TRUE(names.count("image_mean") && names.count("lls_branch"));
}

// Returns -1 for an unknown name. Callers must check for that before using the result as a vector
// index.
int index_of(const char *name) {
    for (int32_t i = 0; i < halvo_workbench_explain_count(); ++i)
        if (std::strcmp(halvo_workbench_explain_name(i), name) == 0) return i;
    return -1;
}

TEST(WorkbenchExplain, ValuesFollowTheFramePath) {
    workbench w(HALVO_SAMPLE_TUNING);
    ASSERT_NE(w.wb, nullptr) << w.error;
    const int32_t n = halvo_workbench_explain_count();
    const int mean = index_of("image_mean"), lls = index_of("lls_branch");
    ASSERT_GE(mean, 0);
    ASSERT_GE(lls, 0);
    // Neither -7.0 nor 9 is a value the checks expect, so a slot the call skipped can't pass for
    // one it wrote. An absent value must really be written as 0.0 with present 0.
    std::vector<double> values(n, -7.0);
    std::vector<uint8_t> present(n, 9);
    scene_param first = record_for(0);
    ASSERT_EQ(halvo_workbench_run(w.wb, &first), 0);
    ASSERT_EQ(halvo_workbench_explain(w.wb, values.data(), present.data(), n), n);
    // The first frame waits for the queue: no unit ran, the decisions did.
    EXPECT_EQ(present[mean], 0);
    EXPECT_EQ(values[mean], 0.0);
    EXPECT_EQ(present[lls], 1);
    bool analysed = false;
    std::set<double> means;
    // Starts at 1 because frame 0 has already been run on this instance.
    for (size_t i = 1; i < frame_count; ++i) {
        scene_param p = record_for(i);
        ASSERT_EQ(halvo_workbench_run(w.wb, &p), 0);
        ASSERT_EQ(halvo_workbench_explain(w.wb, values.data(), present.data(), n), n);
        // A frame without an image mean is skipped, as its 0.0 would otherwise count as a second
        // distinct mean and weaken the check below.
        if (present[mean] == 0) continue;
        analysed = true;
        means.insert(values[mean]);
    }
    EXPECT_TRUE(analysed);
    EXPECT_GT(means.size(), 1u) << "the image mean should follow the clip";
    // A short buffer gets the first names' values only.
    std::vector<double> two(3, -7.0);
    std::vector<uint8_t> two_present(3, 9);
    EXPECT_EQ(halvo_workbench_explain(w.wb, two.data(), two_present.data(), 2), 2);
    EXPECT_EQ(two[2], -7.0);
    EXPECT_EQ(two_present[2], 9);
    EXPECT_EQ(halvo_workbench_explain(w.wb, nullptr, present.data(), n), -1);
    EXPECT_EQ(halvo_workbench_explain(nullptr, values.data(), present.data(), n), -1);
}

int32_t redecide(halvo_workbench *wb, const std::vector<std::string> &sets, std::vector<scene_param> *records,
                 std::string *error) {
    // These pointers borrow the text of sets, which outlives the call. The records are passed for
    // writing: their outputs are replaced in place.
    std::vector<const char *> args;
    for (const std::string &s : sets) args.push_back(s.c_str());
    char buf[1024] = {};
    const int32_t rc = halvo_workbench_redecide(wb, args.data(), static_cast<int32_t>(args.size()), records->data(),
                                                static_cast<int32_t>(records->size()), buf, sizeof buf);
    *error = buf;
    return rc;
}

TEST(WorkbenchRedecide, EqualsAFullRunUnderTheChangedBounds) {
    workbench w(HALVO_SAMPLE_TUNING);
    ASSERT_NE(w.wb, nullptr) << w.error;
    // Recording has to be switched on before the clip runs, as earlier frames are not kept.
    halvo_workbench_record(w.wb);
    const std::vector<scene_param> measured = run_clip(w.wb);
    ASSERT_EQ(halvo_workbench_recorded(w.wb), frame_count);
    // The empty case checks that re-deciding without changes reproduces a plain run. In the third,
    // bv equals the new bound exactly at frame 18 (400 - 25 * 18 = -50). In the last, both bv
    // bounds lie above the clip's highest bv, 400.
    const struct {
        std::vector<std::pair<std::string, std::string>> changes;
    } cases[] = {
        {{}},
        {{{"avg_img_thd", "30"}}},
        {{{"bv_thd_dark", "-50"}}},
        {{{"avg_img_thd", "200"}, {"bv_thd_dark", "500"}, {"bv_thd_bright", "600"}}},
    };
    bool moved = false;
    for (const auto &c : cases) {
        std::vector<std::string> sets;
        std::string what;
        for (const auto &[key, value] : c.changes) sets.push_back(key + "=" + value);
        for (const std::string &s : sets) what += s + " ";
        // Fresh records, so the outputs compared below come from this call and not from the
        // measured run.
        std::vector<scene_param> decided = fresh_records();
        std::string error;
        ASSERT_EQ(redecide(w.wb, sets, &decided, &error), 0) << what << error;
        const std::string doc = edited_sample(c.changes);
        workbench full(doc);
        // The file can go at once because creation has already loaded it; the run below doesn't
        // need it.
        std::filesystem::remove(doc);
        ASSERT_NE(full.wb, nullptr) << full.error;
        // A new instance for each case starts at frame 0 with no history, as the recorded run did.
        const std::vector<scene_param> replayed = run_clip(full.wb);
        for (size_t i = 0; i < frame_count; ++i) {
            EXPECT_TRUE(same_outputs(decided[i], replayed[i])) << what << "frame " << i;
            moved = moved || !same_outputs(decided[i], measured[i]);
        }
    }
    EXPECT_TRUE(moved) << "no change moved an output: the cases show nothing";
}

TEST(WorkbenchRedecide, RefusesWhatItCannotDecide) {
    workbench w(HALVO_SAMPLE_TUNING);
    ASSERT_NE(w.wb, nullptr) << w.error;
    halvo_workbench_record(w.wb);
    run_clip(w.wb);
    // Each list must be refused with a message containing the given fragment. 99999999999 exceeds
    // a 32-bit integer and 1e39 the largest float, about 3.4e38. The list starting with
    // avg_img_thd=30 shows that a key which is accepted alone doesn't rescue the others.
    const struct {
        std::vector<std::string> sets;
        const char *message;
    } cases[] = {
        {{"avg_img_thd"}, "not KEY=VALUE"},
        {{"=3"}, "not KEY=VALUE"},
        {{"no_such_key=1"}, "no_such_key"},
        {{"avg_img_thd=ninety"}, "avg_img_thd (int)"},
        {{"avg_img_thd=99999999999"}, "avg_img_thd (int)"},
        {{"dark_narrow=1e39"}, "dark_narrow (float)"},
        {{"low_th1=20"}, "low_th1"},
        {{"avg_img_thd=30", "low_th1=20", "high_th1=100"}, "high_th1"},
        // Read as halvomide-replay reads --set, with its messages.
        {{"lls_in"}, "--set: \"lls_in\" is not KEY=VALUE"},
        {{"lls_in=1.5"}, "lls_in (int): \"1.5\" is not an integer"},
        {{"diff_thrd=256"}, "diff_thrd (uint8): 256 is outside 0..255"},
        {{"thrd_tripod=1e39"}, "thrd_tripod (float): 1e39 does not fit in a single-precision float"},
        {{"Acc_z_down_tmp[7]=1"}, "\"Acc_z_down_tmp[7]\": the series Acc_z_down_tmp has indexes 0..6"},
        {{"Acc_z_down_tmp=1"}, "\"Acc_z_down_tmp\" is a numbered series: give Acc_z_down_tmp[i], i in 0..6"},
    };
    for (const auto &c : cases) {
        std::vector<scene_param> records = fresh_records();
        // Copied before the call so that a refusal can be shown to leave every record's outputs as
        // they were, with no change applied in part.
        const std::vector<scene_param> before = records;
        std::string error;
        EXPECT_EQ(redecide(w.wb, c.sets, &records, &error), -1) << c.sets[0];
        EXPECT_NE(error.find(c.message), std::string::npos) << c.sets[0] << ": " << error;
        for (size_t i = 0; i < records.size(); ++i) EXPECT_TRUE(same_outputs(records[i], before[i])) << c.sets[0];
    }
    // No changes are given, so the count is the only reason to refuse: 3 records against 40
    // recorded frames.
    std::vector<scene_param> short_records(3, record_for(0));
    std::string error;
    EXPECT_EQ(redecide(w.wb, {}, &short_records, &error), -1);
    EXPECT_NE(error.find("3 records given for 40"), std::string::npos) << error;
}

TEST(WorkbenchRedecide, RecordingStartsAgain) {
    workbench w(HALVO_SAMPLE_TUNING);
    ASSERT_NE(w.wb, nullptr) << w.error;
    EXPECT_EQ(halvo_workbench_recorded(w.wb), 0);
    scene_param p = record_for(0);
    ASSERT_EQ(halvo_workbench_run(w.wb, &p), 0);
    // The frame just run came before recording was switched on, so the count stays 0.
    EXPECT_EQ(halvo_workbench_recorded(w.wb), 0) << "nothing is recorded before the call";
    halvo_workbench_record(w.wb);
    run_clip(w.wb);
    EXPECT_EQ(halvo_workbench_recorded(w.wb), frame_count);
    // A second call drops the 40 frames held and starts an empty recording.
    halvo_workbench_record(w.wb);
    EXPECT_EQ(halvo_workbench_recorded(w.wb), 0);
}

}  // namespace
