// Round trip of the scatter, slice-update, group-interleave and mirror classes through the XML
// writer and reader: the read model writes the same file again (attributes included) and computes
// the same bits on the host.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/scatter/axis_scatter_ops.hpp"
#include "inferium/ops/scatter/axis_slice_update_op.hpp"
#include "inferium/ops/scatter/tuple_scatter_ops.hpp"
#include "inferium/ops/shape/axis_mirror_op.hpp"
#include "inferium/ops/shape/group_interleave_op.hpp"
#include "model_files.hpp"

namespace inferium::model_reader {
namespace {

using model_ptr = std::shared_ptr<graph::model>;

std::shared_ptr<graph::graph_input_node> data_input(const char* shape) {
  auto p = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
  p->set_given_name("data");
  return p;
}

// Gives the model exactly one result, which is why the test sizes its tensor lists to one.
model_ptr single_output(const graph::node_ptr& node, const graph::parameter_list& parameters) {
  return graph::model::construct_results_parameters({graph::make_result_node(node->output_port(0))},
                                                    parameters, "round_trip");
}

// A shape of {} makes a scalar, as in the last input of several cases below. The node pointer is
// dropped here, so the returned port has to keep the constant alive until an operation takes it.
graph::output_port i64s(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return graph::make_constant_node_from_values<std::int64_t>(core::element_type_i64, shape, values)
      ->output_port(0);
}

graph::output_port f32s(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return graph::make_constant_node_from_values<std::int64_t>(core::element_type_f32, shape, values)
      ->output_port(0);
}

struct scatter_case {
  const char* name;
  // A function rather than a model, so each test builds its own graph when it runs and listing the
  // cases creates no nodes.
  std::function<model_ptr()> make;
};

std::vector<scatter_case> cases() {
  return {
      {"axis_scatter",
       [] {
         auto a = data_input("[3,3]");
         return single_output(ops::make_axis_scatter_op(a->output_port(0), i64s({1, 3}, {1, 0, 2}),
                                                        f32s({1, 3}, {10, 11, 12}), i64s({}, {0})),
                              {a});
       }},
      {"axis_scatter_mean",
       [] {
         // Index 0 comes twice, so the updates 10 and 20 meet in one element and the reduction has
         // something to combine; -1 adds a negative index.
         auto a = data_input("[4]");
         return single_output(
             ops::make_axis_scatter_op_v2(a->output_port(0), i64s({3}, {0, 0, -1}), f32s({3}, {10, 20, 30}),
                                          i64s({}, {0}), ops::axis_scatter_reduction::mean, false),
             {a});
       }},
      {"tuple_scatter",
       [] {
         auto a = data_input("[4,3]");
         return single_output(ops::make_tuple_scatter_op(a->output_port(0), i64s({2, 1}, {1, 3}),
                                                         f32s({2, 3}, {1, 2, 3, 4, 5, 6})),
                              {a});
       }},
      {"tuple_scatter_subtract",
       [] {
         auto a = data_input("[4,3]");
         return single_output(ops::make_tuple_scatter_op_v2(a->output_port(0), i64s({2, 1}, {1, -1}),
                                                            f32s({2, 3}, {1, 2, 3, 4, 5, 6}),
                                                            ops::tuple_scatter_reduction::subtract),
                              {a});
       }},
      {"slice_update",
       [] {
         // The updates have the data's shape with the last dimension, 4, replaced by the number of
         // indices, 2. The indices 3 and 1 are deliberately not in ascending order.
         auto a = data_input("[2,4]");
         return single_output(ops::make_axis_slice_update_op(a->output_port(0), i64s({2}, {3, 1}),
                                                             f32s({2, 2}, {1, 2, 3, 4}), i64s({}, {-1})),
                              {a});
       }},
      {"group_interleave",
       [] {
         auto a = data_input("[1,6,2]");
         // Dimension -2 of [1,6,2] is 6, which divides evenly into 3 groups of 2.
         return single_output(ops::make_group_interleave_op(a->output_port(0), -2, 3), {a});
       }},
      {"mirror_indices",
       [] {
         auto a = data_input("[2,3]");
         return single_output(
             ops::make_axis_mirror_op(a->output_port(0), i64s({1}, {-1}), ops::axis_mirror_mode::index_list),
             {a});
       }},
      {"mirror_mask",
       [] {
         auto a = data_input("[2,3]");
         // The mask has one boolean for each of the two dimensions, where the case above lists an
         // axis number. The mode decides how the second input is read, so it has to survive the
         // round trip along with the constant.
         auto mask =
             graph::make_constant_node_from_values<std::int64_t>(core::element_type_boolean, {2}, {1, 0});
         return single_output(ops::make_axis_mirror_op(a->output_port(0), mask->output_port(0),
                                                       ops::axis_mirror_mode::axis_mask),
                              {a});
       }},
  };
}

// Comparing raw bytes is stricter than comparing floats: 0.0 and -0.0 differ, while NaNs with the
// same bits match.
std::vector<std::uint8_t> bytes_of(const core::tensor_handle& t) {
  const auto* data = static_cast<const std::uint8_t*>(core::tensor_handle_data(t));
  return std::vector<std::uint8_t>(data, data + core::tensor_handle_byte_size(t));
}

class ScatterOpRoundTrip : public ::testing::TestWithParam<scatter_case> {};

// The original model's own result is the reference, so a case needs no values worked out by hand.
TEST_P(ScatterOpRoundTrip, ReadModelWritesTheSameFileAndComputesTheSameBits) {
  testing::temp_folder folder;
  const model_ptr original = GetParam().make();
  const std::string first = testing::write_model(original, folder, "first");
  const model_ptr read = testing::read_model_file(first);
  ASSERT_TRUE(read);
  const std::string second = testing::write_model(read, folder, "second");
  EXPECT_EQ(testing::read_text(second), testing::read_text(first));
  const core::static_shape shape = original->parameters()[0]->output_static_shape(0);
  core::tensor_handle input =
      core::tensor_handle_allocate(core::element_type_f32, shape, core::make_default_allocator());
  auto* values = static_cast<float*>(core::tensor_handle_data(input));
  // Gives -2.5, -1.5, -0.5, 0.5 and so on: distinct values, exact in f32, that never equal the
  // whole-number updates, so a moved or replaced element shows in the bytes.
  for (std::uint64_t i = 0; i < core::tensor_handle_element_count(input); ++i)
    values[i] = static_cast<float>(i) - 2.5f;
  graph::tensor_list expected(1);
  graph::tensor_list actual(1);
  core::property_map context;
  graph::model_evaluate(*original, expected, {input}, context);
  graph::model_evaluate(*read, actual, {input}, context);
  // The output must have the shape of the data input, so a new case whose operation changes the
  // shape would not fit this check.
  EXPECT_EQ(core::tensor_handle_shape(actual[0]), shape);
  EXPECT_EQ(bytes_of(actual[0]), bytes_of(expected[0]));
}

// The case name becomes the end of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(ScatterOps, ScatterOpRoundTrip, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<scatter_case>& info) { return info.param.name; });

}  // namespace
}  // namespace inferium::model_reader
