// A plan of a model whose input is not static runs the plan of each concrete input shape it meets:
// built at the first run of the shape, kept for the next ones, four at a time; a shape's build
// holds up no run of a shape already built, and the first runs of one shape at once build it once.
// A convolution with a bias and a rectifier over an input of dynamic batch, run at two batches in
// turn, is checked against the sums written out here in double.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/test_gate.hpp"
#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "tests/compute/kernel_test_values.hpp"
#include "tests/support/host_test_ops.hpp"

namespace inferium::compute {
namespace {

constexpr std::uint64_t channels = 3, filters = 4, height = 6, width = 7;

struct convolution_model {
  std::shared_ptr<graph::model> model;
  std::vector<float> filter = testing::uniform_floats(filters * channels * 9, -1.0f, 1.0f, 71);
  std::vector<float> bias = testing::uniform_floats(filters, -0.5f, 0.5f, 72);
};

inferium::testing::test_gate gate;

// Passes its input through; its host evaluation is the copy.
constexpr char build_gate_name[] = "build_gate";
using build_gate_op = inferium::testing::pass_through_op<build_gate_name>;

class copy_kernel final : public kernel {
 public:
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::tensor_handle& in = inputs.at(0);
    core::tensor_handle& out = output_shaped(outputs, 0, core::tensor_handle_shape(in));
    std::memcpy(core::tensor_handle_data(out), core::tensor_handle_data(in),
                core::tensor_handle_byte_size(in));
  }
};

// The factory waits at the gate for a node of batch 3, then makes the copy.
const bool gate_registered = [] {
  register_kernel("build_gate", "test1", [](const graph::node_base& node) -> kernel_ptr {
    const core::partial_shape& shape = node.input_partial_shape(0);
    if (core::partial_shape_is_static(shape) && core::partial_shape_to_lengths(shape).at(0) == 3) {
      gate.pass();
    }
    return std::make_unique<copy_kernel>();
  });
  return true;
}();

// relu(conv3x3(x, pads 1) + bias) over [?, 3, 6, 7], through the build gate when `gated`.
convolution_model make_model(bool gated = false) {
  convolution_model m;
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[?,3,6,7]"));
  const auto filter = std::make_shared<graph::constant_node>(
      core::element_type_f32, core::static_shape{filters, channels, 3, 3}, m.filter);
  const auto bias = std::make_shared<graph::constant_node>(core::element_type_f32,
                                                           core::static_shape{1, filters, 1, 1}, m.bias);
  const auto conv =
      ops::make_convolution_op(x->output_port(0), filter->output_port(0), {1, 1}, {1, 1}, {1, 1}, {1, 1});
  const auto shifted = ops::make_element_wise_add_op(conv->output_port(0), bias->output_port(0));
  graph::node_ptr last = ops::make_rectify_op(shifted->output_port(0));
  if (gated) last = std::make_shared<build_gate_op>(graph::output_port_list{last->output_port(0)});
  m.model = graph::model::construct_results_parameters({graph::make_result_node(last->output_port(0))}, {x},
                                                       "dynamic");
  return m;
}

std::vector<double> expected(const convolution_model& m, const std::vector<float>& x, std::uint64_t batch) {
  std::vector<double> y(batch * filters * height * width);
  for (std::uint64_t n = 0; n < batch; ++n)
    for (std::uint64_t f = 0; f < filters; ++f)
      for (std::uint64_t i = 0; i < height; ++i)
        for (std::uint64_t j = 0; j < width; ++j) {
          double sum = m.bias[f];
          for (std::uint64_t c = 0; c < channels; ++c)
            for (std::int64_t di = -1; di <= 1; ++di)
              for (std::int64_t dj = -1; dj <= 1; ++dj) {
                const std::int64_t a = static_cast<std::int64_t>(i) + di,
                                   b = static_cast<std::int64_t>(j) + dj;
                if (a < 0 || b < 0 || a >= static_cast<std::int64_t>(height) ||
                    b >= static_cast<std::int64_t>(width))
                  continue;
                sum += static_cast<double>(x[((n * channels + c) * height + a) * width + b]) *
                       m.filter[((f * channels + c) * 3 + (di + 1)) * 3 + (dj + 1)];
              }
          y[((n * filters + f) * height + i) * width + j] = std::max(sum, 0.0);
        }
  return y;
}

std::vector<float> run_batch(const execution_plan& plan, plan_workspace& workspace,
                             const std::vector<float>& x, std::uint64_t batch) {
  core::tensor_handle in = core::tensor_handle_allocate(
      core::element_type_f32, {batch, channels, height, width}, core::make_default_allocator());
  std::memcpy(core::tensor_handle_data(in), x.data(), x.size() * sizeof(float));
  tensor_list outputs(1);
  plan.run(workspace, {in}, outputs);
  EXPECT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{batch, filters, height, width}));
  const auto* p = static_cast<const float*>(core::tensor_handle_data(outputs[0]));
  return std::vector<float>(p, p + core::tensor_handle_element_count(outputs[0]));
}

