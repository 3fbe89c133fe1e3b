/*
 * Checks the node that repeats data a given number of times along each axis, like numpy's tile.
 * Shape inference is tried with constant counts, with counts of known length alone and with counts
 * of unknown length, each leaving less of the output shape known. Host evaluation is then compared
 * with numpy on nodes whose counts are unknown at construction, so the output shape has to come
 * from the tensors. The remaining tests cover refusals and copying.
 */
#include "inferium/ops/shape/axis_replication_op.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/numpy_runner.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// Rank-one i64 counts as a constant, which lets shape inference read the values and not just the
// length.
graph::output_port counts_constant(const std::vector<std::int64_t>& counts) {
  return make_constant_node_from_int64_values(core::element_type_i64, {counts.size()}, counts)
      ->output_port(0);
}

std::string output_text(const graph::node_base& node) {
  return core::partial_shape_to_text(node.output_partial_shape(0));
}

// Data shape and counts are aligned at their last axes, the shorter one is filled with ones in
// front, and the lengths are multiplied axis by axis.
TEST(AxisReplicationOpTest, ShapeRuleWithConstantCounts) {
  struct row {
    const char* data;
    std::vector<std::int64_t> counts;
    const char* expected;
  };
  // Counts {3} act as {1,3}, so [2,3] becomes [2,9]. With {2,1,2} the data acts as [1,2,3] and
  // gives [2,2,6]. A count of -1 is taken as 0. An interval has both ends multiplied, 2..4 by 2
  // giving 4..8, and an unknown rank stays unknown.
  const row rows[] = {
      {"[2,3]", {2, 1}, "[4,3]"},  {"[2,3]", {3}, "[2,9]"},    {"[2,3]", {2, 1, 2}, "[2,2,6]"},
      {"[2,3]", {-1, 2}, "[0,6]"}, {"[2,?]", {1, 3}, "[2,?]"}, {"[2..4,3]", {2, 1}, "[4..8,3]"},
      {"...", {2, 2}, "..."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.data);
    auto node =
        make_axis_replication_op(input_of(core::element_type_f32, ps(r.data)), counts_constant(r.counts));
    EXPECT_EQ(output_text(*node), r.expected);
    EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
  }
}

TEST(AxisReplicationOpTest, UnknownCountsAndBadCountInputs) {
  auto four = make_axis_replication_op(input_of(core::element_type_f32, ps("[2,3]")),
                                       input_of(core::element_type_i64, ps("[4]")));
  // Four counts on data of rank 2 give rank 4, the larger of the two. None of the lengths can be
  // told without the count values.
  EXPECT_EQ(output_text(*four), "[?,?,?,?]");
  auto open = make_axis_replication_op(input_of(core::element_type_f32, ps("[2,3]")),
                                       input_of(core::element_type_i64, ps("[?]")));
  // If even the number of counts is open, the output rank is open as well.
  EXPECT_EQ(output_text(*open), "...");
  const std::string matrix = error_text([] {
    make_axis_replication_op(input_of(core::element_type_f32, ps("[2,3]")),
                             input_of(core::element_type_i64, ps("[2,2]")));
  });
  EXPECT_NE(matrix.find("one-dimensional"), std::string::npos) << matrix;
  // Counts must be integers; the message has to name the offending type.
  const std::string real = error_text([] {
    make_axis_replication_op(input_of(core::element_type_f32, ps("[2,3]")),
                             input_of(core::element_type_f32, ps("[2]")));
  });
  EXPECT_NE(real.find("f32"), std::string::npos) << real;
}

