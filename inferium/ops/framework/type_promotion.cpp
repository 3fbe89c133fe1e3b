#include "inferium/ops/framework/type_promotion.hpp"

#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"

namespace inferium::ops {

namespace {
bool is_16_bit_float(core::element_type t) {
  return t == core::element_type_bf16 || t == core::element_type_f16;
}

// The key as one string made once: the attribute maps are keyed by strings, and the key is longer
// than a string holds without an allocation of its own.
const std::string& saved_key() {
  static const std::string key(saved_element_type_key);
  return key;
}
}  // namespace

bool node_needs_type_promotion(const graph::node_base& node) {
  if (node.input_count() == 0 || node.output_count() == 0) return false;
  if (dynamic_cast<const ops::element_type_conversion_op*>(&node) != nullptr) return false;
  if (dynamic_cast<const graph::constant_node*>(&node) != nullptr) return false;
  // Results only pass their input on: a promoted copy would hand its consumers nothing, and the
  // result would keep reading the 32-bit float value instead of getting its recorded type back.
  if (dynamic_cast<const graph::result_node*>(&node) != nullptr) return false;
  if (dynamic_cast<const graph::graph_input_node*>(&node) != nullptr) return false;
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    if (is_16_bit_float(node.input_element_type(i))) return true;
  }
  for (std::uint64_t k = 0; k < node.output_count(); ++k) {
    if (is_16_bit_float(node.output_element_type(k))) return true;
  }
  return false;
}

graph::node_ptr node_with_promoted_types(const graph::node_base& node,
                                         const graph::output_port_list& inputs) {
  graph::output_port_list promoted;
  promoted.reserve(inputs.size());
  for (const graph::output_port& input : inputs) {
    if (input.empty() || !is_16_bit_float(input.element_type())) {
      promoted.push_back(input);
      continue;
    }
    auto conversion = ops::make_element_type_conversion_op(input, core::element_type_f32);
    // A constant input is converted at once, so that the copy reads constants again.
    graph::output_port_list folded(1);
    if (conversion->fold_constants(folded, {input})) {
      promoted.push_back(folded[0]);
    } else {
      promoted.push_back(conversion->output_port(0));
    }
  }
  return node.clone_on_inputs(promoted);
}

void save_input_element_types(graph::node_base& node) {
  for (graph::input_port& input : node.input_ports()) {
    input.entry_attributes()[saved_key()] = core::make_any_value(input.element_type());
  }
}

bool input_has_saved_element_type(const graph::input_port& input) {
  return input.entry_attributes().count(saved_key()) != 0;
}

core::element_type input_saved_element_type(const graph::input_port& input) {
  const core::property_map& attributes = input.entry_attributes();
  auto it = attributes.find(saved_key());
  INFERIUM_CHECK(it != attributes.end(), "The input has no recorded element type");
  return it->second.as<core::element_type>();
}

void remove_input_saved_element_type(const graph::input_port& input) {
  input.entry_attributes().erase(saved_key());
}

}  // namespace inferium::ops