void expect_close(const std::vector<float>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 1e-4 * (1.0 + std::fabs(want[i]))) << what << " at " << i;
}

TEST(ShapedPlans, TwoBatchesInTurnRunPlansOfTheirOwnBuiltOnceEach) {
  const convolution_model m = make_model();
  for (const int threads : {1, 4}) {
    const scoped_thread_count count(threads);
    const auto plan = execution_plan::build(m.model);
    plan_workspace workspace(*plan);
    const std::vector<float> two = testing::uniform_floats(2 * channels * height * width, -1.0f, 1.0f, 73);
    const std::vector<float> three = testing::uniform_floats(3 * channels * height * width, -1.0f, 1.0f, 74);
    const std::string on = " on " + std::to_string(threads) + " threads";
    for (int round = 0; round < 2; ++round) {
      expect_close(run_batch(*plan, workspace, two, 2), expected(m, two, 2), "batch 2" + on);
      expect_close(run_batch(*plan, workspace, three, 3), expected(m, three, 3), "batch 3" + on);
    }
    EXPECT_EQ(plan->shaped_build_count(), 2u) << on;
    EXPECT_EQ(plan->shaped_plan_count(), 2u) << on;
  }
}

TEST(ShapedPlans, KeepTheEightShapesRunLastAndBuildADroppedOneAgain) {
  const convolution_model m = make_model();
  const auto plan = execution_plan::build(m.model);
  plan_workspace workspace(*plan);
  for (std::uint64_t batch = 1; batch <= 9; ++batch) {
    const std::vector<float> x = testing::uniform_floats(batch * channels * height * width, -1.0f, 1.0f, 75);
    expect_close(run_batch(*plan, workspace, x, batch), expected(m, x, batch),
                 "batch " + std::to_string(batch));
  }
  EXPECT_EQ(plan->shaped_plan_count(), 8u);
  EXPECT_EQ(plan->shaped_build_count(), 9u);
  // Batch 9 is kept; batch 1 was dropped and is built again.
  const std::vector<float> x1 = testing::uniform_floats(channels * height * width, -1.0f, 1.0f, 76);
  const std::vector<float> x9 = testing::uniform_floats(9 * channels * height * width, -1.0f, 1.0f, 77);
  expect_close(run_batch(*plan, workspace, x9, 9), expected(m, x9, 9), "batch 9 again");
  EXPECT_EQ(plan->shaped_build_count(), 9u);
  expect_close(run_batch(*plan, workspace, x1, 1), expected(m, x1, 1), "batch 1 again");
  EXPECT_EQ(plan->shaped_build_count(), 10u);
  EXPECT_EQ(plan->shaped_plan_count(), 8u);
}

