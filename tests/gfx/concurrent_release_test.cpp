// Two ways of sharing a compiled model between threads, meant for the thread sanitizer as much as for
// the outputs: eight threads running a "GFX" model of a dynamic batch at batches that cycle through
// more shapes than the model keeps plans for (so plans are made and dropped while other threads run
// theirs), and sixteen asynchronous requests on both devices running while another thread lets go of
// the compiled model and the core. Every output is checked against y = 2x + 1, exact in f32.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"

namespace inferium::gfx {
namespace {

const core::element_type f32 = core::element_type_f32;
constexpr std::uint64_t width = 64;

// y = 2x + 1 over x [batch, 64], the batch given as `batch` ("?" for a dynamic one).
std::shared_ptr<graph::model> affine_model(const std::string& batch) {
  auto x = graph::make_graph_input_node(f32, core::partial_shape_from_text("[" + batch + ",64]"));
  x->set_given_name("x");
  auto two = std::make_shared<graph::constant_node>(f32, core::static_shape{1}, std::vector<float>{2.0f});
  auto one = std::make_shared<graph::constant_node>(f32, core::static_shape{1}, std::vector<float>{1.0f});
  auto scaled = ops::make_multiply_op(x->default_output_port(), two->default_output_port());
  auto y = ops::make_element_wise_add_op(scaled->default_output_port(), one->default_output_port());
  return graph::model::construct_results_parameters({graph::make_result_node(y->default_output_port())}, {x},
                                                    "affine");
}

float input_value(std::uint64_t i, int salt) {
  return static_cast<float>(static_cast<int>((i * 7 + salt) % 101) - 50);
}

// The outputs of the request's last run that differ from 2x + 1, for the input written by
// fill_input with `salt`.
std::uint64_t wrong_outputs(const dispatcher::infer_request_handle& request, std::uint64_t count, int salt) {
  const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(request, 0);
  if (core::tensor_handle_element_count(out) != count) return count;
  const auto* y = static_cast<const float*>(core::tensor_handle_data(out));
  std::uint64_t wrong = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const float expected = 2.0f * input_value(i, salt) + 1.0f;
    if (std::memcmp(&y[i], &expected, sizeof expected) != 0) ++wrong;
  }
  return wrong;
}

TEST(ConcurrentRuns, EightThreadsAtCyclingBatchesOfADynamicModelGetTheirOwnOutputs) {
  const dispatcher::core_handle core = dispatcher::core_create("");
  const dispatcher::compiled_model_handle compiled =
      dispatcher::core_compile_model(core, affine_model("?"), "GFX", {});
  constexpr int threads = 8;
  constexpr int rounds = 28;
  std::atomic<std::uint64_t> wrong{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> team;
  for (int t = 0; t < threads; ++t) {
    team.emplace_back([&, t] {
      try {
        const dispatcher::infer_request_handle request =
            dispatcher::compiled_model_handle_create_request(compiled);
        for (int r = 0; r < rounds; ++r) {
          // Batches 1..7 in turn, each thread from another start: seven shapes, more than the plans kept.
          const std::uint64_t batch = static_cast<std::uint64_t>((t + r) % 7 + 1);
          std::vector<float> x(batch * width);
          for (std::uint64_t i = 0; i < x.size(); ++i) x[i] = input_value(i, t * 31 + r);
          dispatcher::infer_request_set_input_tensor(
              request, 0, core::tensor_handle_wrap_memory(f32, {batch, width}, x.data()));
          dispatcher::infer_request_run(request);
          wrong += wrong_outputs(request, x.size(), t * 31 + r);
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << "thread " << t << ": " << e.what();
        ++failed;
      }
    });
  }
  for (std::thread& thread : team) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0u);
}

class ReleaseWhileRunning : public ::testing::TestWithParam<const char*> {};

TEST_P(ReleaseWhileRunning, SixteenAsynchronousRequestsFinishRightAfterTheModelAndCoreAreLetGo) {
  constexpr int requests = 16;
  std::vector<dispatcher::infer_request_handle> running;
  auto core = std::make_unique<dispatcher::core_handle>(dispatcher::core_create(""));
  auto compiled = std::make_unique<dispatcher::compiled_model_handle>(
      dispatcher::core_compile_model(*core, affine_model("4"), GetParam(), {}));
  for (int r = 0; r < requests; ++r) {
    running.push_back(dispatcher::compiled_model_handle_create_request(*compiled));
    auto* x = static_cast<float*>(
        core::tensor_handle_data(dispatcher::infer_request_get_input_tensor(running.back(), 0)));
    for (std::uint64_t i = 0; i < 4 * width; ++i) x[i] = input_value(i, r);
  }
  for (int r = 0; r < requests; ++r)
    dispatcher::infer_request_start_async(running[static_cast<std::size_t>(r)]);
  // Another thread lets go of the compiled model and the core while the requests run: the requests
  // keep what they use.
  std::thread releaser([&] {
    compiled.reset();
    core.reset();
  });
  for (int r = 0; r < requests; ++r) {
    const dispatcher::infer_request_handle& request = running[static_cast<std::size_t>(r)];
    ASSERT_TRUE(dispatcher::infer_request_wait_for(request, 60000)) << r;
    EXPECT_EQ(wrong_outputs(request, 4 * width, r), 0u) << r;
  }
  releaser.join();
  // Once more from the requests alone, then they go too, each on a thread of its own.
  for (auto& request : running) dispatcher::infer_request_start_async(request);
  std::vector<std::thread> droppers;
  for (auto& request : running) {
    droppers.emplace_back([&request] {
      dispatcher::infer_request_wait_for(request, 60000);
      request = dispatcher::infer_request_handle();
    });
  }
  for (std::thread& dropper : droppers) dropper.join();
}

INSTANTIATE_TEST_SUITE_P(devices, ReleaseWhileRunning, ::testing::Values("ACC", "GFX"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace inferium::gfx
