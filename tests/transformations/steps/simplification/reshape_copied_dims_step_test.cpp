/*
 * Covers the step that replaces pieces of a reshape target, gathered from the data's own shape,
 * with zeros that copy the dimension at the same position. The tests build targets by joining
 * shape gathers and constants, run the step and compare the target, the flag that makes zeros
 * copy, and in most cases the evaluated output. Much of the table is about literal zeros: turning
 * the flag on also changes the meaning of every other 0 in the target, so the step has to refuse
 * where such a 0 may occur.
 */
#include "inferium/transformations/steps/simplification/reshape_copied_dims_step.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/gather/gather_op_2.hpp"
#include "inferium/ops/quantization/range_quantize_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

// Reads the dimensions of `of` at the given positions by gathering along axis 0 of its shape
// vector; for 2x3x4 and {0, 1} that is {2, 3}. Every call makes its own shape node, so two pieces
// never share one.
graph::output_port shape_gather(const graph::output_port& of, const std::vector<std::int64_t>& indices) {
  auto shape = ops::make_shape_of_op(of);
  return ops::make_gather_op_2(shape->output_port(0), vector_port(indices), scalar_port(0), 0)
      ->output_port(0);
}

// Gives null when the model's result is not read from a reshape.
std::shared_ptr<ops::shape_reinterpret_op> reshape_of_model(const std::shared_ptr<graph::model>& m) {
  return std::dynamic_pointer_cast<ops::shape_reinterpret_op>(result_source(m, 0));
}

// The target of the model's reshape as constant values; empty when it is not a constant.
std::vector<std::int64_t> target_values(const std::shared_ptr<graph::model>& m) {
  auto reshape = reshape_of_model(m);
  // No reshape and no constant target both come back as an empty list, so a comparison with a
  // non-empty expected list fails in either case instead of crashing.
  if (reshape == nullptr) return {};
  auto constant = graph::cast_to_constant(reshape->input_source_node(1));
  if (constant == nullptr) return {};
  return constant_int64_values(*constant);
}

TEST(ReshapeCopiedDims, CopyingGathersBecomeZeros) {
  auto x = testing::make_input(partial_shape_from_text("[2,3,4]"));
  // Evaluates to {2, 3, -1}. Both gathered dimensions sit at the position they were read from,
  // which is what allows them to become copying zeros.
  auto target = ops::make_concatenation_op({shape_gather(x->output_port(0), {0, 1}), vector_port({-1})}, 0);
  target->set_given_name("target");
  auto reshape = ops::make_shape_reinterpret_op(x->output_port(0), target->output_port(0), false);
  reshape->set_given_name("flatten_last");
  auto m = model_of({reshape->output_port(0)}, {x});
  const auto before = evaluate(m, {x});
  EXPECT_TRUE(run_step<reshape_copied_dims_step>(m));
  auto rebuilt = reshape_of_model(m);
  ASSERT_NE(rebuilt, nullptr);
  // The reshape is replaced by a new node, not edited, so its name has to be carried over, and
  // that of the old target as well.
  EXPECT_NE(rebuilt, reshape);
  // Without this flag the zeros in the new target would ask for empty dimensions.
  EXPECT_TRUE(rebuilt->zero_copies_input_dim());
  EXPECT_EQ(rebuilt->given_name(), "flatten_last");
  EXPECT_EQ(rebuilt->input_source_node(0), x);
  EXPECT_EQ(rebuilt->input_source_node(1)->given_name(), "target");
  EXPECT_EQ(target_values(m), (std::vector<std::int64_t>{0, 0, -1}));
  m->validate();
  // The two zeros copy 2 and 3 from the data, and -1 is inferred as 24 / 6 = 4.
  EXPECT_EQ(rebuilt->output_partial_shape(0), partial_shape_from_text("[2,3,4]"));
  EXPECT_EQ(evaluate(m, {x}), before);
}

struct piece_case {
  const char* label;
  const char* data;  // the reshape's data shape
  bool zero_copies;  // the reshape's flag before the step
  // Selects the target: 0 reads dimensions 1 and 2 into positions 0 and 1, 1 ends in a constant 0,
  // 2 takes its last two dimensions from another input, and 3 reads dimension 0 twice.
  int pieces;        // which target to build, see below
  bool changed;
  std::vector<std::int64_t> after;  // constant target after the step (when it folds)
};

