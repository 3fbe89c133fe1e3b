// One constant of a little more than 2 GiB (2^29 + 2^14 values of f32) read from a model file,
// compiled and run on both devices: fed to an addition (x + c over the whole constant) or to a
// matrix product (a row of ones times the constant as a 32768 x 16385 matrix). Each run is a child
// process of its own, under an address-space cap of 20 GiB so that a run that holds too much ends
// in the engine's out-of-memory error instead of pressing the machine; it checks values of the
// output against sums worked here and reports its resident memory (MB) after the read, its peak
// (VmHWM) and what it holds after the run with the read model released (steady). The model file
// (2 GiB on disk, under the temporary directory) is written once by a child too.
//
// A manual program: it may need up to 10 GiB of memory and 2 GiB of disk; run one at a time, e.g.
//   build/lib/bench_large_constant --benchmark_filter=ACC_add
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/memory_errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"

namespace {

using namespace inferium;

constexpr std::uint64_t rows = 32768;
constexpr std::uint64_t columns = 16385;
constexpr std::uint64_t values = rows * columns;  // 2^29 + 2^15 values: 2 GiB + 128 KiB
// Address space, not resident memory: each thread's malloc arena and stack count in it too.
constexpr std::uint64_t address_cap = std::uint64_t{20} << 30;

// Value i of the constant: small multiples of a quarter, so that every sum here is exact in f32.
float value_at(std::uint64_t i) { return static_cast<float>(i % 7) * 0.25f; }

std::string model_path(bool matmul) {
  return (std::filesystem::temp_directory_path() /
          (matmul ? "inferium-large-matmul.xml" : "inferium-large-add.xml"))
      .string();
}

void write_model(bool matmul) {
  std::vector<float> data(values);
  for (std::uint64_t i = 0; i < values; ++i) data[i] = value_at(i);
  const core::element_type f32 = core::element_type_f32;
  std::shared_ptr<graph::graph_input_node> x;
  graph::node_ptr out;
  if (matmul) {
    x = graph::make_graph_input_node(f32, core::partial_shape_from_lengths({1, rows}));
    auto c = std::make_shared<graph::constant_node>(f32, core::static_shape{rows, columns}, data.data());
    out = ops::make_matrix_multiply_op(x->output_port(0), c->output_port(0));
  } else {
    x = graph::make_graph_input_node(f32, core::partial_shape_from_lengths({values}));
    auto c = std::make_shared<graph::constant_node>(f32, core::static_shape{values}, data.data());
    out = ops::make_element_wise_add_op(x->output_port(0), c->output_port(0));
  }
  data = {};
  x->set_given_name("x");
  out->set_given_name("out");
  auto m = graph::model::construct_results_parameters({graph::make_result_node(out->output_port(0))}, {x},
                                                      "large_constant");
  transformations::xml_model_write_step(model_path(matmul), "", 0).run_on_model(m);
}

std::uint64_t status_kb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key)));
  }
  return 0;
}

struct child_report {
  int ok = 0;
  double read_mb = 0, peak_mb = 0, steady_mb = 0;
  char message[512] = {};
};

// Output element `at` as worked here: x + c with x zero, or the sum of column `at` with x ones.
float expected(bool matmul, std::uint64_t at) {
  if (!matmul) return value_at(at);
  float sum = 0.0f;
  for (std::uint64_t k = 0; k < rows; ++k) sum += value_at(k * columns + at);
  return sum;
}

child_report run_child(const std::string& device, bool matmul) {
  child_report report;
  try {
    const dispatcher::core_handle core = dispatcher::core_create("");
    dispatcher::model_ptr model = dispatcher::core_read_model(core, model_path(matmul), "");
    report.read_mb = static_cast<double>(status_kb("VmRSS:")) / 1024.0;
    dispatcher::compiled_model_handle compiled = dispatcher::core_compile_model(core, model, device, {});
    model.reset();
    dispatcher::infer_request_handle request = dispatcher::compiled_model_handle_create_request(compiled);
    core::tensor_handle in = dispatcher::infer_request_get_input_tensor(request, 0);
    auto* x = static_cast<float*>(core::tensor_handle_data(in));
    const std::uint64_t inputs = core::tensor_handle_byte_size(in) / sizeof(float);
    for (std::uint64_t i = 0; i < inputs; ++i) x[i] = matmul ? 1.0f : 0.0f;
    dispatcher::infer_request_run(request);
    const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(request, 0);
    const auto* y = static_cast<const float*>(core::tensor_handle_data(out));
    const std::uint64_t count = matmul ? columns : values;
    for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1}, count / 2 + 3, count - 2, count - 1}) {
      if (y[at] != expected(matmul, at)) {
        std::snprintf(report.message, sizeof report.message, "output %llu is %g, not %g",
                      static_cast<unsigned long long>(at), static_cast<double>(y[at]),
                      static_cast<double>(expected(matmul, at)));
        return report;
      }
    }
    report.steady_mb = static_cast<double>(status_kb("VmRSS:")) / 1024.0;
    report.peak_mb = static_cast<double>(status_kb("VmHWM:")) / 1024.0;
    report.ok = 1;
  } catch (const core::out_of_memory_error& e) {
    std::snprintf(report.message, sizeof report.message, "out of memory (peak %llu MB): %s",
                  static_cast<unsigned long long>(status_kb("VmHWM:") / 1024), e.what());
  } catch (const std::exception& e) {
    std::snprintf(report.message, sizeof report.message, "error (peak %llu MB): %s",
                  static_cast<unsigned long long>(status_kb("VmHWM:") / 1024), e.what());
  }
  return report;
}

// Runs `work` in a child process; false when the child did not end by itself.
template <typename Work>
bool in_child(child_report& report, Work&& work) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return false;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(pipe_ends[0]);
    const rlimit limit{address_cap, address_cap};
    setrlimit(RLIMIT_AS, &limit);
    const child_report r = work();
    const ssize_t written = write(pipe_ends[1], &r, sizeof r);
    _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  close(pipe_ends[1]);
  const ssize_t got = read(pipe_ends[0], &report, sizeof report);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return got == static_cast<ssize_t>(sizeof report) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_LargeConstant(benchmark::State& state, const std::string& device, bool matmul) {
  if (!std::filesystem::exists(model_path(matmul))) {
    child_report written;
    if (!in_child(written, [matmul] {
          child_report r;
          write_model(matmul);
          r.ok = 1;
          return r;
        })) {
      state.SkipWithError("the model file could not be written");
      return;
    }
  }
  for (auto _ : state) {
    child_report report;
    if (!in_child(report, [&] { return run_child(device, matmul); })) {
      state.SkipWithError("the run's process ended without a report (a signal or an exit of its own)");
      return;
    }
    if (!report.ok) {
      state.SkipWithError(report.message);
      return;
    }
    state.counters["read_mb"] = report.read_mb;
    state.counters["peak_mb"] = report.peak_mb;
    state.counters["steady_mb"] = report.steady_mb;
    state.counters["constant_mb"] = static_cast<double>(values * sizeof(float)) / (1024.0 * 1024.0);
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_LargeConstant, ACC_add, std::string("ACC"), false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_LargeConstant, GFX_add, std::string("GFX"), false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_LargeConstant, ACC_matmul, std::string("ACC"), true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_LargeConstant, GFX_matmul, std::string("GFX"), true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
