#include "inferium/compute/node_text.hpp"

#include "inferium/graph/node_base.hpp"

namespace inferium::compute {

std::string node_text(const graph::node_base& node) {
  const core::type_info_record& type = node.node_type_info();
  std::string text = node.given_name();
  text += " (";
  text += type.name != nullptr ? type.name : "?";
  text += ", ";
  text += type.version != nullptr ? type.version : "?";
  text += ")";
  return text;
}

}  // namespace inferium::compute
