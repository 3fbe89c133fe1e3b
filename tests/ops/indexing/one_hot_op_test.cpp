/*
 * Checks the operation that expands each index into a run of off values with a single on value.
 * The helper builds a node, evaluates it with on = 1 and off = 0 and hands back the flat result,
 * and the shape if asked. The other tests cover what inference makes of a constant or unknown
 * depth, where the new axis goes, and which inputs are refused when a node is built or evaluated.
 */
#include "inferium/ops/indexing/one_hot_op.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_node.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;
using testing::tensor_of;
using testing::values_of;

// The integer value is converted to type t, so the depth can be given in any integer type the
// operation accepts.
graph::output_port scalar_constant(core::element_type t, std::int64_t v) {
  return graph::make_constant_node_from_values(t, {}, std::vector<std::int64_t>{v})->output_port(0);
}

// The depth goes in twice, as a constant for shape inference and as a tensor for evaluation, and
// the two must agree.
std::vector<float> encode(const std::vector<std::int32_t>& indices, const core::static_shape& shape,
                          std::int64_t depth, std::int64_t axis, core::static_shape* out_shape = nullptr) {
  const one_hot_op op(input_of(core::element_type_i32, core::partial_shape_from_static_shape(shape)),
                      scalar_constant(core::element_type_i64, depth), input_of(core::element_type_f32, {}),
                      input_of(core::element_type_f32, {}), axis);
  // The output starts with the scalar shape {}; evaluation has to give it the real shape, which
  // the caller can read through out_shape.
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_f32, {}, core::make_default_allocator())};
  const bool ok =
      op.evaluate_on_host(outputs, {tensor_of<std::int32_t>(core::element_type_i32, shape, indices),
                                    tensor_of<std::int64_t>(core::element_type_i64, {}, {depth}),
                                    tensor_of<float>(core::element_type_f32, {}, {1.0f}),
                                    tensor_of<float>(core::element_type_f32, {}, {0.0f})});
  EXPECT_TRUE(ok);
  if (out_shape != nullptr) *out_shape = core::tensor_handle_shape(outputs[0]);
  return values_of<float>(outputs[0]);
}

