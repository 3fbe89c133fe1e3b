// The scatter, slice-update, interleave and mirror classes are created by name in exactly their
// operation sets, by their default factories.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/ops/scatter/axis_scatter_ops.hpp"
#include "inferium/ops/scatter/axis_slice_update_op.hpp"
#include "inferium/ops/scatter/tuple_scatter_ops.hpp"
#include "inferium/ops/shape/axis_mirror_op.hpp"
#include "inferium/ops/shape/group_interleave_op.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

// Each row is checked in both directions over all set numbers: a set must report the class exactly
// when the row lists it, and a listing set must also build that class from its name. Rows sharing
// a name are two versions that hand over at one set number. In set 12, for example, the first
// scatter_elements_update row expects false and the second expects true.
TEST(ScatterFamilyOpSets, EachClassLivesInItsSets) {
  struct row {
    const char* name;
    // Held by reference because the address matters: the created node's record is compared with
    // this one by pointer, so a copy here would make that check fail.
    const core::type_info_record& record;
    std::vector<std::size_t> sets;
  };
  // Both ends are included, so range(3, 11) gives the nine numbers 3 to 11.
  auto range = [](std::size_t first, std::size_t last) {
    std::vector<std::size_t> sets;
    for (std::size_t k = first; k <= last; ++k) sets.push_back(k);
    return sets;
  };
  // The result is 1 followed by 3 to 15. Set 2 is left out on purpose, and the loop below checks
  // that the class is absent there.
  std::vector<std::size_t> interleave_sets = range(3, 15);
  interleave_sets.insert(interleave_sets.begin(), 1);
  const std::vector<row> rows = {
      {"scatter_elements_update", axis_scatter_op::type_info(), range(3, 11)},
      {"scatter_elements_update", axis_scatter_op_v2::type_info(), range(12, 15)},
      {"scatter_nd_update", tuple_scatter_op::type_info(), range(4, 14)},
      {"scatter_nd_update", tuple_scatter_op_v2::type_info(), {15}},
      {"scatter_update", axis_slice_update_op::type_info(), range(3, 15)},
      {"shuffle_channels", group_interleave_op::type_info(), interleave_sets},
      {"reverse", axis_mirror_op::type_info(), {1}},
  };
  for (const row& r : rows) {
    // The loop runs one past 15, the highest number in the rows, so set 16 is checked to hold none
    // of these classes.
    for (std::size_t k = 1; k <= 16; ++k) {
      const bool member = std::find(r.sets.begin(), r.sets.end(), k) != r.sets.end();
      EXPECT_EQ(op_set_by_number(k).contains(r.record), member)
          << r.name << " " << r.record.version << " set " << k;
      if (!member) continue;
      // Lookup by name alone cannot tell two versions apart, so the pointer comparison after it
      // proves which class the set's factory built.
      const auto node = op_set_by_number(k).create_ignoring_case(r.name);
      ASSERT_NE(node, nullptr) << r.name << " set " << k;
      EXPECT_EQ(&node->node_type_info(), &r.record);
      EXPECT_EQ(node->input_count(), 0u);
    }
  }
  EXPECT_EQ(axis_scatter_op::type_info().parent, &axis_scatter_op_base::type_info());
  EXPECT_EQ(tuple_scatter_op_v2::type_info().parent, &tuple_scatter_op_base::type_info());
  EXPECT_EQ(axis_slice_update_op::type_info().parent, &axis_slice_update_base::type_info());
}

// An empty shape with one value gives a scalar, which is how the tests below pass the axis.
graph::output_port i64_constant(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return graph::make_constant_node_from_values(core::element_type_i64, shape, values)->output_port(0);
}

// Turns a shape into a tensor whose values are only partly known: "[2..5,3]" becomes a two-element
// tensor with a first value between 2 and 5 and a second of exactly 3. Symbols are attached to the
// leading dimensions in order, so they become the symbols of those values.
graph::output_port shape_of_input(const char* shape, std::vector<core::symbol_ref> symbols = {}) {
  core::partial_shape p = core::partial_shape_from_text(shape);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    core::dimension_set_symbol(core::partial_shape_at_mutable(p, static_cast<std::int64_t>(i)), symbols[i]);
  return make_shape_of_op(testing::input_of(core::element_type_f32, p))->output_port(0);
}

// The value symbols of the data and the updates reach the output; the indices only steer.
TEST(ScatterFamilyValues, AxisScatterPassesValueSymbols) {
  const core::symbol_ref s0 = std::make_shared<core::symbol_node>();
  const core::symbol_ref s1 = std::make_shared<core::symbol_node>();
  const core::symbol_ref s2 = std::make_shared<core::symbol_node>();
  // Index 1 on axis 0 replaces the second element, so s1 is overwritten by s2 and the expected
  // symbols are s0, s2.
  const auto node = make_axis_scatter_op(shape_of_input("[?,?]", {s0, s1}), i64_constant({1}, {1}),
                                         shape_of_input("[?]", {s2}), i64_constant({}, {0}));
  graph::evaluate_output_bounds(node->output_port(0));
  graph::symbol_lists symbols;
  ASSERT_TRUE(node->compute_value_symbols(symbols));
  ASSERT_EQ(symbols.size(), 1u);
  ASSERT_EQ(symbols[0].size(), 2u);
  EXPECT_TRUE(core::dimension_symbols_equal(symbols[0][0], s0));
  EXPECT_TRUE(core::dimension_symbols_equal(symbols[0][1], s2));
}

// Bounds flow from the data and the updates when the indices and the axis are known exactly.
TEST(ScatterFamilyValues, SliceUpdateBoundsNeedExactIndicesAndAxis) {
  // Index 0 swaps the first value's range 2..5 for the update's 1..4, while the second stays 3.
  // That gives lower bounds {1, 3} and upper bounds {4, 3}.
  const auto node = make_axis_slice_update_op(shape_of_input("[2..5,3]"), i64_constant({1}, {0}),
                                              shape_of_input("[1..4]"), i64_constant({}, {0}));
  graph::evaluate_output_bounds(node->output_port(0));
  graph::tensor_list lower{
      core::tensor_handle_allocate(core::element_type_i64, {2}, core::make_default_allocator())};
  graph::tensor_list upper{
      core::tensor_handle_allocate(core::element_type_i64, {2}, core::make_default_allocator())};
  ASSERT_TRUE(node->compute_lower_values(lower));
  ASSERT_TRUE(node->compute_upper_values(upper));
  EXPECT_EQ(testing::values_of<std::int64_t>(lower[0]), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(testing::values_of<std::int64_t>(upper[0]), (std::vector<std::int64_t>{4, 3}));
  // The index is now only known to be 0 or 1, so the replaced element is undetermined and both
  // bound queries must return false.
  const auto unknown = make_axis_slice_update_op(shape_of_input("[2..5,3]"), shape_of_input("[0..1]"),
                                                 shape_of_input("[1..4]"), i64_constant({}, {0}));
  graph::evaluate_output_bounds(unknown->output_port(0));
  EXPECT_FALSE(unknown->compute_lower_values(lower));
  EXPECT_FALSE(unknown->compute_upper_values(upper));
}

}  // namespace
}  // namespace inferium::ops
