/*
 * Checks the nodes that stretch data to a target shape given as an input, in versions 1 and 3 and
 * in their common base class. A mode decides how data axes meet target axes: aligned at the end,
 * placed from a start axis, listed in a mapping input, or merged both ways. Construction infers as
 * much of the output as the target's constants or length allow; evaluation works from the tensors
 * it receives and repeats the checks. Version 1 has its own kinds, which it translates to the
 * shared modes, and it adds a mapping input when given two. The conversion of raw values to
 * unsigned 64-bit integers is tested too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v1.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v3.hpp"
#include "inferium/ops/shape/broadcast_to_shape_shape_inference.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/joining_test_op.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;
using testing::tensor_of;
using testing::values_of;

// "[]" is rank zero, "?" an unknown length, "2..5" an interval of lengths and "..." an unknown
// rank.
core::partial_shape ps(std::string_view text) { return core::partial_shape_from_text(text); }

// A constant target lets shape inference read the values. An input made with input_of gives it the
// type and shape alone.
graph::output_port constant_i64(const std::vector<std::int64_t>& values) {
  return graph::make_constant_node_from_values<std::int64_t>(core::element_type_i64,
                                                             core::static_shape{values.size()}, values)
      ->output_port(0);
}

graph::output_port constant_i32(const std::vector<std::int32_t>& values) {
  return graph::make_constant_node_from_values<std::int32_t>(core::element_type_i32,
                                                             core::static_shape{values.size()}, values)
      ->output_port(0);
}

broadcast_mode_spec spec(broadcast_mode mode, std::int64_t axis = 0) { return {mode, axis}; }

// Returns the message of a library error, or an empty string when nothing was thrown, so a search
// for expected text then fails the check. An exception of another type passes through and fails
// the test.
std::string failure_text(const std::function<void()>& run) {
  try {
    run();
  } catch (const core::general_error& e) {
    return e.what();
  }
  return std::string();
}

// Shape inference of version 3 with a constant target.
struct shape_case {
  const char* data;
  std::vector<std::int64_t> target;
  broadcast_mode_spec mode;
  const char* expected;  // nullptr: a check failure
};

// Trailing mode compares from the last axis, start-axis mode from a given target axis, and two-way
// mode lets either side stretch. The first two need the data to fit within the target's rank;
// two-way mode takes the larger rank.
TEST(BroadcastToShapeV3Test, ShapeTableWithConstantTargets) {
  // Trailing [2,1] to {3,1,4} acts as [1,2,1] and fails, as 2 meets 1. In start-axis mode -1 means
  // target rank minus data rank, here 3 - 2 = 1, and a target length of 1 may grow: 2 meets 1, 1
  // meets 4, giving [3,2,4]. Two-way [2,1,5] with {3,1} treats the target as [1,3,1] and gives
  // [2,3,5].
  const std::vector<shape_case> cases{
      {"[2,3]", {4, 2, 3}, spec(broadcast_mode_trailing), "[4,2,3]"},
      {"[1,3]", {5, 3}, spec(broadcast_mode_trailing), "[5,3]"},
      {"[]", {2, 3}, spec(broadcast_mode_trailing), "[2,3]"},
      {"[2,1]", {3, 1, 4}, spec(broadcast_mode_trailing), nullptr},
      {"[2,3]", {3}, spec(broadcast_mode_trailing), nullptr},
      {"[?,3]", {7, 3}, spec(broadcast_mode_trailing), "[7,3]"},
      {"[2,1]", {3, 1, 4}, spec(broadcast_mode_start_axis, -1), "[3,2,4]"},
      {"[5]", {2, 5}, spec(broadcast_mode_start_axis, 1), "[2,5]"},
      {"[5]", {5, 2}, spec(broadcast_mode_start_axis, 0), "[5,2]"},
      {"[1,3]", {2, 4, 3, 5}, spec(broadcast_mode_start_axis, 1), "[2,4,3,5]"},
      // The data must fit behind the start axis exactly.
      {"[5,2]", {2, 5}, spec(broadcast_mode_start_axis, 1), nullptr},
      {"[5]", {2, 5, 3}, spec(broadcast_mode_start_axis, 1), "[2,5,3]"},
      {"[5]", {2, 4, 3}, spec(broadcast_mode_start_axis, 1), nullptr},
      {"[3,1]", {4}, spec(broadcast_mode_two_way), "[3,4]"},
      {"[3,1]", {1, 4}, spec(broadcast_mode_two_way), "[3,4]"},
      {"[2,1,5]", {3, 1}, spec(broadcast_mode_two_way), "[2,3,5]"},
      {"[2]", {3}, spec(broadcast_mode_two_way), nullptr},
      {"...", {3}, spec(broadcast_mode_two_way), "..."},
  };
  for (const shape_case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " mode " + std::to_string(static_cast<int>(c.mode.kind)));
    // Wrapped in a lambda so that a refusal is raised inside EXPECT_THROW and not while the row is
    // being set up.
    auto build = [&] {
      return make_broadcast_to_shape_op_v3(input_of(core::element_type_f32, ps(c.data)),
                                           constant_i64(c.target), c.mode);
    };
    if (c.expected == nullptr) {
      EXPECT_THROW(build(), graph::node_check_error);
    } else {
      const auto node = build();
      EXPECT_EQ(node->output_partial_shape(0), ps(c.expected));
      EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
    }
  }
}

TEST(BroadcastToShapeV3Test, TargetsWithoutKnownValues) {
  // Only the length of the target-shape input is known: a rank, no lengths.
  auto node = make_broadcast_to_shape_op_v3(input_of(core::element_type_f32, ps("[2]")),
                                            input_of(core::element_type_i64, ps("[3]")));
  EXPECT_EQ(node->output_partial_shape(0), ps("[?,?,?]"));
  // Now even the number of target entries is open, so the rank is lost too.
  node = make_broadcast_to_shape_op_v3(input_of(core::element_type_f32, ps("[2]")),
                                       input_of(core::element_type_i64, ps("[?]")));
  EXPECT_EQ(node->output_partial_shape(0), ps("..."));
  // Two-way without values: the target rank merged with the data shape.
  node = make_broadcast_to_shape_op_v3(input_of(core::element_type_f32, ps("[3,1]")),
                                       input_of(core::element_type_i64, ps("[3]")),
                                       spec(broadcast_mode_two_way));
  // The data acts as [1,3,1] against three unknown lengths. In the middle a data length of 3
  // leaves 3 as the result, whether the target says 1 or 3.
  EXPECT_EQ(core::partial_shape_static_rank(node->output_partial_shape(0)), 3u);
  EXPECT_EQ(core::partial_shape_at(node->output_partial_shape(0), 1), core::dimension_from_length(3));
  // A target-shape input of rank 2 is refused.
  EXPECT_THROW(make_broadcast_to_shape_op_v3(input_of(core::element_type_f32, ps("[2]")),
                                             input_of(core::element_type_i64, ps("[1,2]"))),
               graph::node_check_error);
  // A real target-shape type is refused.
  EXPECT_THROW(make_broadcast_to_shape_op_v3(input_of(core::element_type_f32, ps("[2]")),
                                             input_of(core::element_type_f32, ps("[2]"))),
               graph::node_check_error);
}

TEST(BroadcastToShapeV3Test, TargetAssembledFromAJoiningNode) {
  // The middle entry has no known value while its neighbours are constants. Inference must look
  // through the joining node piece by piece; otherwise all three lengths would be lost, not just
  // the second.
  auto dynamic_piece = input_of(core::element_type_i64, ps("[1]"));
  auto joining = std::make_shared<testing::joining_test_op>(
      graph::output_port_list{constant_i64({2}), dynamic_piece, constant_i64({4})});
  auto node =
      make_broadcast_to_shape_op_v3(input_of(core::element_type_f32, ps("[1]")), joining->output_port(0));
  EXPECT_EQ(node->output_partial_shape(0), ps("[2,?,4]"));
}

TEST(BroadcastToShapeV3Test, ExplicitAxesMappings) {
  auto build = [](const char* data, std::vector<std::int64_t> target, graph::output_port mapping) {
    return make_broadcast_to_shape_op_v3(input_of(core::element_type_f32, ps(data)), constant_i64(target),
                                         mapping, spec(broadcast_mode_explicit_axes));
  };
  // Mapping entry i gives the target axis of data axis i. Here data axis 0 goes to target axis 1,
  // where 3 equals 3.
  auto node = build("[3]", {2, 3}, constant_i64({1}));
  EXPECT_EQ(node->output_partial_shape(0), ps("[2,3]"));
  // The broadcast axes are those of the target along which data is repeated. Axis 1 comes from the
  // data, so axis 0 is left.
  EXPECT_EQ(node->broadcast_axes().axes, (std::set<std::int64_t>{0}));
  EXPECT_TRUE(node->broadcast_axes().known);
  EXPECT_NE(failure_text([&] {
              build("[3,2]", {2, 3}, constant_i64({1, 0}));
            }).find("ascending"),
            std::string::npos);
  // A repeated entry would send two data axes to one target axis.
  EXPECT_NE(failure_text([&] {
              build("[3,3]", {3, 3}, constant_i64({1, 1}));
            }).find("ascending"),
            std::string::npos);
  // For rank 2 the valid entries are 0 and 1. The message must give both the position of the entry
  // and its value.
  const std::string out_of_range = failure_text([&] { build("[3]", {2, 3}, constant_i64({2})); });
  EXPECT_NE(out_of_range.find("entry 0 is 2"), std::string::npos) << out_of_range;
  EXPECT_NE(out_of_range.find("rank 2"), std::string::npos);
  // Negative entries read as huge unsigned values and fail the bound check for their index.
  const std::string negative = failure_text([&] { build("[2,3]", {2, 3}, constant_i32({0, -1})); });
  EXPECT_NE(negative.find("entry 1"), std::string::npos) << negative;
  // Scalar data: a mapping input of shape [1] passes the length check, [2] does not.
  EXPECT_NO_THROW(build("[]", {4}, input_of(core::element_type_i64, ps("[1]"))));
  EXPECT_THROW(build("[]", {4}, input_of(core::element_type_i64, ps("[2]"))), graph::node_check_error);
  // Data of rank 2 needs two mapping entries. The declared length of 1 is enough to refuse this
  // without knowing the values.
  EXPECT_THROW(build("[2,3]", {2, 3}, input_of(core::element_type_i64, ps("[1]"))), graph::node_check_error);
  // A data length that is neither the target's nor 1.
  EXPECT_THROW(build("[4]", {2, 3}, constant_i64({1})), graph::node_check_error);
}

TEST(BroadcastToShapeV3Test, InputCountsPerModeAndClones) {
  auto data = input_of(core::element_type_f32, ps("[3]"));
  // Explicit axes need the mapping as a third input, and trailing mode refuses one, so the count
  // must match the mode exactly.
  EXPECT_THROW(make_broadcast_to_shape_op_v3(data, constant_i64({2, 3}), spec(broadcast_mode_explicit_axes)),
               graph::node_check_error);
  EXPECT_THROW(make_broadcast_to_shape_op_v3(data, constant_i64({2, 3}), constant_i64({1}),
                                             spec(broadcast_mode_trailing)),
               graph::node_check_error);
  // With no mode given the default applies, and the clone keeps it: [3] to {4,3} gives [4,3].
  auto node = make_broadcast_to_shape_op_v3(data, constant_i64({2, 3}));
  auto clone = node->clone_on_inputs({data, constant_i64({4, 3})});
  EXPECT_EQ(clone->output_partial_shape(0), ps("[4,3]"));
  EXPECT_THROW(node->clone_on_inputs({data}), graph::node_check_error);
  auto explicit_node = make_broadcast_to_shape_op_v3(data, constant_i64({2, 3}), constant_i64({1}),
                                                     spec(broadcast_mode_explicit_axes));
  // Cloning in explicit mode has to carry the mapping along as a third input.
  EXPECT_EQ(explicit_node->clone_on_inputs({data, constant_i64({5, 3}), constant_i64({1})})
                ->output_partial_shape(0),
            ps("[5,3]"));
  // Nodes with two and with three inputs are one type; the mode and the input count tell them
  // apart.
  EXPECT_EQ(node->type_name(), explicit_node->type_name());
  EXPECT_TRUE(
      core::type_info_record_is_castable(node->node_type_info(), broadcast_to_shape_op_base::type_info()));
}

TEST(BroadcastToShapeV3Test, TwoWayRuleOnIntervals) {
  // The rule takes a node as its first argument, and this input supplies one. The port must stay a
  // named local so that the reference below remains valid.
  const auto input = input_of(core::element_type_f32, ps("[1]"));
  const graph::node_base& n = *input.node();
  // Either side might be 1, in which case the other decides, so nothing can be said about the
  // result.
  EXPECT_EQ(two_way_broadcast_shape(n, ps("[1..10]"), ps("[?]")), ps("[?]"));
  // Against 3 the unknown length can be 1 or 3 if the shapes are to fit, and both give 3.
  EXPECT_EQ(two_way_broadcast_shape(n, ps("[3]"), ps("[?]")), ps("[3]"));
  EXPECT_EQ(two_way_broadcast_shape(n, ps("[1]"), ps("[2..5]")), ps("[2..5]"));
  // Neither interval contains 1. The result spans both, 2 to 8, and is not narrowed to their
  // overlap of 3 to 4.
  EXPECT_EQ(two_way_broadcast_shape(n, ps("[2..4]"), ps("[3..8]")), ps("[2..8]"));
  EXPECT_EQ(two_way_broadcast_shape(n, ps("[2,3]"), ps("...")), ps("..."));
}

// Independent reference of numpy.broadcast_to: output index i reads the data element whose
// index takes i's trailing coordinates, 0 where the data length is 1.
std::vector<std::int32_t> numpy_broadcast_reference(const std::vector<std::int32_t>& data,
                                                    const core::static_shape& data_shape,
                                                    const core::static_shape& out_shape) {
  // An empty shape counts one element. A zero length makes the total 0, so the loop is skipped and
  // the remainder by that length is never taken.
  std::uint64_t total = 1;
  for (auto l : out_shape) total *= l;
  std::vector<std::int32_t> out(total);
  // Data axis a lies on output axis a + offset. The data rank must not exceed the output rank, or
  // this unsigned difference would wrap.
  const std::size_t offset = out_shape.size() - data_shape.size();
  for (std::uint64_t flat = 0; flat < total; ++flat) {
    std::uint64_t rest = flat;
    std::vector<std::uint64_t> index(out_shape.size());
    // Splits the flat index into coordinates, last axis first. For shape [2,2,4,3], index 16 gives
    // 1, 1, 1, 0 from the back, that is (0,1,1,1).
    for (std::size_t a = out_shape.size(); a-- > 0;) {
      index[a] = rest % out_shape[a];
      rest /= out_shape[a];
    }
    std::uint64_t source = 0;
    for (std::size_t a = 0; a < data_shape.size(); ++a) {
      const std::uint64_t coordinate = data_shape[a] == 1 ? 0 : index[a + offset];
      // Builds the row-major data index step by step. Continuing with data [2,1,3] and coordinates
      // (0,1,1,1): 1, then 1 * 1 + 0 = 1, then 1 * 3 + 1 = 4.
      source = source * data_shape[a] + coordinate;
    }
    out[flat] = data[source];
  }
  return out;
}

TEST(BroadcastToShapeEvaluateTest, TrailingModeMatchesNumpyBroadcastTo) {
  struct row {
    core::static_shape data;
    core::static_shape target;
  };
  // Besides ordinary stretching, the rows cover scalar data, equal shapes and targets with a zero
  // length, whose output is empty.
  const std::vector<row> rows{
      {{}, {2, 3}},     {{3}, {2, 3}}, {{2, 1, 3}, {2, 2, 4, 3}}, {{1, 1}, {4, 5}}, {{4, 1, 2}, {3, 4, 5, 2}},
      {{2, 3}, {2, 3}}, {{1}, {0, 3}}, {{5, 1}, {2, 5, 0}}};
  for (const row& r : rows) {
    std::uint64_t n = 1;
    for (auto l : r.data) n *= l;
    std::vector<std::int32_t> values(n);
    // The values 1, 8, 15 and so on are distinct and nonzero, so both a wrong source element and
    // an unwritten zero would be noticed.
    for (std::uint64_t i = 0; i < n; ++i) values[i] = static_cast<std::int32_t>(i * 7 + 1);
    std::vector<std::int64_t> target(r.target.begin(), r.target.end());
    auto node = make_broadcast_to_shape_op_v3(
        input_of(core::element_type_i32, core::partial_shape_from_static_shape(r.data)),
        constant_i64(target));
    bool ok = false;
    // The target is passed again as a tensor, because evaluation takes one tensor per input even
    // when the input is a constant.
    const auto out = testing::evaluate(*node, core::element_type_i32,
                                       {tensor_of(core::element_type_i32, r.data, values),
                                        tensor_of(core::element_type_i64, {target.size()}, target)},
                                       &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(core::tensor_handle_shape(out), r.target);
    EXPECT_EQ(values_of<std::int32_t>(out), numpy_broadcast_reference(values, r.data, r.target));
  }
}

TEST(BroadcastToShapeEvaluateTest, ScalarDataFillsTheOutput) {
  auto node = make_broadcast_to_shape_op_v3(input_of(core::element_type_f32, ps("[]")), constant_i64({2, 3}));
  // No target axis comes from scalar data, so both are repeated.
  EXPECT_EQ(node->broadcast_axes().axes, (std::set<std::int64_t>{0, 1}));
  const auto out = testing::evaluate(*node, core::element_type_f32,
                                     {tensor_of<float>(core::element_type_f32, {}, {2.5f}),
                                      tensor_of<std::int64_t>(core::element_type_i64, {2}, {2, 3})});
  EXPECT_EQ(values_of<float>(out), std::vector<float>(6, 2.5f));
}

TEST(BroadcastToShapeEvaluateTest, StartAxisAndExplicitAxes) {
  // -1 places the data at axis 3 - 2 = 1. The target length of 1 there grows to the data's 2, so
  // the output is [3,2,4] and not the target itself.
  auto start = make_broadcast_to_shape_op_v3(input_of(core::element_type_i32, ps("[2,1]")),
                                             constant_i64({3, 1, 4}), spec(broadcast_mode_start_axis, -1));
  const auto out = testing::evaluate(*start, core::element_type_i32,
                                     {tensor_of<std::int32_t>(core::element_type_i32, {2, 1}, {5, 6}),
                                      tensor_of<std::int64_t>(core::element_type_i64, {3}, {3, 1, 4})});
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{3, 2, 4}));
  std::vector<std::int32_t> expected;
  // Only b, the axis that carries the data's length of 2, selects the value; a and c repeat it.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 4; ++c) expected.push_back(b == 0 ? 5 : 6);
  EXPECT_EQ(values_of<std::int32_t>(out), expected);

  // Data [1, 3] from axis 1 of [2, 4, 3, 5]: the axes before and after the data's repeat it, and
  // so does its axis of length 1.
  auto middle = make_broadcast_to_shape_op_v3(input_of(core::element_type_i32, ps("[1,3]")),
                                              constant_i64({2, 4, 3, 5}), spec(broadcast_mode_start_axis, 1));
  EXPECT_EQ(middle->broadcast_axes().axes, (std::set<std::int64_t>{0, 1, 3}));
  const auto spread = testing::evaluate(*middle, core::element_type_i32,
                                        {tensor_of<std::int32_t>(core::element_type_i32, {1, 3}, {4, 5, 6}),
                                         tensor_of<std::int64_t>(core::element_type_i64, {4}, {2, 4, 3, 5})});
  std::vector<std::int32_t> spread_expected;
  // Axis 2 is the sole axis that varies the data, so the value depends on c alone.
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 3; ++c)
        for (int e = 0; e < 5; ++e) spread_expected.push_back(4 + c);
  EXPECT_EQ(values_of<std::int32_t>(spread), spread_expected);

  // Data [3] placed on target axis 1 of [2, 3]: rows repeat.
  auto explicit_node =
      make_broadcast_to_shape_op_v3(input_of(core::element_type_i32, ps("[3]")), constant_i64({2, 3}),
                                    constant_i64({1}), spec(broadcast_mode_explicit_axes));
  const auto rows = testing::evaluate(*explicit_node, core::element_type_i32,
                                      {tensor_of<std::int32_t>(core::element_type_i32, {3}, {1, 2, 3}),
                                       tensor_of<std::int64_t>(core::element_type_i64, {2}, {2, 3}),
                                       tensor_of<std::int64_t>(core::element_type_i64, {1}, {1})});
  EXPECT_EQ(values_of<std::int32_t>(rows), (std::vector<std::int32_t>{1, 2, 3, 1, 2, 3}));
  // Data [2] placed on target axis 0 of [2, 3]: columns repeat.
  const auto columns = testing::evaluate(*explicit_node, core::element_type_i32,
                                         {tensor_of<std::int32_t>(core::element_type_i32, {2}, {7, 8}),
                                          tensor_of<std::int64_t>(core::element_type_i64, {2}, {2, 3}),
                                          tensor_of<std::int64_t>(core::element_type_i64, {1}, {0})});
  EXPECT_EQ(values_of<std::int32_t>(columns), (std::vector<std::int32_t>{7, 7, 7, 8, 8, 8}));
}

TEST(BroadcastToShapeEvaluateTest, BadEvaluationInputsFailClearly) {
  // The mapping is declared as [?], which construction accepts; its actual length is therefore
  // first judged during evaluation.
  auto explicit_node = make_broadcast_to_shape_op_v3(
      input_of(core::element_type_f32, ps("[]")), constant_i64({4}),
      input_of(core::element_type_i64, ps("[?]")), spec(broadcast_mode_explicit_axes));
  const auto scalar = tensor_of<float>(core::element_type_f32, {}, {1.0f});
  const auto target = tensor_of<std::int64_t>(core::element_type_i64, {1}, {4});
  // Scalar data needs an empty mapping.
  EXPECT_THROW(testing::evaluate(*explicit_node, core::element_type_f32,
                                 {scalar, target, tensor_of<std::int64_t>(core::element_type_i64, {1}, {0})}),
               core::check_failure_error);
  const auto filled =
      testing::evaluate(*explicit_node, core::element_type_f32,
                        {scalar, target, tensor_of<std::int64_t>(core::element_type_i64, {0}, {})});
  EXPECT_EQ(values_of<float>(filled), std::vector<float>(4, 1.0f));

  // The target's values are unknown to this node, so the bad targets below get past construction
  // and must be caught from the tensors.
  auto node = make_broadcast_to_shape_op_v3(input_of(core::element_type_f32, ps("[1]")),
                                            input_of(core::element_type_i64, ps("[2]")));
  const auto data = tensor_of<float>(core::element_type_f32, {1}, {1.0f});
  // A real target tensor and a target of rank 0 are general errors.
  EXPECT_THROW(testing::evaluate(*node, core::element_type_f32,
                                 {data, tensor_of<float>(core::element_type_f32, {2}, {2.0f, 2.0f})}),
               core::general_error);
  EXPECT_THROW(testing::evaluate(*node, core::element_type_f32,
                                 {data, tensor_of<std::int64_t>(core::element_type_i64, {}, {2})}),
               core::general_error);
  // A negative target length.
  EXPECT_THROW(testing::evaluate(*node, core::element_type_f32,
                                 {data, tensor_of<std::int64_t>(core::element_type_i64, {2}, {2, -1})}),
               graph::node_check_error);
  // Input and output counts.
  graph::tensor_list none;
  // Wrong tensor counts raise check_failure_error, unlike the negative target length above, which
  // raises node_check_error.
  EXPECT_THROW(node->evaluate_on_host(none, {data, target}), core::check_failure_error);
  graph::tensor_list outputs{tensor_of<float>(core::element_type_f32, {}, {0.0f})};
  EXPECT_THROW(node->evaluate_on_host(outputs, {data}), core::check_failure_error);
}

TEST(BroadcastToShapeEvaluateTest, TwoWayMode) {
  // Data [3,1] and target {1,4} each stretch one axis, giving [3,4], a shape that neither of them
  // has.
  auto node = make_broadcast_to_shape_op_v3(input_of(core::element_type_i32, ps("[3,1]")),
                                            constant_i64({1, 4}), spec(broadcast_mode_two_way));
  EXPECT_TRUE(node->has_evaluate());
  const auto out = testing::evaluate(*node, core::element_type_i32,
                                     {tensor_of<std::int32_t>(core::element_type_i32, {3, 1}, {1, 2, 3}),
                                      tensor_of<std::int64_t>(core::element_type_i64, {2}, {1, 4})});
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{3, 4}));
  EXPECT_EQ(values_of<std::int32_t>(out), (std::vector<std::int32_t>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
  // The data supplies axis 0 with its length of 3 and is repeated along axis 1 alone.
  EXPECT_EQ(node->broadcast_axes().axes, (std::set<std::int64_t>{1}));
  // Lengths 2 and 3 cannot be merged, but construction sees just the target's length of 1 entry,
  // so the conflict appears at evaluation. The message has to name both lengths.
  auto dynamic_node = make_broadcast_to_shape_op_v3(input_of(core::element_type_i32, ps("[2]")),
                                                    input_of(core::element_type_i64, ps("[1]")),
                                                    spec(broadcast_mode_two_way));
  const std::string message = failure_text([&] {
    testing::evaluate(*dynamic_node, core::element_type_i32,
                      {tensor_of<std::int32_t>(core::element_type_i32, {2}, {1, 2}),
                       tensor_of<std::int64_t>(core::element_type_i64, {1}, {3})});
  });
  EXPECT_NE(message.find("length 2"), std::string::npos) << message;
  EXPECT_NE(message.find("3"), std::string::npos);
}

TEST(BroadcastToShapeV3Test, BoundsNeedAnExactlyKnownTarget) {
  // The target has a known length but no known value, so neither bounds nor value symbols can be
  // worked out, and the calls must return false without throwing.
  auto node = make_broadcast_to_shape_op_v3(input_of(core::element_type_i64, ps("[1]")),
                                            input_of(core::element_type_i64, ps("[1]")));
  graph::tensor_list outputs{tensor_of<std::int64_t>(core::element_type_i64, {}, {0})};
  EXPECT_FALSE(node->compute_lower_values(outputs));
  EXPECT_FALSE(node->compute_upper_values(outputs));
  graph::symbol_lists symbols;
  EXPECT_FALSE(node->compute_value_symbols(symbols));
}

TEST(BroadcastToShapeV3Test, VisitsItsModeUnderOneName) {
  broadcast_to_shape_op_v3 node;
  EXPECT_EQ(node.mode_spec(), default_broadcast_mode_spec);
  testing::recording_attribute_visitor v;
  // The visitor writes this value back into the node when it visits "mode", which is how the
  // two-way mode read at the end gets there.
  v.store_any["mode"] = core::make_any_value<broadcast_mode_spec>(spec(broadcast_mode_two_way));
  EXPECT_TRUE(node.visit_attributes(v));
  EXPECT_EQ(v.others, (std::vector<std::string>{"mode"}));
  EXPECT_EQ(std::string(broadcast_mode_attribute_name).size(), 4u);
  EXPECT_EQ(node.mode(), broadcast_mode_two_way);
}

TEST(BroadcastToShapeV1Test, TwoInputsGetAScalarZeroMapping) {
  auto data = input_of(core::element_type_f32, ps("[3]"));
  auto node = make_broadcast_to_shape_op_v1(data, constant_i64({2, 3}),
                                            core::broadcast_spec{core::broadcast_kind::right_aligned, 0});
  // Two inputs were passed; the third is the mapping that the constructor added.
  EXPECT_EQ(node->input_count(), 3u);
  EXPECT_EQ(node->output_partial_shape(0), ps("[2,3]"));
  // The two-input constructor always adds the mapping, so explicit kind then sees a scalar
  // mapping, which is not one-dimensional.
  EXPECT_THROW(make_broadcast_to_shape_op_v1(data, constant_i64({2, 3}),
                                             core::broadcast_spec{core::broadcast_kind::none, 0}),
               graph::node_check_error);

  // A default-built node given two inputs: kind 0 becomes 1 and a third input appears.
  broadcast_to_shape_op_v1 factory_node;
  factory_node.set_input_sources({data, constant_i64({4, 3})});
  // A default-built node has nothing to validate until its sources are set, so validation is
  // called by hand. During it the kind is replaced and the mapping is added.
  factory_node.run_validation();
  EXPECT_EQ(factory_node.version_spec().kind, core::broadcast_kind::right_aligned);
  EXPECT_EQ(factory_node.input_count(), 3u);
  // The added mapping is a scalar: its shape is fully known and its rank is 0.
  EXPECT_TRUE(core::partial_shape_is_static(factory_node.input_partial_shape(2)));
  EXPECT_EQ(core::partial_shape_static_rank(factory_node.input_partial_shape(2)), 0u);
  EXPECT_EQ(factory_node.output_partial_shape(0), ps("[4,3]"));
  // mode() reports the shared mode that the version 1 kind right_aligned stands for.
  EXPECT_EQ(factory_node.mode(), broadcast_mode_trailing);
  // A clone of a three-input node given two inputs fails the input-count check.
  EXPECT_THROW(factory_node.clone_on_inputs({data, constant_i64({4, 3})}), graph::node_check_error);
}

TEST(BroadcastToShapeV1Test, StartAxisKindWithTwoInputsFails) {
  broadcast_to_shape_op_v1 node;
  testing::recording_attribute_visitor v;
  // The default constructor takes no spec, so the kind is set through the attribute visitor. This
  // has to happen before validation, which reads it.
  v.store_any["mode"] = core::make_any_value<core::broadcast_spec>({core::broadcast_kind::axis_aligned, 1});
  node.visit_attributes(v);
  EXPECT_EQ(node.version_spec().kind, core::broadcast_kind::axis_aligned);
  node.set_input_sources({input_of(core::element_type_f32, ps("[5]")), constant_i64({2, 5})});
  // With an axis-aligned kind and two inputs, validation fails instead of completing the inputs.
  EXPECT_THROW(node.run_validation(), graph::node_check_error);
  // With a third input it works, and the node is evaluated.
  auto three = make_broadcast_to_shape_op_v1(input_of(core::element_type_f32, ps("[5]")),
                                             constant_i64({2, 5}), constant_i64({0}),
                                             core::broadcast_spec{core::broadcast_kind::axis_aligned, 1});
  EXPECT_EQ(three->output_partial_shape(0), ps("[2,5]"));
  EXPECT_EQ(three->mode_spec(), spec(broadcast_mode_start_axis, 1));
  EXPECT_TRUE(three->has_evaluate());
}

TEST(BroadcastToShapeRegistrationTest, BothVersionsAreInTheirSets) {
  // Addresses are compared, so each version must point to the very record that the base class
  // returns.
  EXPECT_EQ(broadcast_to_shape_op_v1::type_info().parent, &broadcast_to_shape_op_base::type_info());
  EXPECT_EQ(broadcast_to_shape_op_v3::type_info().parent, &broadcast_to_shape_op_base::type_info());
}

TEST(RawValuesAsUint64Test, ConversionTable) {
  // Real values below zero and NaN become 0, fractions are cut off (2.9 to 2), and values too
  // large stop at the maximum.
  const std::vector<float> floats{-1.5f, 2.9f, 1e30f, std::nanf("")};
  EXPECT_EQ(raw_values_as_uint64(core::element_type_f32, floats.data(), 4),
            (std::vector<std::uint64_t>{0, 2, std::numeric_limits<std::uint64_t>::max(), 0}));
  // The second value is 2^64, one more than the largest result, so it is the first power of two
  // that has to be capped.
  const std::vector<double> doubles{-0.0, 18446744073709551616.0, 7.99};
  EXPECT_EQ(raw_values_as_uint64(core::element_type_f64, doubles.data(), 3),
            (std::vector<std::uint64_t>{0, std::numeric_limits<std::uint64_t>::max(), 7}));
  // Half precision -1.0 (0xBC00) and 3.5 (0x4300): negatives give 0 instead of an undefined conversion.
  const std::vector<std::uint16_t> halves{0xBC00, 0x4300};
  EXPECT_EQ(raw_values_as_uint64(core::element_type_f16, halves.data(), 2),
            (std::vector<std::uint64_t>{0, 3}));
  // Signed integers behave differently from reals: -1 keeps its bits when widened and becomes the
  // maximum, not 0.
  const std::vector<std::int8_t> bytes{-1, 5};
  EXPECT_EQ(raw_values_as_uint64(core::element_type_i8, bytes.data(), 2),
            (std::vector<std::uint64_t>{std::numeric_limits<std::uint64_t>::max(), 5}));
  // This value has its top bit set in 32 bits; sign extension would have turned it into a far
  // larger number.
  const std::vector<std::uint32_t> words{4000000000u};
  EXPECT_EQ(raw_values_as_uint64(core::element_type_u32, words.data(), 1),
            (std::vector<std::uint64_t>{4000000000u}));
  // Packed 4-bit: three elements in two bytes, low nibble first; i4 sign-extends.
  const std::vector<std::uint8_t> packed{0xF3, 0x07};
  EXPECT_EQ(raw_values_as_uint64(core::element_type_u4, packed.data(), 3),
            (std::vector<std::uint64_t>{3, 15, 7}));
  // The bits 1111 are 15 as u4 but -1 as i4, and -1 then widens to the maximum like the i8 value
  // above.
  EXPECT_EQ(raw_values_as_uint64(core::element_type_i4, packed.data(), 3),
            (std::vector<std::uint64_t>{3, static_cast<std::uint64_t>(-1), 7}));
  // A count of 1 with a null pointer must be refused before anything is read.
  EXPECT_THROW(raw_values_as_uint64(core::element_type_i32, nullptr, 1), core::check_failure_error);
  const std::vector<std::uint8_t> flags{1};
  EXPECT_THROW(raw_values_as_uint64(core::element_type_boolean, flags.data(), 1), core::general_error);
}

}  // namespace
}  // namespace inferium::ops

namespace inferium::ops {
namespace {

// A class that keeps the base's own output inference.
class base_inference_node final : public broadcast_to_shape_op_base {
 public:
  // Validation runs in this constructor's body, where virtual calls already reach this class. A
  // call from the base constructor would not see the overrides below.
  base_inference_node(const graph::output_port& data, const graph::output_port& target,
                      const broadcast_mode_spec& s)
      : broadcast_to_shape_op_base(data, target, s) {
    run_validation();
  }
  // A mapping has meaning in explicit mode alone, so this constructor fixes the mode.
  base_inference_node(const graph::output_port& data, const graph::output_port& target,
                      const graph::output_port& mapping)
      : broadcast_to_shape_op_base(data, target, mapping, {broadcast_mode_explicit_axes, 0}) {
    run_validation();
  }
  // A function-local static gives one record with a stable address, set up on first use. Its
  // parent pointer makes the class castable to the base.
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("broadcast_base_test", "test1",
                                               &broadcast_to_shape_op_base::type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<base_inference_node>(inputs.at(0), inputs.at(1), mode_spec());
  }
};

TEST(BroadcastToShapeBaseTest, OwnOutputInference) {
  const auto data = testing::input_of(core::element_type_f32, core::partial_shape_from_text("[3]"));
  base_inference_node known(data, constant_i64({2, 3}), default_broadcast_mode_spec);
  EXPECT_EQ(known.output_partial_shape(0), core::partial_shape_from_text("[2,3]"));
  base_inference_node length_only(
      data, testing::input_of(core::element_type_i64, core::partial_shape_from_text("[4]")),
      default_broadcast_mode_spec);
  // The target's length of 4 gives the rank; its values are unknown, so the lengths are too.
  EXPECT_EQ(length_only.output_partial_shape(0), core::partial_shape_from_text("[?,?,?,?]"));
  // The base settles the rank alone, the larger of 3 and 2. It leaves the leading length open
  // although the data has 3 there, whereas version 3 merges the data's lengths in.
  base_inference_node two_way(
      testing::input_of(core::element_type_f32, core::partial_shape_from_text("[3,1,1]")),
      testing::input_of(core::element_type_i64, core::partial_shape_from_text("[2]")),
      {broadcast_mode_two_way, 0});
  EXPECT_EQ(two_way.output_partial_shape(0), core::partial_shape_from_text("[?,?,?]"));
  // The base also checks lengths: 3 can neither equal 4 nor stretch to it.
  EXPECT_THROW(base_inference_node(data, constant_i64({4}), default_broadcast_mode_spec),
               graph::node_check_error);
  EXPECT_THROW(base_inference_node(
                   data, testing::input_of(core::element_type_f32, core::partial_shape_from_text("[2]")),
                   default_broadcast_mode_spec),
               graph::node_check_error);
  base_inference_node mapped(data, constant_i64({2, 3}), constant_i64({1}));
  EXPECT_EQ(mapped.output_partial_shape(0), core::partial_shape_from_text("[2,3]"));
  // Entries 1, 0 are not ascending, and there are two of them for data of rank 1.
  EXPECT_THROW(base_inference_node(data, constant_i64({2, 3}), constant_i64({1, 0})),
               graph::node_check_error);
}

TEST(BroadcastToShapeBaseTest, BoundsOfAnExactlyKnownTarget) {
  // Data and target are both constants, so the output is known exactly and its lower and upper
  // bounds coincide. Row {1,2} appears twice.
  auto data = graph::make_constant_node_from_values<std::int64_t>(core::element_type_i64, {2}, {1, 2});
  auto node = make_broadcast_to_shape_op_v3(data->output_port(0), constant_i64({2, 2}));
  const graph::output_bounds bounds = graph::output_bounds_copy(node->output_port(0));
  // Reading the values below needs tensors that are really there, so a missing bound must end the
  // test at this point.
  ASSERT_TRUE(core::handle_is_set(bounds.lower));
  ASSERT_TRUE(core::handle_is_set(bounds.upper));
  EXPECT_EQ(testing::values_of<std::int64_t>(bounds.lower), (std::vector<std::int64_t>{1, 2, 1, 2}));
  EXPECT_EQ(testing::values_of<std::int64_t>(bounds.upper), (std::vector<std::int64_t>{1, 2, 1, 2}));
}

}  // namespace
}  // namespace inferium::ops

namespace inferium::ops {
namespace {

// Kind none places data by the mapping, right_aligned from the last axis, and axis_aligned from
// the axis in the spec. A mapping is passed for each kind because this factory takes three inputs.
TEST(BroadcastToShapeV1Test, ShapeTableOfTheThreeKinds) {
  struct row {
    const char* data;
    std::vector<std::int64_t> target;
    std::vector<std::int64_t> mapping;
    core::broadcast_spec spec;
    const char* expected;  // nullptr: a check failure
  };
  using K = core::broadcast_kind;
  // With kind none, [2] fits target axis 0 of {2,3} but not axis 1, where it meets 3. For
  // axis_aligned at axis 1, [3,1] covers axes 1 and 2 of {2,3,4}; in {2,3} there is no axis 2, so
  // that row fails.
  const std::vector<row> rows{
      {"[3]", {2, 3}, {1}, {K::none, 0}, "[2,3]"},
      {"[2]", {2, 3}, {0}, {K::none, 0}, "[2,3]"},
      {"[2]", {2, 3}, {1}, {K::none, 0}, nullptr},
      {"[1,3]", {4, 3}, {0}, {K::right_aligned, 0}, "[4,3]"},
      {"[2,3]", {4, 3}, {0}, {K::right_aligned, 0}, nullptr},
      {"[3]", {3, 2}, {0}, {K::axis_aligned, 0}, "[3,2]"},
      {"[3,1]", {2, 3, 4}, {0}, {K::axis_aligned, 1}, "[2,3,4]"},
      {"[3,1]", {2, 3}, {0}, {K::axis_aligned, 1}, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.data) + " kind " + std::to_string(static_cast<int>(r.spec.kind)));
    auto build = [&] {
      return make_broadcast_to_shape_op_v1(input_of(core::element_type_f32, ps(r.data)),
                                           constant_i64(r.target), constant_i64(r.mapping), r.spec);
    };
    if (r.expected == nullptr) {
      EXPECT_THROW(build(), graph::node_check_error);
    } else {
      const auto node = build();
      EXPECT_EQ(node->output_partial_shape(0), ps(r.expected));
      EXPECT_EQ(node->input_count(), 3u);
    }
  }
}

TEST(BroadcastToShapeV1Test, EvaluatesLikeVersionThree) {
  auto v1 = make_broadcast_to_shape_op_v1(input_of(core::element_type_i32, ps("[3]")), constant_i64({2, 3}),
                                          core::broadcast_spec{core::broadcast_kind::right_aligned, 0});
  // The node was built from two inputs but owns three, so evaluation must also be given a tensor
  // for the added scalar mapping.
  const auto out = testing::evaluate(*v1, core::element_type_i32,
                                     {tensor_of<std::int32_t>(core::element_type_i32, {3}, {7, 8, 9}),
                                      tensor_of<std::int64_t>(core::element_type_i64, {2}, {2, 3}),
                                      tensor_of<std::int64_t>(core::element_type_i64, {}, {0})});
  EXPECT_EQ(values_of<std::int32_t>(out), (std::vector<std::int32_t>{7, 8, 9, 7, 8, 9}));
  // A clone likewise needs all three inputs; none is added for it.
  auto clone = v1->clone_on_inputs(
      {input_of(core::element_type_i32, ps("[1]")), constant_i64({4}), constant_i64({0})});
  EXPECT_EQ(clone->output_partial_shape(0), ps("[4]"));
}

}  // namespace
}  // namespace inferium::ops
