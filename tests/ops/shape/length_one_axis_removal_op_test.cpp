// Removal of axes of length one, both versions: the shape rule over static, interval and dynamic
// dimensions with and without axes, the second version's flag, failures, evaluation as a byte copy,
// copying, the axes type check, bounds through exactly known axes, and folding without a copy.

#include <gtest/gtest.h>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v2.hpp"
#include "inferium/ops/shape/length_one_axis_removal_shape.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

core::partial_shape ps(const char* text) { return core::partial_shape_from_text(text); }
// An empty `shape` means that one is chosen from the number of values: one value gives [1], any
// other number gives a list of that length, so no values give [0]. A scalar axes constant cannot
// be requested here, because its empty shape is replaced by [1].
graph::output_port axes_constant(const std::vector<std::int64_t>& values, core::static_shape shape = {}) {
  if (shape.empty() && values.size() != 1) shape = {values.size()};
  if (shape.empty()) shape = {1};
  return make_constant_node_from_int64_values(core::element_type_i64, shape, values)->default_output_port();
}

struct removal_case {
  // Also used as the name of the generated test, so it must be unique and hold just letters,
  // digits and underscores.
  const char* name;
  const char* data;
  // Must be true for rows with `axes_shape` as well. The axes input is passed to the builders on
  // this flag alone.
  bool with_axes;
  std::vector<std::int64_t> axes;  // constant axes; unknown values when `axes_shape` is given
  const char* axes_shape;          // non-null: an axes input of unknown value with this shape
  const char* v1;                  // expected shape of version 1 (and version 2 without the flag)
  const char* v2_flag;             // expected shape of version 2 with the flag
};

class LengthOneAxisRemovalShapeTest : public ::testing::TestWithParam<removal_case> {};

// Builds three nodes from one row: version 1, and version 2 without and with the flag. The first
// two must agree, so a row states one expected shape for both and another for the flag.
TEST_P(LengthOneAxisRemovalShapeTest, InfersTheOutputShape) {
  const removal_case& c = GetParam();
  const graph::output_port data = input_of(core::element_type_f32, ps(c.data));
  graph::output_port axes;
  // An input without a value comes first, so a row that sets `axes_shape` does not use its `axes`
  // list.
  if (c.axes_shape != nullptr) {
    axes = input_of(core::element_type_i64, ps(c.axes_shape));
  } else if (c.with_axes) {
    axes = axes_constant(c.axes, c.axes.empty() ? core::static_shape{0} : core::static_shape{});
  }
  std::shared_ptr<graph::node_base> v1, v2, v2_flag;
  if (c.with_axes) {
    v1 = make_length_one_axis_removal_op_v1(data, axes);
    v2 = make_length_one_axis_removal_op_v2(data, axes, false);
    v2_flag = make_length_one_axis_removal_op_v2(data, axes, true);
  } else {
    v1 = make_length_one_axis_removal_op_v1(data);
    v2 = make_length_one_axis_removal_op_v2(data, false);
    v2_flag = make_length_one_axis_removal_op_v2(data, true);
  }
  EXPECT_EQ(core::partial_shape_to_text(v1->output_partial_shape(0)), c.v1);
  EXPECT_EQ(core::partial_shape_to_text(v2->output_partial_shape(0)), c.v1);
  EXPECT_EQ(core::partial_shape_to_text(v2_flag->output_partial_shape(0)), c.v2_flag);
  EXPECT_EQ(v1->output_element_type(0), core::element_type_f32);
}

