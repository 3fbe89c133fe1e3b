// The data movement kernels on what the operation table cannot state: shapes known only when a
// plan runs (each run of one plan with other lengths), and indices outside their axis, which are
// errors rather than reads outside the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/gather/gather_along_axis_op.hpp"
#include "inferium/ops/gather/index_tuple_gather_ops.hpp"
#include "inferium/ops/shape/per_axis_amount_op.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::compute {
namespace {

std::shared_ptr<graph::graph_input_node> input(core::element_type type, const char* shape) {
  return graph::make_graph_input_node(type, core::partial_shape_from_text(shape));
}

std::shared_ptr<graph::model> model_of(const graph::node_ptr& op, const graph::parameter_list& parameters) {
  return graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))}, parameters,
                                                    "data");
}

template <typename T>
core::tensor_handle tensor_of(std::vector<T>& data, core::element_type type, core::static_shape shape) {
  return core::tensor_handle_wrap_memory(type, shape, data.data());
}

template <typename T>
std::vector<T> values_of(const core::tensor_handle& t) {
  const T* p = static_cast<const T*>(core::tensor_handle_data(t));
  return std::vector<T>(p, p + core::tensor_handle_element_count(t));
}

std::shared_ptr<graph::model> gather_elements_model() {
  auto data = input(core::element_type_f32, "[?,?]");
  auto indices = input(core::element_type_i64, "[?,?]");
  return model_of(ops::make_gather_along_axis_op(data->output_port(0), indices->output_port(0), 1), {data, indices});
}

TEST(DataKernels, GatherElementsTakesShapesKnownOnlyAtRunTime) {
  auto plan = execution_plan::build(gather_elements_model());
  plan_workspace workspace(*plan);
  std::vector<float> data = {1, 2, 3, 4, 5, 6};
  std::vector<std::int64_t> indices = {2, 0, -1, 1};
  tensor_list out(1);
  plan->run(workspace,
            {tensor_of(data, core::element_type_f32, {2, 3}), tensor_of(indices, core::element_type_i64, {2, 2})}, out);
  EXPECT_EQ(core::tensor_handle_shape(out[0]), (core::static_shape{2, 2}));
  EXPECT_EQ(values_of<float>(out[0]), (std::vector<float>{3, 1, 6, 5}));

  std::vector<float> row = {7, 8, 9, 10};
  std::vector<std::int64_t> picks = {3, 3, 0};
  tensor_list again(1);
  plan->run(workspace, {tensor_of(row, core::element_type_f32, {1, 4}), tensor_of(picks, core::element_type_i64, {1, 3})},
            again);
  EXPECT_EQ(core::tensor_handle_shape(again[0]), (core::static_shape{1, 3}));
  EXPECT_EQ(values_of<float>(again[0]), (std::vector<float>{10, 10, 7}));
}

TEST(DataKernels, AnIndexOutsideItsAxisIsAnErrorNotARead) {
  auto plan = execution_plan::build(gather_elements_model());
  plan_workspace workspace(*plan);
  std::vector<float> data = {1, 2, 3};
  for (std::int64_t bad : {3, -4}) {
    std::vector<std::int64_t> indices = {bad};
    tensor_list out(1);
    const std::string error = testing::error_text([&] {
      plan->run(workspace,
                {tensor_of(data, core::element_type_f32, {1, 3}), tensor_of(indices, core::element_type_i64, {1, 1})},
                out);
    });
    EXPECT_NE(error.find("outside a length of 3"), std::string::npos) << error;
  }

  auto nd_data = input(core::element_type_f32, "[2,3]");
  auto nd_indices = input(core::element_type_i32, "[1,2]");
  auto nd = std::make_shared<ops::index_tuple_gather_op_v8>(nd_data->output_port(0), nd_indices->output_port(0), 0);
  auto nd_plan = execution_plan::build(model_of(nd, {nd_data, nd_indices}));
  plan_workspace nd_workspace(*nd_plan);
  std::vector<float> values = {1, 2, 3, 4, 5, 6};
  std::vector<std::int32_t> tuple = {1, 3};
  tensor_list out(1);
  const std::string error = testing::error_text([&] {
    nd_plan->run(nd_workspace,
                 {tensor_of(values, core::element_type_f32, {2, 3}), tensor_of(tuple, core::element_type_i32, {1, 2})},
                 out);
  });
  EXPECT_NE(error.find("gather_nd index 3 is outside a length of 3"), std::string::npos) << error;
}

TEST(DataKernels, RollTakesShapesAndShiftsOfTheRun) {
  auto data = input(core::element_type_i32, "[?,?]");
  auto shift = input(core::element_type_i64, "[1]");
  auto axes = input(core::element_type_i64, "[1]");
  auto roll = ops::make_per_axis_amount_op(data->output_port(0), shift->output_port(0), axes->output_port(0));
  auto plan = execution_plan::build(model_of(roll, {data, shift, axes}));
  plan_workspace workspace(*plan);

  std::vector<std::int32_t> grid = {1, 2, 3, 4, 5, 6};
  std::vector<std::int64_t> by = {1}, along = {1};
  tensor_list out(1);
  plan->run(workspace,
            {tensor_of(grid, core::element_type_i32, {2, 3}), tensor_of(by, core::element_type_i64, {1}),
             tensor_of(along, core::element_type_i64, {1})},
            out);
  EXPECT_EQ(values_of<std::int32_t>(out[0]), (std::vector<std::int32_t>{3, 1, 2, 6, 4, 5}));

  std::vector<std::int32_t> column = {1, 2, 3, 4};
  by = {-5};
  along = {0};
  tensor_list again(1);
  plan->run(workspace,
            {tensor_of(column, core::element_type_i32, {4, 1}), tensor_of(by, core::element_type_i64, {1}),
             tensor_of(along, core::element_type_i64, {1})},
            again);
  EXPECT_EQ(core::tensor_handle_shape(again[0]), (core::static_shape{4, 1}));
  EXPECT_EQ(values_of<std::int32_t>(again[0]), (std::vector<std::int32_t>{2, 3, 4, 1}));
}

}  // namespace
}  // namespace inferium::compute
