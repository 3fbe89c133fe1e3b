#pragma once
// The node-names attribute (the set of source node names a node stands for) as rewrite steps use
// it, and the whole-model step that stamps every node with its own name.

#include <memory>

#include "inferium/core/any_value.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_name_set.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

// One attribute class serves the stamping here and the merges of replaced nodes.
using node_names_attribute = graph::node_name_set_attribute;

// A new attribute value holding the set.
core::any_value make_node_names_holder(graph::name_set names);
// A new attribute value holding a copy of the set held by `holder` (an attribute value of
// node_names_attribute; anything else is the value's conversion error).
core::any_value clone_node_names_holder(const core::any_value& holder);

// Gives every node of the model, body models first for a body-owning node, a node-names
// attribute holding its own name; a node that already holds one keeps it. Never reports a change.
class node_names_attribute_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("node_names_attribute_step")
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
};

bool stamp_node_names(node_names_attribute_step& step, const std::shared_ptr<graph::model>& m);

}  // namespace inferium::transformations