// Without axes, a dimension that might be one leaves the rank open, so [1,?,2] gives a dynamic
// shape, while 2..5 excludes one and stays. Listed axes on other lengths are ignored, and an empty
// list acts like no axes. The flag matters for [?,3] with axis 0: without it the unknown dimension
// is taken to be one and removed, with it the dimension may turn out longer and stay, so the rank
// is unknown. For [2,3] the axis value does not matter, since neither length can be one.
INSTANTIATE_TEST_SUITE_P(
    Cases, LengthOneAxisRemovalShapeTest,
    ::testing::Values(
        removal_case{"all_ones_removed", "[1,3,1,2]", false, {}, nullptr, "[3,2]", "[3,2]"},
        removal_case{"dynamic_may_be_one", "[1,?,2]", false, {}, nullptr, "...", "..."},
        removal_case{"interval_cannot_be_one", "[2,2..5,3]", false, {}, nullptr, "[2,2..5,3]", "[2,2..5,3]"},
        removal_case{"negative_axis", "[1,3,1]", true, {-1}, nullptr, "[1,3]", "[1,3]"},
        removal_case{"axis_on_non_one_ignored", "[1,3,1]", true, {1}, nullptr, "[1,3,1]", "[1,3,1]"},
        removal_case{"repeated_axes", "[1,3,1]", true, {0, 0, 2}, nullptr, "[3]", "[3]"},
        removal_case{"empty_axes_list", "[1,3,1]", true, {}, nullptr, "[3]", "[3]"},
        removal_case{"dynamic_axis_dimension", "[?,3]", true, {0}, nullptr, "[3]", "..."},
        removal_case{"unknown_single_axis_may_remove", "[1,3]", true, {}, "[1]", "[?]", "[?]"},
        removal_case{"unknown_single_axis_cannot_remove", "[2,3]", true, {}, "[1]", "[2,3]", "[2,3]"},
        removal_case{"unknown_axes_of_unknown_shape", "[1,3]", true, {}, "[?,?]", "...", "..."},
        removal_case{"dynamic_rank_with_axes", "...", true, {0}, nullptr, "...", "..."}),
    [](const ::testing::TestParamInfo<removal_case>& info) { return std::string(info.param.name); });

TEST(LengthOneAxisRemoval, RejectsAxesOfRankTwoAndAxesOutOfRange) {
  const graph::output_port data = input_of(core::element_type_f32, ps("[1,3]"));
  // The axes have no value here, so their rank of two is enough for the refusal.
  EXPECT_THROW(make_length_one_axis_removal_op_v1(data, input_of(core::element_type_i64, ps("[2,1]"))),
               core::general_error);
  EXPECT_THROW(make_length_one_axis_removal_op_v2(data, input_of(core::element_type_i64, ps("[2,1]"))),
               core::general_error);
  // Rank 2 allows axes -2 to 1, so 2 and -3 are the nearest values outside the range.
  EXPECT_THROW(make_length_one_axis_removal_op_v1(data, axes_constant({2})), core::general_error);
  EXPECT_THROW(make_length_one_axis_removal_op_v1(data, axes_constant({-3})), core::general_error);
}

TEST(LengthOneAxisRemoval, ShapeRuleRejectsInputCounts) {
  auto node = make_length_one_axis_removal_op_v1(input_of(core::element_type_f32, ps("[1,3]")));
  // The builders make nodes with one or two inputs, so the counts zero and three are tried on the
  // shape rule directly.
  EXPECT_THROW(infer_length_one_axis_removal_shape_v1(*node, {}, empty_tensor_accessor()),
               core::general_error);
  EXPECT_THROW(infer_length_one_axis_removal_shape_v1(*node, {ps("[1]"), ps("[1]"), ps("[1]")},
                                                      empty_tensor_accessor()),
               core::general_error);
}

TEST(LengthOneAxisRemoval, EvaluationCopiesTheBytesUnderTheNewShape) {
  auto node = make_length_one_axis_removal_op_v1(input_of(core::element_type_f32, ps("[1,4]")));
  const std::vector<float> data = {1.5f, -2.0f, 3.25f, 7.0f};
  const core::tensor_handle out =
      evaluate(*node, core::element_type_f32, {tensor_of(core::element_type_f32, {1, 4}, data)});
  // Just the shape changes: [1,4] becomes [4], and the four floats keep their order.
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{4}));
  EXPECT_EQ(values_of<float>(out), data);
}

TEST(LengthOneAxisRemoval, EvaluationReadsTheAxesTensor) {
  // Neither the lengths nor the axis are known when the node is built, so the result depends on
  // what evaluation reads from the tensors.
  auto node = make_length_one_axis_removal_op_v2(input_of(core::element_type_u8, ps("[?,?,?]")),
                                                 input_of(core::element_type_i32, ps("[1]")));
  const core::tensor_handle out =
      evaluate(*node, core::element_type_u8,
               {tensor_of(core::element_type_u8, {1, 3, 1}, std::vector<std::uint8_t>{4, 5, 6}),
                tensor_of(core::element_type_i32, {1}, std::vector<std::int32_t>{-1})});
  // Axis -1 removes the last dimension and leaves the first one of length one alone. If the axes
  // tensor were ignored, both would go and the shape would be [3].
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{1, 3}));
  EXPECT_EQ(values_of<std::uint8_t>(out), (std::vector<std::uint8_t>{4, 5, 6}));
}

