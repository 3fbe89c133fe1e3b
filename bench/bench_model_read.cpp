// Reading an XML model description: from memory, the description text and a weights block whose
// bytes outlive the constants, as an import from the compiled-model cache reads the description
// kept in its blob (dispatcher::load_model_from_buffers); and from the model file through the
// engine core (core_read_model, weights mapped or read beside it).
//
// The models are those bench/real_networks.py exports: INFERIUM_BENCH_MODELS names one or more
// description paths separated by ':'; by default the ShuffleNet v2, MobileNet v2, EfficientNet-B0
// and ResNet-18 descriptions in the build's real_networks folder. A model whose description is
// missing is skipped, e.g.
//   INFERIUM_BENCH_MODELS=/tmp/m.xml build/lib/bench_model_read --benchmark_filter=buffers \
//     --benchmark_repetitions=5
// (the repetitions report their least time as "min").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/dispatcher/model_reading.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/host/files/aligned_buffer.hpp"
#include "inferium/host/files/file_utils.hpp"
#include "inferium/host/readers/shared_weights_block.hpp"

namespace {

using namespace inferium;

std::vector<std::string> model_paths() {
  std::vector<std::string> paths;
  if (const char* listed = std::getenv("INFERIUM_BENCH_MODELS"); listed != nullptr && *listed != '\0') {
    std::string all = listed;
    std::size_t start = 0;
    while (start <= all.size()) {
      const std::size_t colon = all.find(':', start);
      const std::size_t end = colon == std::string::npos ? all.size() : colon;
      if (end > start) paths.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return paths;
  }
  for (const char* name : {"shufflenet_v2_x1_0", "mobilenet_v2", "efficientnet_b0", "resnet18"}) {
    paths.push_back(std::string(INFERIUM_BENCH_BINARY_DIR) + "/real_networks/" + name + ".xml");
  }
  return paths;
}

std::string weights_path(const std::string& description) {
  return description.substr(0, description.size() - 4) + ".bin";
}

std::shared_ptr<host::aligned_buffer> buffer_of(const std::vector<std::uint8_t>& bytes) {
  auto buffer = std::make_shared<host::aligned_buffer>(bytes.size(), 64);
  if (!bytes.empty()) std::memcpy(buffer->data(), bytes.data(), bytes.size());
  return buffer;
}

void bm_read_from_buffers(benchmark::State& state, const std::string& path) {
  if (!std::filesystem::exists(path)) {
    state.SkipWithError(("no model description at " + path).c_str());
    return;
  }
  const std::shared_ptr<host::aligned_buffer> text = buffer_of(host::read_file_bytes(path));
  std::shared_ptr<host::aligned_buffer> weights;
  if (std::filesystem::exists(weights_path(path))) {
    std::shared_ptr<host::aligned_buffer> bytes = buffer_of(host::read_file_bytes(weights_path(path)));
    weights = std::make_shared<host::shared_weights_block>(bytes->data(), bytes->size(), bytes);
  }
  std::shared_ptr<graph::model> m;
  for (auto _ : state) {
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
    m = dispatcher::load_model_from_buffers(text, weights, {});
    benchmark::DoNotOptimize(m);
  }
  if (m) state.counters["nodes"] = static_cast<double>(m->ordered_nodes().size());
}

void bm_read_file(benchmark::State& state, const std::string& path) {
  if (!std::filesystem::exists(path)) {
    state.SkipWithError(("no model description at " + path).c_str());
    return;
  }
  const dispatcher::core_handle core = dispatcher::core_create("");
  std::shared_ptr<graph::model> m;
  for (auto _ : state) {
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
    m = dispatcher::core_read_model(core, path, "");
    benchmark::DoNotOptimize(m);
  }
}

// The least time of the repetitions (--benchmark_repetitions=N): on a loaded machine the
// fastest run is the one least disturbed.
double least(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

const bool registered = [] {
  for (const std::string& path : model_paths()) {
    const std::string name = std::filesystem::path(path).stem().string();
    benchmark::RegisterBenchmark(("read_from_buffers/" + name).c_str(), bm_read_from_buffers, path)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0)
        ->ComputeStatistics("min", least);
    benchmark::RegisterBenchmark(("read_file/" + name).c_str(), bm_read_file, path)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0)
        ->ComputeStatistics("min", least);
  }
  return true;
}();

}  // namespace
