/*
 * Stretches constant recurrent states stored for batch 1 to the batch found at run time. The walk
 * visits the nodes in dependency order, runs the step on nested bodies, then treats cells directly
 * and, for loops, the cells in the first body. Both routes build a one-element batch list and end
 * in the same constant-broadcast helper; they differ in where the batch is read and which input is
 * re-pointed. The loop route temporarily changes the body's parameter shapes to trace the batch,
 * so those shapes must be restored before the search returns.
 */
#include "inferium/transformations/steps/first_rewrites/recurrent_state_batch_step.hpp"

#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/control/loop_op.hpp"
#include "inferium/ops/recurrent/four_gate_ops.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/pattern/node_builders.hpp"
#include "inferium/transformations/steps/first_rewrites/first_rewrite_support.hpp"

namespace inferium::transformations {

namespace {

graph::node_ptr index_constant(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(first_rewrite_index_type, shape, values);
}

// gather(shape_of(data), [axis], 0): dimension `axis` of the data as a one-element list.
graph::node_ptr dimension_list(const graph::output_port& data, std::int64_t axis) {
  // The axis is passed as a one-element list, so the result is a list too and can be concatenated:
  // for data [5, 7, 16] and axis 0 it is [5], not the scalar 5.
  return make_gather_b_node(make_shape_of_typed_node(data), index_constant({1}, {axis}),
                            index_constant({}, {0}));
}

std::shared_ptr<ops::loop_op> as_loop(const graph::node_ptr& node) {
  return std::dynamic_pointer_cast<ops::loop_op>(node);
}

// Puts the saved parameter shapes back and validates the body, on every way out.
class parameter_shape_guard {
 public:
  // Keeps a reference, so the body must outlive the guard. Copying is disabled because a second
  // guard would restore the shapes again.
  explicit parameter_shape_guard(graph::model& body) : body_(body) {}
  parameter_shape_guard(const parameter_shape_guard&) = delete;
  parameter_shape_guard& operator=(const parameter_shape_guard&) = delete;
  ~parameter_shape_guard() {
    if (!restored_) {
      try {
        // An exception that left the destructor would end the program, so it stops here.
        restore();
      } catch (...) {
        // Already leaving through an error; the shapes are back even if validation fails again.
      }
    }
  }
  void save(const std::shared_ptr<graph::graph_input_node>& parameter) {
    // Must be called before the parameter's shape is changed. A repeated call for the same
    // parameter keeps the shape saved first.
    saved_.emplace(parameter.get(), std::make_pair(parameter, parameter->declared_shape()));
  }
  void restore() {
    // Set before the work, so that an error raised by an explicit call is not followed by a second
    // attempt in the destructor.
    restored_ = true;
    for (auto& [key, entry] : saved_) entry.first->set_shape_checked(entry.second);
    // Runs once the saved shapes are all back, so that the shapes inferred inside the body follow
    // the declared ones again.
    body_.validate();
  }