TEST(LengthOneAxisRemoval, EvaluationChecksTheOutputs) {
  auto node = make_length_one_axis_removal_op_v1(input_of(core::element_type_f32, ps("[1,4]")));
  graph::tensor_list none;
  EXPECT_THROW(
      node->evaluate_on_host(none, {tensor_of(core::element_type_f32, {1, 4}, std::vector<float>(4))}),
      core::check_failure_error);
  // An output of a wider element type would need more bytes than the data holds.
  graph::tensor_list wide{
      core::tensor_handle_allocate(core::element_type_f64, {}, core::make_default_allocator())};
  // Four f64 elements take 32 bytes while the f32 data holds 16, so a copy sized by the output
  // would read past the input.
  EXPECT_THROW(
      node->evaluate_on_host(wide, {tensor_of(core::element_type_f32, {1, 4}, std::vector<float>(4))}),
      core::check_failure_error);
}

TEST(LengthOneAxisRemoval, CopiesKeepTheFormAndTheFlag) {
  const graph::output_port data = input_of(core::element_type_f32, ps("[?,3]"));
  // The flag is set and axis 0 is unknown, a combination whose output shape shows whether the flag
  // is in force.
  auto node = make_length_one_axis_removal_op_v2(data, axes_constant({0}), true);
  auto copy = std::dynamic_pointer_cast<length_one_axis_removal_op_v2>(
      node->clone_on_inputs({input_of(core::element_type_f32, ps("[?,3]")), axes_constant({0})}));
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->allow_axis_skip());
  // Without the flag the copy would infer [3], so a dynamic rank proves that it took part in shape
  // inference and was not merely stored.
  EXPECT_FALSE(core::partial_shape_rank_is_static(copy->output_partial_shape(0)));
  auto one = make_length_one_axis_removal_op_v1(data);
  // A node built without axes has to stay in that form when copied, and a second input is refused,
  // not taken as axes.
  EXPECT_EQ(one->clone_on_inputs({data})->input_count(), 1u);
  EXPECT_THROW(one->clone_on_inputs({data, data}), core::general_error);
}

TEST(LengthOneAxisRemoval, DefaultFormsAreEmpty) {
  // The default constructor connects no inputs and leaves the flag off.
  length_one_axis_removal_op_v2 v2;
  EXPECT_FALSE(v2.allow_axis_skip());
  EXPECT_EQ(v2.input_count(), 0u);
  // Spelled out as a literal so that a changed constant fails here; the attribute test below looks
  // for the same text.
  EXPECT_STREQ(length_one_axis_removal_flag_name, "allow_axis_skip");
  EXPECT_EQ(std::string(length_one_axis_removal_flag_name).size(), 15u);
}

TEST(LengthOneAxisRemoval, SecondVersionVisitsItsFlag) {
  auto node = make_length_one_axis_removal_op_v2(input_of(core::element_type_f32, ps("[?,3]")),
                                                 axes_constant({0}), false);
  recording_attribute_visitor visitor;
  node->visit_attributes(visitor);
  bool seen = false;
  // The recorded calls hold more than the bare attribute name, so the name is searched for within
  // them.
  for (const std::string& call : visitor.calls)
    seen = seen || call.find("allow_axis_skip") != std::string::npos;
  EXPECT_TRUE(seen);
  recording_attribute_visitor none;
  // Version 1 has no attribute to show, so the visitor must not be called at all.
  make_length_one_axis_removal_op_v1(input_of(core::element_type_f32, ps("[1,3]")))->visit_attributes(none);
  EXPECT_TRUE(none.calls.empty());
}

TEST(LengthOneAxisRemoval, HostEvaluationNeedsIntegerAxes) {
  // The data is boolean in all four checks and is accepted without axes and with u8 axes. The
  // refusals below therefore come from the axes type: packed u4 and boolean are not read on the
  // host.
  const graph::output_port data = input_of(core::element_type_boolean, ps("[1,3]"));
  EXPECT_TRUE(make_length_one_axis_removal_op_v1(data)->has_evaluate());
  EXPECT_TRUE(
      make_length_one_axis_removal_op_v1(data, input_of(core::element_type_u8, ps("[1]")))->has_evaluate());
  EXPECT_FALSE(
      make_length_one_axis_removal_op_v1(data, input_of(core::element_type_u4, ps("[1]")))->has_evaluate());
  EXPECT_FALSE(make_length_one_axis_removal_op_v1(data, input_of(core::element_type_boolean, ps("[1]")))
                   ->has_evaluate());
}

