// The whole library under arbitrary inputs: a tuning record taken byte for
// byte from the input (every field, any values), a frame size, then a
// sequence of frames with arbitrary pixels, histograms (with any sample
// count), faces, sensor pointers and counts, now and then a frame of another
// size, with the three run calls interleaved.
#include "base/log.h"
#include "api/instance.h"
#include "halvoramide.h"
#include "platform/host.h"
#include "tuning/tuning_param.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Reads fixed-size values from the input; past its end everything reads as 0.
class reader {
public:
    reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    void bytes(void *out, size_t n) {
        unsigned char *o = static_cast<unsigned char *>(out);
        for (size_t i = 0; i < n; ++i) o[i] = pos_ < size_ ? data_[pos_++] : 0;
    }
    template <typename T> T get() {
        T v;
        bytes(&v, sizeof v);
        return v;
    }
    bool done() const { return pos_ >= size_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

#if !defined(HALVO_FUZZ_NO_ENTRY)
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    halvo::host_set_log_sink([](void *, int, const char *, const char *) {}, nullptr);
    halvo::g_log_level.store(7);  // format every line: the log arguments are exercised too
    return 0;
}
#endif

// One input; also replayed by the regression tests of the test suite.
namespace halvo_fuzz {
int library_input(const uint8_t *data, size_t size) {
    reader in(data, size);
    halvo::tuning_param params;
    in.bytes(&params, sizeof params);
    // Small frames keep an execution fast; odd sizes included.
    const int32_t width = 1 + in.get<uint8_t>() % 48;
    const int32_t height = 1 + in.get<uint8_t>() % 32;
    // Bound the queue so that a huge frame_interval does not exhaust memory.
    if (params.frame_interval > 16) params.frame_interval = 1 + params.frame_interval % 16;

    init_param ip{};
    ip.xml_location = "(fuzz)";
    ip.img_width = width;
    ip.img_height = height;
    scene_handle *inst = nullptr;
    if (halvo::instance_init(&inst, &ip, &params) != 0) return 0;

    const size_t frame_bytes = static_cast<size_t>(halvo::nv21_frame_size(width, height));
    std::vector<uint8_t> image(frame_bytes);
    std::vector<int32_t> hist(256);
    std::vector<float> gyro(3 * 128), acc(3 * 128);
    face_record face{};
    for (int frame = 0; frame < 12 && !in.done(); ++frame) {
        const uint8_t what = in.get<uint8_t>();
        // Pixels: a fill byte, then a run of input bytes at an offset.
        memset(image.data(), in.get<uint8_t>(), image.size());
        const size_t run = in.get<uint8_t>();
        const size_t at = in.get<uint16_t>() % image.size();
        for (size_t i = 0; i < run && at + i < image.size(); ++i) image[at + i] = in.get<uint8_t>();
        if (what & 1) {
            in.bytes(hist.data(), hist.size() * sizeof(int32_t));
        } else {  // a histogram that matches the luma plane
            std::fill(hist.begin(), hist.end(), 0);
            for (int32_t i = 0; i < width * height; ++i) ++hist[image[static_cast<size_t>(i)]];
        }
        face = {in.get<int32_t>() % 3, in.get<int32_t>(), in.get<int32_t>(), in.get<int32_t>(),
                in.get<int32_t>()};
        if (what & 2) {  // faces inside the frame
            face.face_left = static_cast<int32_t>(static_cast<uint32_t>(face.face_left) % static_cast<uint32_t>(width));
            face.face_top = static_cast<int32_t>(static_cast<uint32_t>(face.face_top) % static_cast<uint32_t>(height));
            face.face_width = 1 + static_cast<int32_t>(static_cast<uint32_t>(face.face_width) % static_cast<uint32_t>(width));
            face.face_height = 1 + static_cast<int32_t>(static_cast<uint32_t>(face.face_height) % static_cast<uint32_t>(height));
        }
        const uint8_t sensor_count = in.get<uint8_t>();
        for (size_t i = 0; i < sensor_count % 8; ++i) {
            gyro[in.get<uint16_t>() % gyro.size()] = in.get<float>();
            acc[in.get<uint16_t>() % acc.size()] = in.get<float>();
        }
        scene_param p;
        in.bytes(&p, sizeof p);  // outputs and reserved words start with arbitrary bits
        p.image = image.data();
        p.y_hist = hist.data();
        p.face_info = &face;
        p.img_width = width;
        p.img_height = height;
        if (what & 4) p.hist_width = width, p.hist_height = height;
        std::vector<uint8_t> other;
        if (what & 128) {  // a frame of another size than the one given at init (its own buffer)
            const int32_t ow = 1 + in.get<uint8_t>() % 64;
            const int32_t oh = 1 + in.get<uint8_t>() % 64;
            other.assign(static_cast<size_t>(halvo::nv21_frame_size(ow, oh)), in.get<uint8_t>());
            p.image = other.data();
            p.img_width = ow;
            p.img_height = oh;
        }
        p.gyro_data = (what & 8) ? gyro.data() : nullptr;
        p.acc_data = (what & 16) ? acc.data() : nullptr;
        switch ((what >> 5) & 3) {
        case 0: halvoramide_run(inst, &p); break;
        case 1: halvoramide_run(inst, &p); halvoramide_run_LLS(inst, &p); halvoramide_run_flash(inst, &p); break;
        case 2: halvoramide_run_LLS(inst, &p); break;
        default: halvoramide_run_flash(inst, &p); halvoramide_run(inst, &p); break;
        }
    }
    halvoramide_deinit(&inst);
    return 0;
}
}  // namespace halvo_fuzz

#if !defined(HALVO_FUZZ_NO_ENTRY)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return halvo_fuzz::library_input(data, size);
}
#endif
