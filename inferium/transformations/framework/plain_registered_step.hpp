#pragma once
// The framework's plain whole-model step, registered through make_registered_step by the composite
// sequences (the symbol-aware rewrite composite's full sequence and the nested rewrite sequence). It
// holds its place in those sequences and leaves the model unchanged: its run changes nothing and
// reports no change.

#include <memory>

#include "inferium/graph/model.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

class plain_registered_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("plain_registered_step")
  bool run_on_model(const std::shared_ptr<graph::model>&) override { return false; }
};

}  // namespace inferium::transformations
