// The kernels of the sequence family that the operation table cannot express: state kept by
// variables from one run to the next. Each model runs through an execution plan and on both
// host devices, and the values are worked out in the test.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/state/variable_ops.hpp"

namespace inferium::compute {
namespace {

using runs = std::vector<std::vector<float>>;

// Runs the model once per input in `inputs`, through one plan workspace (or one request), and
// gives every run's outputs.
using runner = std::vector<runs> (*)(const std::shared_ptr<graph::model>&, const runs&);

std::vector<float> floats_of(const core::tensor_handle& t) {
  const float* p = static_cast<const float*>(core::tensor_handle_data(t));
  return std::vector<float>(p, p + core::tensor_handle_element_count(t));
}

std::vector<runs> run_plan(const std::shared_ptr<graph::model>& model, const runs& inputs) {
  auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  std::vector<runs> all;
  for (std::vector<float> x : inputs) {
    tensor_list outputs(plan->output_count());
    plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, {x.size()}, x.data())}, outputs);
    runs got;
    for (const auto& out : outputs) got.push_back(floats_of(out));
    all.push_back(got);
  }
  return all;
}

std::vector<runs> run_device(const std::string& device, const std::shared_ptr<graph::model>& model,
                             const runs& inputs) {
  const dispatcher::core_handle core = dispatcher::core_create("");
  const auto compiled = dispatcher::core_compile_model(core, model, device, {});
  const auto request = dispatcher::compiled_model_handle_create_request(compiled);
  const std::uint64_t output_count = dispatcher::compiled_model_handle_outputs(compiled).size();
  std::vector<runs> all;
  for (std::vector<float> x : inputs) {
    dispatcher::infer_request_set_input_tensor(
        request, 0, core::tensor_handle_wrap_memory(core::element_type_f32, {x.size()}, x.data()));
    dispatcher::infer_request_run(request);
    EXPECT_TRUE(dispatcher::infer_request_wait_for(request, 30000));
    runs got;
    for (std::uint64_t i = 0; i < output_count; ++i) {
      got.push_back(floats_of(dispatcher::infer_request_get_output_tensor(request, i)));
    }
    all.push_back(got);
  }
  return all;
}

std::vector<runs> run_acc(const std::shared_ptr<graph::model>& model, const runs& inputs) {
  return run_device("ACC", model, inputs);
}
std::vector<runs> run_gfx(const std::shared_ptr<graph::model>& model, const runs& inputs) {
  return run_device("GFX", model, inputs);
}

struct target {
  const char* name;
  runner run;
};

const target targets[] = {{"plan", run_plan}, {"ACC", run_acc}};

// x -> read the variable (initially x) -> r; r + x is written back. Outputs: r and r + x.
std::shared_ptr<graph::model> accumulator(bool later_version) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({3}));
  graph::node_ptr read, write;
  if (later_version) {
    auto v = std::make_shared<graph::state_variable>(
        graph::state_variable{core::partial_shape_from_lengths({3}), core::element_type_f32, "acc"});
    read = std::make_shared<ops::variable_read_op_v6>(x->output_port(0), v);
    auto sum = ops::make_element_wise_add_op(read->output_port(0), x->output_port(0));
    write = std::make_shared<ops::variable_write_op_v6>(sum->output_port(0), v);
  } else {
    read = std::make_shared<ops::variable_read_op_v3>(x->output_port(0), "acc");
    auto sum = ops::make_element_wise_add_op(read->output_port(0), x->output_port(0));
    write = std::make_shared<ops::variable_write_op_v3>(sum->output_port(0), "acc");
  }
  return graph::model::construct_results_parameters(
      {graph::make_result_node(read->output_port(0)), graph::make_result_node(write->output_port(0))}, {x},
      later_version ? "accumulator_v6" : "accumulator_v3");
}

const runs accumulator_inputs = {{1, 2, 3}, {10, 20, 30}, {-1, 0, 1}};
// Run 1 reads the initial value x; every run writes r + x and the next one reads it.
const std::vector<runs> accumulator_want = {
    {{1, 2, 3}, {2, 4, 6}},
    {{2, 4, 6}, {12, 24, 36}},
    {{12, 24, 36}, {11, 24, 37}},
};

TEST(SeqKernels, VariablesKeepTheirValueFromOneRunToTheNext) {
  for (const target& t : targets) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.run(accumulator(false), accumulator_inputs), accumulator_want);
  }
  EXPECT_EQ(run_plan(accumulator(true), accumulator_inputs), accumulator_want);
}

// The first device writes the model as XML when it compiles it, and the XML writer cannot write
// the variable handle of the later reader and writer. Enable once it can (and the reader reads it).
TEST(SeqKernels, DISABLED_LaterVariableVersionsOnTheFirstDevice) {
  EXPECT_EQ(run_acc(accumulator(true), accumulator_inputs), accumulator_want);
}

// The second device runs every kernel with an evaluation context of its own, made for that one
// kernel: a variable finds no state values there, and none would outlive the request. Enable
// once its requests keep state values.
TEST(SeqKernels, DISABLED_VariablesKeepTheirValueOnTheSecondDevice) {
  for (bool later : {false, true}) EXPECT_EQ(run_gfx(accumulator(later), accumulator_inputs), accumulator_want);
}

TEST(SeqKernels, EveryWorkspaceStartsFromTheInitialValue) {
  auto plan = execution_plan::build(accumulator(false));
  std::vector<float> x = {1, 1, 1};
  for (int fresh = 0; fresh < 2; ++fresh) {
    plan_workspace workspace(*plan);
    tensor_list outputs(2);
    plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, {3}, x.data())}, outputs);
    EXPECT_EQ(floats_of(outputs[0]), x);
  }
}

}  // namespace
}  // namespace inferium::compute
