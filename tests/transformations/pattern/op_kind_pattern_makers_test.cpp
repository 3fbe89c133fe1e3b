/*
 * Checks that each pattern maker yields a pattern accepting the listed operation kinds and
 * refusing a plain node. A table pairs every maker with sample nodes, and one loop builds the
 * pattern, puts it in a match context and tries the nodes. Further tests cover the helpers around
 * the makers: the functions that append type records to a list, the wrapper that adapts a
 * predicate taking its port by value, and the helper that adds a node to a list and hands it back.
 */
#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/transformations/pattern/match_context.hpp"
#include "tests/support/rewrite_test_nodes.hpp"

namespace inferium::transformations {
namespace {

using namespace inferium::testing;
using record_getter = const core::type_info_record &(*)();

// A class derived from the shape-of class with an output type.
const core::type_info_record &derived_shape_of_record() {
  // The parent link is what lets a shape-of pattern accept this kind, since the record exists only
  // in this test.
  static const core::type_info_record record("derived_shape_of", "test1",
                                             &ops::shape_of_typed_op_type_info());
  return record;
}
// A reduction kind known only here. No maker can list it by name, so the reduction row passes only
// if matching climbs from this record to its parent, the reduction base.
const core::type_info_record &reduction_record() {
  static const core::type_info_record record("reduce_probe", "test1", &ops::reduction_op_base_type_info());
  return record;
}

// The node of a class that `make` must match, over two inputs the pattern does
// not look at.
template <record_getter Record>
graph::node_ptr node_of(const graph::output_port &in) {
  // The same port fills both inputs. The sample is not a valid operation of its kind, which is
  // enough because the patterns are made with empty input lists.
  return make_op<Record>({in, in});
}

// Each row stands for one maker. To cover a new maker, add a row with at least one node for every
// kind it should accept; the refusal of the plain node is checked without further work.
TEST(OpKindPatternMakers, EachMakerMatchesItsClassesAndNothingElse) {
  auto x = testing::make_input(core::partial_shape_from_lengths({2}));
  const graph::output_port in = x->output_port(0);
  using maker = std::function<pattern_ptr()>;
  // `name` appears only in failure messages. `make` is a function, so makers with different
  // parameters fit one table and the pattern is built when its row runs. `matching` holds samples
  // and need not be the full set of accepted kinds: the binary row, for instance, lists three.
  struct row {
    const char *name;
    maker make;
    std::vector<graph::node_ptr> matching;
  };
  // Accepts every output, so a refusal in the table can come only from the node's kind. The
  // lambdas below capture it by reference, so it must outlive the rows.
  const value_predicate any = always_true_predicate();
  const row rows[] = {
      {"broadcast_op",
       [] { return make_broadcast_op_pattern_default({}); },
       {node_of<&ops::broadcast_to_shape_op_v3_type_info>(in)}},
      {"matmul",
       [] { return make_matrix_multiply_pattern_default({}); },
       {node_of<&ops::matrix_multiply_op_type_info>(in)}},
      {"reshape",
       [&] { return make_reshape_pattern({}, any); },
       {node_of<&ops::shape_reinterpret_op_type_info>(in)}},
      {"graph input", [&] { return make_graph_input_pattern_no_inputs(any); }, {x}},
      {"proposal",
       [] { return make_region_proposal_pattern_default({}); },
       {node_of<&ops::candidate_box_op_type_info>(in), node_of<&ops::candidate_box_op_v2_type_info>(in)}},
      {"proposal variant",
       [&] { return make_region_proposal_variant_pattern({}, any); },
       {node_of<&ops::candidate_box_op_v2_type_info>(in)}},
      {"shape_of",
       [&] { return make_shape_of_pattern({}, any); },
       {node_of<&ops::shape_of_op_type_info>(in), node_of<&ops::shape_of_typed_op_type_info>(in),
        node_of<&derived_shape_of_record>(in)}},
      {"squeeze",
       [] { return make_squeeze_pattern_default({}); },
       {node_of<&ops::length_one_axis_removal_op_v1_type_info>(in)}},
      {"strided slice",
       [] { return make_strided_slice_pattern_default({}); },
       {node_of<&ops::strided_slice_op_type_info>(in)}},
      {"arithmetic",
       [&] { return make_arithmetic_op_pattern({}, any); },
       {node_of<&ops::element_wise_add_type_info>(in), node_of<&ops::subtraction_op_type_info>(in),
        node_of<&ops::multiply_op_type_info>(in), node_of<&ops::division_op_type_info>(in)}},
      {"binary",
       [&] { return make_binary_elementwise_op_pattern({}, any); },
       {node_of<&ops::multiply_op_type_info>(in), node_of<&ops::less_op_type_info>(in),
        node_of<&ops::logical_or_op_type_info>(in)}},
      {"broadcast or tile",
       [&] { return make_broadcast_or_tile_pattern({}, any); },
       {node_of<&ops::broadcast_to_shape_op_v1_type_info>(in),
        node_of<&ops::broadcast_to_shape_op_v3_type_info>(in),
        node_of<&ops::axis_replication_op_type_info>(in)}},
      {"broadcast",
       [&] { return make_broadcast_pattern({}, any); },
       {node_of<&ops::broadcast_to_shape_op_v1_type_info>(in),
        node_of<&ops::broadcast_to_shape_op_v3_type_info>(in)}},
      {"conversion",
       [&] { return make_conversion_pattern_with_predicate(any); },
       {ops::make_element_type_conversion_op(in, core::element_type_i32)}},
      {"gather family",
       [&] { return make_gather_family_pattern({}, any); },
       {node_of<&ops::gather_op_1_type_info>(in), node_of<&ops::gather_op_2_type_info>(in),
        node_of<&ops::gather_op_3_type_info>(in)}},
      {"reduction", [] { return make_reduction_pattern({}); }, {node_of<&reduction_record>(in)}},
      {"reshape like",
       [&] { return make_reshape_like_pattern({}, any); },
       {node_of<&ops::shape_reinterpret_op_type_info>(in),
        node_of<&ops::length_one_axis_removal_op_v1_type_info>(in),
        node_of<&ops::strided_slice_op_type_info>(in), node_of<&ops::gather_op_2_type_info>(in)}},
      {"reshape or unsqueeze",
       [&] { return make_reshape_or_unsqueeze_pattern({}, any); },
       {node_of<&ops::shape_reinterpret_op_type_info>(in), node_of<&ops::insert_unit_axes_op_type_info>(in)}},
      {"tile-free concat",
       [] { return make_concatenate_pattern({}); },
       {node_of<&ops::concatenation_op_type_info>(in)}},
      {"split", [] { return make_split_pattern({}); }, {node_of<&ops::equal_split_op_type_info>(in)}},
      {"transpose", [] { return make_transpose_pattern({}); }, {node_of<&ops::transpose_op_type_info>(in)}},
      {"slice", [] { return make_slice_pattern({}); }, {node_of<&ops::slice_op_type_info>(in)}},
      {"non zero", [] { return make_non_zero_pattern({}); }, {node_of<&ops::non_zero_op_type_info>(in)}},
      {"pad", [] { return make_pad_pattern({}); }, {node_of<&ops::padding_op_base_type_info>(in)}},
      {"gather elements",
       [&] { return make_gather_elements_pattern({}, any); },
       {node_of<&ops::gather_along_axis_op_type_info>(in)}},
      {"unsqueeze",
       [] { return make_unsqueeze_pattern({}); },
       {node_of<&ops::insert_unit_axes_op_type_info>(in)}},
  };
  // A plain operation whose record belongs to none of the rows, reading the same input as the
  // samples.
  const graph::node_ptr unrelated = testing::make_op({in});
  for (const row &r : rows) {
    const pattern_ptr pattern = r.make();
    // One context serves all the nodes of a row, so a successful match must not hinder the next
    // one.
    match_context context(pattern);
    for (const graph::node_ptr &node : r.matching)
      EXPECT_TRUE(context.match(node->output_port(0))) << r.name << ": " << node->node_type_info().name;
    // Tried after the matches, so it also shows that an earlier success does not carry over to a
    // node of another kind.
    EXPECT_FALSE(context.match(unrelated->output_port(0))) << r.name;
  }
}

// The order matters to whoever indexes the list: the scatter records come first, then the gather
// records, each group in a fixed order.
TEST(OpKindPatternMakers, AppendersKeepTheirOrder) {
  // The list starts with one entry, to show that the appenders add behind existing content and do
  // not replace it. This record has no parent.
  type_list types{core::type_info_record("first", "test1", nullptr)};
  append_scatter_family_types(types);
  append_gather_family_types(types);
  // Four scatter records followed by three gather records. Pointers are used because a vector
  // cannot hold references.
  const std::vector<const core::type_info_record *> want = {
      &ops::axis_scatter_op_v2_type_info(),  &ops::tuple_scatter_op_type_info(),
      &ops::tuple_scatter_op_v2_type_info(), &ops::axis_scatter_op_type_info(),
      &ops::gather_op_1_type_info(),         &ops::gather_op_2_type_info(),
      &ops::gather_op_3_type_info()};
  // Seven appended records plus the first one make 8. The assertion ends the test on a mismatch,
  // before the loop could index past the end.
  ASSERT_EQ(types.size(), want.size() + 1);
  EXPECT_STREQ(types[0].name, "first");
  // The entry at index 0 shifts everything by one: want[0] is expected at types[1] and want[6] at
  // types[7].
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(types[i + 1], *want[i]) << i;
}

TEST(OpKindPatternMakers, WrappedPredicateGetsACopy) {
  auto x = testing::make_input(core::partial_shape_from_lengths({2}));
  int calls = 0;
  // The lambda takes its port by value and resets it. The wrapper must therefore hand over a copy,
  // or the caller's port would lose its node.
  const value_predicate wrapped = wrap_output_predicate([&](graph::output_port port) {
    ++calls;
    port.reset();  // only the copy is touched
    return true;
  });
  const graph::output_port port = x->output_port(0);
  EXPECT_TRUE(wrapped(port));
  // This helper calls the function on the port at once and returns its answer, with no wrapped
  // predicate in between.
  EXPECT_TRUE(invoke_node_function([](graph::output_port p) { return p.index() == 0; }, port));
  // The port still refers to x although the predicate reset what it was given.
  EXPECT_EQ(port.node(), x.get());
  // Only the call through `wrapped` counts; the line after it uses a different lambda.
  EXPECT_EQ(calls, 1);
  // An empty function is not treated as one that accepts everything; using it throws.
  EXPECT_THROW(wrap_output_predicate({})(port), std::bad_function_call);
  graph::node_list nodes;
  // The helper returns the node it has just appended, so a caller can store and use a new node in
  // one expression.
  EXPECT_EQ(append_new_node(nodes, x), x);
  EXPECT_EQ(nodes, graph::node_list{x});
}

}  // namespace
}  // namespace inferium::transformations
