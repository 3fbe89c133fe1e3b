/*
 * Keeps a sorted set of node names as a runtime attribute and unites such sets over several nodes.
 * name_set_init and name_set_merge build the attribute and return it as a type-erased value;
 * storing it on a node is left to the caller. Reading goes the other way: find the entry by key(),
 * then unwrap it with any_as_name_set.
 */
#include "inferium/graph/node_name_set.hpp"

namespace inferium::graph {

namespace {
constexpr const char* visit_name = "names";  // 5 characters
constexpr const char* record_version = "attribute1";
}  // namespace

// The record is built once, on first use, and then shared. get_hash() runs inside the lambda while
// the record can still be modified.
const core::type_info_record& node_name_set_attribute::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("node_names", record_version, nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

// The key follows from the type record, so a changed record name or version also changes where
// stored sets are looked up.
const std::string& node_name_set_attribute::key() {
  static const std::string text = type_info().to_text();
  return text;
}

core::any_value node_name_set_attribute::attribute_merge_nodes(
    const std::vector<std::shared_ptr<graph::node_base>>& sources) const {
  return name_set_merge(sources);
}

std::string node_name_set_attribute::attribute_to_text() const {
  std::string text;
  bool first = true;
  for (const std::string& name : names) {
    if (!first) text += ',';
    text += name;
    first = false;
  }
  return text;
}

bool node_name_set_attribute::visit_attributes(core::attribute_visitor& visitor) {
  // The adapter points at this attribute's own set, so a visitor calling set() changes the
  // attribute. It is a local object, valid only during the call.
  name_set_adapter adapter(names);
  visitor.on_other_adapter(visit_name, adapter);
  return true;
}

core::any_value name_set_init(const graph::node_base& node) {
  return name_set_to_any(node_name_set_attribute(name_set{node.given_name()}));
}

core::any_value name_set_merge(const std::vector<std::shared_ptr<graph::node_base>>& nodes) {
  name_set merged;
  for (const auto& node : nodes) {
    // Null nodes and nodes without the attribute add nothing. If no node contributes, the result
    // is still an attribute, holding an empty set.
    if (!node) continue;
    const auto found = node->attributes().find(node_name_set_attribute::key());
    if (found != node->attributes().end()) name_set_merge_into(merged, any_as_name_set(found->second).names);
  }
  return name_set_to_any(node_name_set_attribute(std::move(merged)));
}

std::vector<std::string> node_name_set_names(const graph::node_base& node) {
  const auto found = node.attributes().find(node_name_set_attribute::key());
  if (found == node.attributes().end()) return {};
  const name_set& names = any_as_name_set(found->second).names;
  return {names.begin(), names.end()};
}

core::any_value name_set_to_any(const node_name_set_attribute& attribute) {
  return graph::make_attribute_value(attribute);
}

const node_name_set_attribute& any_as_name_set(const core::any_value& value) {
  return value.as<node_name_set_attribute>();
}

void name_set_merge_into(name_set& target, const name_set& source) {
  target.insert(source.begin(), source.end());
}

const core::type_info_record& name_set_adapter::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("node_names_adapter", record_version, nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

}  // namespace inferium::graph
