#include "inferium/compute/execution_plan.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/state_variable.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/state/variable_ops.hpp"
#include "tests/support/affine_test_model.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::compute {
namespace {

std::vector<float> values_of(const core::tensor_handle& t) {
  const float* p = static_cast<const float*>(core::tensor_handle_data(t));
  return std::vector<float>(p, p + core::tensor_handle_element_count(t));
}

core::tensor_handle tensor_of(std::vector<float>& data, core::static_shape shape) {
  return core::tensor_handle_wrap_memory(core::element_type_f32, shape, data.data());
}

// (x + {1,2,3,4}) * y, worked by hand.
std::vector<float> affine(const std::vector<float>& x, const std::vector<float>& y) {
  std::vector<float> out(4);
  for (int i = 0; i < 4; ++i) out[i] = (x[i] + static_cast<float>(i + 1)) * y[i];
  return out;
}

TEST(ExecutionPlan, RunsIntoCallerTensorsAndIntoTensorsOfItsOwn) {
  auto plan = execution_plan::build(testing::affine_model());
  ASSERT_EQ(plan->input_count(), 2u);
  ASSERT_EQ(plan->output_count(), 1u);
  EXPECT_EQ(plan->step_count(), 2u);
  plan_workspace workspace(*plan);
  std::vector<float> x = {1, -2, 3, 0.5f}, y = {2, 3, -1, 4}, out(4, -7);
  tensor_list outputs = {tensor_of(out, {1, 4})};
  plan->run(workspace, {tensor_of(x, {1, 4}), tensor_of(y, {1, 4})}, outputs);
  EXPECT_EQ(out, affine(x, y));
  EXPECT_EQ(core::tensor_handle_data(outputs[0]), out.data());

  tensor_list fresh(1);
  x = {0, 0, 0, 0};
  plan->run(workspace, {tensor_of(x, {1, 4}), tensor_of(y, {1, 4})}, fresh);
  ASSERT_TRUE(core::handle_is_set(fresh[0]));
  EXPECT_EQ(values_of(fresh[0]), affine(x, y));
  // The handed-out tensor is not the workspace's: another run leaves it as it was.
  x = {5, 5, 5, 5};
  tensor_list again(1);
  plan->run(workspace, {tensor_of(x, {1, 4}), tensor_of(y, {1, 4})}, again);
  EXPECT_EQ(values_of(fresh[0]), affine({0, 0, 0, 0}, y));
  EXPECT_EQ(values_of(again[0]), affine(x, y));
}

TEST(ExecutionPlan, ReusesArenaPlacesOnceTheirLastReaderRan) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[64]"));
  graph::output_port last = x->output_port(0);
  for (int i = 0; i < 6; ++i) last = ops::make_rectify_op(last)->output_port(0);
  auto m = graph::model::construct_results_parameters({graph::make_result_node(last)}, {x}, "chain");
  auto plan = execution_plan::build(m);
  EXPECT_EQ(plan->step_count(), 6u);
  // Two neighbours of the chain are alive at a time: two places of 256 bytes.
  EXPECT_EQ(plan->arena_bytes(), 512u);
  std::vector<float> in(64);
  for (int i = 0; i < 64; ++i) in[i] = static_cast<float>(i - 32);
  plan_workspace workspace(*plan);
  tensor_list outputs(1);
  plan->run(workspace, {tensor_of(in, {64})}, outputs);
  const std::vector<float> got = values_of(outputs[0]);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(got[i], std::max(0.0f, in[i]));
}

// Runs the affine plan from `thread_count` threads at once, each with a workspace of its own, for
// `rounds` rounds; `team_of(t, round)` is the run team of each run (0: none). Gives the wrong
// outputs per thread.
template <class TeamOf>
std::vector<int> wrong_runs_on_threads(const execution_plan& plan, int thread_count, int rounds,
                                       TeamOf team_of) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(static_cast<std::size_t>(thread_count), 0);
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      plan_workspace workspace(plan);
      for (int round = 0; round < rounds; ++round) {
        std::optional<scoped_run_team> team;
        if (team_of(t, round) > 0) team.emplace(team_of(t, round));
        std::vector<float> x = {float(t), float(round), 1, 2}, y = {1, 2, float(t), 3}, out(4);
        tensor_list outputs = {tensor_of(out, {1, 4})};
        plan.run(workspace, {tensor_of(x, {1, 4}), tensor_of(y, {1, 4})}, outputs);
        if (out != affine(x, y)) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  return wrong;
}

