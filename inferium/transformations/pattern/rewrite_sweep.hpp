#pragma once
// Pattern steps and the sweep that runs them: a pattern step rewrites the graph at a node where
// its pattern matches; a rewrite sweep is the whole-model step that offers every node of a model,
// in dependency order, to the pattern steps it holds.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/match_context.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

// What a bound pattern step does with a match; true when it rewrote the graph.
using pattern_callback = std::function<bool(match_context&)>;
// A step's per-node operation; true when it rewrote the graph at the node.
using node_handler = std::function<bool(const graph::node_ptr&)>;

class pattern_rewrite_step : public transform_step {
 public:
  // Offers the node to the step's handler; false without one.
  virtual bool apply_to_node(const graph::node_ptr& node) { return handler_ ? handler_(node) : false; }

  const std::shared_ptr<match_context>& context() const { return context_; }
  void set_context(std::shared_ptr<match_context> context) { context_ = std::move(context); }
  void set_handler(node_handler handler) { handler_ = std::move(handler); }

  // Nodes that a callback wants offered next; the sweep empties the list before each attempt and
  // moves its entries to the front of its work, in this order, after the attempt.
  graph::node_list revisit_nodes;

 private:
  node_handler handler_;
  std::shared_ptr<match_context> context_;
};

// Matches the context at output 0 of the node; on success the callback's answer, else false. The
// context is cleared either way.
bool run_pattern_handler(match_context& context, const pattern_callback& callback,
                         const graph::node_ptr& node);

// The step takes the context's name and the given property bits, keeps the context, and handles
// each node through run_pattern_handler with the callback.
void bind_pattern_to_step(pattern_rewrite_step& step, const std::shared_ptr<match_context>& context,
                          pattern_callback callback, std::int32_t property = pattern_bound);

class rewrite_sweep : public model_step {
 public:
  INFERIUM_STEP_RECORD("rewrite_sweep")

  rewrite_sweep() = default;
  explicit rewrite_sweep(std::vector<std::shared_ptr<pattern_rewrite_step>> steps,
                         bool revalidate_nodes = false)
      : revalidate_nodes_(revalidate_nodes), steps_(std::move(steps)) {}

  // Keeps the disabled types of the old settings (unless the new ones enable them), takes the new
  // settings and hands them to every held step.
  void adopt_settings(const std::shared_ptr<step_settings>& settings) override;
  // Offers each node of the model, in dependency order, to the enabled steps whose pattern can
  // match it (rewrite_sweep_engine.hpp); true when a step rewrote the graph.
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;

  std::vector<std::shared_ptr<pattern_rewrite_step>>& steps() { return steps_; }
  bool revalidate_nodes() const { return revalidate_nodes_; }
  void set_revalidate_nodes(bool value) { revalidate_nodes_ = value; }

 private:
  bool revalidate_nodes_ = false;
  std::vector<std::shared_ptr<pattern_rewrite_step>> steps_;
};

}  // namespace inferium::transformations