TEST(ReshapeCopiedDims, JudgesEveryPiece) {
  // With the flag already set, any remaining 0 copied a dimension before and still does, so one
  // matching piece can be replaced on its own. Without it, a remaining piece whose value may be 0
  // at run time would change its meaning. For the last target on 2x3x4, {2, 2, -1} gives 2x2x6,
  // and with the flag the first 2 can become 0 while the second must stay.
  const piece_case cases[] = {
      {"gather at other positions", "[2,3,4]", false, 0, false, {}},
      // Without the flag the literal 0 asks for an empty result: 2 x 0 x 0, not 2 x 0 x 4.
      {"constant holding 0 without the flag", "[2,0,4]", false, 1, false, {}},
      {"constant holding 0 with the flag", "[2,3,4]", true, 1, true, {0, 0, 0}},
      {"piece of another tensor without the flag", "[2,3,4]", false, 2, false, {}},
      {"piece of another tensor with the flag", "[2,3,4]", true, 2, true, {}},
      {"copied position followed by a moved one without the flag", "[2,3,4]", false, 3, false, {}},
      {"copied position followed by a moved one with the flag", "[2,3,4]", true, 3, true, {}},
  };
  for (const piece_case& c : cases) {
    auto x = testing::make_input(partial_shape_from_text(c.data));
    // Its dimensions 3 and 4 complete the target {2, 3, 4} of the rows that take a piece from
    // another tensor. It is an input of every model, even where no piece reads it.
    auto y = testing::make_input(partial_shape_from_text("[3,4]"));
    graph::output_port_list pieces;
    switch (c.pieces) {
      case 0:
        pieces = {shape_gather(x->output_port(0), {1, 2}), vector_port({2})};
        break;
      case 1:
        pieces = {shape_gather(x->output_port(0), {0, 1}), vector_port({0})};
        break;
      case 2:
        pieces = {shape_gather(x->output_port(0), {0}), shape_gather(y->output_port(0), {0, 1})};
        break;
      default:
        pieces = {shape_gather(x->output_port(0), {0}), shape_gather(x->output_port(0), {0}),
                  vector_port({-1})};
    }
    auto target = ops::make_concatenation_op(pieces, 0);
    auto reshape = ops::make_shape_reinterpret_op(x->output_port(0), target->output_port(0), c.zero_copies);
    auto m = model_of({reshape->output_port(0)}, {x, y});
    const auto before = evaluate(m, {x, y});
    EXPECT_EQ(run_step<reshape_copied_dims_step>(m), c.changed) << c.label;
    // A refusal must leave both the reshape node and its target node in place, not just equal
    // values.
    if (!c.changed) {
      EXPECT_EQ(reshape_of_model(m), reshape) << c.label;
      EXPECT_EQ(reshape->input_source_node(1), target) << c.label;
      continue;
    }
    EXPECT_TRUE(reshape_of_model(m)->zero_copies_input_dim()) << c.label;
    // An empty list marks rows where a gather remains in the target, so there is no constant to
    // compare.
    if (!c.after.empty()) {
      EXPECT_EQ(target_values(m), c.after) << c.label;
    }
    m->validate();
    EXPECT_EQ(evaluate(m, {x, y}), before) << c.label;
  }
}

// With x = 0 x 5, the target {x[0], x[0]} = {0, 0} asks for a 0 x 0 result; were the first piece
// turned into a copying zero, the second 0 would copy x's second dimension and give 0 x 5.
TEST(ReshapeCopiedDims, AMovedDimensionKeepsItsLiteralMeaning) {
  // The unknown first dimension is what allows a 0 at run time.
  auto x = testing::make_input(partial_shape_from_text("[?,5]"));
  auto target = ops::make_concatenation_op(
      {shape_gather(x->output_port(0), {0}), shape_gather(x->output_port(0), {0})}, 0);
  auto reshape = ops::make_shape_reinterpret_op(x->output_port(0), target->output_port(0), false);
  auto m = model_of({reshape->output_port(0)}, {x});
  EXPECT_FALSE(run_step<reshape_copied_dims_step>(m));
  EXPECT_EQ(reshape_of_model(m), reshape);
  graph::tensor_list outputs(1);
  core::property_map context;
  // Feeds a 0x5 tensor without elements, so both gathers yield 0 and the target becomes {0, 0}
  // only during evaluation.
  graph::model_evaluate(*m, outputs, {testing::make_f32_tensor({0, 5}, {})}, context);
  EXPECT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{0, 0}));
}

struct quantized_case {
  const char* label;
  const char* bound;  // shape of the four bounds
  bool of_data;       // the gathers read the shape of the quantization's data, not its output
  bool changed;
};

// The reshape always reads the quantization's output, while the gathers may read the shape of its
// data. The two shapes are interchangeable only if the bounds don't broadcast the data to a larger
// shape.
TEST(ReshapeCopiedDims, LooksThroughAShapeKeepingQuantization) {
  // On data of 1x3x1, bounds of shape [3,1] fit in and leave the shape alone, while bounds of
  // [1,3,4] widen the last dimension from 1 to 4, so the output no longer has the shape of the
  // data.
  const quantized_case cases[] = {
      {"scalar bounds, shape of the data", "[]", true, true},
      {"scalar bounds, shape of the output", "[]", false, false},
      {"per-channel bounds, shape of the data", "[3,1]", true, true},
      {"bounds that widen the data", "[1,3,4]", true, false},
  };
  for (const quantized_case& c : cases) {
    const core::partial_shape data_shape = partial_shape_from_text("[1,3,1]");
    auto d = testing::make_input(data_shape);
    const core::static_shape bound_shape = core::partial_shape_to_lengths(partial_shape_from_text(c.bound));
    // Starts at 1, so scalar bounds with no dimensions get one element; [3,1] gives 3 and [1,3,4]
    // gives 12.
    std::uint64_t n = 1;
    for (std::uint64_t v : bound_shape) n *= v;
    auto fq = std::make_shared<ops::range_quantize_op>(
        d->output_port(0), f32_constant(std::vector<float>(n, -1.0f), bound_shape),
        f32_constant(std::vector<float>(n, 1.0f), bound_shape),
        f32_constant(std::vector<float>(n, -2.0f), bound_shape),
        f32_constant(std::vector<float>(n, 2.0f), bound_shape), 5);
    const graph::output_port of = c.of_data ? d->output_port(0) : fq->output_port(0);
    auto target = ops::make_concatenation_op({shape_gather(of, {0, 1}), vector_port({-1})}, 0);
    auto reshape = ops::make_shape_reinterpret_op(fq->output_port(0), target->output_port(0), false);
    auto m = model_of({reshape->output_port(0)}, {d});
    EXPECT_EQ(run_step<reshape_copied_dims_step>(m), c.changed) << c.label;
    if (c.changed) {
      EXPECT_EQ(target_values(m), (std::vector<std::int64_t>{0, 0, -1})) << c.label;
    }
  }
}

}  // namespace
}  // namespace inferium::transformations
