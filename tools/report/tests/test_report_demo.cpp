// halvomide-report-demo runs the tuning checker first: its errors refuse the
// document (exit 3, nothing written) unless --allow-bad-tuning.
#include "../../halvomide-replay/tests/replay_test_util.h"

#include <gtest/gtest.h>

using namespace replay_test;

// Both runs get the same arguments apart from the last one, so the differing results can only come
// from --allow-bad-tuning.
TEST(ReportDemo, RefusesACheckerErrorUnlessAllowed) {
    scratch_dir dir;
    std::string text = read_file(SAMPLE_TUNING);
    const std::string from = ">0.3</thrd_tripod>";
    ASSERT_NE(text.find(from), std::string::npos);
    // One character replaces another, so no line of the copy moves and the number 99 expected in
    // the message holds for the sample too.
    text.replace(text.find(from), from.size(), ">0,3</thrd_tripod>");
    write_file(dir / "comma.xml", text);
    const std::string page = dir / "page.html";
    const std::vector<std::string> args = {"--scene", "tripod_object", "--frames", "6", "--out", page,
                                           "--work", dir / "scene", "--tuning", dir / "comma.xml"};
    const tool_run refused = run_tool(REPORT_DEMO, args);
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find(":99: error: key thrd_tripod: text \"0,3\" is not one number"), std::string::npos)
        << refused.err;
    // The page must be absent here, or its presence after the second run would not show that the
    // second run wrote it.
    EXPECT_FALSE(exists(page));
    std::vector<std::string> allowed_args = args;
    allowed_args.push_back("--allow-bad-tuning");
    const tool_run allowed = run_tool(REPORT_DEMO, allowed_args);
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_TRUE(exists(page));
}
