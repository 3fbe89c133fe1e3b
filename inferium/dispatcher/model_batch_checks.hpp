#pragma once
// Whether a model can be compiled through the batching virtual device: can its inputs be batched
// along their first dimension, and do some graph outputs come from nodes that the batching device
// leaves to the real device; and the copy of a model prepared for the batching device, with an
// affinity text on every node.

#include <cstdint>
#include <memory>
#include <string>

#include "inferium/graph/model.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::dispatcher {

// 0: cannot be batched; 1: can be batched unchanged; 2: can be batched with the separable
// outputs on the real device.
using batch_ability = std::int32_t;

// Runtime-attribute key of the affinity text (8 characters) and the text every node gets.
inline constexpr char affinity_key[] = "affinity";
inline constexpr char default_affinity_text[] = "BATCH";
// Type name of the separable-output class: detection outputs gather results over the whole
// batch, so the batching device leaves them, and what feeds them directly, to the real device.
inline constexpr char separable_output_type_name[] = "DetectionOutput";

// Marks batch dimensions of graph inputs with a fresh symbol: the dimension the input's layout
// names "N" and, when the layout names none and the step is not strict, dimension 0 of an input
// of rank 1 or more. Dimensions that carry a symbol already keep it.
class batch_finding_step final : public transformations::model_step {
 public:
  batch_finding_step(bool strict, bool enabled) : strict_(strict), enabled_(enabled) {}
  INFERIUM_STEP_RECORD("batch_finding_step")
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;

 private:
  bool strict_;
  bool enabled_;
};

bool is_separable_output_node(const graph::node_base& node);

// `device` is not read. Works on a clone; the given model is unchanged.
batch_ability model_batch_ability(const std::shared_ptr<graph::model>& model, const std::string& device,
                                  bool strict);
bool model_has_separable_outputs(const std::shared_ptr<graph::model>& model);
// A clone with the default affinity on every node, and `device` on the separable outputs, their
// producers and a conversion between them.
std::shared_ptr<graph::model> apply_batch_affinity(const std::shared_ptr<graph::model>& model,
                                                   const std::string& device);

}  // namespace inferium::dispatcher
