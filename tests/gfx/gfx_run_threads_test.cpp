// Concurrent requests of the second device share the machine's threads the way the first device's
// do: each run takes the threads its performance goal and request count give (under the latency
// goal, every thread while it is alone and a part of them when other runs meet it), and runs wait
// while those in flight hold too many. A probe operation of the test, with a kernel of its own, counts
// what the runs keep busy: the parts of its work that run at once over all requests (each part on a
// thread of its own), the runs inside it at once, the thread count each run holds and the threads
// that the runs in flight hold by the executor's budget. The model around the probe runs the
// threaded depthwise and max-pooling kernels; every result equals host evaluation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/convolution/grouped_convolution_op.hpp"
#include "inferium/ops/pooling/max_pool_op.hpp"
#include "tests/support/host_test_ops.hpp"

namespace inferium::gfx {
namespace {

const core::element_type f32 = core::element_type_f32;
const core::static_shape input_shape{1, 6, 128, 128};
constexpr std::size_t request_threads = 16;
constexpr std::size_t runs_per_thread = 3;
constexpr std::size_t distinct_inputs = 4;
// The probe's work: this many items, each standing for a millisecond of work.
constexpr std::int64_t probe_items = 16;

// The highest value the counter reached.
void raise_to(std::atomic<int>& peak, int value) {
  int seen = peak.load();
  while (value > seen && !peak.compare_exchange_weak(seen, value)) {
  }
}

// What the probe saw over the requests of one case.
struct probe_counts {
  std::atomic<int> active_parts{0};
  std::atomic<int> peak_parts{0};
  std::atomic<int> active_runs{0};
  std::atomic<int> peak_runs{0};
  std::atomic<int> peak_budget{0};
  std::atomic<int> most_parts_of_a_run{0};  // the most parts of one run at work at once
  std::mutex lock;
  std::set<int> shares;  // the OpenMP counts that runs held inside the probe

