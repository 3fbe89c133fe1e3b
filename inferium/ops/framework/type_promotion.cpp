#include "inferium/ops/framework/type_promotion.hpp"

#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::ops {

namespace {
// The key as one string made once: the attribute maps are keyed by strings, and the key is longer
// than a string holds without an allocation of its own.
const std::string& saved_key() {
  static const std::string key(saved_element_type_key);
  return key;
}
}  // namespace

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
