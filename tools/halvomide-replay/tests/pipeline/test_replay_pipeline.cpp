// The replay's reading of the frame sequence, checked against instances made
// from explicit parameter records (the tuning loader is not involved): which
// frames are warm-up, analysed or skipped, and what each class carries.
#include "replay.h"
#include "../replay_test_util.h"

#include "api/instance.h"
#include "tuning/tuning_param.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

using namespace halvo_replay;
using namespace replay_test;

namespace {

constexpr int W = 16, H = 8;

struct stream_sequence {
    scratch_dir dir;
    sequence seq;
    explicit stream_sequence(int n) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < n; ++i) {
            const auto f = make_frame(W, H, static_cast<uint32_t>(i + 40));
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        write_bytes(dir / "s.nv21", bytes);
        write_file(dir / "t.xml", "<UNIFORM_SD_12345/>\n");
        frame_defaults values;
        values.bv = 100;
        seq = load_raw_stream(dir / "s.nv21", {W, H}, values, dir / "t.xml");
    }
};

instance_factory from_record(const halvo::tuning_param &record) {
    return [record](scene_handle **h, const init_param *ip) { return halvo::instance_init(h, ip, &record); };
}

std::string classes(const run_result &r) {
    std::string s;
    for (const frame_result &fr : r.frames)
        s += fr.cls == frame_class::warm_up ? 'W' : fr.cls == frame_class::skipped ? 'S' : 'A';
    return s;
}

size_t field(const char *name) {
    for (size_t k = 0; k < output_fields().size(); ++k)
        if (std::strcmp(output_fields()[k].name, name) == 0) return k;
    ADD_FAILURE() << "no output " << name;
    return 0;
}

int32_t value_of_int(const frame_result &fr, const char *name) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char *>(&fr.record) + output_fields()[field(name)].offset, 4);
    return v;
}

}  // namespace

TEST(ReplayPipeline, ClassesFollowWarmUpAndSkipCadence) {
    const struct {
        int frame_interval, lib_interval;
        const char *expected;
    } cases[] = {
        {3, 0, "WWWAAAAAAA"},
        {3, 2, "WWWASSASSA"},
        {1, 1, "WASASASASA"},
        {0, 0, "AAAAAAAAAA"},
        {2, 3, "WWASSSASSS"},
    };
    for (const auto &c : cases) {
        stream_sequence s(10);
        halvo::tuning_param p{};  // every stage off: the not-run markers are written
        p.frame_interval = c.frame_interval;
        p.lib_interval = c.lib_interval;
        const run_result r = run_sequence(s.seq, nullptr, from_record(p));
        EXPECT_EQ(classes(r), c.expected) << c.frame_interval << "/" << c.lib_interval;
        for (size_t i = 0; i < r.frames.size(); ++i) {
            const frame_result &fr = r.frames[i];
            for (const char *marker : {"flag", "solid_color", "local_movement_flag", "in_out_flag"}) {
                EXPECT_EQ(fr.written[field(marker)], fr.cls != frame_class::warm_up) << marker << " " << i;
                if (fr.cls != frame_class::warm_up) {
                    EXPECT_EQ(value_of_int(fr, marker), 99) << marker;
                }
            }
            // The other outputs of switched-off stages stay unwritten, skipped
            // frames included: the cache holds what the analysed frame left.
            for (const char *other : {"face", "Dark_light", "stable_flag", "phone_posture", "diff_ratio"})
                EXPECT_FALSE(fr.written[field(other)]) << other << " " << i;
        }
    }
}

// A frame's class is told from its own record: an analysed frame writes flag
// whatever its exposure stage does (its class, or 99 when the stage is off or
// its histogram holds no sample), so no class waits for a later frame. The
// observer sees each frame's class as the result keeps it.
TEST(ReplayPipeline, AnalysedFramesWriteFlagAndClassesAreFinalWhenObserved) {
    const struct {
        int32_t enabled_range, hist_width;
        bool flag_is_marker;
    } cases[] = {{0, W, true}, {1, 0, true}, {1, W, false}};
    for (const auto &c : cases) {
        stream_sequence s(8);
        for (frame_input &f : s.seq.frames) f.hist_width = c.hist_width;
        halvo::tuning_param p{};
        p.frame_interval = 2;
        p.lib_interval = 1;
        p.enabled_range = c.enabled_range;
        std::vector<frame_class> observed;
        const observer_factory watch = [&observed](const sequence &, run_result &) -> frame_observer {
            return [&observed](size_t, const scene_param &, frame_result &fr) { observed.push_back(fr.cls); };
        };
        const run_result r = run_sequence(s.seq, nullptr, from_record(p), watch);
        EXPECT_EQ(classes(r), "WWASASAS") << c.enabled_range << "/" << c.hist_width;
        ASSERT_EQ(observed.size(), r.frames.size());
        for (size_t i = 0; i < r.frames.size(); ++i) {
            const frame_result &fr = r.frames[i];
            EXPECT_EQ(observed[i], fr.cls) << "frame " << i << " changed class after it was observed";
            if (fr.cls != frame_class::analysed) continue;
            EXPECT_TRUE(fr.written[field("flag")]) << i;
            EXPECT_EQ(value_of_int(fr, "flag") == 99, c.flag_is_marker) << i;
        }
    }
}

// The sample tuning document is the demo's and the scene tests' tuning: it
// must hold keys of the table only, each once, under the root and element
// the loader reads, with the key's type and one number as its text. That it
// holds every key of the stages it was written for is the checker's part
// (TuneCheck.SampleDocumentIsClean): a stage added later is absent as a
// whole and reads as off.
TEST(SampleTuning, ListsEveryKeyOnceWithItsTypeAndOneNumber) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(SAMPLE_TUNING)) << SAMPLE_TUNING;
    const pugi::xml_node params = doc.child("UNIFORM_SD_12345").child("tuning_param");
    ASSERT_TRUE(params);
    std::map<std::string, int> seen;
    for (const pugi::xml_node &n : params.children()) {
        if (n.type() != pugi::node_element) continue;
        ++seen[n.name()];
    }
    size_t held = 0;
    for (const halvo::tuning_key &k : halvo::tuning_keys) {
        if (seen.count(k.name) == 0) continue;
        ++held;
        EXPECT_EQ(seen[k.name], 1) << k.name;
        const pugi::xml_node n = params.child(k.name);
        EXPECT_STREQ(n.attribute("type").value(), k.type_name) << k.name;
        const std::string text = n.text().get();
        char *end = nullptr;
        std::strtod(text.c_str(), &end);
        EXPECT_TRUE(!text.empty() && *end == '\0' && text.find(' ') == std::string::npos) << k.name << " '" << text << "'";
        if (k.type != halvo::tuning_type_code_float) {
            EXPECT_EQ(text.find('.'), std::string::npos) << k.name;
        }
    }
    EXPECT_EQ(held, seen.size()) << "an element of the sample is no key of the table";
    // The decisions the scenes are made for need their stages on.
    for (const char *sw : {"enabled_range", "enabled_color", "enabled_movement", "enabled_in_out", "enabled_lls"})
        EXPECT_STREQ(params.child(sw).text().get(), "1") << sw;
}
