/*
 * Looks up model attributes and builds port names; the legacy fixups of the model reading use
 * both, to recognise an old model and to name its outputs.
 */
#include "inferium/dispatcher/model_port_names.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::dispatcher {

namespace {
constexpr const char* missing_attribute_text = "the model has no runtime attribute ";
}

bool model_has_attribute(const graph::model& m, const std::string& key) {
  return m.attributes().count(key) != 0;
}

const core::any_value& model_attribute(const graph::model& m, const std::string& key) {
  const auto found = m.attributes().find(key);
  INFERIUM_CHECK(found != m.attributes().end(), missing_attribute_text, key);
  return found->second;
}

std::string port_output_name(const graph::output_port& port) {
  const graph::node_base* producer = port.node();
  INFERIUM_CHECK(producer != nullptr);
  std::string name = producer->given_name();
  // The index is added for port 0 as well: a producer "split" with two outputs gives "split.0" and
  // "split.1", while a single-output "relu" stays "relu".
  if (producer->output_count() > 1) name += port_name_separator + std::to_string(port.index());
  return name;
}

}  // namespace inferium::dispatcher
