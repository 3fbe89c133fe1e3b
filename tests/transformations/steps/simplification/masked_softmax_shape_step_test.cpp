/*
 * Tests a step that copies a symbol-carrying shape back into a chain of arithmetic, flattening
 * reshape, select, softmax and restoring reshape. It acts when the symbols on the chain's final
 * output match those on an input of the arithmetic op, and it sets shapes without rewiring nodes.
 * The first test covers the symbol lists on which that proof rests, the second runs a table of
 * matching and refused chains, and the third checks computed values. The chain tests overwrite
 * inferred shapes by hand after building the model, so that the step starts from inner shapes
 * without symbols.
 */
#include "inferium/transformations/steps/simplification/masked_softmax_shape_step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "inferium/ops/activation/normalized_exponential_ops.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/selection/select_op.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/steps/simplification/shape_symbol_lists.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

std::vector<core::symbol_ref> fresh_symbols(std::size_t n) {
  std::vector<core::symbol_ref> symbols;
  for (std::size_t i = 0; i < n; ++i) symbols.push_back(std::make_shared<core::symbol_node>());
  return symbols;
}

TEST(ShapeSymbolLists, EntriesAndEquality) {
  const auto s = fresh_symbols(2);
  std::vector<core::symbol_ref> list;
  EXPECT_FALSE(shape_symbol_list(core::partial_shape_make_dynamic(), list));
  // Symbols go to the ? dimensions in order and the static 3 gets none, so the list is {s0, null,
  // s1}.
  ASSERT_TRUE(shape_symbol_list(labelled("[?,3,?]", s), list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], s[0]);
  EXPECT_EQ(list[1], nullptr);
  EXPECT_EQ(list[2], s[1]);
  std::vector<core::symbol_ref> same;
  ASSERT_TRUE(shape_symbol_list(labelled("[?,?]", s), same));
  EXPECT_TRUE(symbol_lists_equal(same, same));
  EXPECT_FALSE(symbol_lists_equal(list, list));  // an empty entry never matches
  // Two empty lists do not match either, in line with the scalar root case further down, which is
  // refused.
  EXPECT_FALSE(symbol_lists_equal({}, {}));
  const auto other = fresh_symbols(2);
  std::vector<core::symbol_ref> merged;
  ASSERT_TRUE(shape_symbol_list(labelled("[?,?]", other), merged));
  EXPECT_FALSE(symbol_lists_equal(same, merged));
  // Both lists were read before this merge and are not read again, so the comparison has to follow
  // merged symbols and not just compare pointers.
  core::dimension_symbols_merge(other[0], s[0]);
  core::dimension_symbols_merge(other[1], s[1]);
  EXPECT_TRUE(symbol_lists_equal(same, merged));
}

// Selects which symbols an input's ? dimensions receive: those of the final output, an unrelated
// set, or an empty list.
enum class symbols_of { root, other, none };

struct chain_case {
  const char* label;
  const char* first;  // arithmetic input 0 ("?" dimensions get the symbols below)
  symbols_of first_symbols;
  const char* second;
  symbols_of second_symbols;
  const char* root;         // the final output, labelled with the root symbols
  const char* arithmetic;   // what inference left on the arithmetic output
  bool third_input_select;  // the inner reshape feeds the select's third input
  bool second_softmax;      // the other softmax version
  bool changed;
  int chosen;  // which input's shape the arithmetic output takes
};

