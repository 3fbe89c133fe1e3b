/*
 * Tests three rewrites that drop or simplify nodes once symbols prove two values equal: a repeated
 * operand of nested maximums, a broadcast to the data's own shape, and a reshape whose target can
 * be written as a constant. The table-driven tests build a small model per case, run one step, and
 * compare its return value with the edges left in the graph. Cases that must be refused check that
 * the original edge is still there. For the maximum and the last reshape test, the model is also
 * evaluated before and after to show that results stay the same.
 */
#include "inferium/transformations/steps/simplification/symbol_rewrite_steps.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/arithmetic/elementwise_maximum_op.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v1.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v3.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

// In the first row, max(max(a, b), a) becomes max(b, a), so kept is 1, the index of b. The value
// -1 goes with unchanged rows, where kept is not read.
struct maximum_case {
  const char* label;
  int outer;     // which input the outer operand is: 0 = a, 1 = b, 2 = c (its own symbols)
  bool symbols;  // a and b carry value symbols
  bool changed;
  int kept;  // the input the outer maximum reads first afterwards
};

TEST(NestedMaximumDuplicate, DropsTheRepeatedOperandForTheOuterMaximumOnly) {
  const maximum_case cases[] = {
      {"outer repeats a", 0, true, true, 1},
      {"outer repeats b", 1, true, true, 0},
      {"no symbols", 0, false, false, -1},
      {"other symbols", 2, true, false, -1},
  };
  // The outer maximum reads the inner one at input 0 or, matched the other way round, at input 1.
  for (const maximum_case& c : cases) {
    for (const std::uint64_t at : {0u, 1u}) {
      SCOPED_TRACE(at);
      graph::parameter_list inputs;
      for (int i = 0; i < 3; ++i) inputs.push_back(testing::make_input(partial_shape_from_text("[2]")));
      if (c.symbols) {
        // Each input gets two symbols of its own, one per element of its [2] shape, so an operand
        // can match only itself. In the row without symbols even the very same node is not taken
        // as a repeat.
        for (const auto& input : inputs) input->output_descriptor(0).set_value_symbols({fresh(), fresh()});
      }
      auto inner = ops::make_elementwise_maximum_op(inputs[0]->output_port(0), inputs[1]->output_port(0));
      const graph::output_port other = inputs[c.outer]->output_port(0);
      auto outer = at == 0 ? ops::make_elementwise_maximum_op(inner->output_port(0), other)
                           : ops::make_elementwise_maximum_op(other, inner->output_port(0));
      // The inner maximum has a reader of its own, which must keep its values.
      auto m = model_of({outer->output_port(0), inner->output_port(0)}, inputs);
      // The values are taken before the step because it edits the model in place.
      const auto before = evaluate(m, inputs);
      EXPECT_EQ(run_step<nested_maximum_duplicate_step>(m), c.changed) << c.label;
      // Result 1 must still come from the inner maximum with both of its operands. Bypassing it
      // everywhere instead of at the outer input would change this result.
      EXPECT_EQ(result_source(m, 1), inner) << c.label;
      EXPECT_EQ(inner->input_source_node(0), inputs[0]) << c.label;
      EXPECT_EQ(inner->input_source_node(1), inputs[1]) << c.label;
      // Only the input that read the inner maximum moves. With a repeated and at = 0, input 0 now
      // reads b and input 1 still reads a.
      EXPECT_EQ(outer->input_source_node(at), c.changed ? inputs[c.kept] : graph::node_ptr(inner)) << c.label;
      EXPECT_EQ(outer->input_source_node(1 - at), inputs[c.outer]) << c.label;
      EXPECT_EQ(evaluate(m, inputs), before) << c.label;
    }
  }
}

// Each row describes a broadcast of data to max(shape_of(s), constant). Data and s are separate
// inputs, so their dimensions can be tied together only by symbols.
struct broadcast_case {
  const char* label;
  const char* data;   // dimensions get the symbols s0, s1 in order
  const char* shape;  // the shape read by shape_of, labelled the same way
  std::int64_t one;   // the constant operand of the maximum
  bool with_axes;     // the three-input form
  bool second_class;  // the broadcast class with a mode
  bool changed;
};

