/*
 * Checks the marker that lets an output keep its bounds and value symbols when its node is
 * validated again. The first tests set values on a descriptor, mark it and revalidate, or ask for
 * missing symbols to be filled in. The last one covers the model walk, which removes the markers
 * from a model and from the bodies its nodes own, and validates the outer model only on request. A
 * small node that owns one body supplies the nested case.
 */
#include "inferium/graph/skip_invalidation.hpp"
#include "inferium/ops/framework/skip_invalidation_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/op_accessors.hpp"

using namespace inferium::graph;

namespace inferium::ops {
namespace {

std::shared_ptr<graph::graph_input_node> make_input(const core::partial_shape& shape) {
  return graph::make_graph_input_node(core::element_type_i64, shape);
}

TEST(SkipInvalidation, MarkedOutputsKeepTheirValuesThroughValidation) {
  auto input = make_input(core::partial_shape_from_lengths({2}));
  auto op = make_element_type_conversion_op(input->output_port(0), core::element_type_i32);
  // The descriptor is held by reference across both revalidations, so the checks below read the
  // state that validation left on this same object.
  graph::tensor_descriptor& d = op->output_descriptor(0);
  // Type and shape equal those of the converted output, i32 with two elements, because a
  // descriptor takes only bounds that match it.
  const core::tensor_handle bound =
      core::tensor_handle_allocate(core::element_type_i32, {2}, core::make_default_allocator());
  // One entry per element is required, and a null entry is allowed. It lets the last check show
  // that the list is kept as it was, gaps included.
  const std::vector<core::symbol_ref> symbols{std::make_shared<core::symbol_node>(), nullptr};
  // Both bounds get the same tensor, which is what bounds_share_data tests for. This runs twice
  // because the first, unmarked revalidation drops the values.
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
  // Puts a non-empty value under the marker's own key. Marking again must then replace it with an
  // empty one and not add a second entry, as the size of 1 and the emptiness check show.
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
  const std::vector<core::symbol_ref> fresh = d.value_symbols();
  // Shape [2,3] has 2 * 3 = 6 elements, and each gets a symbol of its own, as the set of the same
  // size proves.
  ASSERT_EQ(fresh.size(), 6u);
  EXPECT_EQ(std::set<core::symbol_ref>(fresh.begin(), fresh.end()).size(), 6u);
  // A null parent means that the symbol has not been merged into another one.
  for (const core::symbol_ref& s : fresh) EXPECT_EQ(s->parent, nullptr);

  std::vector<core::symbol_ref> partly = fresh;
  // Entries 1 and 4 are emptied in a copy that is then stored again. Filling must leave the other
  // four alone and create new symbols for these two, distinct from the rest of the list and from
  // those removed.
  partly[1].reset();
  partly[4].reset();
  d.set_value_symbols(partly);
  ensure_value_symbols(d);
  const std::vector<core::symbol_ref>& filled = d.value_symbols();
  for (std::size_t i : {0u, 2u, 3u, 5u}) EXPECT_EQ(filled[i], fresh[i]);
  for (std::size_t i : {1u, 4u}) {
    ASSERT_NE(filled[i], nullptr);
    EXPECT_EQ(std::count(filled.begin(), filled.end(), filled[i]), 1);
    EXPECT_NE(filled[i], fresh[i]);
  }

  // The length -1 makes the second dimension unknown, so there is no element count to fill and the
  // list stays empty even though the output is marked.
  auto unknown = make_input(core::partial_shape_from_lengths({2, -1}));
  mark_skip_invalidation(unknown->output_port(0));
  ensure_value_symbols(unknown->output_descriptor(0));
  EXPECT_TRUE(unknown->output_descriptor(0).value_symbols().empty());
}

// A node owning one body model; its output follows input 0.
class body_test_op : public graph::node_base, public body_owner_part {
 public:
  // Validation is started from this constructor body because virtual calls made while a base class
  // is being constructed would not yet reach this class's validate_node.
  explicit body_test_op(const graph::output_port& input) : graph::node_base({input}, 1), body_owner_part(1) {
    run_validation();
  }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("body_test", "test", nullptr);
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  // Passing the input's type and shape through makes the output type show whether validation has
  // reached this node.
  void validate_node() override { set_output_type(0, input_element_type(0), input_partial_shape(0)); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<body_test_op>(inputs.at(0));
  }
};

TEST(SkipInvalidation, ModelWalkClearsEveryMarkerAndValidates) {
  auto input = make_input(core::partial_shape_from_lengths({4}));
  auto op = make_element_type_conversion_op(input->output_port(0), core::element_type_f32);
  auto m = graph::model::construct_from_outputs({op}, {input});
  for (const graph::node_ptr& node : m->nodes()) mark_skip_invalidation(node->output_port(0));
  // Changes only the declared type. The output type stays i64 until the node is validated, so it
  // tells the two walk modes apart.
  input->set_declared_element_type(core::element_type_u8);
  ops::walk_model_and_bodies(m, false);
  for (const graph::node_ptr& node : m->nodes())
    EXPECT_FALSE(has_skip_invalidation(node->output_descriptor(0)));
  EXPECT_EQ(input->output_element_type(0), core::element_type_i64);  // not validated
  ops::walk_model_and_bodies(m, true);
  EXPECT_EQ(input->output_element_type(0), core::element_type_u8);

  // Markers inside a body are removed too; only the outer model is validated.
  auto body_input = make_input(core::partial_shape_from_lengths({4}));
  auto body_op = make_element_type_conversion_op(body_input->output_port(0), core::element_type_f16);
  auto body = graph::model::construct_from_outputs({body_op}, {body_input});
  auto outer_input = make_input(core::partial_shape_from_lengths({4}));
  auto owner = std::make_shared<body_test_op>(outer_input->output_port(0));
  // The body has to be attached before the walk, since the walk reaches the inner model through
  // its owner.
  owner->set_first_body(body);
  auto outer = graph::model::construct_from_outputs({owner}, {outer_input});
  mark_skip_invalidation(body_op->output_port(0));
  mark_skip_invalidation(owner->output_port(0));
  // Both inputs are redeclared, so the output types afterwards show which of the two models was
  // validated: u8 outside, still i64 inside.
  body_input->set_declared_element_type(core::element_type_u8);
  outer_input->set_declared_element_type(core::element_type_u8);
  ops::walk_model_and_bodies(outer, true);
  EXPECT_FALSE(has_skip_invalidation(body_op->output_descriptor(0)));
  EXPECT_FALSE(has_skip_invalidation(owner->output_descriptor(0)));
  EXPECT_EQ(owner->output_element_type(0), core::element_type_u8);
  EXPECT_EQ(body_input->output_element_type(0), core::element_type_i64);
}

}  // namespace
}  // namespace inferium::ops
