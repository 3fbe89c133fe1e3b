// A compile and a run on both devices in child processes whose address space is capped, from far too
// little above what the process holds to plenty: each child either gives the right outputs or the
// engine's out-of-memory error, never an exit of the process (the OpenMP runtime's when it cannot
// start a team's thread) or a signal.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "tests/support/address_space_cap.hpp"

namespace inferium::gfx {
namespace {

constexpr int channels = 16;
constexpr int side = 16;
constexpr int layers = 4;

// The outcomes a child reports through its exit status (away from 1, the OpenMP runtime's exit).
enum outcome : int { engine_error = 40, other_error = 41, bare_bad_alloc = 42, right = 43, wrong = 44 };

// Filter value of output channel o, input channel i and tap t of layer l: -1, 0 or 1, so that with
// small whole inputs every sum of the chain is a whole number, computed here exactly.
float filter_value(int l, int o, int i, int t) { return static_cast<float>((o * 5 + i * 3 + t + l) % 3 - 1); }
float bias_value(int l, int o) { return static_cast<float>((o + l) % 4 - 2); }
float input_value(std::size_t i) { return static_cast<float>(static_cast<int>(i % 5) - 2); }

// x [1,16,16,16] through 3x3 convolutions (padding 1) with a bias each.
std::shared_ptr<graph::model> conv_chain() {
  const core::element_type f32 = core::element_type_f32;
  auto x = graph::make_graph_input_node(f32, core::partial_shape_from_lengths({1, channels, side, side}));
  x->set_given_name("x");
  graph::output_port port = x->default_output_port();
  for (int l = 0; l < layers; ++l) {
    std::vector<float> weights;
    for (int o = 0; o < channels; ++o)
      for (int i = 0; i < channels; ++i)
        for (int t = 0; t < 9; ++t) weights.push_back(filter_value(l, o, i, t));
    auto filter =
        std::make_shared<graph::constant_node>(f32, core::static_shape{channels, channels, 3, 3}, weights);
    std::vector<float> biases;
    for (int o = 0; o < channels; ++o) biases.push_back(bias_value(l, o));
    auto bias = std::make_shared<graph::constant_node>(f32, core::static_shape{1, channels, 1, 1}, biases);
    auto conv = ops::make_convolution_op(port, filter->default_output_port(), {1, 1}, {1, 1}, {1, 1}, {1, 1});
    auto add = ops::make_element_wise_add_op(conv->default_output_port(), bias->default_output_port());
    port = add->default_output_port();
  }
  return graph::model::construct_results_parameters({graph::make_result_node(port)}, {x}, "conv_chain");
}

// The chain computed here, in exact integer arithmetic.
std::vector<float> expected_outputs() {
  std::vector<std::int64_t> now(channels * side * side);
  for (std::size_t i = 0; i < now.size(); ++i) now[i] = static_cast<std::int64_t>(input_value(i));
  for (int l = 0; l < layers; ++l) {
    std::vector<std::int64_t> next(now.size());
    for (int o = 0; o < channels; ++o)
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          auto sum = static_cast<std::int64_t>(bias_value(l, o));
          for (int i = 0; i < channels; ++i)
            for (int t = 0; t < 9; ++t) {
              const int yy = y + t / 3 - 1;
              const int xx = x + t % 3 - 1;
              if (yy < 0 || yy >= side || xx < 0 || xx >= side) continue;
              sum += static_cast<std::int64_t>(filter_value(l, o, i, t)) * now[(i * side + yy) * side + xx];
            }
          next[(o * side + y) * side + x] = sum;
        }
    now = std::move(next);
  }
  return std::vector<float>(now.begin(), now.end());
}

int child_compile_and_run(const char* device, const std::shared_ptr<graph::model>& model,
                          const std::vector<float>& expected, std::uint64_t headroom) {
  return testing::outcome_of(
      [&]() -> int {
        testing::cap_address_space(headroom);
        const dispatcher::core_handle core = dispatcher::core_create("");
        dispatcher::compiled_model_handle compiled = dispatcher::core_compile_model(core, model, device, {});
        dispatcher::infer_request_handle request = dispatcher::compiled_model_handle_create_request(compiled);
        core::tensor_handle in = dispatcher::infer_request_get_input_tensor(request, 0);
        auto* x = static_cast<float*>(core::tensor_handle_data(in));
        for (std::size_t i = 0; i < expected.size(); ++i) x[i] = input_value(i);
        for (int run = 0; run < 2; ++run) {
          dispatcher::infer_request_run(request);
          dispatcher::infer_request_wait_for(request, 60000);
          const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(request, 0);
          if (core::tensor_handle_element_count(out) != expected.size()) return wrong;
          // Within the rounding of f32 against the largest output: under a cap a convolution may
          // be computed another way, whose sums are not all exact.
          const auto* y = static_cast<const float*>(core::tensor_handle_data(out));
          float largest = 1.0f;
          for (const float e : expected) largest = std::max(largest, std::fabs(e));
          for (std::size_t i = 0; i < expected.size(); ++i)
            if (!(std::fabs(y[i] - expected[i]) <= 1e-4f * largest)) return wrong;
        }
        return right;
      },
      {engine_error, bare_bad_alloc, other_error});
}

class AddressSpaceCaps : public ::testing::TestWithParam<const char*> {};

TEST_P(AddressSpaceCaps, GiveTheRightOutputsOrTheEnginesOutOfMemoryErrorNeverAnExit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators end the process when memory runs out instead of failing";
#endif
  const char* device = GetParam();
  const std::shared_ptr<graph::model> model = conv_chain();
  const std::vector<float> expected = expected_outputs();
  const char* names[] = {"the engine's out-of-memory error", "another error (see its message above)",
                         "a bare std::bad_alloc", "the right outputs", "wrong outputs"};
  // MiB above what the process holds when the cap is set.
  const std::uint64_t headrooms[] = {4, 16, 48, 96, 160, 256, 384, 512, 768, 1024, 2048, 4096};
  int last = -1;
  for (const std::uint64_t headroom : headrooms) {
    SCOPED_TRACE(std::to_string(headroom) + " MiB");
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A child that hangs (a lock held by a thread of the parent at the fork) ends itself.
      alarm(120);
      _exit(child_compile_and_run(device, model, expected, headroom << 20));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    last = WEXITSTATUS(status);
    EXPECT_TRUE(last == engine_error || last == right)
        << (last >= engine_error && last <= wrong ? names[last - engine_error]
                                                  : "an exit of the process itself")
        << " (exit status " << last << ")";
  }
  EXPECT_EQ(last, right) << "the largest cap leaves room enough";
}

INSTANTIATE_TEST_SUITE_P(devices, AddressSpaceCaps, ::testing::Values("ACC", "GFX"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace inferium::gfx