TEST(ExecutionPlan, WorkspacesOnThreadsRunOnePlan) {
  auto plan = execution_plan::build(testing::affine_model());
  EXPECT_EQ(wrong_runs_on_threads(*plan, 8, 200, [](int, int) { return 0; }), std::vector<int>(8, 0));
}

// A plan of a sum kept in a variable, built for 3 threads: the state starts as the first input and
// grows by the input on every run, so that run k reads k times the input and writes k + 1 times it.
std::shared_ptr<const execution_plan> accumulator_plan() {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[3]"));
  auto v = std::make_shared<graph::state_variable>(
      graph::state_variable{core::partial_shape_from_lengths({3}), core::element_type_f32, "sum"});
  auto read = std::make_shared<ops::variable_read_op_v6>(x->output_port(0), v);
  auto sum = ops::make_element_wise_add_op(read->output_port(0), x->output_port(0));
  auto write = std::make_shared<ops::variable_write_op_v6>(sum->output_port(0), v);
  auto m = graph::model::construct_results_parameters(
      {graph::make_result_node(read->output_port(0)), graph::make_result_node(write->output_port(0))}, {x},
      "accumulator");
  const scoped_thread_count count(3);
  return execution_plan::build(m);
}

// Runs the accumulator's run `k` (from 1) in `workspace` and checks what it reads and writes.
void expect_accumulated(const execution_plan& plan, plan_workspace& workspace, int k) {
  std::vector<float> in = {1, 2, 3};
  tensor_list outputs(2);
  plan.run(workspace, {tensor_of(in, {3})}, outputs);
  const std::vector<float> read_values = values_of(outputs[0]);
  const std::vector<float> written = values_of(outputs[1]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_values[i], static_cast<float>(k) * in[i]) << "run " << k;
    EXPECT_EQ(written[i], static_cast<float>(k + 1) * in[i]) << "run " << k;
  }
}

// A run of fewer threads than the plan was built under goes through a build of its own thread
// count, made once; the state values stay with the workspace whichever build runs.
TEST(ExecutionPlan, RunsOfFewerThreadsUseABuildOfTheirOwnAndKeepTheState) {
  const std::shared_ptr<const execution_plan> plan = accumulator_plan();
  plan_workspace workspace(*plan);
  const int teams[] = {0, 3, 2, 1, 2, 5, 1};
  const std::size_t builds[] = {0, 0, 1, 2, 2, 2, 2};
  for (int k = 1; k <= 7; ++k) {
    {
      std::optional<scoped_run_team> team;
      if (teams[k - 1] > 0) team.emplace(teams[k - 1]);
      expect_accumulated(*plan, workspace, k);
    }
    EXPECT_EQ(plan->team_build_count(), builds[k - 1]) << "run " << k;
  }
}

// The builds for fewer threads run in the arena of the workspace that hands its runs on to them
// (one run at a time), so a workspace holds one arena however many builds it ran, and each run,
// whichever build it goes through after another, gives its own right values.
TEST(ExecutionPlan, RunsOfFewerThreadsShareTheWorkspacesArena) {
  std::shared_ptr<const execution_plan> plan;
  {
    const scoped_thread_count count(4);
    plan = execution_plan::build(testing::affine_model());
  }
  ASSERT_GT(plan->arena_bytes(), 0u);
  plan_workspace workspace(*plan);
  const int teams[] = {0, 2, 1, 3, 0, 1, 2};
  for (int k = 0; k < 7; ++k) {
    std::optional<scoped_run_team> team;
    if (teams[k] > 0) team.emplace(teams[k]);
    std::vector<float> x = {1.0f * k, -2, 3, 0.5f}, y = {2, 3.0f - k, -1, 4};
    tensor_list outputs(1);
    plan->run(workspace, {tensor_of(x, {1, 4}), tensor_of(y, {1, 4})}, outputs);
    EXPECT_EQ(values_of(outputs[0]), affine(x, y)) << "run " << k << " on " << teams[k];
  }
  EXPECT_EQ(plan->team_build_count(), 3u);
  EXPECT_EQ(workspace.arena_count(), 1u);
}

