// Reshape, squeeze and unsqueeze of values whose shape is known only at run time, as exported
// networks make them: `x[x > 0].unsqueeze(1) * 2` is a non-zero search, a gather of the found
// coordinates and an unsqueeze of the gathered values. Both devices compile such models and run
// them through a copy kernel of their own, whatever the found count (none included); the values
// are checked against the positive elements picked out by the test itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/comparison/greater_op.hpp"
#include "inferium/ops/gather/index_tuple_gather_ops.hpp"
#include "inferium/ops/indexing/non_zero_op.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v2.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"

namespace inferium::compute {
namespace {

const core::static_shape input_shape{2, 3};

graph::output_port i64_constant(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, shape, values)->output_port(0);
}

graph::output_port f32_constant(float value) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                std::vector<float>{value})
      ->output_port(0);
}

// x[x > 0]: the coordinates of the positive elements ([2, n], turned to [n, 2]) pick them out.
graph::output_port positives(const graph::output_port& x) {
  auto mask = ops::make_greater_op(x, f32_constant(0.0f));
  auto where = ops::make_non_zero_op(mask->output_port(0));
  auto rows = ops::make_transpose_op(where->output_port(0), i64_constant({2}, {1, 0}));
  return std::make_shared<ops::index_tuple_gather_op_v8>(x, rows->output_port(0), 0)->output_port(0);
}

struct copy_case {
  const char* name;
  // The copy of the found values, [n], that the model doubles.
  std::function<graph::output_port(const graph::output_port&)> copy;
  bool column;  // the output is [n, 1]; else [n]
};

const copy_case copy_cases[] = {
    {"unsqueeze",
     [](const graph::output_port& v) {
       return ops::make_insert_unit_axes_op(v, i64_constant({1}, {1}))->output_port(0);
     },
     true},
    {"reshape",
     [](const graph::output_port& v) {
       return ops::make_shape_reinterpret_op(v, i64_constant({2}, {-1, 1}), false)->output_port(0);
     },
     true},
    {"squeeze_of_the_unsqueeze",
     [](const graph::output_port& v) {
       auto column = ops::make_insert_unit_axes_op(v, i64_constant({1}, {1}));
       return ops::make_length_one_axis_removal_op_v1(column->output_port(0), i64_constant({1}, {1}))
           ->output_port(0);
     },
     false},
    {"later_squeeze_of_the_reshape",
     [](const graph::output_port& v) {
       auto column = ops::make_shape_reinterpret_op(v, i64_constant({2}, {-1, 1}), false);
       return ops::make_length_one_axis_removal_op_v2(column->output_port(0), i64_constant({1}, {-1}), false)
           ->output_port(0);
     },
     false},
};

std::shared_ptr<graph::model> model_of(const copy_case& c) {
  auto x = graph::make_graph_input_node(core::element_type_f32,
                                        core::partial_shape_from_static_shape(input_shape));
  auto doubled = ops::make_multiply_op(c.copy(positives(x->output_port(0))), f32_constant(2.0f));
  return graph::model::construct_results_parameters({graph::make_result_node(doubled->output_port(0))}, {x},
                                                    c.name);
}

// Inputs with some, none and only positive elements (0 is not positive).
const std::vector<std::vector<float>> inputs = {
    {1.0f, -2.0f, 3.0f, 0.0f, 5.5f, -6.0f}, {-1.0f, 0.0f, -3.0f, -0.5f, 0.0f, -6.0f}, {4, 3, 2, 1, 0.25f, 7}};

// The positive elements, doubled, in row-major order.
std::vector<float> doubled_positives(const std::vector<float>& x) {
  std::vector<float> out;
  for (float v : x) {
    if (v > 0) out.push_back(2 * v);
  }
  return out;
}

class RunTimeShapeCopies : public ::testing::TestWithParam<copy_case> {};

TEST_P(RunTimeShapeCopies, RunOnBothDevicesForAnyFoundCount) {
  const copy_case& c = GetParam();
  const std::shared_ptr<graph::model> model = model_of(c);
  // The copy runs a kernel of its own, not the node's host evaluation.
  for (const std::string& step : execution_plan::build(model)->host_evaluated_steps()) {
    EXPECT_EQ(step.find("squeeze"), std::string::npos) << step;
    EXPECT_EQ(step.find("reshape"), std::string::npos) << step;
  }
  for (const char* device : {"ACC", "GFX"}) {
    SCOPED_TRACE(device);
    const dispatcher::core_handle core = dispatcher::core_create("");
    dispatcher::compiled_model_handle compiled;
    ASSERT_NO_THROW(compiled = dispatcher::core_compile_model(core, model, device, {}));
    const auto request = dispatcher::compiled_model_handle_create_request(compiled);
    for (std::vector<float> x : inputs) {
      const std::vector<float> want = doubled_positives(x);
      dispatcher::infer_request_set_input_tensor(
          request, 0, core::tensor_handle_wrap_memory(core::element_type_f32, input_shape, x.data()));
      dispatcher::infer_request_run(request);
      ASSERT_TRUE(dispatcher::infer_request_wait_for(request, 30000));
      const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(request, 0);
      const core::static_shape want_shape =
          c.column ? core::static_shape{want.size(), 1} : core::static_shape{want.size()};
      EXPECT_EQ(core::tensor_handle_shape(out), want_shape);
      const auto* got = static_cast<const float*>(core::tensor_handle_data(out));
      ASSERT_EQ(core::tensor_handle_element_count(out), want.size());
      EXPECT_EQ(std::vector<float>(got, got + want.size()), want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Copies, RunTimeShapeCopies, ::testing::ValuesIn(copy_cases),
                         [](const ::testing::TestParamInfo<copy_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace inferium::compute
