// The replay tool's manifest reader fed arbitrary text: every line is parsed
// as the tool parses a manifest beside a small stream, frame file and
// histogram, and a manifest it accepts must describe frames that lie inside
// their files.
#include "inputs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A directory with "s.nv21" (three 8x4 frames), "f.nv21" (one) and "h.bin"
// (a histogram), which manifests can name relative to their own path.
std::string fixture_dir;

void write_bytes(const std::string &path, size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, '\x10');
}

void remove_fixture() {
    for (const char *n : {"/s.nv21", "/f.nv21", "/h.bin"}) unlink((fixture_dir + n).c_str());
    rmdir(fixture_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char name[] = "/tmp/fuzz_manifest_XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    fixture_dir = name;
    write_bytes(fixture_dir + "/s.nv21", 3 * 48);
    write_bytes(fixture_dir + "/f.nv21", 48);
    write_bytes(fixture_dir + "/h.bin", 1024);
    std::atexit(remove_fixture);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        const halvo_replay::sequence seq = halvo_replay::parse_manifest(text, fixture_dir + "/m.jsonl", "");
        const int64_t frame = halvo_replay::nv21_bytes(seq.size);
        if (seq.frames.empty() || frame <= 0) __builtin_trap();
        for (const halvo_replay::frame_input &f : seq.frames) {
            const int64_t file = f.image_path == fixture_dir + "/s.nv21" ? 3 * 48 : 48;
            if (f.image_offset < 0 || f.image_offset + frame > file) __builtin_trap();
            if (f.gyro.present && (f.gyro.count < 0 || f.gyro.count > 128 || f.gyro.samples.size() != 384)) __builtin_trap();
            if (f.acc.present && (f.acc.count < 0 || f.acc.count > 128 || f.acc.samples.size() != 384)) __builtin_trap();
            if (f.hist_width < 1 || f.hist_height < 1) __builtin_trap();
        }
    } catch (const halvo_replay::input_error &) {
    }
    return 0;
}
