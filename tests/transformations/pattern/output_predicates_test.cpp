/*
 * Checks predicates that accept or refuse a node's output by its shape, element type or number of
 * readers, and the ways to combine and adapt them. Each test builds a small graph and calls the
 * predicate directly on an output port, with no pattern matching involved. Reader counts depend on
 * the graph at the time of the call, so those checks are placed before and after an operation is
 * added.
 */
#include "inferium/transformations/pattern/output_predicates.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/rewrite_test_nodes.hpp"

namespace inferium::transformations {
namespace {

using namespace inferium::testing;

core::partial_shape shape(const std::string& text) { return core::partial_shape_from_text(text); }

TEST(OutputPredicates, ShapeAndTypeTests) {
  // expected[i] is the answer of predicates[i], so both lists must keep the same order and length.
  struct row {
    const char* shape;
    std::vector<bool> expected;  // fixed_a, fixed_b, rank is [2,2], dim 0 static, dim 2 static,
                                 // dims {0,1} static, dims {} static
  };
  // The first predicate needs only a known rank and the second needs every length known, so [2,?]
  // gives true then false. Asking for dimension 2 of [2,3] gives false and does not throw. With
  // unknown rank even the empty dimension list is refused, while [] accepts it.
  const row rows[] = {
      {"[2,3]", {true, true, true, true, false, true, true}},
      {"[2,?]", {true, false, true, true, false, false, true}},
      {"[]", {true, true, false, false, false, false, true}},
      {"[?,4,5]", {true, false, false, false, true, false, true}},
      {"...", {false, false, false, false, false, false, false}},
  };
  const std::vector<output_predicate> predicates = {
      output_predicate_fixed_a(),
      output_predicate_fixed_b(),
      output_predicate_with_object(core::dimension_from_length(2)),
      output_predicate_dimension_static(0),
      output_predicate_dimension_static(2),
      output_predicate_dimensions_static({0, 1}),
      output_predicate_dimensions_static({}),
  };
  for (const row& r : rows) {
    auto input = testing::make_input(shape(r.shape));
    for (std::size_t i = 0; i < predicates.size(); ++i)
      EXPECT_EQ(predicates[i](input->output_port(0)), r.expected[i]) << r.shape << " predicate " << i;
  }
  auto i32 = testing::make_input(shape("[1]"), core::element_type_i32);
  EXPECT_TRUE(output_predicate_element_type(core::element_type_i32)(i32->output_port(0)));
  EXPECT_FALSE(output_predicate_element_type(core::element_type_i64)(i32->output_port(0)));
  EXPECT_TRUE(output_predicate_element_type_in({core::element_type_i64, core::element_type_i32})(
      i32->output_port(0)));
  // An empty list of types accepts nothing, unlike an empty conjunction, which accepts everything.
  EXPECT_FALSE(output_predicate_element_type_in({})(i32->output_port(0)));
}

TEST(OutputPredicates, ReaderCountsCountInputPorts) {
  auto input = testing::make_input(shape("[2]"));
  const auto port = input->output_port(0);
  EXPECT_TRUE(output_predicate_with_value(0)(port));
  EXPECT_FALSE(output_predicate_consumers_above(0)(port));
  // One operation reads the port through two inputs, which counts as 2. The variable keeps the
  // operation alive during the checks.
  auto twice = testing::make_op({port, port});
  EXPECT_TRUE(output_predicate_with_value(2)(port));
  EXPECT_TRUE(output_predicate_consumers_above(1)(port));
  // The bound is strict: 2 readers are above 1 but not above 2.
  EXPECT_FALSE(output_predicate_consumers_above(2)(port));
}

TEST(OutputPredicates, ConjunctionStopsAtTheFirstFailure) {
  auto input = testing::make_input(shape("[2]"));
  int calls = 0;
  const output_predicate counting = [&](const graph::output_port&) {
    ++calls;
    return true;
  };
  const output_predicate rejecting = [](const graph::output_port&) { return false; };
  EXPECT_TRUE(output_predicate_all({})(input->output_port(0)));
  EXPECT_TRUE(output_predicate_all({counting, counting})(input->output_port(0)));
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(output_predicate_all({rejecting, counting})(input->output_port(0)));
  // Still 2, because the rejecting predicate came first and `counting` was not called again.
  EXPECT_EQ(calls, 2);
  // `counting` accepts, so evaluation goes on to the empty predicate, and calling that throws.
  EXPECT_THROW(output_predicate_all({counting, output_predicate()})(input->output_port(0)),
               std::bad_function_call);
}

TEST(OutputPredicates, NodePredicateAdapter) {
  auto input = testing::make_input(shape("[2]"));
  // An empty node predicate turns into one that accepts, where calling it directly would throw.
  EXPECT_TRUE(predicate_or_always_true(node_predicate())(input->output_port(0)));
  const auto is_input = predicate_or_always_true([&](const graph::node_ptr& node) { return node == input; });
  EXPECT_TRUE(is_input(input->output_port(0)));
  EXPECT_FALSE(is_input(testing::make_op({input->output_port(0)})->output_port(0)));
}

}  // namespace
}  // namespace inferium::transformations
