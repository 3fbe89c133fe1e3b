// Requests of one compiled model run on many threads at once, on both device plugins: every run
// gives the numbers of host evaluation. The requests share the compiled model's ports, whose shape
// answers are cached on first use.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"

namespace inferium::gfx {
namespace {

const core::element_type f32 = core::element_type_f32;
constexpr std::size_t thread_count = 16;
constexpr std::size_t runs_per_thread = 8;
// Holds one value per column of the [2,3] input, so broadcasting repeats it on both rows. The
// check relies on this through bias[i % 3]: element 4, in the second row, gets bias[1] = -1.
const std::vector<float> bias = {0.5f, -1.0f, 2.0f};
constexpr float scale = 3.0f;

// (x + bias) * scale over x of shape [2,3].
std::shared_ptr<graph::model> scaled_bias_model() {
  auto input = graph::make_graph_input_node(f32, core::partial_shape_from_text("[2,3]"));
  input->set_given_name("x");
  auto b = std::make_shared<graph::constant_node>(f32, core::static_shape{3}, bias);
  auto s = std::make_shared<graph::constant_node>(f32, core::static_shape{1}, std::vector<float>{scale});
  auto add = ops::make_element_wise_add_op(input->default_output_port(), b->default_output_port());
  auto mul = ops::make_multiply_op(add->default_output_port(), s->default_output_port());
  auto m = graph::model::construct_results_parameters({graph::make_result_node(mul->default_output_port())},
                                                      {input}, "scaled_bias");
  m->validate();
  return m;
}

class ConcurrentRequests : public ::testing::TestWithParam<const char*> {};

TEST_P(ConcurrentRequests, SixteenThreadsOfOneCompiledModelEachGetHostEvaluation) {
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  const dispatcher::compiled_model_handle compiled =
      dispatcher->compile_loaded_model(scaled_bias_model(), GetParam(), {});
  std::atomic<std::size_t> mismatches{0};
  std::atomic<std::size_t> failures{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      try {
        // Each thread makes a request of its own and reuses it for all its runs; the compiled
        // model is the one object the threads share, captured by reference.
        const dispatcher::infer_request_handle request =
            dispatcher::compiled_model_handle_create_request(compiled);
        for (std::size_t run = 0; run < runs_per_thread; ++run) {
          std::vector<float> x(6);
          // The inputs differ for every thread, run and element, so numbers leaking from another
          // request would show up. All are multiples of 0.25, the largest being (1500 + 70 + 5) *
          // 0.25 = 393.75, whose result (393.75 + 2) * 3 = 1187.25 is exact in f32. That is why
          // the outputs can be compared with != and no tolerance.
          for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(t * 100 + run * 10 + i) * 0.25f;
          // The tensor wraps the memory of x, so x has to outlive the run. It lives to the end of
          // the iteration, where the comparison reads it again.
          dispatcher::infer_request_set_input_tensor(request, 0,
                                                     core::tensor_handle_wrap_memory(f32, {2, 3}, x.data()));
          dispatcher::infer_request_run(request);
          // A wait that gives up after 10000 counts as one failure and ends this thread's
          // remaining runs.
          if (!dispatcher::infer_request_wait_for(request, 10000)) {
            ++failures;
            return;
          }
          const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(request, 0);
          const float* data = core::tensor_handle_data_as<float>(out, f32);
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (data[i] != (x[i] + bias[i % 3]) * scale) ++mismatches;
          }
        }
      } catch (const std::exception&) {
        // An exception leaving a thread's function would end the whole test program, so it is
        // turned into a count that the main thread checks.
        ++failures;
      }
    });
  }
  // The joins come before the counters are read, and before the locals that the threads hold by
  // reference go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0u);
  EXPECT_EQ(mismatches.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothDevices, ConcurrentRequests, ::testing::Values("ACC", "GFX"));

}  // namespace
}  // namespace inferium::gfx
