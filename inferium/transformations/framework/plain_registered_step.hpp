#pragma once
// The framework's plain whole-model step that composite sequences register through
// make_registered_step. Nothing is settled about what it does beyond that place in the sequences:
// it is a stand-in that changes nothing and reports no change.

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
