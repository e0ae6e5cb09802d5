// The tuning loader fed arbitrary bytes as a document: the bytes are parsed
// with the options the loader opens files with, every key is read into a
// zeroed record and the instance's value limits are applied to it.
#include "api/diag.h"
#include "platform/host.h"
#include "tuning/tuning_limits.h"
#include "tuning/tuning_load.h"
#include "tuning/tuning_param.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>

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
    halvo::apply_tuning_limits(&record);
    return 0;
}
}  // namespace halvo_fuzz

#if !defined(HALVO_FUZZ_NO_ENTRY)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return halvo_fuzz::tuning_input(data, size);
}
#endif
