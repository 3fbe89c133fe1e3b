/*
 * Tests how symbols decide that two dimensions or two computed values are equal, and how they are
 * reduced to one representative. Merging puts separate symbol objects into one group, and the
 * comparison helpers look at the group rather than at the object. The two readers fill a caller's
 * list with the symbols of a shape or of an output's values. The normalizing step then replaces
 * grouped symbols by their root, so that plain pointer comparison gives the same answer.
 */
#include "inferium/transformations/steps/simplification/symbol_equality.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"
#include "inferium/transformations/steps/simplification/symbol_root_normalize_step.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

TEST(SymbolEquality, ValueSymbolLists) {
  const core::symbol_ref a = fresh();
  const core::symbol_ref b = fresh();
  const core::symbol_ref a2 = fresh();
  // After the merge a2 and a are different objects in one group, so the {a, b} and {a2, b} lists
  // match through the group and not through identity.
  core::dimension_symbols_merge(a2, a);
  // Two empty lists do not count as equal: without symbols there is nothing that proves the values
  // are the same.
  EXPECT_FALSE(value_symbols_equal({}, {}));
  EXPECT_TRUE(value_symbols_equal({a, b}, {a2, b}));
  EXPECT_FALSE(value_symbols_equal({a, b}, {a}));
  // A null entry means nothing is known about that value, so it fails the comparison even against
  // a null in the same position.
  EXPECT_FALSE(value_symbols_equal({a, nullptr}, {a, nullptr}));
  EXPECT_FALSE(value_symbols_equal({a, b}, {b, a}));
}

TEST(SymbolEquality, DimensionsKnownEqual) {
  const core::symbol_ref s = fresh();
  core::dimension dyn_s;
  core::dimension_set_symbol(dyn_s, s);
  core::dimension dyn_s2;
  core::dimension_set_symbol(dyn_s2, s);
  // This dimension has both a known length of 4 and the symbol s, which lets the last check pair
  // it with a dynamic dimension.
  core::dimension static_s = core::dimension_from_length(4);
  core::dimension_set_symbol(static_s, s);
  EXPECT_TRUE(dimensions_known_equal(core::dimension_from_length(3), core::dimension_from_length(3)));
  EXPECT_FALSE(dimensions_known_equal(core::dimension_from_length(3), core::dimension_from_length(4)));
  EXPECT_TRUE(dimensions_known_equal(dyn_s, dyn_s2));
  // Two unlabelled dynamic dimensions may turn out to have different lengths, so the answer is no.
  EXPECT_FALSE(dimensions_known_equal(core::dimension(), core::dimension()));
  // The dynamic side has a symbol but the plain 4 has none, so nothing links them. With static_s
  // below, the shared symbol is enough although only one length is known.
  EXPECT_FALSE(dimensions_known_equal(dyn_s, core::dimension_from_length(4)));
  EXPECT_TRUE(dimensions_known_equal(dyn_s, static_s));
}

TEST(SymbolEquality, ShapeDimensionSymbols) {
  const core::symbol_ref s = fresh();
  core::partial_shape shape = partial_shape_from_text("[2,?,?]");
  core::dimension_set_symbol(core::partial_shape_at_mutable(shape, 1), s);
  // The list starts with one entry so that the failing call can be seen to leave it alone, and the
  // later calls to replace it instead of appending.
  std::vector<core::symbol_ref> out{fresh()};
  EXPECT_FALSE(partial_shape_dimension_symbols(core::partial_shape_make_dynamic(), out));
  EXPECT_EQ(out.size(), 1u);
  ASSERT_TRUE(partial_shape_dimension_symbols(shape, out));
  EXPECT_EQ(out, (std::vector<core::symbol_ref>{nullptr, s, nullptr}));
  // Rank zero is a known rank, so the call succeeds with an empty list, unlike the dynamic rank
  // above. The return value is what tells the two apart.
  EXPECT_TRUE(partial_shape_dimension_symbols(partial_shape_from_text("[]"), out));
  EXPECT_TRUE(out.empty());
}

