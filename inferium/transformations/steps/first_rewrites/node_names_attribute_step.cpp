/*
 * Wraps sets of names in runtime attribute values and stamps them on the nodes of a model. The
 * step passes itself to the stamping function, which uses it to run on nested bodies before the
 * owning node is stamped.
 */
#include "inferium/transformations/steps/first_rewrites/node_names_attribute_step.hpp"

#include <utility>

#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"

namespace inferium::transformations {

core::any_value make_node_names_holder(graph::name_set names) {
  return graph::make_attribute_value(node_names_attribute(std::move(names)));
}

// The maker takes its set by value, so its move uses up a copy and leaves the set inside `holder`
// intact.
core::any_value clone_node_names_holder(const core::any_value& holder) {
  return make_node_names_holder(holder.as<node_names_attribute>().names);
}

bool stamp_node_names(node_names_attribute_step& step, const std::shared_ptr<graph::model>& m) {
  for (const graph::node_ptr& node : m->nodes()) {
    run_step_on_bodies(step, node);
    // An entry that is already there is kept.
    auto& attributes = node->attributes();
    const std::string& key = node_names_attribute::key();
    if (attributes.find(key) == attributes.end())
      attributes.emplace(key, make_node_names_holder({node->given_name()}));
  }
  // Stamping adds attributes but leaves the connections between nodes alone; the result of the
  // runs on bodies is dropped too.
  return false;
}

bool node_names_attribute_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  return stamp_node_names(*this, m);
}

}  // namespace inferium::transformations