TEST(MaskedSoftmaxShape, RelabelsTheChainWhenSymbolsProveIt) {
  // The refused rows break one condition at a time. [2,?,?] leaves a null entry for the 2, and a
  // list with a null entry does not match even itself. [] gives an empty list. In the last row x
  // matches the root, but broadcasting with [4,?,?,?] gave the arithmetic output rank 4, so a
  // rank-3 shape cannot describe it.
  const chain_case cases[] = {
      {"first input's symbols", "[?,?,?]", symbols_of::root, "[?,?,?]", symbols_of::other, "[?,?,?]",
       "[?,?,?]", false, false, true, 0},
      {"select's third input", "[?,?,?]", symbols_of::root, "[?,?,?]", symbols_of::other, "[?,?,?]",
       "[?,?,?]", true, false, true, 0},
      {"second input consulted only without a first rank", "...", symbols_of::none, "[?,?,?]",
       symbols_of::root, "[?,?,?]", "[?,?,?]", false, false, true, 1},
      {"second input ignored when the first has a rank", "[?,?,?]", symbols_of::other, "[?,?,?]",
       symbols_of::root, "[?,?,?]", "[?,?,?]", false, false, false, 0},
      {"static root dimension", "[2,?,?]", symbols_of::root, "[2,?,?]", symbols_of::other, "[2,?,?]",
       "[2,?,?]", false, false, false, 0},
      {"scalar root", "[?]", symbols_of::root, "[?]", symbols_of::other, "[]", "[?]", false, false, false, 0},
      {"second softmax version", "[?,?,?]", symbols_of::root, "[?,?,?]", symbols_of::other, "[?,?,?]",
       "[?,?,?]", false, true, false, 0},
      {"inferred output of another rank", "[?,?,?]", symbols_of::root, "[4,?,?,?]", symbols_of::other,
       "[?,?,?]", "[4,?,?,?]", false, false, false, 0},
  };
  for (const chain_case& c : cases) {
    const auto root_symbols = fresh_symbols(3);
    const auto other_symbols = fresh_symbols(4);
    auto pick = [&](symbols_of which) {
      return which == symbols_of::root
                 ? root_symbols
                 : (which == symbols_of::other ? other_symbols : std::vector<core::symbol_ref>{});
    };
    auto x = testing::make_input(labelled(c.first, pick(c.first_symbols)));
    auto y = testing::make_input(labelled(c.second, pick(c.second_symbols)));
    auto arithmetic = ops::make_element_wise_add_op(x->output_port(0), y->output_port(0));
    // Target {-1} flattens the sum to one dimension; this is the point where the symbols of x and
    // y get lost.
    auto inner = ops::make_shape_reinterpret_op(arithmetic->output_port(0), vector_port({-1}), false);
    auto condition = std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                                            std::vector<std::int32_t>{1});
    const graph::output_port zero = f32_constant({0.0f}, {});
    auto select = c.third_input_select
                      ? ops::make_select_op(condition->output_port(0), zero, inner->output_port(0))
                      : ops::make_select_op(condition->output_port(0), inner->output_port(0), zero);
    graph::node_ptr softmax;
    if (c.second_softmax) {
      softmax = ops::make_normalized_exponential_op_v2(select->output_port(0), 0);
    } else {
      softmax = ops::make_normalized_exponential_op_v1(select->output_port(0), 0);
    }
    auto root = ops::make_shape_reinterpret_op(
        softmax->output_port(0), ops::make_shape_of_op(x->output_port(0))->output_port(0), false);
    auto m = model_of({root->output_port(0)}, {x, y});
    // What inference through the reshapes leaves: no symbols inside, the root labelled.
    arithmetic->set_output_type(0, core::element_type_f32, partial_shape_from_text(c.arithmetic));
    // [1] is a marker: it survives if the step does nothing and must give way to the inner
    // reshape's shape if the step acts. These overrides come after model_of so that building the
    // model cannot replace them.
    select->set_output_type(0, core::element_type_f32, partial_shape_from_text("[1]"));
    root->set_output_type(0, core::element_type_f32, labelled(c.root, root_symbols));

    EXPECT_EQ(run_step<masked_softmax_shape_step>(m), c.changed) << c.label;
    // A refused chain must keep the forced shapes exactly, so a partial relabelling also fails.
    if (!c.changed) {
      EXPECT_EQ(arithmetic->output_partial_shape(0), partial_shape_from_text(c.arithmetic)) << c.label;
      EXPECT_EQ(select->output_partial_shape(0), partial_shape_from_text("[1]")) << c.label;
      continue;
    }
    std::vector<core::symbol_ref> now;
    ASSERT_TRUE(shape_symbol_list(arithmetic->output_partial_shape(0), now)) << c.label;
    EXPECT_TRUE(symbol_lists_equal(now, root_symbols)) << c.label;
    // Matching symbols are not enough; the whole shape has to equal that of the chosen input.
    EXPECT_EQ(arithmetic->output_partial_shape(0), (c.chosen == 0 ? x : y)->output_partial_shape(0))
        << c.label;
    EXPECT_EQ(select->output_partial_shape(0), inner->output_partial_shape(0)) << c.label;
    EXPECT_EQ(softmax->output_partial_shape(0), select->output_partial_shape(0)) << c.label;
    // No structure changed.
    EXPECT_EQ(root->input_source_node(0), softmax) << c.label;
    EXPECT_EQ(softmax->input_source_node(0), select) << c.label;
  }
}

// Only shapes are relabelled: the chain computes the same values before and after.
TEST(MaskedSoftmaxShape, ValuesAreUnchanged) {
  const auto symbols = fresh_symbols(2);
  auto x = testing::make_input(labelled("[?,?]", symbols));
  auto y = testing::make_input(partial_shape_from_text("[?,?]"));
  auto arithmetic = ops::make_element_wise_add_op(x->output_port(0), y->output_port(0));
  auto inner = ops::make_shape_reinterpret_op(arithmetic->output_port(0), vector_port({-1}), false);
  // Six entries fit the flattened 2 x 3 sum; the zeros at positions 1 and 4 replace those sums
  // with -9.
  auto condition = std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{6},
                                                          std::vector<std::int32_t>{1, 0, 1, 1, 0, 1});
  auto select =
      ops::make_select_op(condition->output_port(0), inner->output_port(0), f32_constant({-9.0f}, {}));
  auto softmax = ops::make_normalized_exponential_op_v1(select->output_port(0), 0);
  auto root = ops::make_shape_reinterpret_op(softmax->output_port(0),
                                             ops::make_shape_of_op(x->output_port(0))->output_port(0), false);
  auto m = model_of({root->output_port(0)}, {x, y});
  arithmetic->set_output_type(0, core::element_type_f32, partial_shape_from_text("[?,?]"));
  root->set_output_type(0, core::element_type_f32, labelled("[?,?]", symbols));
  // Evaluates the model in its current state with fixed inputs, so calling it before and after the
  // step compares the same computation.
  auto run = [&] {
    graph::tensor_list outputs(1);
    core::property_map context;
    graph::model_evaluate(*m, outputs,
                          {testing::make_f32_tensor({2, 3}, {1, 2, 3, 4, 5, 6}),
                           testing::make_f32_tensor({2, 3}, {0.5f, -1, 0, 2, -3, 1})},
                          context);
    return testing::read_f32(outputs[0]);
  };
  const std::vector<float> before = run();
  // softmax over {1.5, -9, 3, 6, -9, 7}, computed here in long double.
  const long double sums[] = {1.5L, -9.0L, 3.0L, 6.0L, -9.0L, 7.0L};
  long double total = 0;
  for (long double v : sums) total += std::exp(v);
  ASSERT_EQ(before.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(before[i], static_cast<float>(std::exp(sums[i]) / total), 1e-6f) << i;
  }
  EXPECT_TRUE(run_step<masked_softmax_shape_step>(m));
  // Exact equality fits here because inputs and ops are the same in both runs; the tolerance above
  // only covers float against long double.
  EXPECT_EQ(run(), before);
}

}  // namespace
}  // namespace inferium::transformations
