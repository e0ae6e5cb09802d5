// Android platform layer: the system log (liblog) and the system property
// service (libc). Built only with the NDK (ANDROID set), in place of host.cpp.
#include "platform.h"

#include <android/log.h>
#include <sys/system_properties.h>

namespace halvo {

// platform_get_property hands its caller's buffer to the property service,
// which writes up to PROP_VALUE_MAX bytes into it.
static_assert(property_value_max == PROP_VALUE_MAX, "property buffers are PROP_VALUE_MAX bytes");

void platform_log(int priority, const char *tag, const char *message) {
    __android_log_print(priority, tag, "%s", message);
}

int platform_get_property(const char *name, char *value) {
    return __system_property_get(name, value);
}

const char *platform_dump_dir(char *, size_t) { return "/data/vendor/cameraserver/"; }

}  // namespace halvo