// Crowded runs go on one thread (the one-thread build) or on the whole plan with short waits; both
// ways run within a few runs, and the state stays with the workspace.
TEST(ExecutionPlan, CrowdedRunsTakeBothWaysAndKeepTheState) {
  const std::shared_ptr<const execution_plan> plan = accumulator_plan();
  plan_workspace workspace(*plan);
  shorten_openmp_waits(false);
  bool shortened = false;
  for (int k = 1; k <= 24; ++k) {
    const scoped_run_team crowded(1, 3);
    expect_accumulated(*plan, workspace, k);
    shortened = shortened || openmp_waits_shortened();
  }
  EXPECT_EQ(plan->team_build_count(), 1u);
  // A crowded share smaller than the plan's goes whole through the build of its size (the whole
  // share of so small a plan is much the slower way, tried every 128th run).
  for (int k = 25; k <= 136; ++k) {
    const scoped_run_team crowded(1, 2);
    expect_accumulated(*plan, workspace, k);
  }
  EXPECT_EQ(plan->team_build_count(), 2u);
  EXPECT_TRUE(shortened);
  shorten_openmp_waits(false);
  EXPECT_FALSE(openmp_waits_shortened());
}

// Runs on several threads at once, each asking for other team sizes, build each size once and
// give every run its own right values.
TEST(ExecutionPlan, ConcurrentRunsOfSeveralTeamSizesShareTheirBuilds) {
  std::shared_ptr<const execution_plan> plan;
  {
    const scoped_thread_count count(4);
    plan = execution_plan::build(testing::affine_model());
  }
  EXPECT_EQ(wrong_runs_on_threads(*plan, 4, 40, [](int t, int round) { return 1 + (t + round) % 4; }),
            std::vector<int>(4, 0));
  EXPECT_EQ(plan->team_build_count(), 3u);  // teams of 1, 2 and 3; 4 is the plan itself
}

// Doubles its input; registered for the pass-through test op, which has no host evaluation.
class doubling_kernel final : public kernel {
 public:
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const float* in = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    core::tensor_handle& out = output_shaped(outputs, 0, core::tensor_handle_shape(inputs[0]));
    float* o = static_cast<float*>(core::tensor_handle_data(out));
    for (std::uint64_t i = 0; i < core::tensor_handle_element_count(out); ++i) o[i] = 2 * in[i];
  }
};

std::shared_ptr<graph::model> pass_model(const char* shape) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
  auto op = std::make_shared<testing::pass_op>(graph::output_port_list{x->output_port(0)});
  op->set_given_name("odd_one");
  return graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, {x},
                                                    "pass");
}

TEST(ExecutionPlan, RefusesANodeWithoutKernelWhenBuiltAndRunsARegisteredOne) {
  const std::string refused = testing::error_text([] { execution_plan::build(pass_model("[2]")); });
  EXPECT_NE(refused.find("cannot run the operation odd_one (pass, test1)"), std::string::npos) << refused;
  EXPECT_EQ(execution_plan::unsupported_nodes(*pass_model("[2]")),
            std::vector<std::string>{"odd_one (pass, test1)"});

  register_kernel("pass", "test1",
                  [](const graph::node_base&) -> kernel_ptr { return std::make_unique<doubling_kernel>(); });
  // A dynamic output is shaped by the kernel at run time.
  auto plan = execution_plan::build(pass_model("[?]"));
  plan_workspace workspace(*plan);
  std::vector<float> x = {1, 2, 3};
  tensor_list outputs(1);
  plan->run(workspace, {tensor_of(x, {3})}, outputs);
  EXPECT_EQ(values_of(outputs[0]), (std::vector<float>{2, 4, 6}));

  const std::string wrong_shape = testing::error_text([&] {
    tensor_list out(1);
    std::vector<float> y = {1, 2};
    execution_plan::build(pass_model("[3]"))->run(workspace, {tensor_of(y, {2})}, out);
  });
  EXPECT_NE(wrong_shape.find("workspace runs only the plan"), std::string::npos) << wrong_shape;
  auto fixed = execution_plan::build(pass_model("[3]"));
  plan_workspace fixed_workspace(*fixed);
  const std::string bad_input = testing::error_text([&] {
    tensor_list out(1);
    std::vector<float> y = {1, 2};
    fixed->run(fixed_workspace, {tensor_of(y, {2})}, out);
  });
  EXPECT_NE(bad_input.find("Input 0 has the shape [2]"), std::string::npos) << bad_input;
}

}  // namespace
}  // namespace inferium::compute
