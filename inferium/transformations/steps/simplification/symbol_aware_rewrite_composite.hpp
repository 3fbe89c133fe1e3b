#pragma once
// A whole-model step that runs, as one step, a private sequence of rewrites that rely on dimension
// and value symbols: the symbol propagation first (which also keeps the outputs' known values),
// then the symbol-based steps, and afterwards removes the kept-values markers again.

#include <memory>

#include "inferium/graph/model.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

inline constexpr const char* symbol_aware_sequence_name = "symbolic";  // 8 characters

class symbol_aware_rewrite_composite final : public model_step {
 public:
  INFERIUM_STEP_RECORD("symbol_aware_rewrite_composite")
  // full: the twelve sub-steps; otherwise only the symbol propagation and the root normalisation.
  explicit symbol_aware_rewrite_composite(bool full);
  // Disables the squeeze and unsqueeze folding steps in the sequence's settings, runs the sequence,
  // clears the kept-values markers of the model and its bodies and validates it. Always true. A
  // failing sub-step's error is passed on after the markers are cleared (without validating).
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;

  const std::shared_ptr<step_sequence>& sequence() const { return sequence_; }

 private:
  std::shared_ptr<step_sequence> sequence_;
};

}  // namespace inferium::transformations
