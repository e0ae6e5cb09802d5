// The reader of logcat captures on arbitrary text: no crash, no undefined
// behaviour, and counts and frames that agree with each other.
#include "logcat_reader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const halvo_report::logcat_capture cap = halvo_report::read_logcat(text, "fuzz");
    if (cap.used_lines > cap.library_lines || cap.library_lines > cap.lines) __builtin_trap();
    size_t frames = 0;
    for (const halvo_report::sequence_report &s : cap.sequences) {
        if (s.frames.empty()) __builtin_trap();
        for (size_t i = 1; i < s.frames.size(); ++i)
            if (s.frames[i].number <= s.frames[i - 1].number) __builtin_trap();
        frames += s.frames.size();
    }
    if (frames > cap.used_lines) __builtin_trap();  // every frame has its frame_id line
    return 0;
}