TEST(LengthOneAxisRemoval, BoundsNeedExactAxes) {
  // The data port carries different tensors as its lower and upper values, 1, 2 and 5, 6, so a
  // mix-up of the two shows in the results below.
  graph::output_port data = input_of(core::element_type_i64, ps("[1,2]"));
  data.descriptor().set_value_tensor_1(
      tensor_of(core::element_type_i64, {1, 2}, std::vector<std::int64_t>{1, 2}));
  data.descriptor().set_value_tensor_2(
      tensor_of(core::element_type_i64, {1, 2}, std::vector<std::int64_t>{5, 6}));
  graph::output_port axes = input_of(core::element_type_i64, ps("[1]"));
  // Two separate tensors with equal contents. That is not enough to count as an exactly known
  // value, because the test is whether both bounds are the same tensor.
  axes.descriptor().set_value_tensor_1(tensor_of(core::element_type_i64, {1}, std::vector<std::int64_t>{0}));
  axes.descriptor().set_value_tensor_2(tensor_of(core::element_type_i64, {1}, std::vector<std::int64_t>{0}));
  auto separate = make_length_one_axis_removal_op_v1(data, axes);
  EXPECT_FALSE(separate->axes_value_is_exact());
  graph::tensor_list out(1);
  // Without exact axes it is not settled which dimensions go, so no bound can be given.
  EXPECT_FALSE(separate->compute_lower_values(out));
  const core::tensor_handle exact = tensor_of(core::element_type_i64, {1}, std::vector<std::int64_t>{0});
  // One handle in both places marks the value as exact. This is the port that `separate` was built
  // on, so the checks on that node have to come before these calls.
  axes.descriptor().set_value_tensor_1(exact);
  axes.descriptor().set_value_tensor_2(exact);
  auto shared = make_length_one_axis_removal_op_v1(data, axes);
  EXPECT_TRUE(shared->axes_value_is_exact());
  graph::tensor_list lower{
      core::tensor_handle_allocate(core::element_type_i64, {}, core::make_default_allocator())};
  graph::tensor_list upper{
      core::tensor_handle_allocate(core::element_type_i64, {}, core::make_default_allocator())};
  ASSERT_TRUE(shared->compute_lower_values(lower));
  ASSERT_TRUE(shared->compute_upper_values(upper));
  // Removing an axis moves no values, so the bounds of the output are those of the data.
  EXPECT_EQ(values_of<std::int64_t>(lower[0]), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(values_of<std::int64_t>(upper[0]), (std::vector<std::int64_t>{5, 6}));
  // With no axes input there is no value that could be uncertain.
  EXPECT_TRUE(make_length_one_axis_removal_op_v1(data)->axes_value_is_exact());
}

TEST(LengthOneAxisRemoval, FoldingSharesTheConstantBuffer) {
  auto data = make_constant_node_from_int64_values(core::element_type_i64, {1, 3, 1}, {7, 8, 9});
  auto node = make_length_one_axis_removal_op_v1(data->default_output_port());
  // Holds one slot for the node's single output, which folding fills and the checks read at index
  // 0.
  graph::output_port_list outputs(1);
  ASSERT_TRUE(node->fold_constants(outputs, {data->default_output_port()}));
  auto folded = graph::cast_to_constant(outputs[0].node_shared());
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->shape(), (core::static_shape{3}));
  // The same pointer means that the folded constant shares the original's memory, so folding a
  // large constant costs no second buffer.
  EXPECT_EQ(folded->data(), data->data());
  // The source constant must keep its own shape, since other nodes may still use it.
  EXPECT_EQ(data->shape(), (core::static_shape{1, 3, 1}));
  EXPECT_FALSE(node->has_dynamic_output());
  // The unknown dimension could be one, so the output rank is open. This node has neither a
  // constant input nor a fixed output shape, and folding reports false.
  auto unknown = make_length_one_axis_removal_op_v1(input_of(core::element_type_i64, ps("[1,?]")));
  EXPECT_TRUE(unknown->has_dynamic_output());
  EXPECT_FALSE(unknown->fold_constants(outputs, {unknown->input_source_node(0)->output_port(0)}));
}

}  // namespace
}  // namespace inferium::ops
