/*
 * Checks a node that reorders slices along one axis as if they were laid out in a table with one
 * row per group and read column by column. Most evaluation tests go through one helper that builds
 * the node on an input of unknown shape, so lengths and axis are first checked against the tensor
 * at evaluation. Shape rules are tested on the builder alone, and random shapes are compared with
 * a numpy reference that does the same reordering by reshape and transpose.
 */
#include "inferium/ops/shape/group_interleave_op.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/numpy_runner.hpp"
#include "tests/support/recording_attribute_visitor.hpp"
#include "tests/support/typed_value_tensors.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;
using testing::tensor_doubles;
using testing::tensor_from_doubles;

// Evaluates on one tensor and returns the result as doubles, whatever the element type. The input
// has dynamic rank, so the builder cannot reject a bad axis or length and such errors surface from
// evaluate_on_host. The output starts as a scalar and has to take on the input's shape. A refusal
// by return value is reported through `ok` if given; exceptions pass through to the caller.
std::vector<double> interleave(core::element_type type, const core::static_shape& shape,
                               const std::vector<double>& values, std::int64_t axis, std::int64_t group,
                               bool* ok = nullptr) {
  const auto node = make_group_interleave_op(input_of(type, core::partial_shape_make_dynamic()), axis, group);
  graph::tensor_list outputs{core::tensor_handle_allocate(type, {}, core::make_default_allocator())};
  const bool result = node->evaluate_on_host(outputs, {tensor_from_doubles(type, shape, values)});
  if (ok != nullptr) *ok = result;
  if (result) {
    EXPECT_EQ(core::tensor_handle_shape(outputs[0]), shape);
    EXPECT_EQ(core::tensor_handle_element_type(outputs[0]), type);
  }
  return tensor_doubles(outputs[0]);
}

TEST(GroupInterleave, ChannelsOfTheWorkedExample) {
  // [1, 6, 2], axis 1, group 3: output channels take input channels 0, 2, 4, 1, 3, 5.
  std::vector<double> input;
  // The tens digit names the channel and the largest value is 51, so the same data also fits in
  // i8.
  for (int c = 0; c < 6; ++c) input.insert(input.end(), {c * 10.0, c * 10.0 + 1});
  std::vector<double> expected;
  // With 6 channels in 3 groups of 2, output j takes input (j % 3) * 2 + j / 3. Output 1 takes 1 *
  // 2 + 0 = 2, and output 4 takes 1 * 2 + 1 = 3.
  for (int c : {0, 2, 4, 1, 3, 5}) expected.insert(expected.end(), {c * 10.0, c * 10.0 + 1});
  EXPECT_EQ(interleave(core::element_type_f32, {1, 6, 2}, input, 1, 3), expected);
  // Axis -2 on rank 3 is axis 1, so the result must not change.
  EXPECT_EQ(interleave(core::element_type_i8, {1, 6, 2}, input, -2, 3), expected);
  EXPECT_EQ(interleave(core::element_type_i64, {1, 6, 2}, input, 1, 3), expected);
  // Group 1 and a group equal to the axis length leave the input as it is.
  EXPECT_EQ(interleave(core::element_type_f32, {1, 6, 2}, input, 1, 1), input);
  // Six groups of one slice make a table with a single column, which reads back in the same order.
  EXPECT_EQ(interleave(core::element_type_f32, {1, 6, 2}, input, 1, 6), input);
}

TEST(GroupInterleave, EvaluationChecks) {
  // A length that was dynamic at validation and is not a multiple of the group.
  EXPECT_NE(testing::error_text([] {
              interleave(core::element_type_f32, {6}, std::vector<double>(6), 0, 4);
            }).find("not a multiple"),
            std::string::npos);
  // Rank 2 allows axes -2 to 1, so 2 is the first one past the end.
  EXPECT_THROW(interleave(core::element_type_f32, {2, 3}, std::vector<double>(6), 2, 1),
               graph::node_check_error);
  // Packed elements are not moved as bytes.
  const auto node =
      make_group_interleave_op(input_of(core::element_type_u4, core::partial_shape_make_dynamic()), 0, 2);
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_u4, {}, core::make_default_allocator())};
  // The unsupported type is reported by returning false, not by an exception.
  EXPECT_FALSE(node->evaluate_on_host(
      outputs, {core::tensor_handle_allocate(core::element_type_u4, {4}, core::make_default_allocator())}));
  // A missing input throws even on this node, whose type would otherwise make it return false.
  EXPECT_THROW(node->evaluate_on_host(outputs, {}), core::check_failure_error);
}