// One shape runs at a time in a workspace: a shape's workspace takes the largest arena that the
// workspace keeps where that is large enough, a larger shape's arena replaces the smaller ones, and
// every shape still gives its own right values when the shapes run in turn in the same memory.
TEST(ShapedPlans, ShapesRunInTurnShareTheLargestArenaThatHoldsThem) {
  const convolution_model m = make_model();
  const auto plan = execution_plan::build(m.model);
  plan_workspace workspace(*plan);
  const auto x_of = [](std::uint64_t batch) {
    return testing::uniform_floats(batch * channels * height * width, -1.0f, 1.0f,
                                   80 + static_cast<int>(batch));
  };
  for (const std::uint64_t batch : {3, 1, 2, 3, 1}) {
    const std::vector<float> x = x_of(batch);
    expect_close(run_batch(*plan, workspace, x, batch), expected(m, x, batch),
                 "batch " + std::to_string(batch));
  }
  EXPECT_EQ(workspace.arena_count(), 1u);
  // A larger shape needs an arena of its own; the smaller ones then run in it too.
  for (const std::uint64_t batch : {4, 2, 4, 1, 3}) {
    const std::vector<float> x = x_of(batch);
    expect_close(run_batch(*plan, workspace, x, batch), expected(m, x, batch),
                 "batch " + std::to_string(batch));
  }
  EXPECT_EQ(workspace.arena_count(), 1u);
  EXPECT_EQ(plan->shaped_build_count(), 4u);
}

TEST(ShapedPlans, ARunOfABuiltShapeDoesNotWaitForAnotherShapesBuild) {
  const convolution_model m = make_model(true);
  const auto plan = execution_plan::build(m.model);
  const std::vector<float> two = testing::uniform_floats(2 * channels * height * width, -1.0f, 1.0f, 78);
  const std::vector<float> three = testing::uniform_floats(3 * channels * height * width, -1.0f, 1.0f, 79);
  plan_workspace first(*plan), second(*plan), third(*plan);
  expect_close(run_batch(*plan, first, two, 2), expected(m, two, 2), "batch 2 before");
  gate.close();
  // The first run of batch 3 builds its plan and is held in the build.
  auto held = std::async(std::launch::async, [&] { return run_batch(*plan, second, three, 3); });
  const bool reached = gate.wait_reached(std::chrono::seconds(20));
  EXPECT_TRUE(reached) << "the build of batch 3 never came to the gate";
  // A run of batch 2, built already, ends while the build is held.
  auto free_run = std::async(std::launch::async, [&] { return run_batch(*plan, first, two, 2); });
  const bool ended = free_run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // A second first run of batch 3 waits for that build rather than come to the gate with a build
  // of its own.
  auto again = std::async(std::launch::async, [&] { return run_batch(*plan, third, three, 3); });
  const bool both = gate.wait_reached(std::chrono::milliseconds(500), 2);
  gate.open_it();
  EXPECT_TRUE(ended) << "a run of a built shape waited for another shape's build";
  EXPECT_FALSE(both) << "a second first run of batch 3 built it again";
  expect_close(free_run.get(), expected(m, two, 2), "batch 2 during the build");
  expect_close(held.get(), expected(m, three, 3), "batch 3 after its build");
  expect_close(again.get(), expected(m, three, 3), "batch 3 after waiting for the build");
  EXPECT_EQ(plan->shaped_build_count(), 2u);
  EXPECT_EQ(plan->shaped_plan_count(), 2u);
  expect_close(run_batch(*plan, second, three, 3), expected(m, three, 3), "batch 3 once kept");
  EXPECT_EQ(plan->shaped_build_count(), 2u);
}

TEST(ShapedPlans, AnInputTheModelDoesNotTakeIsStillRefusedByName) {
  const convolution_model m = make_model();
  const auto plan = execution_plan::build(m.model);
  plan_workspace workspace(*plan);
  core::tensor_handle wrong =
      core::tensor_handle_allocate(core::element_type_f32, {1, 2, 6, 7}, core::make_default_allocator());
  tensor_list outputs(1);
  try {
    plan->run(workspace, {wrong}, outputs);
    FAIL() << "a run of 2 channels where the model takes 3 must fail";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("[1,2,6,7]"), std::string::npos) << e.what();
  }
  EXPECT_EQ(plan->shaped_build_count(), 0u);
}

}  // namespace
}  // namespace inferium::compute