TEST(AxisReplicationOpTest, HostEvaluationMatchesNumpyTile) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  struct eval_case {
    core::static_shape data;
    std::vector<std::int64_t> counts;
  };
  // The cases cover as many counts as axes, fewer, more, and a zero count.
  const eval_case cases[] = {
      {{1, 2}, {2, 2}}, {{2, 3}, {3}}, {{2, 3}, {2, 1, 2}}, {{3}, {0, 2}}, {{2, 1, 2}, {1, 3, 1}}};
  std::string program;
  for (const eval_case& c : cases) {
    // The uint64 start value sets the type in which the product is formed, and gives 1 for an
    // empty shape.
    const std::uint64_t count =
        std::accumulate(c.data.begin(), c.data.end(), std::uint64_t{1}, std::multiplies<>());
    program += "out(np.tile(np.arange(" + std::to_string(count) + ").reshape(" + python_list(c.data) + "), " +
               python_list(c.counts) + "))\n";
  }
  const std::vector<std::string> lines = run_numpy_program(program);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const eval_case& c = cases[i];
    // The counts are declared as [?], so construction cannot settle the output shape and
    // evaluation must derive it from the count tensor.
    auto node = make_axis_replication_op(
        input_of(core::element_type_i32, core::partial_shape_from_static_shape(c.data)),
        input_of(core::element_type_i64, ps("[?]")));
    std::vector<std::int32_t> data(
        std::accumulate(c.data.begin(), c.data.end(), std::uint64_t{1}, std::multiplies<>()));
    // Matches np.arange in the program above, element for element.
    std::iota(data.begin(), data.end(), 0);
    bool ok = false;
    const core::tensor_handle out =
        evaluate(*node, core::element_type_i32,
                 {tensor_of<std::int32_t>(core::element_type_i32, c.data, data),
                  tensor_of<std::int64_t>(core::element_type_i64, {c.counts.size()}, c.counts)},
                 &ok);
    ASSERT_TRUE(ok);
    const numpy_array expected = parse_numpy_line(lines[i]);
    // Needed besides the values: tiling [3] by {0,2} gives shape [0,6], which has no values to
    // compare.
    EXPECT_EQ(core::tensor_handle_shape(out), expected.shape);
    const std::vector<std::int32_t> got = values_of<std::int32_t>(out);
    EXPECT_EQ(std::vector<double>(got.begin(), got.end()), expected.values);
  }
}

TEST(AxisReplicationOpTest, HostEvaluationRefusesAnOutputBeyondSixtyFourBits) {
  auto node = make_axis_replication_op(input_of(core::element_type_f32, ps("[2,2]")),
                                       input_of(core::element_type_i64, ps("[2]")));
  // 2^40 * 2^40 elements cannot be allocated: refused before the output is sized.
  const std::int64_t big = std::int64_t{1} << 40;
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_f32, {}, core::make_default_allocator())};
  // Each axis becomes 2 * 2^40 = 2^41 long, so the output would have 2^82 elements, more than 64
  // bits can count.
  const graph::tensor_list inputs{tensor_of<float>(core::element_type_f32, {2, 2}, {1, 2, 3, 4}),
                                  tensor_of<std::int64_t>(core::element_type_i64, {2}, {big, big})};
  EXPECT_THROW(node->evaluate_on_host(outputs, inputs), graph::node_check_error);
  // The output still has its initial rank-zero shape, which shows that the refusal came before any
  // resizing.
  EXPECT_EQ(core::tensor_handle_shape(outputs[0]), core::static_shape{});
  // Wrong tensor counts are refused.
  graph::tensor_list none;
  EXPECT_THROW(node->evaluate_on_host(none, inputs), core::check_failure_error);
}

TEST(AxisReplicationOpTest, CopyMarkerAndSymbols) {
  auto node =
      make_axis_replication_op(input_of(core::element_type_f32, ps("[2,3]")), counts_constant({2, 1}));
  // The copy infers its output afresh from the new inputs: [1,3] with counts {2,2} gives [2,6],
  // and the type follows the new data.
  auto copy = node->clone_on_inputs({input_of(core::element_type_i8, ps("[1,3]")), counts_constant({2, 2})});
  EXPECT_EQ(output_text(*copy), "[2,6]");
  EXPECT_EQ(copy->output_element_type(0), core::element_type_i8);
  EXPECT_THROW(node->clone_on_inputs({counts_constant({1})}), core::general_error);
  // Two symbol lists for a node with one output: the count mismatch must throw and not merely
  // return false.
  graph::symbol_lists wrong(2);
  EXPECT_THROW(node->compute_value_symbols(wrong), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
