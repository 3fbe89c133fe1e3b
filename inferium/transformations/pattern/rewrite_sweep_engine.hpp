#pragma once
// The engine of rewrite sweeps: each run indexes the held pattern steps by the
// operation types their pattern roots can match, then takes the model's nodes
// from a work deque of weak references, sweeps the bodies of body-owning
// operations first, and offers each node to the steps indexed under its type or
// one of its ancestors, in step order, until one rewrites it. Nodes that a
// rewrite registers for revisiting are taken next.

#include <deque>
#include <memory>

#include "inferium/graph/model.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

using node_work_deque = std::deque<std::weak_ptr<graph::node_base>>;

// The run of a plain sweep: the nodes in dependency order, the first first.
bool run_rewrite_sweep_on_model(rewrite_sweep &sweep, const std::shared_ptr<graph::model> &m);
// The nodes from the last of the dependency order to the first.
bool run_rewrite_sweep_backward(rewrite_sweep &sweep, const std::shared_ptr<graph::model> &m);
// Offers the nodes of the deque to the sweep's steps; true when a step reported
// a change on a node of this model (changes inside bodies do not count).
bool apply_pattern_steps(rewrite_sweep &sweep, const std::shared_ptr<graph::model> &m, node_work_deque &work);

// Hands the sweep's settings to the step, appends it and returns it.
std::shared_ptr<pattern_rewrite_step> rewrite_sweep_add_step(
    rewrite_sweep &sweep, const std::shared_ptr<pattern_rewrite_step> &step);

// A sweep that visits the nodes from the last of the dependency order to the
// first; its bodies are swept backwards too.
class backward_rewrite_sweep : public rewrite_sweep {
 public:
  INFERIUM_STEP_RECORD("backward_rewrite_sweep")
  using rewrite_sweep::rewrite_sweep;
  bool run_on_model(const std::shared_ptr<graph::model> &m) override {
    return run_rewrite_sweep_backward(*this, m);
  }
};

}  // namespace inferium::transformations