TEST(OneHot, OnValuesLandAtTheIndexAlongTheAxis) {
  core::static_shape shape;
  // Index 1 gives 0, 1, 0 and index 0 gives 1, 0, 0. Index 5 is not below the depth 3, so its row
  // is all off and no error is raised.
  EXPECT_EQ(encode({1, 0, 5}, {3}, 3, -1, &shape), (std::vector<float>{0, 1, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(shape, (core::static_shape{3, 3}));
  // With axis 0 each index fills a column. The expected list is the same as above because this
  // matrix equals its own transpose.
  EXPECT_EQ(encode({1, 0, 5}, {3}, 3, 0), (std::vector<float>{0, 1, 0, 1, 0, 0, 0, 0, 0}));
  // Indices [2, 3] at axis 1: output [2, depth, 3]; a negative index and one equal to depth are off.
  const std::vector<float> grid = encode({0, 1, -1, 2, 1, 2}, {2, 3}, 2, 1, &shape);
  EXPECT_EQ(shape, (core::static_shape{2, 2, 3}));
  const std::int32_t idx[2][3] = {{0, 1, -1}, {2, 1, 2}};
  // The flat position of [i, d, j] in a [2,2,3] output is (i * 2 + d) * 3 + j. For i = 1, d = 1, j
  // = 1 that is 10, which is on because idx[1][1] is 1.
  for (int i = 0; i < 2; ++i)
    for (int d = 0; d < 2; ++d)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(grid[(i * 2 + d) * 3 + j], idx[i][j] == d ? 1.0f : 0.0f);
  // Depth 0 is allowed and gives an output without elements, but the shape still records the two
  // indices.
  EXPECT_TRUE(encode({1, 2}, {2}, 0, -1, &shape).empty());
  EXPECT_EQ(shape, (core::static_shape{2, 0}));
}

TEST(OneHot, ShapeInferenceReadsTheDepthAndNormalisesTheAxis) {
  const one_hot_op constant_depth(input_of(core::element_type_i64, core::partial_shape_from_lengths({2, 3})),
                                  scalar_constant(core::element_type_i32, 4),
                                  input_of(core::element_type_f32, {}), input_of(core::element_type_f32, {}),
                                  -1);
  // The axis counts within the output, which has one dimension more than the indices: -1 + 3 = 2.
  // Unlike a value stored as given, it is already resolved when read back.
  EXPECT_EQ(constant_depth.axis(), 2);
  EXPECT_EQ(core::partial_shape_to_text(constant_depth.output_partial_shape(0)), "[2,3,4]");
  // The depth is no constant here, so the new dimension is unknown, but its place in front of the
  // 2 is still certain.
  const one_hot_op unknown(input_of(core::element_type_i64, core::partial_shape_from_lengths({2})),
                           input_of(core::element_type_i64, {}), input_of(core::element_type_f32, {}),
                           input_of(core::element_type_f32, {}), 0);
  EXPECT_EQ(core::partial_shape_to_text(unknown.output_partial_shape(0)), "[?,2]");
  const one_hot_op dynamic_rank(input_of(core::element_type_i64, core::partial_shape_make_dynamic()),
                                scalar_constant(core::element_type_i32, 4),
                                input_of(core::element_type_f32, {}), input_of(core::element_type_f32, {}),
                                0);
  // Knowing the depth does not help when the rank of the indices is unknown, so the output rank
  // stays unknown too.
  EXPECT_FALSE(core::partial_shape_rank_is_static(dynamic_rank.output_partial_shape(0)));
  // Unlike a depth of 0, a negative constant depth is refused as soon as the node is built.
  EXPECT_THROW(one_hot_op(input_of(core::element_type_i64, core::partial_shape_from_lengths({2})),
                          scalar_constant(core::element_type_i32, -1), input_of(core::element_type_f32, {}),
                          input_of(core::element_type_f32, {}), 0),
               std::exception);
  // The depth has to be a true scalar: a list of one element is refused although it holds a usable
  // 3.
  EXPECT_THROW(one_hot_op(input_of(core::element_type_i64, core::partial_shape_from_lengths({2})),
                          graph::make_constant_node_from_values(core::element_type_i64, {1},
                                                                std::vector<std::int64_t>{3})
                              ->output_port(0),
                          input_of(core::element_type_f32, {}), input_of(core::element_type_f32, {}), 0),
               std::exception);
  EXPECT_THROW(one_hot_op(input_of(core::element_type_f32, core::partial_shape_from_lengths({2})),
                          scalar_constant(core::element_type_i32, 3), input_of(core::element_type_f32, {}),
                          input_of(core::element_type_f32, {}), 0),
               std::exception);
}

// The on and off values are copied as whole output elements: a narrower off tensor is refused
// instead of read past its end.
TEST(OneHot, OnAndOffValuesMustHaveTheOutputsType) {
  // The off input is declared with a dynamic type so that the node can be built. The mismatch then
  // shows only at evaluation, when the tensor arrives.
  const one_hot_op op(input_of(core::element_type_i32, core::partial_shape_from_lengths({1})),
                      scalar_constant(core::element_type_i64, 2), input_of(core::element_type_f32, {}),
                      input_of(core::element_type_dynamic, {}), 0);
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_f32, {}, core::make_default_allocator())};
  // The off tensor holds a single byte, while one f32 output element takes four.
  EXPECT_THROW(op.evaluate_on_host(outputs, {tensor_of<std::int32_t>(core::element_type_i32, {1}, {0}),
                                             tensor_of<std::int64_t>(core::element_type_i64, {}, {2}),
                                             tensor_of<float>(core::element_type_f32, {}, {1.0f}),
                                             tensor_of<std::uint8_t>(core::element_type_u8, {}, {0})}),
               core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