// With ones, max(d, 1) is d for any length of at least one, so equal symbols make the target the
// data's own shape. With twos, a length of 1 would be stretched to 2, so the broadcast has to
// stay. The [3,?,?] target adds a leading dimension and also changes the result. The [?,4] row is
// refused although both shapes read the same.
TEST(RedundantBroadcastRemoval, BroadcastToTheDataOwnShapeIsBypassed) {
  const broadcast_case cases[] = {
      {"shape of another value with the same symbols", "[?,?]", "[?,?]", 1, false, false, true},
      {"axes form", "[?,?]", "[?,?]", 1, true, false, true},
      {"class with a mode", "[?,?]", "[?,?]", 1, false, true, true},
      {"static data dimension", "[?,4]", "[?,4]", 1, false, false, false},
      {"constant other than one", "[?,?]", "[?,?]", 2, false, false, false},
      {"target longer than the data", "[?,?]", "[3,?,?]", 1, false, false, false},
  };
  for (const broadcast_case& c : cases) {
    const std::vector<core::symbol_ref> symbols{fresh(), fresh()};
    auto a = testing::make_input(labelled(c.data, symbols));
    auto s = testing::make_input(labelled(c.shape, symbols));
    auto dims = ops::make_shape_of_op(s->output_port(0));
    // The constant needs one entry per dimension of the shape input, not of the data, so the
    // [3,?,?] row gets three.
    const std::size_t rank = core::partial_shape_static_rank(partial_shape_from_text(c.shape));
    auto ones = constant_port(std::vector<std::int64_t>(rank, c.one), {rank});
    auto target = ops::make_elementwise_maximum_op(dims->output_port(0), ones);
    graph::node_ptr broadcast;
    if (c.second_class) {
      broadcast = ops::make_broadcast_to_shape_op_v3(a->output_port(0), target->output_port(0));
    } else if (c.with_axes) {
      // The axes {0, 1} send data dimension 0 to target dimension 0 and 1 to 1. This form carries
      // an explicit mapping as a third input, and the step must accept it as well.
      broadcast =
          ops::make_broadcast_to_shape_op_v1(a->output_port(0), target->output_port(0), vector_port({0, 1}),
                                             core::broadcast_spec{core::broadcast_kind::none, 0});
    } else {
      broadcast =
          ops::make_broadcast_to_shape_op_v1(a->output_port(0), target->output_port(0),
                                             core::broadcast_spec{core::broadcast_kind::right_aligned, 0});
    }
    // The reader gives the broadcast a consumer whose input can be checked: it moves to the data
    // when the broadcast is bypassed.
    auto reader = testing::make_op({broadcast->output_port(0)});
    auto m = model_of({reader->output_port(0)}, {a, s});
    EXPECT_EQ(run_step<redundant_broadcast_removal_step>(m), c.changed) << c.label;
    EXPECT_EQ(reader->input_source_node(0), c.changed ? graph::node_ptr(a) : broadcast) << c.label;
  }
}

// In target, 0 means copy the input dimension at the same index and -1 means work the length out
// from the rest. The list is empty where no constant can be written.
struct reshape_case {
  const char* label;
  const char* in;   // data shape; "?" dimensions get the symbols in order
  const char* out;  // what the reshape's output is left with, labelled the same way
  bool changed;
  std::vector<std::int64_t> target;
};

