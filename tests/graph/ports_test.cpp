/*
 * Tests the ports through which graph nodes are connected: how they are created, ordered, printed
 * and rewired. An output keeps a list of its readers and an input records its source, so most
 * rewiring tests look at both ends of a connection after a change. Ordering is tested closely
 * because ports are kept in sorted sets. Failed calls are checked as well, both for the exception
 * and, when a source is set, for an unchanged graph.
 */
#include <gtest/gtest.h>

#include "inferium/graph/input_port.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/graph/result_node.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::graph {
namespace {

using testing::make_input;
using testing::make_pass;

TEST(OutputPorts, ConstructionFromNodes) {
  EXPECT_TRUE(output_port::from_node(nullptr).empty());
  // An empty port reports index 0, so the index alone cannot tell it from the first output of a
  // real node.
  EXPECT_EQ(output_port::from_node(nullptr).index(), 0u);
  auto in = make_input();
  const output_port_list ports = outputs_of_each_node({in, nullptr});
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], in->output_port(0));
  // A null node keeps its place in the list, so positions still match the nodes passed in.
  EXPECT_TRUE(ports[1].empty());
  EXPECT_THROW(output_port::from_weak(nullptr, 0), core::check_failure_error);
  EXPECT_THROW(const_output_port::from_weak(nullptr, 0), core::check_failure_error);
  // This node lives on the stack with no shared_ptr owning it. Ports need shared ownership of
  // their node, so asking for one throws std::bad_weak_ptr.
  testing::pass_op unowned({});
  EXPECT_THROW(unowned.output_port(0), std::bad_weak_ptr);
  const const_output_port read_only = in->output_port(0);
  EXPECT_EQ(read_only.node(), in.get());
}

TEST(OutputPorts, OrderByInstanceNumberThenIndex) {
  auto first = make_pass({}, 3);
  auto second = make_pass({}, 3);
  EXPECT_TRUE(output_port(first, 0) < output_port(first, 1));
  // The node decides before the index: output 2 of the earlier node comes before output 0 of the
  // later one.
  EXPECT_TRUE(output_port(first, 2) < output_port(second, 0));
  EXPECT_FALSE(output_port(second, 0) < output_port(first, 2));
  // A port must not be less than itself, as sorted containers require.
  EXPECT_FALSE(output_port(first, 1) < output_port(first, 1));
}

TEST(OutputPorts, AccessorsAndPrinting) {
  auto in = make_input("[2,?]");
  in->set_given_name("x");
  const output_port p = in->output_port(0);
  EXPECT_EQ(p.element_type(), core::element_type_f32);
  EXPECT_EQ(core::partial_shape_to_text(p.partial_shape()), "[2,?]");
  // The node's given name does not count as a name of its output, so this throws until set_names
  // is called.
  EXPECT_THROW(p.any_name(), core::general_error);
  p.set_names({"out"});
  EXPECT_EQ(p.any_name(), "out");
  std::ostringstream text;
  text << p;
  EXPECT_EQ(text.str(), "opset1::graph_input x port 0: f32[2,?]");
  EXPECT_THROW(output_port(in, 5).descriptor(), std::out_of_range);
}

TEST(OutputPorts, TensorForPortUsesLengthZeroForDynamicShapes) {
  const auto allocator = core::make_default_allocator();
  struct row {
    const char* shape;
    core::static_shape lengths;
  };
  // One unknown length, or an unknown rank, turns the complete shape into {0}; the known 2 in
  // [2,?] is not kept.
  const row rows[] = {{"[2,3]", {2, 3}}, {"[2,?]", {0}}, {"[...]", {0}}};
  for (const row& r : rows) {
    auto in = make_input(r.shape);
    const core::tensor_handle t = tensor_handle_from_port(in->output_port(0), allocator);
    EXPECT_EQ(core::tensor_handle_shape(t), r.lengths) << r.shape;
    EXPECT_EQ(core::tensor_handle_element_type(t), core::element_type_f32);
  }
}

TEST(OutputPorts, TargetInputsOrderByNodeThenIndex) {
  auto in = make_input();
  auto early = make_pass({}, 1);
  auto late = make_pass({in->output_port(0), early->output_port(0), in->output_port(0)});
  // Connected last, yet expected first, because early was created before late. Input 1 of late
  // reads a different node and must not appear.
  early->set_input_source(1, in->output_port(0));
  const std::set<input_port> targets = in->output_port(0).target_inputs();
  const std::vector<input_port> expected = {{early.get(), 1}, {late.get(), 0}, {late.get(), 2}};
  EXPECT_EQ(std::vector<input_port>(targets.begin(), targets.end()), expected);
}