TEST(SymbolEquality, OutputValueSymbolsOfAShape) {
  const core::symbol_ref s = fresh();
  core::partial_shape shape = partial_shape_from_text("[?,3]");
  core::dimension_set_symbol(core::partial_shape_at_mutable(shape, 0), s);
  auto x = testing::make_input(shape);
  auto dims = ops::make_shape_of_op(x->output_port(0));
  std::vector<core::symbol_ref> out{fresh()};
  ASSERT_TRUE(output_value_symbols(dims->output_port(0), out));
  // The size is asserted before out[0] is read. The second dimension is the static 3, whose entry
  // is not checked.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(core::dimension_symbols_equal(out[0], s));
  // A real-valued output has none, and the caller's list is emptied.
  EXPECT_FALSE(output_value_symbols(x->output_port(0), out));
  // This differs from partial_shape_dimension_symbols, which keeps the old entries on failure.
  EXPECT_TRUE(out.empty());
}

TEST(SymbolRootNormalize, EverySymbolBecomesItsRoot) {
  const core::symbol_ref root = fresh();
  const core::symbol_ref child = fresh();
  core::dimension_symbols_merge(child, root);
  const core::symbol_ref static_child = fresh();
  // Both children point to the same root, but static_child goes on a dimension of known length,
  // which the step treats differently in shapes and in value lists.
  core::dimension_symbols_merge(static_child, root);
  core::partial_shape shape = partial_shape_from_text("[?,?,2]");
  core::dimension_set_symbol(core::partial_shape_at_mutable(shape, 0), child);
  core::dimension_set_symbol(core::partial_shape_at_mutable(shape, 1), root);
  core::dimension_set_symbol(core::partial_shape_at_mutable(shape, 2), static_child);
  auto x = testing::make_input(shape);
  auto reader = testing::make_op({x->output_port(0)});
  auto dims = ops::make_shape_of_typed_op(x->output_port(0), core::element_type_i64);
  auto owner = std::make_shared<testing::test_body_op>(graph::output_port_list{x->output_port(0)}, 2);
  core::partial_shape inner_shape = partial_shape_from_text("[?]");
  core::dimension_set_symbol(core::partial_shape_at_mutable(inner_shape, 0), child);
  auto p = testing::make_input(inner_shape);
  // The body goes in at index 1 and index 0 is not filled, so the step must find bodies beyond the
  // first slot. Its input reuses child to show that symbols inside bodies are replaced too.
  owner->set_body(1, model_of({testing::make_op({p->output_port(0)})->output_port(0)}, {p}));
  auto m = model_of({reader->output_port(0), dims->output_port(0), owner->output_port(0)}, {x});
  dims->output_descriptor(0).set_value_symbols({child, nullptr, static_child});

  symbol_root_normalize_step step;
  // Symbols are rewritten, yet the step reports no change.
  EXPECT_FALSE(step.run_on_model(m));
  const core::partial_shape& now = reader->output_partial_shape(0);
  EXPECT_EQ(core::dimension_symbol(core::partial_shape_at(now, 0)), root);
  EXPECT_EQ(core::dimension_symbol(core::partial_shape_at(now, 1)), root);
  EXPECT_EQ(core::dimension_symbol(core::partial_shape_at(now, 2)), static_child);  // static: left alone
  // In a value list the symbol of the static dimension does become its root, while the null entry
  // stays null.
  EXPECT_EQ(dims->output_descriptor(0).value_symbols(), (std::vector<core::symbol_ref>{root, nullptr, root}));
  EXPECT_EQ(core::dimension_symbol(core::partial_shape_at(p->output_partial_shape(0), 0)), root);
  // Shape equality passes although one side has no symbols, so this confirms that the lengths were
  // left as they were.
  EXPECT_EQ(now, partial_shape_from_text("[?,?,2]"));
}

}  // namespace
}  // namespace inferium::transformations
