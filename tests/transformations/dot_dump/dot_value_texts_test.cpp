/*
 * Checks the pieces of text that dump labels are put together from: constant values, value bounds,
 * dimension symbols, node labels, statistics and edge labels. The text functions are called on
 * small graphs and compared with exact strings; no dump file is written. Symbol numbers travel in
 * a `symbol_number_map`, which the numbering pass fills and the shape and value texts look up.
 * Node labels follow flags set on the step, whereas statistics and edge labels follow environment
 * variables that the tests set for one scope.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/transformations/dot_dump/dot_graph_dump_step.hpp"
#include "tests/support/conditional_body_fixture.hpp"
#include "tests/support/scoped_env_variable.hpp"

namespace inferium::transformations {
namespace {

std::shared_ptr<graph::constant_node> i64_constant(std::vector<std::int64_t> values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{values.size()},
                                                values);
}

// Every call makes a separate symbol, so two results count as the same dimension only after they
// are merged.
core::symbol_ref new_symbol() { return std::make_shared<core::symbol_node>(); }

core::dimension with_symbol(core::dimension d, const core::symbol_ref& s) {
  core::dimension_set_symbol(d, s);
  return d;
}

// "1, 2, ..., n" with a line end before every ninth value.
std::string counted_list(int n) {
  std::string out;
  for (int j = 0; j < n; ++j) {
    // The line end goes in front of the comma: after 8 the text continues on a new line with `,
    // 9`.
    if (j > 0 && j % 8 == 0) out += "\n";
    if (j > 0) out += ", ";
    out += std::to_string(j + 1);
  }
  return out;
}

std::vector<std::int64_t> one_to(int n) {
  std::vector<std::int64_t> v;
  for (int j = 1; j <= n; ++j) v.push_back(j);
  return v;
}

TEST(DotValueTexts, ConstantValuesFollowTheDisplayLimit) {
  struct row {
    int count;
    std::int32_t limit;
    std::string expected;
  };
  // Dots appear when values are left out: 10 values at limit 7 show seven and dots, while 7 at
  // limit 7 show none. Limit 0 hides the values, and a constant without elements reads `{empty}`.
  // A limit of -1 lists all nine values and still ends in dots.
  const std::vector<row> rows = {
      {10, 7, "{" + counted_list(7) + "...}"},
      {7, 7, "{" + counted_list(7) + "}"},
      {20, 20, "{" + counted_list(20) + "}"},
      {5, 0, "{not shown}"},
      {0, 7, "{empty}"},
      {9, -1, "{" + counted_list(9) + "...}"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(constant_values_text(*i64_constant(one_to(r.count)), true, r.limit), r.expected) << r.count;
  }
  // The default limit is 7.
  EXPECT_EQ(constant_values_text(*i64_constant(one_to(10)), true), "{" + counted_list(7) + "...}");
}

TEST(DotValueTexts, SpecialValuesAndHiddenTypes) {
  auto u64 = std::make_shared<graph::constant_node>(core::element_type_u64, core::static_shape{2},
                                                    std::vector<std::uint64_t>{0, 5});
  // With `true`, the extreme values of the element type are written as words, so an unsigned 0
  // reads `min`; with `false` the same value is written in digits.
  EXPECT_EQ(constant_values_text(*u64, true, 7), "{min, 5}");
  EXPECT_EQ(constant_values_text(*u64, false, 7), "{0, 5}");
  auto i64 =
      i64_constant({std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), -3});
  EXPECT_EQ(constant_values_text(*i64, true, 7), "{max, min, -3}");
  auto f32 =
      std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{3},
                                             std::vector<float>{0.5f, std::numeric_limits<float>::max(), -2});
  EXPECT_EQ(constant_values_text(*f32, true, 7), "{0.5, max, -2}");
  auto boolean = std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{2},
                                                        std::vector<std::int64_t>{1, 0});
  EXPECT_EQ(constant_values_text(*boolean, false, 7), "{1, 0}");
  const std::vector<std::string> texts = {"a", "b"};
  auto strings =
      std::make_shared<graph::constant_node>(core::element_type_string, core::static_shape{2}, texts.data());
  EXPECT_EQ(constant_values_text(*strings, true, 7), "{string hidden}");
  // No values are passed, and none are needed, because only the type name is shown. Nine elements
  // exceed the limit of 7, hence the dots, which the two strings above do not get.
  auto four_bit = std::make_shared<graph::constant_node>(core::element_type_f4e2m1, core::static_shape{9});
  EXPECT_EQ(constant_values_text(*four_bit, true, 7), "{f4e2m1 hidden...}");
}

TEST(DotValueTexts, OutputValueInfoShowsBoundsAndSymbolNumbers) {
  auto x = graph::make_graph_input_node(core::element_type_i64, core::partial_shape_from_text("[2]"));
  symbol_number_map numbers;
  // Without value symbols there is nothing to tell, and the text is empty rather than a row of
  // `none` entries.
  EXPECT_EQ(output_value_info_text(*x, 0, numbers), "");
  const core::symbol_ref numbered = new_symbol();
  numbers[numbered] = 3;
  // One symbol for each of the two elements. The second is not in the map and is written as 0, not
  // left out, so positions still match the elements.
  x->output_descriptor(0).set_value_symbols({numbered, new_symbol()});
  // `\\n` stands for the two characters that Graphviz reads as a line break inside a label, not
  // for a real line end.
  EXPECT_EQ(output_value_info_text(*x, 0, numbers), "\\nlower: none\\nupper: none\\nsymbols: 3, 0");
}

TEST(DotValueTexts, SymbolsAreNumberedAcrossTheModelAndItsBodies) {
  const core::symbol_ref s = new_symbol();
  const core::symbol_ref t = new_symbol();
  const core::symbol_ref u = new_symbol();
  // u joins s's class: dimensions carrying either show one number.
  core::dimension_symbols_merge(u, s);
  auto condition =
      graph::make_graph_input_node(core::element_type_boolean, core::partial_shape_from_text("[]"));
  auto x = graph::make_graph_input_node(
      core::element_type_f32,
      core::partial_shape_from_dimension_list({with_symbol(core::dimension_from_bounds(1, 8), s),
                                               with_symbol(core::dimension_from_bounds(1, 8), u)}));
  testing::conditional_with_bodies c(condition->output_port(0), x->output_port(0), core::element_type_f32,
                                     "[2]");
  // A body dimension with a symbol of its own.
  c.then_body.parameter->set_declared_shape(
      core::partial_shape_from_dimension_list({with_symbol(core::dimension_from_bounds(1, 4), t)}));
  // The parameter's shape was changed after the body was built, so the body is validated again to
  // bring its other nodes in line with it.
  c.then_body.model->validate();
  auto m = graph::model::construct_results_parameters({graph::make_result_node(c.op->output_port(0))},
                                                      {condition, x});
  symbol_number_map numbers;
  number_dimension_symbols(*m, numbers);
  // Three symbols but two classes: `s` and `u` share one number, and `t` has its own.
  EXPECT_EQ(numbers.size(), 2u);
  // The map is keyed by the root of each class, so a merged symbol must be looked up through its
  // root. `t` was never merged and is its own root.
  ASSERT_EQ(numbers.count(core::dimension_symbol_root(s)), 1u);
  ASSERT_EQ(numbers.count(t), 1u);
  EXPECT_EQ(numbers.at(core::dimension_symbol_root(u)), numbers.at(core::dimension_symbol_root(s)));
  const std::string shape = shape_text_with_symbols(x->output_partial_shape(0), numbers);
  // The number is taken from the map, so the test does not depend on the order in which symbols
  // are visited.
  const std::string n = std::to_string(numbers.at(core::dimension_symbol_root(s)));
  EXPECT_EQ(shape, "[#" + n + ":1..8,#" + n + ":1..8]");
  // A symbol that the map does not hold is still marked, with `#?`. A shape of unknown rank, in
  // the next check, is written without brackets.
  EXPECT_EQ(shape_text_with_symbols(x->output_partial_shape(0), {}), "[#?:1..8,#?:1..8]");
  EXPECT_EQ(shape_text_with_symbols(core::partial_shape_from_text("[...]"), numbers), "...");
}

TEST(DotValueTexts, LabelsAndStatementsFollowTheirFlags) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  auto relu = ops::make_rectify_op(x->output_port(0));
  dot_graph_dump_step step("unused", {}, false);
  step.set_label_flags({});
  // Instance numbers depend on the nodes created earlier, so the number is read from the node
  // instead of being written into the expected text.
  const std::string plain = "relu_" + std::to_string(relu->instance_number());
  EXPECT_EQ(step.node_label_text(relu), plain + "\\nopset1::relu");
  relu->set_given_name("first");
  EXPECT_EQ(step.node_label_text(relu), "first\\n" + plain + "\\nopset1::relu");
  dot_label_flags verbose;
  verbose.verbose_prefixes = true;
  step.set_label_flags(verbose);
  EXPECT_EQ(step.node_label_text(relu),
            "given name is: first\\nauto: " + plain + "\\ntype name: opset1::relu");
  // Value bounds alone add no output lines.
  dot_label_flags bounds;
  bounds.value_bounds = true;
  // Replaces the flags set before: the verbose prefixes are gone from the next text.
  step.set_label_flags(bounds);
  EXPECT_EQ(step.node_statement_text(relu),
            "  \"" + plain + "\" [shape=box color=black label=\"first\\n" + plain + "\\nopset1::relu\"]\n");
  // The first declaration returns the full statement and later ones an empty string, so a node
  // reached along several edges is declared once. Asking for the statement text, as above, does
  // not count as a declaration.
  EXPECT_EQ(declare_node_once(step, relu), step.node_statement_text(relu));
  EXPECT_EQ(declare_node_once(step, relu), "");
}

}  // namespace
}  // namespace inferium::transformations

namespace inferium::transformations {
namespace {

TEST(DotValueTexts, StatisticsFollowTheValuesWhenSwitchedOn) {
  testing::scoped_env_variable statistics(dot_value_statistics_variable, "1");
  // Minimum and maximum cover all values and follow on a line of their own.
  EXPECT_EQ(format_int_values({3, -1, 2}, false), "3, -1, 2\n(min: -1 max: 3)");
  // Magnitudes above 1e5 or below 1e-5 (zero excepted) are outliers; the first three are listed.
  EXPECT_EQ(format_float_values({0, 1e6, 2e-6, 5, -3e7, 4e9}, false),
            "0, 1e+06, 2e-06, 5, -3e+07, 4e+09\n(min: -3e+07 max: 4e+09 outliers: 4 at [1: 1e+06, 2: 2e-06, "
            "4: -3e+07+])");
  // No values means no statistics line either, although the switch is still on.
  EXPECT_EQ(format_uint_values({}, false), "");
}

TEST(DotValueTexts, EdgeLabelsFollowTheirFlags) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  auto relu = ops::make_rectify_op(x->output_port(0));
  {
    testing::scoped_env_variable ports(dot_edge_ports_variable, "1");
    testing::scoped_env_variable spread(dot_edge_spread_variable, "1");
    // With both switches on, the port label is used and the spread of 5 is not shown.
    EXPECT_EQ(edge_label_text(*relu, 0, 5), " [label=\"0 -> 0\"]");
  }
  {
    testing::scoped_env_variable spread(dot_edge_spread_variable, "on");
    // A spread of 1 joins neighbouring levels and gets no label even when the switch is on.
    EXPECT_EQ(edge_label_text(*relu, 0, 1), "");
    EXPECT_EQ(edge_label_text(*relu, 0, 4), " [label=\"span 4\"]");
  }
  // Both scopes have ended, so the label is gone again. This works only because the variables are
  // looked up on each call and not remembered from the first.
  EXPECT_EQ(edge_label_text(*relu, 0, 4), "");
  // A value that is neither an on nor an off word raises an error instead of counting as off.
  testing::scoped_env_variable wrong(dot_edge_spread_variable, "maybe");
  EXPECT_THROW(edge_label_text(*relu, 0, 4), core::general_error);
}

}  // namespace
}  // namespace inferium::transformations