  void reset() {
    active_parts = peak_parts = active_runs = peak_runs = peak_budget = most_parts_of_a_run = 0;
    std::lock_guard<std::mutex> guard(lock);
    shares.clear();
  }
};

probe_counts counts;

// Passes its input through; its host evaluation is the copy.
constexpr char thread_probe_name[] = "thread_probe";
using thread_probe_op = testing::pass_through_op<thread_probe_name>;

// The probe's kernel copies its input in parts over the run's threads, counting itself in while
// each part works.
class thread_probe_kernel final : public compute::kernel {
 public:
  void run(compute::tensor_list& outputs, const compute::tensor_list& inputs,
           const compute::kernel_context&) const override {
    const core::tensor_handle& in = inputs.at(0);
    core::tensor_handle& out = compute::output_shaped(outputs, 0, core::tensor_handle_shape(in));
    const auto* x = static_cast<const float*>(core::tensor_handle_data(in));
    auto* y = static_cast<float*>(core::tensor_handle_data(out));
    const auto n = static_cast<std::int64_t>(core::tensor_handle_element_count(in));
    raise_to(counts.peak_runs, ++counts.active_runs);
    raise_to(counts.peak_budget, compute::run_threads_in_use());
    {
      std::lock_guard<std::mutex> guard(counts.lock);
      counts.shares.insert(omp_get_max_threads());
    }
    // The parts of this run at work at once (a crowded run cuts more parts than threads, which
    // take them one after the other).
    std::atomic<int> parts_of_this_run{0};
    std::atomic<int> most_of_this_run{0};
    compute::parallel_parts(probe_items, 1, [&](std::int64_t begin, std::int64_t end) {
      raise_to(counts.peak_parts, ++counts.active_parts);
      raise_to(most_of_this_run, ++parts_of_this_run);
      std::this_thread::sleep_for(std::chrono::milliseconds(end - begin));
      const std::int64_t first = n * begin / probe_items, last = n * end / probe_items;
      std::memcpy(y + first, x + first, static_cast<std::size_t>(last - first) * sizeof(float));
      --parts_of_this_run;
      --counts.active_parts;
    });
    raise_to(counts.most_parts_of_a_run, most_of_this_run.load());
    --counts.active_runs;
  }
};

const bool probe_registered = [] {
  compute::register_kernel("thread_probe", "test1", [](const graph::node_base&) -> compute::kernel_ptr {
    return std::make_unique<thread_probe_kernel>();
  });
  return true;
}();

std::vector<float> values(std::uint64_t count, unsigned seed) {
  std::vector<float> v(count);
  std::uint32_t x = seed;
  for (float& f : v) {
    x = x * 1664525u + 1013904223u;
    f = static_cast<float>((x >> 9) % 2001) / 1000.0f - 1.0f;
  }
  return v;
}

// x -> depthwise 3x3 (a constant filter) -> probe -> 2x2 max pooling by 2.
std::shared_ptr<graph::model> probed_model() {
  auto x = graph::make_graph_input_node(f32, core::partial_shape_from_static_shape(input_shape));
  x->set_given_name("x");
  auto filter = std::make_shared<graph::constant_node>(f32, core::static_shape{input_shape[1], 1, 1, 3, 3},
                                                       values(input_shape[1] * 9, 5));
  auto conv = ops::make_grouped_convolution_op(x->output_port(0), filter->output_port(0), {1, 1}, {1, 1},
                                               {1, 1}, {1, 1});
  auto probe = std::make_shared<thread_probe_op>(graph::output_port_list{conv->output_port(0)});
  auto pool = ops::make_max_pool_op(probe->output_port(0), {2, 2}, {0, 0}, {0, 0}, {2, 2});
  pool->set_given_name("y");
  return graph::model::construct_results_parameters({graph::make_result_node(pool->output_port(0))}, {x},
                                                    "probed");
}

struct threads_case {
  const char* name;
  const char* goal;         // "" leaves the default (low latency)
  int requests_per_thread;  // the request count is the hardware threads over this (0: none given)
};

void PrintTo(const threads_case& c, std::ostream* out) { *out << c.name; }

class GfxRunThreads : public ::testing::TestWithParam<threads_case> {};

TEST_P(GfxRunThreads, ConcurrentRequestsHoldNoMoreThreadsThanAllowedAndGiveHostEvaluation) {
  const int hardware = compute::hardware_thread_count();
  const threads_case& c = GetParam();
  core::property_map properties;
  std::uint32_t request_count = 0;
  if (*c.goal != '\0') properties.emplace("PERFORMANCE_GOAL", core::any_value(std::string(c.goal)));
  if (c.requests_per_thread > 0) {
    request_count = static_cast<std::uint32_t>(std::max(1, hardware / c.requests_per_thread));
    properties.emplace("HINT_REQUEST_NUMBER", core::make_any_value(request_count));
  }
  const bool throughput = std::string(c.goal) == "HIGH_YIELD" && request_count > 0;
  const int share = throughput ? std::max(1, hardware / static_cast<int>(request_count)) : hardware;

  std::shared_ptr<graph::model> model = probed_model();
  std::vector<std::vector<float>> inputs, expected;
  for (std::size_t i = 0; i < distinct_inputs; ++i) {
    inputs.push_back(values(input_shape[0] * input_shape[1] * input_shape[2] * input_shape[3], 100 + i));
    graph::tensor_list out(1);
    core::property_map context;
    graph::model_evaluate(*model, out,
                          {core::tensor_handle_wrap_memory(f32, input_shape, inputs.back().data())}, context);
    const float* r = static_cast<const float*>(core::tensor_handle_data(out[0]));
    expected.emplace_back(r, r + core::tensor_handle_element_count(out[0]));
  }

  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  const dispatcher::compiled_model_handle compiled =
      dispatcher->compile_loaded_model(model, "GFX", properties);
  counts.reset();
  std::atomic<std::size_t> mismatches{0};
  std::atomic<std::size_t> failures{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < request_threads; ++t) {
    threads.emplace_back([&, t] {
      try {
        const dispatcher::infer_request_handle request =
            dispatcher::compiled_model_handle_create_request(compiled);
        for (std::size_t run = 0; run < runs_per_thread; ++run) {
          const std::size_t which = (t + run) % distinct_inputs;
          dispatcher::infer_request_set_input_tensor(
              request, 0, core::tensor_handle_wrap_memory(f32, input_shape, inputs[which].data()));
          dispatcher::infer_request_run(request);
          if (!dispatcher::infer_request_wait_for(request, 60000)) {
            ++failures;
            return;
          }
          const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(request, 0);
          const float* y = core::tensor_handle_data_as<float>(out, f32);
          const std::vector<float>& r = expected[which];
          if (core::tensor_handle_element_count(out) != r.size()) {
            ++mismatches;
            continue;
          }
          for (std::size_t i = 0; i < r.size(); ++i) {
            if (!(std::fabs(y[i] - r[i]) <= 1e-5f + 1e-4f * std::fabs(r[i]))) ++mismatches;
          }
        }
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0u);
  EXPECT_EQ(mismatches.load(), 0u);

  // Every run held the share its options give, or less while other processes kept processors busy
  // (the tests run side by side), and no run kept more threads busy than that.
  ASSERT_FALSE(counts.shares.empty());
  EXPECT_GE(*counts.shares.begin(), 1);
  EXPECT_LE(*counts.shares.rbegin(), share);
  EXPECT_LE(counts.most_parts_of_a_run.load(), share);
  // The runs in flight never held more than the machine's threads, by the budget and by what the
  // probe saw working at once.
  EXPECT_LE(counts.peak_budget.load(), hardware);
  EXPECT_LE(counts.peak_parts.load(), hardware);
  // Runs that ask for every thread (the latency goal, or a throughput count of one) split the
  // machine when they meet (each at least one thread); smaller throughput shares stay as they are.
  const bool splits = share >= hardware;
  EXPECT_LE(counts.peak_runs.load(), splits ? hardware : std::max(1, hardware / share));
  // Runs whose shares fit the machine together went side by side, and so did whole-machine runs that met.
  EXPECT_GE(counts.peak_runs.load(), std::min(2, splits ? hardware : hardware / share));
}

INSTANTIATE_TEST_SUITE_P(
    Goals, GfxRunThreads,
    ::testing::Values(threads_case{"LowLatencyRunsThatMeetShareEveryThread", "", 0},
                      threads_case{"LowLatencyWithARequestCountSharesEveryThread", "LOW_LAG", 4},
                      threads_case{"ThroughputRunsGoSideBySideOnTheirShares", "HIGH_YIELD", 4},
                      threads_case{"ThroughputOfOneThreadARun", "HIGH_YIELD", 1}),
    [](const ::testing::TestParamInfo<threads_case>& info) { return info.param.name; });

TEST(GfxRunThreads, ARequestCountThatIsNotANumberIsRefusedNamingTheOption) {
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  core::property_map properties{{"PERFORMANCE_GOAL", core::any_value(std::string("HIGH_YIELD"))},
                                {"HINT_REQUEST_NUMBER", core::any_value(std::string("4x"))}};
  try {
    dispatcher->compile_loaded_model(probed_model(), "GFX", properties);
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("HINT_REQUEST_NUMBER"));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("'4x'"));
  }
}

}  // namespace
}  // namespace inferium::gfx
