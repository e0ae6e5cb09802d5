// Cost of loading the sample tuning document: the whole init + deinit, the
// loading step alone, and the key reads with a fresh XPath look-up per key
// (as the loader does) against one look-up for all keys, in one run.
// Log lines are dropped, so the figures are the library's own work.
#include "api/instance.h"
#include "halvoramide.h"
#include "platform/host.h"
#include "tuning/qelt_xml.h"
#include "tuning/tuning_load.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string sample_path = [] {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../data/tuning/sample.xml";
}();

void drop_line(void *, int, const char *, const char *) {}

struct quiet_log {
    quiet_log() { halvo::host_set_log_sink(&drop_line, nullptr); }
    ~quiet_log() { halvo::host_set_log_sink(nullptr, nullptr); }
};

void BM_init_deinit_sample(benchmark::State &state) {
    quiet_log quiet;
    init_param ip{};
    ip.xml_location = sample_path.c_str();
    ip.img_width = static_cast<int32_t>(state.range(0));
    ip.img_height = static_cast<int32_t>(state.range(1));
    for (auto _ : state) {
        scene_handle *h = nullptr;
        if (halvoramide_init(&h, &ip) != 0) {
            state.SkipWithError("init failed");
            break;
        }
        benchmark::DoNotOptimize(h);
        halvoramide_deinit(&h);
    }
}

void BM_tuning_param_load(benchmark::State &state) {
    quiet_log quiet;
    for (auto _ : state) {
        halvo::tuning_param p{};
        benchmark::DoNotOptimize(halvo::tuning_param_load(sample_path.c_str(), &p));
        benchmark::DoNotOptimize(&p);
    }
}

void BM_open_close(benchmark::State &state) {
    quiet_log quiet;
    for (auto _ : state) {
        pugi::xml_document *doc = nullptr;
        halvo::qelt_xml_init(&doc, sample_path.c_str());
        benchmark::DoNotOptimize(doc);
        halvo::qelt_xml_praser_deinit(&doc);
    }
}

// The loader's reads: each key looks up UNIFORM_SD_12345/tuning_param anew.
void BM_read_keys_xpath_per_key(benchmark::State &state) {
    quiet_log quiet;
    pugi::xml_document *doc = nullptr;
    halvo::qelt_xml_init(&doc, sample_path.c_str());
    for (auto _ : state) {
        halvo::tuning_param p{};
        halvo::tuning_param_read(doc, &p);
        benchmark::DoNotOptimize(&p);
    }
    halvo::qelt_xml_praser_deinit(&doc);
}

// For comparison: one look-up, then every key read from the node found.
void BM_read_keys_node_once(benchmark::State &state) {
    quiet_log quiet;
    pugi::xml_document *doc = nullptr;
    halvo::qelt_xml_init(&doc, sample_path.c_str());
    for (auto _ : state) {
        halvo::tuning_param p{};
        pugi::xml_node node;
        halvo::qelt_xml_get_node_by_tag(doc, halvo::tuning_node_path, &node);
        for (const halvo::tuning_key &key : halvo::tuning_keys)
            halvo::qelt_xml_praser_get(doc, &node, nullptr, key.name, halvo::tuning_field(&p, key),
                                       halvo::qelt_xml_type_width(key.type), key.type);
        benchmark::DoNotOptimize(&p);
    }
    halvo::qelt_xml_praser_deinit(&doc);
}

}  // namespace

BENCHMARK(BM_init_deinit_sample)->Args({640, 480})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tuning_param_load)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_open_close)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_read_keys_xpath_per_key)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_read_keys_node_once)->Unit(benchmark::kMicrosecond);
