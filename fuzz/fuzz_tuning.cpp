// The tuning loader fed arbitrary bytes as a document: the bytes are parsed
// with the options the loader opens files with, every key is read into a
// zeroed record, the loader's own file path reads the same bytes into the
// same record, and the instance's value limits are applied to it.
#include "base/log.h"
#include "platform/host.h"
#include "api/pipeline.h"
#include "tuning/tuning_limits.h"
#include "tuning/tuning_load.h"
#include "tuning/tuning_param.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#if !defined(HALVO_FUZZ_NO_ENTRY)
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    halvo::host_set_log_sink([](void *, int, const char *, const char *) {}, nullptr);
    halvo::g_log_level.store(7);
    return 0;
}
#endif

// One input; also replayed by the regression tests of the test suite.
namespace halvo_fuzz {
int tuning_input(const uint8_t *data, size_t size) {
    pugi::xml_document doc;
    // The same parse as a document opened from a file: default options,
    // encoding detected from the bytes.
    const bool parsed = doc.load_buffer(data, size);
    halvo::tuning_param record{};
    halvo::tuning_param_read(parsed ? &doc : nullptr, &record);

    // The same bytes as a file, through the loader's own open: the same record.
    const int fd = memfd_create("tuning", 0);
    if (fd >= 0) {
        if (write(fd, data, size) == static_cast<ssize_t>(size)) {
            char path[64];
            snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
            halvo::tuning_param loaded{};
            const int opened = halvo::tuning_param_load(path, &loaded);
            if ((opened == 0) != parsed || memcmp(&loaded, &record, sizeof record) != 0) __builtin_trap();
        }
        close(fd);
    }
    halvo::apply_tuning_limits(&record);
    return 0;
}
}  // namespace halvo_fuzz

#if !defined(HALVO_FUZZ_NO_ENTRY)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return halvo_fuzz::tuning_input(data, size);
}
#endif