 private:
  graph::model& body_;
  std::map<const graph::node_base*, std::pair<std::shared_ptr<graph::graph_input_node>, core::partial_shape>>
      saved_;
  bool restored_ = false;
};

}  // namespace

bool is_two_state_recurrent_cell(const graph::node_ptr& node) {
  return std::dynamic_pointer_cast<ops::four_gate_cell_op>(node) != nullptr ||
         std::dynamic_pointer_cast<ops::four_gate_peephole_cell_op>(node) != nullptr;
}

bool broadcast_constant_state(graph::input_port input, const graph::node_ptr& batch) {
  auto constant = graph::cast_to_constant(input.node()->input_source_node(input.index()));
  if (constant == nullptr) return false;
  const core::static_shape& shape = constant->shape();
  // A state is [batch, hidden]; a scalar has no batch to stretch.
  if (shape.size() != 2 || shape[0] != 1) return false;
  // The broadcast reads a copy, so other readers of the original constant keep their source.
  graph::node_ptr copy = constant->copy_with_new_inputs({});
  // For a state of [1, 128] this picks dimension 1 of the shape, giving the list [128].
  graph::node_ptr hidden = try_fold_single_output(
      make_gather_b_node(make_folded_shape_of(copy), index_constant({1}, {1}), index_constant({}, {0})));
  // Batch [5] and hidden [128] join to the target [5, 128], so the single stored row is repeated 5
  // times.
  auto target = make_concatenate_node_from_nodes({batch, hidden}, 0);
  auto broadcast = make_numpy_broadcast_node(copy, target);
  // The input now reads a broadcast instead of a constant, so a later run returns false at the
  // constant test and does not stack a second one.
  input.set_source(broadcast->output_port(0));
  return true;
}

bool broadcast_cell_states_to_batch(const graph::node_ptr& cell) {
  graph::node_ptr batch = dimension_list(source_port(cell, 0), 0);
  // Both calls are made before the results are combined; joining the calls themselves with ||
  // would skip the second state when the first was changed.
  const bool first = broadcast_constant_state(cell->input_port(1), batch);
  const bool second = broadcast_constant_state(cell->input_port(2), batch);
  return first || second;
}

graph::input_port loop_input_port_for_parameter(const graph::node_ptr& loop,
                                                const std::shared_ptr<graph::graph_input_node>& parameter) {
  auto owner = as_loop(loop);
  INFERIUM_CHECK(owner != nullptr && owner->first_body() != nullptr, "a loop with a body is required");
  const std::int64_t b = owner->first_body()->parameter_index(parameter.get());
  if (b >= 0 && owner->input_description_count() > 0) {
    // Entry 0 holds the descriptions of the first body. Parameter positions and loop input
    // positions need not agree, so the description has to translate one into the other.
    for (const auto& description : owner->input_descriptions()[0]) {
      if (description != nullptr && description->body_parameter_index == static_cast<std::uint64_t>(b) &&
          description->input_index < loop->input_count()) {
        return loop->input_port(description->input_index);
      }
    }
  }
  std::ostringstream text;
  text << "no input of ";
  graph::node_describe(text, *loop);
  text << " feeds the body parameter ";
  graph::node_describe(text, *parameter);
  INFERIUM_THROW(text.str());
}

graph::node_ptr find_body_batch_source(const graph::node_ptr& loop, const graph::node_ptr& cell) {
  auto owner = as_loop(loop);
  if (owner == nullptr || owner->first_body() == nullptr) return nullptr;
  graph::model& body = *owner->first_body();
  std::shared_ptr<graph::graph_input_node> found;
  std::int64_t axis = 0;
  {
    // The search gives the dimensions of parameters with static rank a fresh symbol and lets
    // validation carry the symbols to the cell. If a parameter is marked [s0, s1, s2] and the cell
    // reads data of [s1, s2], the batch symbol is s1, which leads back to axis 1 of that
    // parameter.
    parameter_shape_guard guard(body);
    for (const auto& parameter : body.parameters()) {
      guard.save(parameter);
      const core::partial_shape& shape = parameter->declared_shape();
      if (!core::partial_shape_rank_is_static(shape)) continue;
      // Known lengths are dropped and just the rank is kept, so dimensions are told apart by
      // symbol and not by length. A parameter of dynamic rank has no dimensions to mark and is
      // skipped above.
      core::partial_shape traced = core::partial_shape_dynamic_of_rank(core::partial_shape_rank(shape));
      for (std::size_t i = 0; i < core::partial_shape_static_rank(traced); ++i) {
        core::dimension_set_symbol(core::partial_shape_at_mutable(traced, static_cast<std::int64_t>(i)),
                                   std::make_shared<core::symbol_node>());
      }
      parameter->set_shape_checked(traced);
    }
    // Infers the body's shapes anew from the marked parameters; the cell's input shape read next
    // depends on it.
    body.validate();
    const core::partial_shape& data = cell->input_partial_shape(0);
    core::symbol_ref batch;
    if (core::partial_shape_rank_is_static(data) && core::partial_shape_static_rank(data) > 0) {
      batch = core::dimension_symbol(core::partial_shape_at(data, 0));
    }
    if (batch != nullptr) {
      for (const auto& parameter : body.parameters()) {
        const core::partial_shape& shape = parameter->output_partial_shape(0);
        if (!core::partial_shape_rank_is_static(shape)) continue;
        for (std::size_t i = 0; i < core::partial_shape_static_rank(shape); ++i) {
          const core::symbol_ref s =
              core::dimension_symbol(core::partial_shape_at(shape, static_cast<std::int64_t>(i)));
          if (s != nullptr && core::dimension_symbols_equal(s, batch)) {
            // When the matches are all on axis 0, the last such parameter in the body's order is
            // kept.
            found = parameter;
            axis = static_cast<std::int64_t>(i);
            break;
          }
        }
        // A match on axis 0 does not end the search: a later one on another axis replaces it.
        if (axis != 0 && found != nullptr) break;
      }
    }
    // Called here so that a validation error reaches the caller; the same error in the destructor
    // would be swallowed.
    guard.restore();
  }
  if (found == nullptr) return nullptr;
  graph::input_port outer = loop_input_port_for_parameter(loop, found);
  // The list is built from the loop's outer source, because the broadcast that uses it also stands
  // outside the body.
  return dimension_list(source_port(loop, outer.index()), axis);
}

bool broadcast_body_cell_states_to_batch(const graph::node_ptr& loop, const graph::node_ptr& cell) {
  graph::node_ptr batch = find_body_batch_source(loop, cell);
  if (batch == nullptr) return false;
  bool changed = false;
  for (std::uint64_t i = 1; i <= 2; ++i) {
    auto parameter = std::dynamic_pointer_cast<graph::graph_input_node>(cell->input_source_node(i));
    // A state that is not read directly from a body parameter has no outer input to re-point and
    // is left as it is.
    if (parameter == nullptr) continue;
    if (broadcast_constant_state(loop_input_port_for_parameter(loop, parameter), batch)) changed = true;
  }
  return changed;
}

bool run_recurrent_state_batch(recurrent_state_batch_step& step, const std::shared_ptr<graph::model>& m) {
  bool changed = false;
  for (const graph::node_ptr& node : m->ordered_nodes()) {
    // The call comes first in the condition, so bodies are processed even after a change was
    // already recorded.
    if (run_step_on_bodies(step, node)) changed = true;
    if (is_two_state_recurrent_cell(node) && broadcast_cell_states_to_batch(node)) changed = true;
    auto loop = as_loop(node);
    if (loop != nullptr && loop->first_body() != nullptr) {
      for (const graph::node_ptr& inner : loop->first_body()->ordered_nodes()) {
        // This pass reaches states that enter the body through its parameters. States that are
        // constants inside the body are not touched by it.
        if (is_two_state_recurrent_cell(inner) && broadcast_body_cell_states_to_batch(node, inner))
          changed = true;
      }
    }
  }
  return changed;
}

bool recurrent_state_batch_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  return run_recurrent_state_batch(*this, m);
}

}  // namespace inferium::transformations
