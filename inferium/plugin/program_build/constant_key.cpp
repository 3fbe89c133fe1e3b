/*
 * Composes the text key of a constant from its name, its signature and its first consumer's type,
 * after checking that all of these can be read.
 */
#include "inferium/plugin/program_build/constant_key.hpp"

#include <string_view>

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/plugin/layer_graph/node_signature_text.hpp"

namespace inferium::plugin {

// Pin the infix lengths, so an edit to either text stops the build: " signature " is 1 + 9 + 1 =
// 11 characters.
static_assert(std::string_view(constant_key_signature_infix).size() == 11);
static_assert(std::string_view(constant_key_consumer_infix).size() == 13);

std::string constant_match_key(const std::shared_ptr<graph::node_base>& node) {
  if (!node) INFERIUM_THROW("a constant to key is missing");
  if (!graph::is_constant_node(node)) INFERIUM_THROW("node \"", node->given_name(), "\" is not a constant");
  const auto consumers = node->output_target_inputs(0);
  // Without a consumer there is nothing to key the constant by.
  if (consumers.empty()) INFERIUM_THROW("constant \"", node->given_name(), "\" has no consumer");
  // Further consumers do not enter the key. For a constant "w" first used by a "MatMul" it reads
  // "w signature ... consumed by MatMul".
  const auto* first = consumers.begin()->node();
  return node->given_name() + constant_key_signature_infix + transformations::node_signature_text(node) +
         constant_key_consumer_infix + first->type_name();
}

}  // namespace inferium::plugin
