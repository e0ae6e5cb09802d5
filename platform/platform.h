// The platform services the library needs: a log line with priority and tag,
// a system property, and the directory for debug dumps. One implementation
// per platform (host.cpp for desktop builds, android.cpp on the phone).
#pragma once

#include <cstddef>

namespace halvo {

// Log priorities, numbered as the Android log numbers them.
enum log_priority { log_prio_debug = 3, log_prio_info = 4, log_prio_error = 6 };

// Longest property value, terminating zero included (Android's PROP_VALUE_MAX).
constexpr size_t property_value_max = 92;

// Writes one formatted message under `tag`.
void platform_log(int priority, const char *tag, const char *message);

// Copies the value of property `name` into `value` (property_value_max bytes)
// and returns its length; an unset property gives 0 and an empty value.
int platform_get_property(const char *name, char *value);

// Directory that debug dumps are written into, ending with '/': either a
// constant or `buffer` (of `size` bytes) filled with it.
const char *platform_dump_dir(char *buffer, size_t size);

}  // namespace halvo
