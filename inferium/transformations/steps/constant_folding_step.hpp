#pragma once
// The whole-model step that replaces every part of a model whose value can be computed on the
// host by constants. A preparation pass marks each node foldable or not, records the element types
// its inputs had, marks nodes that fold through 32-bit floats, and replaces inputs whose value is
// already known exactly from value bounds; the folding pass then asks each node in dependency order
// to fold itself, puts the constants in place of its outputs with the node's name, and gives inputs
// whose type changed meanwhile their recorded types back.

#include <memory>

#include "inferium/core/type_info.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

class constant_folding_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("constant_folding_step")
  // True when the model changed.
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
};

// The preparation pass; true when some input was replaced by a constant from its known value.
bool prepare_constant_folding(const std::shared_ptr<graph::model>& m);
// Re-points every input whose recorded element type differs from its current one to a converted
// constant of the recorded type, and forgets the records it looked at; true when some input was
// re-pointed.
bool restore_recorded_input_types(graph::node_base& node);
// Merges the runtime attributes of the node and of its inputs' producers into the node (nothing
// for a shape-reading operation).
void merge_input_runtime_attributes(const graph::node_ptr& node);

}  // namespace inferium::transformations
