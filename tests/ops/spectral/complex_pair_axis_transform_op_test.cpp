/*
 * Checks how a transform over paired data works out its output shape, what it rejects, and how a
 * copy keeps the number of inputs. Nodes are built from inputs that carry just a type and a shape,
 * plus constant lists whose values shape inference can read. The last test hands its own shapes
 * straight to the axis checks shared by the transform family, so it can cover plain data as well
 * as pairs.
 */
#include "inferium/ops/spectral/complex_pair_axis_transform_op.hpp"

#include <gtest/gtest.h>

#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/ops/spectral/fourier_variant_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// Makes a rank 1 i64 constant, so shape inference can read the values themselves and not just
// their count.
graph::output_port list_constant(const std::vector<std::int64_t>& values) {
  return make_constant_node_from_int64_values(core::element_type_i64, {values.size()}, values)
      ->output_port(0);
}

TEST(ComplexPairAxisTransformOpTest, KeepsTheFamilyShapeRule) {
  const core::element_type f32 = core::element_type_f32;
  // Size 16 replaces the length 10 of axis 1, while -1 keeps the 6 of axis 2. The closing 2 holds
  // the pair and is left alone.
  auto node = make_complex_pair_axis_transform_op(input_of(f32, ps("[2,10,6,2]")), list_constant({1, 2}),
                                                  list_constant({16, -1}));
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[2,16,6,2]");
  EXPECT_EQ(node->output_element_type(0), f32);
  // Negative axes count back from the pair axis, not from the full rank: with rank 4 the base is
  // 3, so -3 means 0 and -2 means 1.
  EXPECT_EQ(core::partial_shape_to_text(
                make_complex_pair_axis_transform_op(input_of(f32, ps("[2,10,6,2]")), list_constant({-3, -2}))
                    ->output_partial_shape(0)),
            "[2,10,6,2]");
  // A last axis of length 3 cannot hold pairs.
  EXPECT_THROW(make_complex_pair_axis_transform_op(input_of(f32, ps("[2,10,6,3]")), list_constant({1})),
               graph::node_check_error);
  EXPECT_THROW(make_complex_pair_axis_transform_op(input_of(core::element_type_f64, ps("[2,10,6,2]")),
                                                   list_constant({1})),
               graph::node_check_error);
  // The parent is compared by address, so the type must point at the one shared base description.
  EXPECT_EQ(complex_pair_axis_transform_op::type_info().parent, &axis_transform_op_base_type_info());
  EXPECT_NE(complex_pair_axis_transform_op::type_info().name, fourier_variant_op_type_info().name);
}

TEST(ComplexPairAxisTransformOpTest, CopyKeepsTheInputCount) {
  const core::element_type f32 = core::element_type_f32;
  auto two = make_complex_pair_axis_transform_op(input_of(f32, ps("[2,10,6,2]")), list_constant({1}));
  auto copied_two = two->clone_on_inputs({input_of(f32, ps("[3,4,2]")), list_constant({0})});
  EXPECT_EQ(copied_two->input_count(), 2u);
  EXPECT_NE(std::dynamic_pointer_cast<complex_pair_axis_transform_op>(copied_two), nullptr);
  auto three = make_complex_pair_axis_transform_op(input_of(f32, ps("[2,10,6,2]")), list_constant({1}),
                                                   list_constant({5}));
  // The copy takes its shape from the new inputs: axis 0 goes from 3 to the new size 7.
  auto copied_three =
      three->clone_on_inputs({input_of(f32, ps("[3,4,2]")), list_constant({0}), list_constant({7})});
  EXPECT_EQ(copied_three->input_count(), 3u);
  EXPECT_EQ(core::partial_shape_to_text(copied_three->output_partial_shape(0)), "[7,4,2]");
  EXPECT_THROW(two->clone_on_inputs({input_of(f32, ps("[3,4,2]"))}), core::general_error);
  complex_pair_axis_transform_op empty;
  EXPECT_EQ(empty.input_count(), 0u);
}

// The checks shared with plain (kind 1) members: all axes of the data may be named, not more.
TEST(ComplexPairAxisTransformOpTest, PlainKindCommonChecks) {
  // This node is just the context the checks need; its own shapes play no part in the results
  // below.
  auto node = make_complex_pair_axis_transform_op(input_of(core::element_type_f32, ps("[2,10,6,2]")),
                                                  list_constant({1}));
  // The checks rewrite the list in place: with rank 3, -1 becomes 2, and the order of the axes is
  // kept.
  std::vector<std::int64_t> axes = {0, -1, 1};
  axis_transform_common_checks(*node, {ps("[4,5,6]"), ps("[3]")}, &axes, axis_transform_plain_kind);
  EXPECT_EQ(axes, (std::vector<std::int64_t>{0, 2, 1}));
  std::vector<std::int64_t> four = {0, 1, 2, 0};
  EXPECT_THROW(
      axis_transform_common_checks(*node, {ps("[4,5,6]"), ps("[4]")}, &four, axis_transform_plain_kind),
      graph::node_check_error);
  // Rank 3 allows the axes -3 to 2, so 3 is one too far.
  std::vector<std::int64_t> outside = {3};
  EXPECT_THROW(
      axis_transform_common_checks(*node, {ps("[4,5,6]"), ps("[1]")}, &outside, axis_transform_plain_kind),
      core::general_error);
  // Pair data addresses the axes before the last one.
  std::vector<std::int64_t> pair_axes = {-1};
  // Two axes come before the pair, so -1 becomes 1; for plain data of this rank it would be 2.
  axis_transform_common_checks(*node, {ps("[4,5,2]"), ps("[1]")}, &pair_axes, axis_transform_pair_kind);
  EXPECT_EQ(pair_axes, (std::vector<std::int64_t>{1}));
  // Two axes need two sizes, and a sizes shape of [3] breaks that even though no size value is
  // known.
  std::vector<std::int64_t> sizes_axes = {0, 1};
  EXPECT_THROW(axis_transform_common_checks(*node, {ps("[4,5,2]"), ps("[2]"), ps("[3]")}, &sizes_axes,
                                            axis_transform_pair_kind),
               graph::node_check_error);
}

}  // namespace
}  // namespace inferium::ops
