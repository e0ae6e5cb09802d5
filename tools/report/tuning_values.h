// The values of the tuning keys as an instance's parameter record holds them:
// the document read by the library's loader, then the limits the instance
// applies for the frame size. For the threshold lines of the report.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace halvo_report {

struct tuning_values {
    bool loaded = false;  // false: the document did not open, every value is 0
    std::map<std::string, double> values;
};

// The loader's and the XML layer's log lines are discarded while it reads
// (through the host layer's log sink, which is reset to stderr afterwards).
tuning_values read_tuning_values(const std::string &path, int32_t width, int32_t height);

}  // namespace halvo_report
