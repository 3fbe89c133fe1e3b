// Requests of one compiled model in flight at once, under the throughput goal and under the latency
// goal, on both device plugins: each request's output equals host evaluation of its own input, and
// the runs go side by side, each on its share of the processors, rather than one after another.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "inferium/compute/run_threads.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"

namespace inferium::gfx {
namespace {

const core::element_type f32 = core::element_type_f32;
constexpr std::size_t request_count = 4;
constexpr std::size_t rows = 32;
constexpr std::size_t width = 384;
constexpr std::size_t layers = 6;

// Six layers of tanh(x W): a few milliseconds a run, long enough for runs to meet.
std::shared_ptr<graph::model> layered_model() {
  auto input = graph::make_graph_input_node(
      f32, core::partial_shape_from_text("[" + std::to_string(rows) + "," + std::to_string(width) + "]"));
  input->set_given_name("x");
  graph::output_port at = input->default_output_port();
  for (std::size_t layer = 0; layer < layers; ++layer) {
    std::vector<float> w(width * width);
    for (std::size_t i = 0; i < w.size(); ++i) {
      // A fixed pattern of small weights, so that tanh stays away from saturation.
      const int v = static_cast<int>((i * 2654435761u + layer * 97u) % 2001u) - 1000;
      w[i] = static_cast<float>(v) * (1.7f / 1000.0f / std::sqrt(static_cast<float>(width)));
    }
    auto weights = std::make_shared<graph::constant_node>(f32, core::static_shape{width, width}, w);
    auto product = ops::make_matrix_multiply_op(at, weights->default_output_port());
    at = ops::make_hyperbolic_tangent_op(product->default_output_port())->default_output_port();
  }
  auto m = graph::model::construct_results_parameters({graph::make_result_node(at)}, {input}, "layers");
  m->validate();
  return m;
}

std::vector<float> input_of(std::size_t request) {
  std::vector<float> x(rows * width);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(static_cast<int>((i * 7 + request * 131) % 61) - 30) / 30.0f;
  return x;
}

// Host evaluation of the model on one input.
std::vector<float> host_output(graph::model& model, std::vector<float> x) {
  graph::tensor_list expected(1);
  core::property_map context;
  graph::model_evaluate(model, expected, {core::tensor_handle_wrap_memory(f32, {rows, width}, x.data())},
                        context);
  const float* values = core::tensor_handle_data_as<float>(expected[0], f32);
  return std::vector<float>(values, values + rows * width);
}

struct device_case {
  const char* device;
  const char* count_key;  // the device's request count option
  bool throughput;        // the throughput goal with a request count of four, or the default goal
};

void PrintTo(const device_case& c, std::ostream* out) {
  *out << c.device << (c.throughput ? " throughput" : " latency");
}

class RequestsInFlight : public ::testing::TestWithParam<device_case> {};

TEST_P(RequestsInFlight, FourRequestsRunSideBySideAndEachEqualsHostEvaluation) {
  const int hardware = compute::hardware_thread_count();
  if (hardware < 2) GTEST_SKIP() << "one processor runs one request at a time";
  const std::shared_ptr<graph::model> model = layered_model();
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  core::property_map options;
  if (GetParam().throughput) {
    options = {{"PERFORMANCE_GOAL", core::any_value("HIGH_YIELD")},
               {GetParam().count_key, core::any_value(std::to_string(request_count))}};
  }
  const dispatcher::compiled_model_handle compiled =
      dispatcher->compile_loaded_model(model, GetParam().device, options);

  std::vector<dispatcher::infer_request_handle> requests;
  std::vector<std::vector<float>> inputs;
  for (std::size_t r = 0; r < request_count; ++r) {
    requests.push_back(dispatcher::compiled_model_handle_create_request(compiled));
    inputs.push_back(input_of(r));
    dispatcher::infer_request_set_input_tensor(
        requests.back(), 0, core::tensor_handle_wrap_memory(f32, {rows, width}, inputs.back().data()));
  }

  // The runs hold their shares of the processors while they run: while several are in flight at
  // once (each one's start before another's end), and under the throughput goal the shares in use
  // add up to more than one run's. A latency run alone holds every thread, so there only the count
  // of runs tells. The rounds stop as soon as they have shown it; on a crowded machine a round's
  // runs can end one by one before the next is started, so there are many rounds to show it in.
  const int share = std::max(1, hardware / static_cast<int>(request_count));
  int most_in_use = 0, most_runs = 0;
  for (int round = 0; round < 64 && (most_runs < 2 || (GetParam().throughput && most_in_use <= share));
       ++round) {
    compute::most_run_threads_in_use(true);
    compute::most_runs_in_flight(true);
    for (auto& r : requests) dispatcher::infer_request_start_async(r);
    for (auto& r : requests) ASSERT_TRUE(dispatcher::infer_request_wait_for(r, 60000));
    most_in_use = std::max(most_in_use, compute::most_run_threads_in_use());
    most_runs = std::max(most_runs, compute::most_runs_in_flight());
  }
  EXPECT_GE(most_runs, 2) << "the requests ran one after another";
  if (GetParam().throughput) {
    EXPECT_GT(most_in_use, share) << "the requests ran one after another";
  }

  for (std::size_t r = 0; r < request_count; ++r) {
    const std::vector<float> want = host_output(*model, inputs[r]);
    const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(requests[r], 0);
    const float* got = core::tensor_handle_data_as<float>(out, f32);
    double worst = 0.0;
    for (std::size_t i = 0; i < rows * width; ++i)
      worst = std::max(worst, std::fabs(double(got[i]) - want[i]));
    EXPECT_LT(worst, 1e-4) << "request " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(BothDevices, RequestsInFlight,
                         ::testing::Values(device_case{"ACC", "INFERENCE_REQUEST_COUNT_LIMIT", true},
                                           device_case{"GFX", "HINT_REQUEST_NUMBER", true},
                                           device_case{"ACC", "INFERENCE_REQUEST_COUNT_LIMIT", false},
                                           device_case{"GFX", "HINT_REQUEST_NUMBER", false}),
                         [](const auto& info) {
                           return std::string(info.param.device) +
                                  (info.param.throughput ? "Throughput" : "Latency");
                         });

// "ACC" requests on the executor that the options ask for run their inference there, and the wait
// and the completion on the same thread: four requests in flight at once, each restarted from its
// completion callback with a new input, give each run's own output.
TEST(RequestsOnAnAskedForExecutor, RestartedFromTheirCallbacksEachRunGivesItsOwnOutput) {
  const std::shared_ptr<graph::model> model = layered_model();
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  const dispatcher::compiled_model_handle compiled =
      dispatcher->compile_loaded_model(model, "ACC", {{"DEDICATED_EXECUTOR", core::any_value("YES")}});
  constexpr std::size_t rounds = 3;
  std::vector<dispatcher::infer_request_handle> requests;
  std::vector<std::vector<float>> inputs;
  std::vector<std::vector<std::vector<float>>> expected(request_count);
  for (std::size_t r = 0; r < request_count; ++r) {
    requests.push_back(dispatcher::compiled_model_handle_create_request(compiled));
    for (std::size_t k = 0; k < rounds; ++k)
      expected[r].push_back(host_output(*model, input_of(r * rounds + k)));
    inputs.push_back(input_of(r * rounds));
    dispatcher::infer_request_set_input_tensor(
        requests.back(), 0, core::tensor_handle_wrap_memory(f32, {rows, width}, inputs.back().data()));
  }
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t finished = 0;
  std::vector<std::size_t> round(request_count, 0);
  std::vector<double> worst(request_count, 0.0);
  std::vector<std::string> failures;
  for (std::size_t r = 0; r < request_count; ++r) {
    dispatcher::infer_request_set_callback(requests[r], [&, r](std::exception_ptr error) {
      bool again = false;
      try {
        if (error) std::rethrow_exception(error);
        const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(requests[r], 0);
        const float* got = core::tensor_handle_data_as<float>(out, f32);
        const std::vector<float>& want = expected[r][round[r]];
        for (std::size_t i = 0; i < want.size(); ++i)
          worst[r] = std::max(worst[r], std::fabs(double(got[i]) - want[i]));
        if (++round[r] < rounds) {
          // Into the memory the input tensor wraps.
          const std::vector<float> next = input_of(r * rounds + round[r]);
          std::copy(next.begin(), next.end(), inputs[r].begin());
          again = true;
          dispatcher::infer_request_start_async(requests[r]);
        }
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        failures.push_back(e.what());
        again = false;
      }
      if (!again) {
        std::lock_guard lock(mutex);
        ++finished;
        all_done.notify_all();
      }
    });
  }
  for (auto& r : requests) dispatcher::infer_request_start_async(r);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(all_done.wait_for(lock, std::chrono::seconds(120), [&] { return finished == request_count; }))
        << "the requests did not all end";
  }
  for (auto& r : requests) ASSERT_TRUE(dispatcher::infer_request_wait_for(r, 60000));
  EXPECT_TRUE(failures.empty()) << failures.front();
  for (std::size_t r = 0; r < request_count; ++r) {
    EXPECT_EQ(round[r], rounds) << "request " << r;
    EXPECT_LT(worst[r], 1e-4) << "request " << r;
  }
}

}  // namespace
}  // namespace inferium::gfx
