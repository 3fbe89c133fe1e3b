/*
 * Tests the graph input node and the layout kept with its output: declaring type and shape,
 * passing them through an attribute visitor, checked shape changes, cloning and layout storage.
 * The declared values and the output port's values are separate, and validation carries the first
 * over to the second. A recording visitor serves both the node and the layout attribute, first to
 * see what they hand out and then to answer with new values.
 */
#include "inferium/graph/graph_input_node.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "inferium/graph/layout_attribute.hpp"
#include "inferium/graph/result_node.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::graph {
namespace {

using core::layout_parse;
using core::partial_shape_from_text;

// Records what a visitor is handed and may answer with a new text.
struct recording_visitor : core::attribute_visitor {
  void on_int64_list_adapter(const std::string&, core::int64_list_attribute_adapter&) override {}
  void on_int64_adapter(const std::string&, core::int64_attribute_adapter&) override {}
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override {
    seen_name = name;
    seen_text = adapter.get();
    // An empty answer leaves the attribute unchanged, so one visitor can first record and later
    // write.
    if (!answer.empty()) adapter.set(answer);
  }
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override {
    other_name = name;
    // The base adapter has no typed setter, so the shape goes in wrapped in an any value.
    if (shape_answer) adapter.set_from_any(core::make_any_value(*shape_answer));
  }
  // Keeps one scope name rather than a stack. The fixed prefix shows whether a caller passes the
  // qualified name or the bare scope name.
  std::string qualified_name() override { return "scope." + scope; }
  void begin_scope(const std::string& name) override { scope = name; }
  // The name is not cleared, so a test can still read the last scope after the visit.
  std::string end_scope() override { return scope; }
  std::string scope, seen_name, seen_text, answer, other_name;
  std::optional<core::partial_shape> shape_answer;
};

TEST(GraphInput, DeclaredTypeAndShapeReachTheOutput) {
  auto node = make_graph_input_node(core::element_type(5), partial_shape_from_text("[2,?]"));
  EXPECT_EQ(node->input_count(), 0u);
  ASSERT_EQ(node->output_count(), 1u);
  EXPECT_EQ(node->output_element_type(0), core::element_type(5));
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[2,?]");
  EXPECT_EQ(node->type_name(), "graph_input");

  // A default-constructed node has no output yet, and its declared shape has static rank 0.
  graph_input_node blank;
  EXPECT_EQ(blank.output_count(), 0u);
  EXPECT_EQ(blank.declared_element_type(), core::element_type(0));
  EXPECT_EQ(core::partial_shape_static_rank(blank.declared_shape()), 0u);
}

TEST(GraphInput, VisitingStoresANewShapeAndElementType) {
  auto node = testing::make_input("[2]");
  recording_visitor visitor;
  node->visit_attributes(visitor);
  // Each attribute is handed over under the visitor's qualified name of its scope.
  EXPECT_EQ(visitor.other_name, "scope.shape");
  EXPECT_EQ(visitor.seen_name, "scope.element_type");
  EXPECT_EQ(visitor.seen_text, "f32");
  // Upper-case "I8" is accepted although the node hands out its own type as lower-case "f32".
  visitor.answer = "I8";
  visitor.shape_answer = partial_shape_from_text("[5,?]");
  node->visit_attributes(visitor);
  EXPECT_EQ(node->declared_element_type(), core::element_type_i8);
  EXPECT_EQ(core::partial_shape_to_text(node->declared_shape()), "[5,?]");
  // With the shape answer gone, the unknown type name is the one value written, so the failure
  // comes from it.
  visitor.shape_answer.reset();
  visitor.answer = "no_such_type";
  EXPECT_THROW(node->visit_attributes(visitor), core::check_failure_error);
}

// The declared shape may change rank freely while no layout is set, and the output keeps the old
// shape until revalidation. Once a layout is set, a new shape has to fit it.
TEST(GraphInput, SetShapeCheckedChangesTheDeclaredShapeFirst) {
  auto node = testing::make_input("[1,3]");
  node->set_shape_checked(partial_shape_from_text("[1,3,224,224]"));
  EXPECT_EQ(core::partial_shape_to_text(node->declared_shape()), "[1,3,224,224]");
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[1,3]");
  node->revalidate();
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[1,3,224,224]");

  node->set_layout(layout_parse("NCHW"));
  try {
    // NCHW names four dimensions and this shape has three, so it is refused. The message must
    // carry the shape, the node's name and the layout.
    node->set_shape_checked(partial_shape_from_text("[1,3,224]"));
    ADD_FAILURE();
  } catch (const core::check_failure_error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("[1,3,224]"), std::string::npos) << text;
    EXPECT_NE(text.find(node->given_name()), std::string::npos) << text;
    EXPECT_NE(text.find(core::layout_to_text(node->layout())), std::string::npos) << text;
  }
  // The refused shape must not have been stored: the check comes before the change takes effect.
  EXPECT_EQ(core::partial_shape_to_text(node->declared_shape()), "[1,3,224,224]");
  // A fully dynamic shape has no fixed rank that could contradict the layout, so it is accepted.
  node->set_shape_checked(core::partial_shape_make_dynamic());
}

