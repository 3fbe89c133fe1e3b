/*
 * Checks that relinking an input entry keeps two records in step: the entry's own source fields
 * and the readers list of the output it reads. One test takes a single entry through a same-source
 * relink, a refused relink, a real move and a disconnect. The other shows that such an edit also
 * makes a model's cached node order stale until the order is next requested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/graph/input_entry_ops.hpp"

using namespace inferium::graph;

namespace inferium::ops {
namespace {

std::shared_ptr<graph::graph_input_node> make_input() {
  return graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({2}));
}

std::size_t times_listed(const graph::output_entry& output, const graph::input_entry* entry) {
  return static_cast<std::size_t>(std::count(output.readers.begin(), output.readers.end(), entry));
}

TEST(InputEntryLinking, RelinkKeepsBothSidesConsistent) {
  auto a = make_input();
  auto b = make_input();
  auto op = ops::make_element_type_conversion_op(a->output_port(0), core::element_type_f16);
  graph::input_entry& entry = op->input_entries()[0];

  input_entry_set_source(entry, a, 0);  // the output it already reads: still listed once
  EXPECT_EQ(times_listed(a->output_entries()[0], &entry), 1u);

  // Index 1 is out of range on b. The throw has to come before either side changes, so the entry
  // must still name a and still be listed there once.
  EXPECT_THROW(input_entry_set_source(entry, b, 1), std::out_of_range);
  EXPECT_EQ(entry.source_node, a);
  EXPECT_EQ(times_listed(a->output_entries()[0], &entry), 1u);

  input_entry_set_source(entry, b, 0);
  EXPECT_EQ(entry.source_node, b);
  EXPECT_EQ(entry.source_output, &b->output_entries()[0]);
  EXPECT_EQ(times_listed(a->output_entries()[0], &entry), 0u);
  EXPECT_EQ(times_listed(b->output_entries()[0], &entry), 1u);

  input_entry_disconnect(entry);
  EXPECT_FALSE(entry.connected());
  EXPECT_EQ(entry.source_node, nullptr);
  EXPECT_TRUE(b->output_entries()[0].readers.empty());
  input_entry_disconnect(entry);  // unconnected: nothing happens
  EXPECT_FALSE(entry.connected());
}

TEST(InputEntryLinking, RelinkingInvalidatesCachedModelOrders) {
  auto a = make_input();
  auto op = ops::make_element_type_conversion_op(a->output_port(0), core::element_type_f16);
  auto m = graph::model::construct_from_outputs({op}, {a});
  // Reads a, but no result of the model leads to it, so the first order must not list it.
  auto other = make_element_type_conversion_op(a->output_port(0), core::element_type_i32);
  const graph::node_list before = m->ordered_nodes();
  ASSERT_TRUE(m->order_valid());
  EXPECT_EQ(std::count(before.begin(), before.end(), other), 0);

  // The chain becomes a, other, op. The edit goes through the entry and not through the model, yet
  // the model has to notice it.
  input_entry_set_source(op->input_entries()[0], other, 0);
  EXPECT_FALSE(m->order_valid());
  const graph::node_list after = m->ordered_nodes();
  EXPECT_TRUE(m->order_valid());
  // A node that is not found gets the index after.size(), so the count is asserted before
  // positions are compared.
  const auto position = [&](const graph::node_ptr& n) {
    return std::find(after.begin(), after.end(), n) - after.begin();
  };
  ASSERT_EQ(std::count(after.begin(), after.end(), other), 1);
  EXPECT_LT(position(other), position(op));
}

}  // namespace
}  // namespace inferium::ops
