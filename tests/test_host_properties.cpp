// The desktop property file: lines of any length, the first line of a name
// counts, and its value is cut to the platform's value size.
#include "platform/platform.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using halvo_test::property_file;

// Each test writes a property file, reads one name back through platform_get_property and checks
// the returned length together with the text in the buffer. The contents put long lines before,
// after or in place of the wanted one, so a reader that works in fixed pieces must still see where
// each line starts and ends. One byte of the buffer goes to the terminator, which sets the longest
// value.
constexpr int value_cut = static_cast<int>(halvo::property_value_max) - 1;  // 91

struct property_case {
    const char *what;
    std::string content;
    const char *name;
    std::string expected;  // value read; empty with found false: not found
    bool found;
};

TEST(HostProperties, LinesOfAnyLengthAreJudgedWhole) {
    const std::string long_value(600, 'v');
    const std::string huge_value(100000, 'h');
    const std::string long_name(3000, 'n');
    // The rows around the cut show where a CR matters: after 91 value bytes it lies beyond the cut
    // anyway, while after 90 it would fit as the 91st byte and has to be removed.
    const property_case cases[] = {
        {"a long first line beats a later short line", "a.b=" + long_value + "\na.b=short\n", "a.b",
         long_value.substr(0, value_cut), true},
        {"a value longer than any buffer is cut", "x=1\na.b=" + huge_value + "\n", "a.b",
         huge_value.substr(0, value_cut), true},
        {"a long last line without a line feed", "a.b=" + huge_value, "a.b", huge_value.substr(0, value_cut), true},
        {"a long comment line hides nothing after it", "#" + huge_value + "\na.b=after\n", "a.b", "after", true},
        {"a long line of another name is skipped", "other=" + huge_value + "\na.b=mine\n", "a.b", "mine", true},
        {"a name that only starts like the long one", long_name + "x=1\n" + long_name + "=2\n",
         long_name.c_str(), "2", true},
        {"a long line without '=' is no match", "a.b" + huge_value + "\na.b=later\n", "a.b", "later", true},
        {"91 value bytes then CR keep all 91", "a.b=" + long_value.substr(0, value_cut) + "\r\n", "a.b",
         long_value.substr(0, value_cut), true},
        {"92 value bytes are cut to 91", "a.b=" + long_value.substr(0, value_cut + 1) + "\n", "a.b",
         long_value.substr(0, value_cut), true},
        {"90 value bytes then CR drop the CR", "a.b=" + long_value.substr(0, 90) + "\r\n", "a.b",
         long_value.substr(0, 90), true},
        {"an empty value counts as the first line", "a.b=\na.b=later\n", "a.b", "", true},
        {"the name is matched whole", "a.bc=" + long_value + "\n", "a.b", "", false},
    };
    char value[halvo::property_value_max];
    for (const property_case &c : cases) {
        property_file props(c.content);
        const int length = halvo::platform_get_property(c.name, value);
        // The length is that of the cut value: 600 bytes in the file give 91 here.
        EXPECT_EQ(length, static_cast<int>(c.expected.size())) << c.what;
        EXPECT_EQ(std::string(value), c.expected) << c.what;
        // A missing name and an empty value look alike to the caller: length 0 and an empty
        // string.
        if (!c.found) {
            EXPECT_EQ(value[0], '\0') << c.what;
        }
    }
}

// A dump switch whose first line is long stays off: a later "yes" of the same
// name does not count.
TEST(HostProperties, LongSwitchLineIsNotOverriddenByALaterLine) {
    property_file props("persist.vendor.cam.halvomide.in=" + std::string(700, '1') +
                        "\npersist.vendor.cam.halvomide.in=yes\n");
    char value[halvo::property_value_max];
    // A reader that dropped the 700-byte line, or took its tail for a new line, would go on to the
    // second line and return 3 for "yes".
    EXPECT_EQ(halvo::platform_get_property("persist.vendor.cam.halvomide.in", value), value_cut);
    EXPECT_EQ(std::string(value), std::string(value_cut, '1'));
}

}  // namespace
