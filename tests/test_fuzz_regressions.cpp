// Inputs that fuzzing found, kept: each is replayed through its fuzz target's
// own input function (which the sanitizer runs check), and the behaviour it
// showed is tested directly.
#define HALVO_FUZZ_NO_ENTRY 1
#include "fuzz/fuzz_library.cpp"
#include "fuzz/fuzz_tuning.cpp"
#include "fuzz/fuzz_xml_value.cpp"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace halvo_test;

namespace {

std::vector<std::string> inputs_in(const std::string &dir) {
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return files;
}

std::vector<uint8_t> bytes_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fmt_hist(int32_t w, int32_t h) {
    return "histogram " + std::to_string(w) + "x" + std::to_string(h) + " holds no sample, part1 pass!\n";
}

const std::string data_dir = std::string(HALVO_TEST_DATA) + "/fuzz/";

}  // namespace

TEST(FuzzRegressions, KeptInputsRunThroughTheirTargets) {
    log_level_scope level(7);  // every log line formatted, as under the fuzzer
    log_capture quiet;
    struct target {
        const char *dir;
        int (*run)(const uint8_t *, size_t);
    };
    int replayed = 0;
    for (const target &t : {target{"library", halvo_fuzz::library_input}, target{"tuning", halvo_fuzz::tuning_input},
                            target{"xml_value", halvo_fuzz::xml_value_input}}) {
        for (const std::string &path : inputs_in(data_dir + t.dir)) {
            SCOPED_TRACE(path);
            const std::vector<uint8_t> b = bytes_of(path);
            ASSERT_FALSE(b.empty());
            EXPECT_EQ(t.run(b.data(), b.size()), 0);
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 1);
}

// library/hist_no_samples: a histogram whose sample count N (hist_width x
// hist_height, a 32-bit product) is 0 or negative gives the exposure stage
// nothing to take a share of (its shares would divide by zero). The stage
// does not run: flag 99; the other stages run.
TEST(FuzzRegressions, HistogramWithoutSamplesSkipsPart1) {
    constexpr int32_t W = 32, H = 24;
    halvo::tuning_param params{};
    params.frame_interval = 1;
    params.enabled_range = 1;
    params.enabled_color = 1;
    params.HP_range = 4;
    log_level_scope level(5);
    log_capture log;
    scene_handle *h = create_instance(params, W, H);
    ASSERT_NE(h, nullptr);
    frame_inputs in = make_inputs(W, H, 5);
    struct sizes {
        int32_t w, h;
    };
    int call = 0;
    for (const sizes s : {sizes{0, 24}, sizes{32, 0}, sizes{-1, 24}, sizes{65536, 65536}, sizes{65536, 32768}}) {
        scene_param p = in.record(W, H);
        p.hist_width = s.w;
        p.hist_height = s.h;
        p.flag = -5;
        p.solid_color = -5;
        log.clear();
        ASSERT_EQ(halvoramide_run(h, &p), 0);
        if (call++ == 0) continue;  // warm-up
        EXPECT_EQ(p.flag, 99) << s.w << "x" << s.h;
        EXPECT_NE(p.solid_color, -5);
        EXPECT_TRUE(log.contains(fmt_hist(s.w, s.h)));
    }
    // A histogram with samples is analysed again.
    scene_param p = in.record(W, H);
    ASSERT_EQ(halvoramide_run(h, &p), 0);
    EXPECT_GE(p.flag, 1);
    EXPECT_LE(p.flag, 6);
    EXPECT_EQ(halvo::instance_deinit(&h), 0);
}
