// Round trip of the clamp, broadcast-to-shape and average pooling classes through the XML writer
// and reader: the read model has the same attributes (written again, the files are the same) and
// computes the same bits on the host.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/pooling/average_pool_op_v1.hpp"
#include "inferium/ops/pooling/average_pool_op_v14.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v1.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v3.hpp"
#include "model_files.hpp"

namespace inferium::model_reader {
namespace {

using model_ptr = std::shared_ptr<graph::model>;

// The fixed name is set explicitly, so the parameter in the first file does not depend on how
// unnamed nodes are named.
std::shared_ptr<graph::graph_input_node> input(core::element_type type, const char* shape) {
  auto p = graph::make_graph_input_node(type, core::partial_shape_from_text(shape));
  p->set_given_name("data");
  return p;
}

// Only output 0 of the node becomes a result, so the evaluation below needs exactly one output
// tensor.
model_ptr single_output(const graph::node_ptr& node, const graph::parameter_list& parameters) {
  return graph::model::construct_results_parameters({graph::make_result_node(node->output_port(0))},
                                                    parameters, "round_trip");
}

// The constant is one-dimensional with as many elements as values: {2, 3} becomes an i64 tensor of
// shape [2]. The broadcast cases use it both for target shapes and for axis lists.
graph::output_port i64_constant(const std::vector<std::int64_t>& values) {
  return graph::make_constant_node_from_values<std::int64_t>(core::element_type_i64, {values.size()}, values)
      ->output_port(0);
}

struct shape_op_case {
  const char* name;
  // The model is built inside the running test, not while the case list is made, so an exception
  // in one builder fails that case alone.
  std::function<model_ptr()> make;
  // When false, the test stops after comparing the files and the output shape.
  bool evaluates;
  // The broadcast constructors mark their target-shape input; the reader does not restore input
  // runtime attributes, so the second file lacks that mark.
  bool same_files = true;
};

std::vector<shape_op_case> cases() {
  return {
      {"clamp",
       [] {
         auto a = input(core::element_type_f32, "[2,3]");
         // The pattern input runs from -0.5 to 0.125 in steps of 0.125, so the first two elements
         // are raised to -0.25 and the other four pass unchanged. Both limits have short exact
         // decimal forms.
         return single_output(ops::make_clamp_op(a->output_port(0), -0.25, 0.75), {a});
       },
       true},
      {"broadcast_v3_trailing",
       [] {
         auto a = input(core::element_type_i32, "[3]");
         // The input [3] lines up with the last axis of {2, 3}: the values 1, 4, 7 are repeated in
         // both rows.
         return single_output(ops::make_broadcast_to_shape_op_v3(a->output_port(0), i64_constant({2, 3})),
                              {a});
       },
       true, false},
      {"broadcast_v3_explicit",
       [] {
         auto a = input(core::element_type_i32, "[2]");
         // The axes input maps input axis 0 to output axis 0, so 1, 4 becomes the rows 1 1 1 and 4
         // 4 4. Trailing alignment could not do this, as 2 would meet 3.
         return single_output(
             ops::make_broadcast_to_shape_op_v3(a->output_port(0), i64_constant({2, 3}), i64_constant({0}),
                                                {ops::broadcast_mode_explicit_axes, 0}),
             {a});
       },
       true, false},
      {"broadcast_v3_two_way",
       [] {
         auto a = input(core::element_type_f32, "[3,1]");
         // In two-way mode the target may itself be stretched: [3,1] with {1, 4} gives [3,4],
         // where the target's 1 yields to the input's 3.
         return single_output(ops::make_broadcast_to_shape_op_v3(a->output_port(0), i64_constant({1, 4}),
                                                                 {ops::broadcast_mode_two_way, 0}),
                              {a});
       },
       true, false},
      {"broadcast_v1_start_axis",
       [] {
         auto a = input(core::element_type_f32, "[3]");
         // The three elements follow output axis 0 and each is repeated twice, giving [3,2].
         return single_output(
             ops::make_broadcast_to_shape_op_v1(a->output_port(0), i64_constant({3, 2}), i64_constant({0}),
                                                {core::broadcast_kind::axis_aligned, 0}),
             {a});
       },
       true, false},
      {"average_pool_v14",
       [] {
         auto a = input(core::element_type_f32, "[1,2,5,5]");
         // The lists {0, 0} and {1, 1} differ, so a reader that exchanged them would make the
         // second file differ from the first.
         return single_output(ops::make_average_pool_op_v14(a->output_port(0), {2, 2}, {0, 0}, {1, 1}, {2, 2},
                                                            true, ops::pool_rounding_type::ceil_trunc,
                                                            ops::padding_mode::explicit_pads),
                              {a});
       },
       false},
      {"average_pool_v1",
       [] {
         auto a = input(core::element_type_f32, "[1,2,7]");
         // This case has a single spatial axis and passes two lists empty, forms of the attributes
         // that the v14 case does not cover.
         return single_output(
             ops::make_average_pool_op_v1(a->output_port(0), {2}, {}, {}, {3}, false,
                                          ops::pool_rounding_type::ceil, ops::padding_mode::same_lower),
             {a});
       },
       false},
  };
}

// Inputs must be f32 or i32: every type other than f32 takes the integer branch, and both branches
// write four bytes per element.
core::tensor_handle pattern_tensor(core::element_type type, const core::static_shape& shape) {
  core::tensor_handle tensor = core::tensor_handle_allocate(type, shape, core::make_default_allocator());
  auto* bytes = static_cast<std::uint8_t*>(core::tensor_handle_data(tensor));
  const std::uint64_t n = core::tensor_handle_element_count(tensor);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (type == core::element_type_f32) {
      // Multiples of one eighth are exact in f32: i = 0 gives -0.5 and i = 4 gives 0.
      const float v = static_cast<float>(i) * 0.125f - 0.5f;
      std::memcpy(bytes + 4 * i, &v, 4);
    } else {
      // The values 1, 4, 7 and so on are all different, so an element broadcast to the wrong place
      // shows up.
      const std::int32_t v = static_cast<std::int32_t>(i * 3 + 1);
      std::memcpy(bytes + 4 * i, &v, 4);
    }
  }
  return tensor;
}

// Comparing raw bytes is stricter than comparing floats: 0.0 and -0.0 differ, and equal NaN
// patterns match.
std::vector<std::uint8_t> bytes_of(const core::tensor_handle& t) {
  const auto* data = static_cast<const std::uint8_t*>(core::tensor_handle_data(t));
  return std::vector<std::uint8_t>(data, data + core::tensor_handle_byte_size(t));
}

class ShapeOpRoundTrip : public ::testing::TestWithParam<shape_op_case> {};

TEST_P(ShapeOpRoundTrip, ReadModelWritesTheSameFilesAndComputesTheSameBits) {
  const shape_op_case& c = GetParam();
  testing::temp_folder folder;
  const model_ptr original = c.make();
  const std::string first = testing::write_model(original, folder, "first");
  const model_ptr read = testing::read_model_file(first);
  // The read model is dereferenced from here on, so a null pointer has to end the test.
  ASSERT_TRUE(read);
  const std::string second = testing::write_model(read, folder, "second");
  if (c.same_files) {
    EXPECT_EQ(testing::read_text(second), testing::read_text(first));
  }
  EXPECT_EQ(read->output(0).partial_shape(), original->output(0).partial_shape());
  if (!c.evaluates) return;
  // Both models get the same input tensor, sized from the original's parameter; this needs a fully
  // static parameter shape, which every evaluated case has.
  graph::tensor_list inputs{pattern_tensor(original->parameters()[0]->output_element_type(0),
                                           original->parameters()[0]->output_static_shape(0))};
  graph::tensor_list expected(1);
  graph::tensor_list actual(1);
  core::property_map context;
  graph::model_evaluate(*original, expected, inputs, context);
  graph::model_evaluate(*read, actual, inputs, context);
  // The shape is compared apart from the bytes, since [2,3] and [3,2] can hold identical bytes.
  EXPECT_EQ(core::tensor_handle_shape(actual[0]), core::tensor_handle_shape(expected[0]));
  EXPECT_EQ(bytes_of(actual[0]), bytes_of(expected[0]));
}

// The case name becomes the test's suffix, so it must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(ShapeOps, ShapeOpRoundTrip, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<shape_op_case>& info) { return info.param.name; });

}  // namespace
}  // namespace inferium::model_reader