// The copy keeps the declared shape but gets its own instance number and the default layout.
TEST(GraphInput, CloneHasANewIdentityAndNoLayout) {
  auto node = testing::make_input("[4]");
  node->set_layout(layout_parse("C"));
  node_ptr copy = node->clone_on_inputs({});
  EXPECT_NE(copy->instance_number(), node->instance_number());
  auto* input = dynamic_cast<graph_input_node*>(copy.get());
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(core::partial_shape_to_text(input->declared_shape()), "[4]");
  EXPECT_TRUE(core::layout_is_default(input->layout()));
  // A graph input has no inputs, so cloning it onto one port is an error.
  EXPECT_THROW(node->clone_on_inputs({node->output_port(0)}), node_check_error);
}

TEST(OutputLayout, StoredOnGraphInputsAndResultsOnly) {
  auto in = testing::make_input("[1,2,3,4]");
  const output_port port = in->output_port(0);
  EXPECT_TRUE(core::layout_is_default(output_port_layout(port)));
  output_port_set_layout(port, layout_parse("NCHW"));
  EXPECT_EQ(core::layout_to_text(output_port_layout(port)), core::layout_to_text(layout_parse("NCHW")));
  // Three named dimensions cannot describe the rank-4 shape [1,2,3,4].
  EXPECT_THROW(output_port_set_layout(port, layout_parse("CHW")), core::check_failure_error);
  // Storing the default layout removes the entry, so "no layout" has one representation.
  output_port_set_layout(port, core::layout_make_default());
  EXPECT_EQ(port.attributes().count(layout_attribute::key()), 0u);

  auto result = make_result_node(port);
  output_port_set_layout(result->output_port(0), layout_parse("N..."));
  auto op = testing::make_pass({port});
  // "N..." was accepted on the result just above, so the refusal is about the kind of node and not
  // the layout.
  EXPECT_THROW(output_port_set_layout(op->output_port(0), layout_parse("N...")), core::check_failure_error);
}

TEST(OutputLayout, VisitingHandsTheTextAndParsesAChangedOne) {
  layout_attribute attribute(layout_parse("NC"));
  recording_visitor visitor;
  attribute.visit_attributes(visitor);
  EXPECT_EQ(visitor.scope.size(), 6u);
  EXPECT_EQ(visitor.seen_name, "scope." + visitor.scope);
  EXPECT_EQ(visitor.seen_text, core::layout_to_text(layout_parse("NC")));
  // Setting a text that differs from the current one makes the attribute parse it and replace its
  // value.
  visitor.answer = "NCHW";
  attribute.visit_attributes(visitor);
  EXPECT_EQ(core::layout_to_text(attribute.value), core::layout_to_text(layout_parse("NCHW")));

  const core::any_value held = make_attribute_value(attribute);
  EXPECT_EQ(held.as_string(), core::layout_to_text(attribute.value));
  const core::any_value copy = held;
  // Copying the any value duplicates the held attribute, so the two do not share one object.
  EXPECT_NE(copy.implementation(), held.implementation());
  // The attribute can be written as text but not read back from a stream.
  EXPECT_THROW(held.implementation()->read(*std::make_unique<std::istringstream>("NC")), core::general_error);
}

}  // namespace
}  // namespace inferium::graph
