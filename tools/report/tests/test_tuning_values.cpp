// The key values behind the threshold lines: read by the library's loader,
// with the type of each key, and all zero for a document that does not open.
#include "tuning_values.h"

#include "tuning/tuning_param.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using namespace halvo_report;

TEST(TuningValues, SampleDocumentAsTheRecordHoldsIt) {
    const tuning_values t = read_tuning_values(SAMPLE_TUNING, 160, 120);
    EXPECT_TRUE(t.loaded);
    EXPECT_EQ(t.values.size(), halvo::tuning_key_count);
    EXPECT_EQ(t.values.at("frame_interval"), 3);
    EXPECT_EQ(t.values.at("bv_thd_dark"), 250);
    EXPECT_EQ(t.values.at("thrd_tripod"), static_cast<double>(0.3f));  // single precision, as the record
    EXPECT_EQ(t.values.at("diff_thrd"), 20);
}

TEST(TuningValues, UnreadableDocumentGivesZeros) {
    const std::string path = ::testing::TempDir() + "/truncated_tuning.xml";
    std::ofstream(path) << "<?xml version=\"1.0\"?><UNIFORM_SD_12345><tuning_param><bv_thd_dark type=\"int\">250";
    for (const std::string &p : {path, path + ".absent"}) {
        const tuning_values t = read_tuning_values(p, 160, 120);
        EXPECT_FALSE(t.loaded) << p;
        EXPECT_EQ(t.values.at("bv_thd_dark"), 0) << p;
    }
}
