/*
 * Checks the marker that lets an output's descriptor keep its value tensors and value symbols when
 * its node is validated again. The tests put values straight on a descriptor, revalidate the node
 * and look at what is left, first without the marker and then with it. Marked outputs can also be
 * given symbols for their elements, and a walk over the model removes the markers, with validation
 * as an option.
 */
#include "inferium/ops/skip_invalidation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/conversion_op.hpp"

namespace inferium::ops {
namespace {

std::shared_ptr<graph::graph_input_node> make_input(const core::partial_shape& shape) {
  return graph::make_graph_input_node(core::element_type_i64, shape);
}

TEST(SkipInvalidation, MarkedOutputsKeepTheirValuesThroughValidation) {
  auto input = make_input(core::partial_shape_from_lengths({2}));
  auto op = make_element_type_conversion_op(input->output_port(0), core::element_type_i32);
  graph::tensor_descriptor& d = op->output_descriptor(0);
  const core::tensor_handle bound =
      core::tensor_handle_allocate(core::element_type_i32, {2}, core::make_default_allocator());
  // The null entry shows that a partly filled list also comes through unchanged.
  const std::vector<core::symbol_ref> symbols{std::make_shared<core::symbol_node>(), nullptr};
  // Called twice, because the first, unmarked validation clears what it set. Both value tensors
  // get the same handle, which the later data sharing check relies on.
  auto set_values = [&] {
    d.set_value_tensor_1(bound);
    d.set_value_tensor_2(bound);
    d.set_value_symbols(symbols);
  };
  set_values();
  op->revalidate();
  EXPECT_TRUE(core::handle_is_null(d.upper_value()));
  EXPECT_TRUE(d.value_symbols().empty());

  EXPECT_FALSE(has_skip_invalidation(d));
  mark_skip_invalidation(op->output_port(0));
  // Stores a value under the marker's own key. Marking again must replace it, leaving one entry
  // that is empty, rather than add a second.
  d.attributes()[core::type_info_record_to_text(skip_invalidation_attribute::type_info())] =
      core::any_value("kept");
  mark_skip_invalidation(op->output_port(0));
  EXPECT_TRUE(has_skip_invalidation(d));
  EXPECT_EQ(d.attributes().size(), 1u);
  EXPECT_TRUE(d.attributes().begin()->second.is_empty());
  set_values();
  op->revalidate();
  EXPECT_TRUE(d.bounds_share_data());
  EXPECT_EQ(d.value_symbols(), symbols);
}

TEST(SkipInvalidation, EnsureValueSymbolsFillsOnlyEmptyEntries) {
  auto input = make_input(core::partial_shape_from_lengths({2, 3}));
  graph::tensor_descriptor& d = input->output_descriptor(0);
  ensure_value_symbols(d);  // not marked: nothing happens
  EXPECT_TRUE(d.value_symbols().empty());

  mark_skip_invalidation(input->output_port(0));
  ensure_value_symbols(d);
  // A copy, so the first symbols stay available, and alive, after the descriptor's list is
  // replaced.
  const std::vector<core::symbol_ref> fresh = d.value_symbols();
  // One symbol per element: 2 x 3 = 6. The set below would be smaller if two elements shared one.
  ASSERT_EQ(fresh.size(), 6u);
  EXPECT_EQ(std::set<core::symbol_ref>(fresh.begin(), fresh.end()).size(), 6u);
  for (const core::symbol_ref& s : fresh) EXPECT_EQ(s->parent, nullptr);

  std::vector<core::symbol_ref> partly = fresh;
  partly[1].reset();
  partly[4].reset();
  d.set_value_symbols(partly);
  ensure_value_symbols(d);
  const std::vector<core::symbol_ref>& filled = d.value_symbols();
  for (std::size_t i : {0u, 2u, 3u, 5u}) EXPECT_EQ(filled[i], fresh[i]);
  for (std::size_t i : {1u, 4u}) {
    ASSERT_NE(filled[i], nullptr);
    EXPECT_EQ(std::count(filled.begin(), filled.end(), filled[i]), 1);
    // The old symbol is still held by fresh, so a new one cannot reuse its address and the
    // comparison is meaningful.
    EXPECT_NE(filled[i], fresh[i]);
  }

  // With one dimension unknown there is no element count to create symbols for, so the list stays
  // empty despite the marker.
  auto unknown = make_input(core::partial_shape_from_lengths({2, -1}));
  mark_skip_invalidation(unknown->output_port(0));
  ensure_value_symbols(unknown->output_descriptor(0));
  EXPECT_TRUE(unknown->output_descriptor(0).value_symbols().empty());
}

TEST(SkipInvalidation, ModelWalkClearsEveryMarkerAndValidates) {
  auto input = make_input(core::partial_shape_from_lengths({4}));
  auto op = make_element_type_conversion_op(input->output_port(0), core::element_type_f32);
  auto m = graph::model::construct_from_outputs({op}, {input});
  for (const graph::node_ptr& node : m->nodes()) mark_skip_invalidation(node->output_port(0));
  // Changes the declared type but not yet the output type, which therefore tells whether a walk
  // has validated the node.
  input->set_declared_element_type(core::element_type_u8);
  walk_model_and_bodies(m, false);
  for (const graph::node_ptr& node : m->nodes())
    EXPECT_FALSE(has_skip_invalidation(node->output_descriptor(0)));
  EXPECT_EQ(input->output_element_type(0), core::element_type_i64);  // not validated
  walk_model_and_bodies(m, true);
  EXPECT_EQ(input->output_element_type(0), core::element_type_u8);
}

}  // namespace
}  // namespace inferium::ops
