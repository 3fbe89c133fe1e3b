/*
 * Checks the text key that identifies a constant by its name, its signature and the type of the
 * node consuming it. Nodes that are null, not constants or without a consumer must raise an
 * exception.
 */
#include <gtest/gtest.h>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/plugin/program_build/constant_key.hpp"
#include "inferium/plugin/layer_graph/node_signature_text.hpp"

namespace inferium::plugin {
namespace {

std::shared_ptr<graph::node_base> constant(const std::string& name) {
  const float values[2] = {1.0f, 2.0f};
  auto node = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2}, values);
  node->set_given_name(name);
  return node;
}

TEST(constant_key_test, name_signature_and_consumer_type) {
  auto a = constant("w");
  auto b = constant("w");
  auto c = constant("v");
  std::vector<std::shared_ptr<graph::node_base>> keep;
  // A consumer is attached to each constant because the key cannot be built without one, and keep
  // holds the result nodes while the keys are computed.
  for (const auto& n : {a, b, c}) keep.push_back(graph::make_result_node(n->output_port(0)));
  const auto key = constant_match_key(a);
  EXPECT_EQ(key, std::string("w") + constant_key_signature_infix + transformations::node_signature_text(a) +
                     constant_key_consumer_infix + keep[0]->type_name());
  // a and b are separate nodes with matching parts, so their keys agree; c differs only in its
  // name.
  EXPECT_EQ(key, constant_match_key(b));
  EXPECT_NE(key, constant_match_key(c));
}

TEST(constant_key_test, bad_nodes_are_errors) {
  EXPECT_THROW(constant_match_key(nullptr), std::exception);
  auto input = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  // Gives the input a consumer, so that its node kind is what makes the call throw.
  auto keep = graph::make_result_node(input->output_port(0));
  EXPECT_THROW(constant_match_key(input), std::exception);
  EXPECT_THROW(constant_match_key(constant("lonely")), std::exception);
}

}  // namespace
}  // namespace inferium::plugin
