#pragma once
// The node-name set: a runtime attribute naming every node of a source model that a node stands
// for. A node starts with its own name; a node that replaces others gets the union of their sets.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/core/attribute_visitor.hpp"

namespace inferium::graph {

using name_set = std::set<std::string>;

class node_name_set_attribute final : public graph::runtime_attribute {
 public:
  node_name_set_attribute() = default;
  explicit node_name_set_attribute(name_set names) : names(std::move(names)) {}

  static const core::type_info_record& type_info();
  // The attribute's key in a node's runtime attributes: its record's text.
  static const std::string& key();
  const core::type_info_record& get_type_info() const override { return type_info(); }
  // The union of the sets of those sources that carry the attribute.
  core::any_value attribute_merge_nodes(
      const std::vector<std::shared_ptr<graph::node_base>>& sources) const override;
  // The names in set order, separated by ",".
  std::string attribute_to_text() const override;
  // Hands the set to the visitor through a set-of-texts adapter.
  bool visit_attributes(core::attribute_visitor& visitor) override;

  name_set names;
};

// The attribute holding {the node's given name}.
core::any_value name_set_init(const graph::node_base& node);
core::any_value name_set_merge(const std::vector<std::shared_ptr<graph::node_base>>& nodes);

// The names of the node's attribute in set order; empty when the node has none.
std::vector<std::string> node_name_set_names(const graph::node_base& node);

core::any_value name_set_to_any(const node_name_set_attribute& attribute);
const node_name_set_attribute& any_as_name_set(const core::any_value& value);
void name_set_merge_into(name_set& target, const name_set& source);

// What a visitor receives for a name set: reads and replaces the referenced set.
class name_set_adapter final : public core::typed_attribute_adapter<name_set> {
 public:
  explicit name_set_adapter(name_set& names) : names_(&names) {}
  static const core::type_info_record& type_info();
  const core::type_info_record& get_type_info() const override { return type_info(); }
  const name_set& get() override { return *names_; }
  void set(const name_set& value) override {
    if (&value != names_) *names_ = value;
  }

 private:
  name_set* names_;
};

}  // namespace inferium::graph
