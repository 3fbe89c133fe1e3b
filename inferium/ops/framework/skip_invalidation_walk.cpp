/*
 * Erases one marker attribute from the output descriptors of a model by recursion. The bodies
 * owned by a node are finished before that node's own outputs, and only the outermost call can
 * validate, since nested calls pass false.
 */
#include "inferium/ops/framework/skip_invalidation_walk.hpp"

#include "inferium/graph/node_base.hpp"
#include "inferium/graph/value_markers.hpp"
#include "inferium/ops/framework/op_accessors.hpp"

namespace inferium::ops {

void walk_model_and_bodies(const std::shared_ptr<graph::model>& model, bool validate) {
  const std::string& key = graph::value_preserving_marker_key();
  for (const graph::node_ptr& node : model->nodes()) {
    if (const auto* owner = dynamic_cast<const body_owner_part*>(node.get())) {
      for (const body_model_ptr& body : owner->bodies()) {
        // A body slot may be null and is then passed over.
        if (body) walk_model_and_bodies(body, false);
      }
    }
    for (std::uint64_t i = 0; i < node->output_count(); ++i)
      node->output_descriptor(i).attributes().erase(key);
  }
  if (validate) model->validate();
}

}  // namespace inferium::ops
