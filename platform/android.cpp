// Android platform layer: the system log and the system property service.
#include "platform.h"

#include <android/log.h>
#include <sys/system_properties.h>

namespace halvo {

void platform_log(int priority, const char *tag, const char *message) {
    __android_log_print(priority, tag, "%s", message);
}

int platform_get_property(const char *name, char *value) {
    return __system_property_get(name, value);
}

const char *platform_dump_dir(char *, size_t) { return "/data/vendor/cameraserver/"; }

}  // namespace halvo
