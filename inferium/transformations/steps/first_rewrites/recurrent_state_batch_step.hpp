#pragma once
// A whole-model step for recurrent cells whose two state inputs are constants stored for a batch
// of one: each such state is broadcast at run time to [batch, hidden], the batch read from the
// cell's data. For a cell inside a loop body the loop's outer input that feeds the state parameter
// is broadcast instead, the batch found by tracing dimension symbols through the body.

#include <memory>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/input_port.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

class recurrent_state_batch_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("recurrent_state_batch_step")
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
};

bool run_recurrent_state_batch(recurrent_state_batch_step& step, const std::shared_ptr<graph::model>& m);

// True for the two-state (four-gate) recurrent cells: data on input 0, states on inputs 1 and 2.
bool is_two_state_recurrent_cell(const graph::node_ptr& node);

// Both states of the cell against the batch of its data; true when one was re-pointed.
bool broadcast_cell_states_to_batch(const graph::node_ptr& cell);
// The states of a cell in the loop's body, through the loop's outer inputs.
bool broadcast_body_cell_states_to_batch(const graph::node_ptr& loop, const graph::node_ptr& cell);
// Re-points the input to broadcast(copy of its constant, concat(batch, the constant's dimension 1))
// when it reads a constant of rank 2 whose first dimension is 1; false otherwise.
bool broadcast_constant_state(graph::input_port input, const graph::node_ptr& batch);
// A one-element batch list read from the loop's outer input that carries the cell's batch, or
// empty. The body's parameter shapes are put back before it returns, also when it raises.
graph::node_ptr find_body_batch_source(const graph::node_ptr& loop, const graph::node_ptr& cell);
// The loop's input that feeds the body parameter; a general error naming both when none does.
graph::input_port loop_input_port_for_parameter(const graph::node_ptr& loop,
                                                const std::shared_ptr<graph::graph_input_node>& parameter);

}  // namespace inferium::transformations
