// File-backed stand-in for bionic's __system_property_get, for running the
// Android build of the library on a glibc host. Properties come from the file
// named by HALVOMIDE_PROPERTIES (lines name=value, as the host platform layer
// reads them), so halvomide-replay's --log-level reaches both builds alike.
//
// Built into a test-only shared library beside the Android build; it also
// opens liblog's minimum priority to verbose when loaded, since the host
// liblog drops debug lines by default and the library itself never changes
// the log's priority.
#include <sys/system_properties.h>

#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The value of the first line "name=value" of `file`, cut to
// PROP_VALUE_MAX - 1 bytes; false when no line names the property.
bool find_property(FILE *file, const char *name, char *value) {
    const size_t name_len = strlen(name);
    char line[4096];
    while (fgets(line, sizeof line, file) != nullptr) {
        size_t len = strcspn(line, "\r\n");
        line[len] = '\0';
        if (len <= name_len || strncmp(line, name, name_len) != 0 || line[name_len] != '=') continue;
        const size_t value_len = len - name_len - 1 < PROP_VALUE_MAX - 1 ? len - name_len - 1 : PROP_VALUE_MAX - 1;
        memcpy(value, line + name_len + 1, value_len);
        value[value_len] = '\0';
        return true;
    }
    return false;
}

__attribute__((constructor)) void open_log_priority() { __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int __system_property_get(const char *name, char *value) {
    value[0] = '\0';
    const char *path = getenv("HALVOMIDE_PROPERTIES");
    if (path == nullptr || *path == '\0') return 0;
    FILE *file = fopen(path, "re");
    if (file == nullptr) return 0;
    const bool found = find_property(file, name, value);
    fclose(file);
    return found ? static_cast<int>(strlen(value)) : 0;
}
