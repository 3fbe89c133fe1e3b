#pragma once
// A composite whole-model step that builds, on every run, a sequence of the second set's rewrite
// steps over its own settings (so a type disabled outside is disabled inside), runs it and reports
// no change. Validation steps stand only at three fixed places of that sequence.

#include <memory>

#include "inferium/graph/model.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

inline constexpr const char* nested_sequence_name = "nested_rewrite_sequence";  // 23 characters

class nested_sequence_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("nested_sequence_step")
  explicit nested_sequence_step(bool flag = true) : nested_sequence_flag(flag) {}
  // Always false, whatever the nested steps changed.
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;

  // Handed to the simplification sweep of the nested sequence.
  bool nested_sequence_flag;
};

// Fills `sequence` with the twelve entries the step runs (exposed for tests).
void fill_nested_sequence(step_sequence& sequence, const bool& flag);

}  // namespace inferium::transformations
