#pragma once
// Whole-model steps that put marker attributes on the nodes computing shape-like inputs. Their
// shared run walks the model from its results (and sinks) upwards; wherever an input carries the
// input marker, every producer of that input up to (not across) shape-reading nodes is handed to
// the step's handler. Bodies of multi-body operations are entered by running the same step on
// them when the main walk first meets their operation. The run always reports a change.

#include <functional>
#include <memory>

#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

using node_handler = std::function<void(graph::node_base*)>;

class node_marking_step : public model_step {
 public:
  // The handler sets the first marker on every node it is given.
  node_marking_step();
  INFERIUM_STEP_RECORD("node_marking_step")
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
  const node_handler& handler() const { return handler_; }

 protected:
  explicit node_marking_step(node_handler handler) : handler_(std::move(handler)) {}

 private:
  node_handler handler_;
};

// Marks divisions (and classes derived from the division) with the second marker.
class divide_marking_step final : public node_marking_step {
 public:
  divide_marking_step();
  INFERIUM_STEP_RECORD("divide_marking_step")
};

// Marks constants with the first marker.
class constant_marking_step final : public node_marking_step {
 public:
  constant_marking_step();
  INFERIUM_STEP_RECORD("constant_marking_step")
};

// The run of the marking steps: hands every producer of a marked input to the step's handler,
// each once per run; bodies are walked by `step`'s own run. Always true.
bool marked_input_producer_walk(model_step& step, const node_handler& handler,
                                const std::shared_ptr<graph::model>& m);

}  // namespace inferium::transformations
