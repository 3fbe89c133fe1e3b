/*
 * Carries runtime attributes from replaced nodes or outputs to their replacements. The copy
 * functions first widen the target list with attribute-less constants that feed the targets. Then,
 * for each target, the sources' values are grouped by key, each group is reduced to at most one
 * value, and the result is written into the target's map. The node and output paths share the
 * grouping and merging; they differ in the merge hook called, and only the node path skips the
 * reserved key.
 */
#include "inferium/graph/runtime_attribute.hpp"

#include <algorithm>
#include <unordered_map>

#include "inferium/graph/node_base.hpp"
#include "inferium/graph/node_utils.hpp"

namespace inferium::graph {

namespace {
constexpr const char* not_attribute_open = "the value holds ";
constexpr const char* not_attribute_middle = ", which is not a ";

using value_groups = std::unordered_map<std::string, std::vector<core::any_value>>;

// Groups of two or more values are merged by the first value's attribute; plain values and
// empty merges leave the key out.
template <typename Merge>
core::property_map merge_groups(const value_groups& groups, Merge merge) {
  core::property_map merged;
  for (const auto& [key, values] : groups) {
    // A key carried by a single source needs no merge, so its value passes through whether or not
    // it is an attribute object.
    if (values.size() == 1) {
      merged[key] = values.front();
    } else if (any_value_holds_runtime_attribute(values.front())) {
      core::any_value m = merge(any_value_as_runtime_attribute(values.front()));
      // Emptiness is tested before indexing, because merged[key] would create an empty entry that
      // later overwrites the target's value.
      if (!m.is_empty()) core::any_value_move_assign(merged[key], m);
    }
  }
  return merged;
}

// Refused values are dropped before grouping, so they do not count towards the group size: if two
// sources share a key and one value refuses the target, the other is alone and is copied without a
// merge.
void group_entry(value_groups& groups, const std::string& key, const core::any_value& value,
                 const std::shared_ptr<node_base>& target) {
  if (any_value_holds_runtime_attribute(value) &&
      !any_value_as_runtime_attribute(value).attribute_is_copyable(target)) {
    return;
  }
  // Values keep the order of the sources, which decides whose merge hook runs for the group.
  groups[key].push_back(value);
}

}  // namespace

bool runtime_attribute::attribute_is_copyable(const std::shared_ptr<node_base>& /*target*/) const {
  return true;
}

// With this default, an attribute found on one source is copied, but the same key on two sources
// yields nothing.
core::any_value runtime_attribute::attribute_merge_outputs(const output_port_list& /*sources*/) const {
  return {};
}

core::any_value runtime_attribute::attribute_merge_nodes(
    const std::vector<std::shared_ptr<node_base>>& /*sources*/) const {
  return {};
}

std::string runtime_attribute::attribute_to_text() const { return {}; }

bool runtime_attribute::visit_attributes(core::attribute_visitor&) { return true; }

std::ostream& runtime_attribute_print(std::ostream& out, const runtime_attribute& attribute) {
  return out << attribute.attribute_to_text();
}

bool any_value_holds_runtime_attribute(const core::any_value& value) {
  if (value.is_empty()) return false;
  return value.is<runtime_attribute>();
}

runtime_attribute& any_value_as_runtime_attribute(const core::any_value& value) {
  value.check_not_empty();
  if (!value.is<runtime_attribute>()) {
    INFERIUM_THROW(not_attribute_open, core::type_display_name(value.held_type()), not_attribute_middle,
                   core::type_display_name(typeid(runtime_attribute)));
  }
  // The untyped address is cast straight to the base with no pointer adjustment, which relies on
  // the holder's rule that the base shares the attribute's address.
  return *static_cast<runtime_attribute*>(value.address());
}

core::property_map merge_node_attributes(const node_list_view& sources,
                                         const std::shared_ptr<node_base>& target) {
  value_groups groups;
  for (const auto& source : sources) {
    if (!source) continue;
    for (const auto& [key, value] : source->attributes()) {
      if (key == reserved_attribute_key) continue;
      group_entry(groups, key, value, target);
    }
  }
  // The hook gets the full source list, including null entries and nodes without the key, so an
  // override has to cope with both.
  return merge_groups(groups, [&](runtime_attribute& a) { return a.attribute_merge_nodes(sources); });
}

core::property_map merge_output_attributes(const output_port_list& sources, const output_port& target) {
  value_groups groups;
  for (const output_port& source : sources) {
    // The reserved key is not filtered here, so a source's entry can reach a target that has no
    // value of its own under it.
    for (const auto& [key, value] : source.attributes())
      group_entry(groups, key, value, target.node_shared());
  }
  return merge_groups(groups, [&](runtime_attribute& a) { return a.attribute_merge_outputs(sources); });
}

void apply_merged_attributes(const core::property_map& merged, core::property_map& target) {
  core::any_value saved;
  auto reserved = target.find(reserved_attribute_key);
  // Saved before the loop, which may overwrite the entry: a target {_keep: 1, a: 2} given {_keep:
  // 5, a: 3} ends as {_keep: 1, a: 3}. Target keys missing from the merge stay as they are.
  if (reserved != target.end()) saved = reserved->second;
  for (const auto& [key, value] : merged) target[key] = value;
  if (!saved.is_empty()) target[reserved_attribute_key] = saved;
}

void copy_runtime_attributes(node_list_view sources, node_list_view targets) {
  // Constants that feed a target and carry no attributes of their own take the copied ones
  // too, so that folded-in weights keep the marks of the node they belong to. Only the inputs of
  // the given targets are examined.
  node_list_view extended = targets;
  // Walks the original list while appending to the copy, since growing the list being iterated
  // would invalidate its iterators.
  for (const auto& target : targets) {
    if (!target) continue;
    for (std::uint64_t i = 0; i < target->input_count(); ++i) {
      node_ptr source = target->input_source_node(i);
      if (!is_constant_node(source) || !source->attributes().empty()) continue;
      // A constant that feeds several targets is added once.
      if (std::find(extended.begin(), extended.end(), source) == extended.end()) extended.push_back(source);
    }
  }
  // The merge is repeated for each target because an attribute may accept one target and refuse
  // another.
  for (const auto& target : extended) {
    if (!target) continue;
    apply_merged_attributes(merge_node_attributes(sources, target), target->attributes());
  }
}

// A null source merges to nothing and leaves the target unchanged; a null target is skipped.
void copy_runtime_attributes_node_to_node(const std::shared_ptr<node_base>& source,
                                          const std::shared_ptr<node_base>& target) {
  copy_runtime_attributes({source}, {target});
}

void copy_runtime_attributes_to_node_list(const std::shared_ptr<node_base>& source, node_list_view targets) {
  copy_runtime_attributes({source}, std::move(targets));
}

void copy_runtime_attributes_from_node_list(node_list_view sources,
                                            const std::shared_ptr<node_base>& target) {
  copy_runtime_attributes(std::move(sources), {target});
}

void copy_output_runtime_attributes(output_port_list sources, output_port_list targets) {
  // As between nodes: the attribute-less constant outputs that the targets' nodes read take the
  // merged attributes too. Only the inputs of the given targets' nodes are examined.
  output_port_list extended = targets;
  for (const output_port& target : targets) {
    node_base* owner = target.node();
    if (owner == nullptr) continue;
    for (std::uint64_t i = 0; i < owner->input_count(); ++i) {
      node_ptr source = owner->input_source_node(i);
      if (!is_constant_node(source)) continue;
      // Attributes are read from the exact output the input is connected to, so the port is
      // rebuilt from the node and that output's index.
      output_port read(source, owner->input_source(i).index());
      if (!read.attributes().empty()) continue;
      if (std::find(extended.begin(), extended.end(), read) == extended.end()) extended.push_back(read);
    }
  }
  for (const output_port& target : extended) {
    apply_merged_attributes(merge_output_attributes(sources, target), target.attributes());
  }
}

}  // namespace inferium::graph
