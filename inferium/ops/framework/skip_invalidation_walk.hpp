#pragma once
// Clearing the skip-invalidation markers of a whole model, its body models included (bodies belong
// to operations that own them, so the walk lives with the operations).

#include <memory>

#include "inferium/graph/model.hpp"

namespace inferium::ops {

// Removes the marker from every output of the model's reachable nodes and, first, of the body
// models of each node that owns bodies (those are not validated); then validates the model when
// `validate` is set.
void walk_model_and_bodies(const std::shared_ptr<graph::model>& model, bool validate);

}  // namespace inferium::ops
