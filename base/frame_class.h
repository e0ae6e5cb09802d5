// What a run call did with its frame, as the library's frame path and every
// tool name it: the one list of frame classes and their names.
#pragma once

#include <cstdint>

// X(name, text), in the order the instance goes through them.
#define HALVO_FRAME_CLASSES(X) \
    X(warm_up, "warm-up")      \
    X(skipped, "skipped")      \
    X(analysed, "analysed")

namespace halvo {

enum class frame_class : int32_t {
#define HALVO_FRAME_CLASS_ENTRY(name, text) name,
    HALVO_FRAME_CLASSES(HALVO_FRAME_CLASS_ENTRY)
#undef HALVO_FRAME_CLASS_ENTRY
};

constexpr int frame_class_count = 0
#define HALVO_FRAME_CLASS_COUNT(name, text) +1
    HALVO_FRAME_CLASSES(HALVO_FRAME_CLASS_COUNT)
#undef HALVO_FRAME_CLASS_COUNT
    ;

// "warm-up", "skipped", "analysed"; "?" for a value outside the list.
inline const char *class_name(frame_class c) {
    static const char *const names[] = {
#define HALVO_FRAME_CLASS_NAME(name, text) text,
        HALVO_FRAME_CLASSES(HALVO_FRAME_CLASS_NAME)
#undef HALVO_FRAME_CLASS_NAME
    };
    const auto i = static_cast<uint32_t>(c);
    return i < static_cast<uint32_t>(frame_class_count) ? names[i] : "?";
}

}  // namespace halvo