TEST(GroupInterleave, ShapeInference) {
  auto out = [](const char* shape, std::int64_t axis, std::int64_t group) {
    return make_group_interleave_op(input_of(core::element_type_f32, core::partial_shape_from_text(shape)),
                                    axis, group)
        ->output_partial_shape(0);
  };
  EXPECT_EQ(core::partial_shape_to_text(out("[1,6,2]", -1, 2)), "[1,6,2]");
  EXPECT_EQ(core::partial_shape_to_text(out("[2,?,3]", 1, 4)), "[2,?,3]");
  // The interval is kept as it is, not narrowed to the multiples of 4 within it.
  EXPECT_EQ(core::partial_shape_to_text(out("[2,2..8,3]", 1, 4)), "[2,2..8,3]");
  // With unknown rank there is nothing to check axis 5 against, so it is accepted and the output
  // stays dynamic.
  EXPECT_FALSE(core::partial_shape_rank_is_static(out("...", 5, 2)));
  EXPECT_NO_THROW(out("[5]", 0, 1));
  // Rank 3 allows axes -3 to 2, so 3 and -4 lie just outside. The group must be positive and
  // divide 6, and a scalar has no axis to interleave.
  for (auto [shape, axis, group] :
       std::vector<std::tuple<const char*, std::int64_t, std::int64_t>>{{"[1,6,2]", 3, 1},
                                                                        {"[1,6,2]", -4, 1},
                                                                        {"[1,6,2]", 1, 0},
                                                                        {"[1,6,2]", 1, -2},
                                                                        {"[1,6,2]", 1, 4},
                                                                        {"[]", 0, 1}}) {
    EXPECT_THROW(out(shape, axis, group), graph::node_check_error) << shape << " " << axis << " " << group;
  }
  // The interleaved dimension drops its symbol, the others keep theirs.
  core::partial_shape symbolic = core::partial_shape_from_text("[?,?]");
  // Both dimensions get a symbol of their own, so the checks below can tell a dropped symbol from
  // one that was not there.
  core::dimension_set_symbol(core::partial_shape_at_mutable(symbolic, 0),
                             std::make_shared<core::symbol_node>());
  core::dimension_set_symbol(core::partial_shape_at_mutable(symbolic, 1),
                             std::make_shared<core::symbol_node>());
  const auto node = make_group_interleave_op(input_of(core::element_type_f32, symbolic), 1, 2);
  EXPECT_TRUE(core::dimension_has_symbol(core::partial_shape_at(node->output_partial_shape(0), 0)));
  EXPECT_FALSE(core::dimension_has_symbol(core::partial_shape_at(node->output_partial_shape(0), 1)));
}

TEST(GroupInterleave, AttributesAndCopies) {
  const auto node = make_group_interleave_op(
      input_of(core::element_type_f32, core::partial_shape_from_lengths({4, 6})), -1, 3);
  testing::recording_attribute_visitor visitor;
  node->visit_attributes(visitor);
  // The axis is reported as it was given, not converted to 1.
  EXPECT_EQ(visitor.ints["axis"], -1);
  EXPECT_EQ(visitor.ints["group"], 3);
  // The copy has rank 1, where axis -1 still names the last dimension. Had the axis been stored as
  // 1, it would be out of range here.
  const auto copy = std::dynamic_pointer_cast<group_interleave_op>(
      node->clone_on_inputs({input_of(core::element_type_i32, core::partial_shape_from_lengths({3}))}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->group(), 3);
  EXPECT_EQ(copy->output_element_type(0), core::element_type_i32);
  EXPECT_THROW(node->clone_on_inputs({}), graph::node_check_error);
  EXPECT_EQ(group_interleave_op().axis(), 1);
  EXPECT_EQ(group_interleave_op().group(), 1);
}

// Random shapes against numpy: reshape to [A, G, n / G, B], swap the middle axes, reshape back.
TEST(GroupInterleave, RandomShapesMatchNumpy) {
  if (!testing::numpy_available()) GTEST_SKIP() << "numpy is not installed";
  struct table_case {
    core::static_shape shape;
    std::int64_t axis, group;
  };
  // A fixed seed gives the same 60 cases on each run, so the index printed on a failure names the
  // same shape again.
  std::mt19937 random(172);
  std::ostringstream program;
  // The int() calls matter for an axis at either end: the product over an empty slice is the float
  // 1.0, which reshape does not take as a length.
  program << "def ref(x, axis, g):\n"
             "  s = x.shape\n"
             "  a = int(np.prod(s[:axis]))\n"
             "  b = int(np.prod(s[axis + 1:]))\n"
             "  return x.reshape(a, g, s[axis] // g, b).transpose(0, 2, 1, 3).reshape(s)\n";
  std::vector<table_case> cases;
  for (int n = 0; n < 60; ++n) {
    table_case c;
    const std::size_t rank = 1 + random() % 4;
    for (std::size_t j = 0; j < rank; ++j) c.shape.push_back(1 + random() % 4);
    // Kept non-negative, because the slice s[axis + 1:] in the reference would cover the whole
    // shape for axis -1.
    c.axis = static_cast<std::int64_t>(random() % rank);
    const std::uint64_t length = 1 + random() % 3;
    c.group = static_cast<std::int64_t>(1 + random() % 4);
    // Overwrites the random length with a multiple of the group, so the split into groups leaves
    // no remainder.
    c.shape[c.axis] = length * static_cast<std::uint64_t>(c.group);
    program << "out(ref(np.arange(" << shape_element_count(c.shape) << ").reshape("
            << testing::python_list(c.shape) << "), " << c.axis << ", " << c.group << "))\n";
    cases.push_back(c);
  }
  const std::vector<std::string> lines = testing::run_numpy_program(program.str());
  // The program prints one line per case, and this check makes it valid to pair them by index.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t n = 0; n < cases.size(); ++n) {
    std::vector<double> input(shape_element_count(cases[n].shape));
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<double>(i);
    EXPECT_EQ(interleave(core::element_type_i32, cases[n].shape, input, cases[n].axis, cases[n].group),
              testing::parse_numpy_line(lines[n]).values)
        << n;
  }
}

}  // namespace
}  // namespace inferium::ops