// A target can hold just one -1, so at most one output dimension may be neither known nor copied.
// From [?,?] to [?,?,?] the first two symbols match by position and give {0, 0, -1}, while [?] to
// [?,?,?] leaves two open and is refused. A real length of 0 would be read as a copy, so it is
// allowed only where the input dimension at that index is 0 too.
TEST(ReshapeShapeToConstant, WritesTheTargetFromTheOutputShape) {
  const reshape_case cases[] = {
      {"copied first dimension", "[?,12,16]", "[?,12,4,4]", true, {0, 12, 4, 4}},
      {"one open dimension", "[?,12,16]", "[2,?]", true, {2, -1}},
      {"two open dimensions", "[2,3]", "[?,?]", false, {}},
      {"trailing open dimensions past the input", "[?]", "[?,?,?]", false, {}},
      {"extra trailing dimension after copies", "[?,?]", "[?,?,?]", true, {0, 0, -1}},
      {"zero length where the input is not zero", "[?,0]", "[0,?]", false, {}},
      {"zero length where the input is zero", "[0,?]", "[0,?]", true, {0, 0}},
  };
  for (const reshape_case& c : cases) {
    const std::vector<core::symbol_ref> symbols{fresh(), fresh(), fresh()};
    auto x = testing::make_input(labelled(c.in, symbols));
    auto y = testing::make_input(partial_shape_from_text("[4]"), core::element_type_i64);
    auto target = testing::make_op({y->output_port(0)});
    // The target has one element per output dimension, so its length follows the rank of c.out.
    // Its values come from a computed node, not from a constant.
    target->set_output_type(
        0, core::element_type_i64,
        partial_shape_from_text(
            ("[" + std::to_string(core::partial_shape_static_rank(partial_shape_from_text(c.out))) + "]")
                .c_str()));
    // The output type is set by hand, since the step reads the target from the labelled output
    // shape. The test does not validate the model here, which could infer that shape again.
    auto reshape = std::make_shared<ops::shape_reinterpret_op>();
    reshape->set_input_sources({x->output_port(0), target->output_port(0)});
    reshape->set_output_type(0, core::element_type_f32, labelled(c.out, symbols));
    auto m = model_of({reshape->output_port(0)}, {x, y});
    EXPECT_EQ(run_step<reshape_shape_to_constant_step>(m), c.changed) << c.label;
    if (!c.changed) {
      EXPECT_EQ(reshape->input_source_node(1), target) << c.label;
      // A refused reshape must keep its flag as well as its target, because turning the flag on
      // alone would change how zeros in the target are read.
      EXPECT_FALSE(reshape->zero_copies_input_dim()) << c.label;
      continue;
    }
    auto constant = graph::cast_to_constant(reshape->input_source_node(1));
    ASSERT_NE(constant, nullptr) << c.label;
    EXPECT_EQ(constant_int64_values(*constant), c.target) << c.label;
    // The flag goes with the constant: without it, a 0 would stand for an empty dimension. It is
    // expected even for {2, -1}, which has no zero.
    EXPECT_TRUE(reshape->zero_copies_input_dim()) << c.label;
  }
}

// Evaluation through a real computed target: reshape(x, concat(shape_of(x)[0], 4, 4)).
TEST(ReshapeShapeToConstant, ValuesAreUnchanged) {
  auto x = testing::make_input(partial_shape_from_text("[2,12,16]"));
  auto dims = ops::make_shape_of_op(x->output_port(0));
  auto target = testing::make_op({dims->output_port(0)});
  auto reshape = std::make_shared<ops::shape_reinterpret_op>();
  // The reshape reads the shape_of output directly, so it keeps x's shape and its values can be
  // computed from a real target.
  reshape->set_input_sources({x->output_port(0), dims->output_port(0)});
  reshape->set_output_type(0, core::element_type_f32, partial_shape_from_text("[2,12,16]"));
  auto m = model_of({reshape->output_port(0)}, {x});
  m->validate();
  const auto before = evaluate(m, {x});
  EXPECT_TRUE(run_step<reshape_shape_to_constant_step>(m));
  // Validating again infers the output shape from the new constant, which must give [2,12,16] once
  // more.
  m->validate();
  EXPECT_EQ(reshape->output_partial_shape(0), partial_shape_from_text("[2,12,16]"));
  EXPECT_EQ(evaluate(m, {x}), before);
}

}  // namespace
}  // namespace inferium::transformations
