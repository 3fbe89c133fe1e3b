#pragma once
// A whole-model step that rewrites every symbol the graph stores (dimension symbols of output
// shapes, value symbols of outputs) to the root of its class, bodies first, so that later code can
// compare symbols by identity. It changes no node, edge or element type and reports no change.

#include <memory>

#include "inferium/graph/model.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

class symbol_root_normalize_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("symbol_root_normalize_step")
  // Always false.
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
};

// The model's symbols and those of its body models (before each owner's outputs) become roots.
void normalize_symbols_to_roots(const std::shared_ptr<graph::model>& m);

}  // namespace inferium::transformations