TEST(OutputPorts, ReplaceUsesKeepsTheReplacementsOwnReader) {
  auto in = make_input();
  auto reader = make_pass({in->output_port(0)});
  auto replacement = make_pass({in->output_port(0)});
  in->output_port(0).set_names({"a", "m"});
  replacement->output_port(0).set_names({"b"});
  in->output_port(0).replace_uses(replacement->output_port(0));
  EXPECT_EQ(reader->input_source_node_ptr(0), replacement.get());
  // The replacement itself reads the output being replaced. Redirecting that input too would make
  // the node its own source, a cycle.
  EXPECT_EQ(replacement->input_source_node_ptr(0), in.get());
  // Names move along with the uses and join those the replacement already had.
  EXPECT_EQ(replacement->output_port(0).names(), (tensor_name_set{"a", "b", "m"}));
  EXPECT_EQ(replacement->output_port(0).any_name(), "a");
  EXPECT_EQ(in->output_port(0).target_inputs().size(), 1u);
}

TEST(OutputPorts, RemoveTargetInputLeavesTheEntryAlone) {
  auto in = make_input();
  auto reader = make_pass({in->output_port(0)});
  in->output_port(0).remove_target_input(reader->input_port(0));
  EXPECT_TRUE(in->output_port(0).target_inputs().empty());
  // Just the output's list of readers changes; the input still records its old source, so the two
  // ends disagree until the caller rewires the input.
  EXPECT_EQ(reader->input_source_node_ptr(0), in.get());
  // Removing an input that is no longer listed does nothing, whereas an input index the node does
  // not have throws.
  in->output_port(0).remove_target_input(reader->input_port(0));
  EXPECT_THROW(in->output_port(0).remove_target_input(input_port(reader.get(), 3)), std::out_of_range);
}

TEST(OutputPorts, SetDescriptorSharesIt) {
  auto in = make_input();
  auto d = std::make_shared<tensor_descriptor>(core::element_type_i8, core::partial_shape_from_text("[7]"));
  in->output_port(0).set_descriptor(d);
  EXPECT_EQ(in->output_port(0).descriptor_shared(), d);
  // The node reports the new type at once, since the port hands the descriptor to the node's
  // output.
  EXPECT_EQ(in->output_element_type(0), core::element_type_i8);
}

TEST(OutputPorts, ResultNodesForOutputsReuseResults) {
  auto in = make_input();
  auto existing = make_result_node(in->output_port(0));
  // The first port already comes from a result node, which is returned as it is. The second gets a
  // new result even though existing reads the same output: reuse depends on the port's own node,
  // not on its readers.
  const auto results = result_nodes_for_outputs({existing->output_port(0), in->output_port(0)});
  EXPECT_EQ(results[0], existing);
  ASSERT_NE(results[1], existing);
  EXPECT_EQ(results[1]->input_source_node_ptr(0), in.get());
  EXPECT_EQ(results[1]->output_element_type(0), core::element_type_f32);
  EXPECT_EQ(nodes_of_outputs({in->output_port(0), output_port()}), (node_list{in, nullptr}));
}

TEST(InputPorts, OrderAndSetSource) {
  auto a = make_pass({}, 2);
  auto b = make_pass({a->output_port(0), a->output_port(1)});
  auto c = make_pass({a->output_port(0)});
  EXPECT_TRUE(input_port(b.get(), 0) < input_port(b.get(), 1));
  EXPECT_TRUE(input_port(b.get(), 1) < input_port(c.get(), 0));
  EXPECT_THROW(input_port(nullptr, 0), core::check_failure_error);

  auto flag = std::make_shared<std::atomic<bool>>(true);
  // The flag starts as true and is cleared by a change of connections, which makes it a probe for
  // whether set_source altered anything.
  b->register_order_flag(flag);
  EXPECT_THROW(b->input_port(0).set_source(output_port(a, 3)), std::out_of_range);
  EXPECT_TRUE(flag->load());
  // After the refused source index the old connection must still stand.
  EXPECT_EQ(b->input_source(0), const_output_port(a->output_port(0)));
  b->input_port(0).set_source(a->output_port(1));
  EXPECT_FALSE(flag->load());
  EXPECT_EQ(b->input_source(0).index(), 1u);
  // Both inputs of b now read output 1, leaving c as the one reader of output 0; the reader has to
  // be removed from the old list as well as added to the new.
  EXPECT_EQ(a->output_entries()[1].readers.size(), 2u);
  EXPECT_EQ(a->output_entries()[0].readers.size(), 1u);
  std::ostringstream text;
  text << b->input_port(0);
  EXPECT_EQ(text.str(), "test1::pass " + b->given_name() + " input 0: f32[]");
}

}  // namespace
}  // namespace inferium::graph
