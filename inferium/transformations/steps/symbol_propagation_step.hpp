#pragma once
// A whole-model step that gives the model's dynamic dimensions their symbols: every node is
// validated again in dependency order with its outputs' known values kept, every dynamic
// dimension without a symbol gets a fresh one (static dimensions lose theirs), and the output of
// a unit-step range from s to s + n is named after n. The outputs keep the kept-values marker
// until the caller clears the model's markers (ops::walk_model_and_bodies).

#include <memory>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

class symbol_propagation_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("symbol_propagation_step")
  // Always true.
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
};

// Nothing for a dynamic rank. Otherwise a static dimension loses its symbol and a dynamic one
// without a symbol gets a new symbol of its own; dimensions that already have one keep it.
void relabel_shape_symbols(core::partial_shape& shape);

// For a range (either version) of static output rank 1 with a constant step starting at 1, whose
// start carries one value symbol s and whose limit is read from an addition whose operands carry
// one value symbol each (a, b): output dimension 0 gets b when s is a, else a when s is b. The
// node is left alone when any of these does not hold.
void range_length_symbol_rule(graph::node_base& node);

}  // namespace inferium::transformations
