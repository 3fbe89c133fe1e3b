/*
 * Shares tensors among the outputs of instance steps, so that an output can take over a tensor
 * whose earlier holder has no reads pending. The constructor turns the graph's links into reader
 * counts; plan() then walks the steps, passes each instance output to assign_output() and counts
 * off what the step itself read. The walk uses the counts up, so readers() gives the reads still
 * pending at that point, not the original total.
 */
#include "inferium/runtime/tensor_planner.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::runtime {

tensor_planner::tensor_planner(execution_graph_ptr graph, tensor_allocator allocator)
    : graph_(std::move(graph)), allocator_(std::move(allocator)) {
  INFERIUM_CHECK(graph_ != nullptr, "The tensor planner needs an execution graph");
  INFERIUM_TRACE(4, "Counting the readers of the step outputs");
  consumed_.assign(graph_->steps.size(), {});
  for (const auto& [consumer, producer] : graph_->step_links) {
    if (consumer == plugin::no_program_port || producer == plugin::no_program_port) continue;
    ++readers_[producer];
    consumed_.at(consumer.first).push_back(producer);
  }
  // No step counts these reads off, so a tensor that holds a network output is never handed to a
  // later step.
  for (const u64_pair& output : graph_->output_links) ++readers_[output];
}

std::uint64_t tensor_planner::readers(const step_port_key& key) const {
  const auto it = readers_.find(key);
  return it == readers_.end() ? 0 : it->second;
}

void tensor_planner::plan() {
  INFERIUM_TRACE(4, "Planning the tensors of the instance outputs");
  const execution_graph& graph = *graph_;
  for (std::uint64_t i = 0; i < graph.steps.size(); ++i) {
    const execution_step& step = graph.steps[i];
    if (step.compiled.implementation() == nullptr && !step.owner_index) continue;
    INFERIUM_TRACE(4, "Step ", i);
    if (step.owner_index) {
      const execution_step& owner = graph.steps.at(*step.owner_index);
      INFERIUM_CHECK(owner.compiled.implementation() != nullptr, "Step ", i, " names owner ",
                     *step.owner_index, ", which has no compiled sub-model");
      const std::uint64_t outputs = dispatcher::compiled_model_handle_outputs(owner.compiled).size();
      for (std::uint64_t j = 0; j < outputs; ++j) assign_output(i, j);
    }
    // The step's reads are counted off only after its outputs have tensors, so an output can't
    // land on a tensor the step still reads. With instances 1, 2 and 3 of step 0 in a chain, step
    // 2 needs a second tensor because {1, 0} still has one reader; step 3 then takes the first
    // one.
    for (const step_port_key& key : consumed_.at(i)) {
      auto it = readers_.find(key);
      if (it != readers_.end() && it->second > 0) --it->second;
    }
  }
  for (const auto& [key, pool] : pools_)
    INFERIUM_TRACE(4, "Pool of step ", key.first, " port ", key.second, ": ", pool.size(), " tensors");
}

void tensor_planner::assign_output(std::uint64_t i, std::uint64_t j) {
  INFERIUM_TRACE(4, "Output ", j, " of step ", i);
  const execution_graph& graph = *graph_;
  const execution_step& step = graph.steps.at(i);
  if (!step.owner_index) INFERIUM_THROW("Step ", i, " owns its outputs; only instance outputs are planned");
  const std::uint64_t p = *step.owner_index;
  // Tensors are shared only within one owner port, so shape, element type and device fit without a
  // check.
  std::vector<planned_entry>& pool = pools_[{p, j}];
  for (planned_entry& entry : pool) {
    if (readers(entry.owner) == 0) {
      entry.owner = {i, j};
      assignment_[{i, j}] = entry.tensor;
      return;
    }
  }
  const execution_step& owner = graph.steps.at(p);
  const graph::const_output_port& port = dispatcher::compiled_model_handle_output(owner.compiled, j);
  core::static_shape shape = port.static_shape();
  if (owner.chunking) {
    INFERIUM_CHECK(owner.chunking->output_axis < shape.size(), "The output axis ",
                   owner.chunking->output_axis, " of chunked step ", p, " is beyond the rank ", shape.size(),
                   " of its output ", j);
    // The port describes a single chunk, while the planned tensor has to hold the whole output
    // along this axis.
    shape[owner.chunking->output_axis] = owner.chunking->full_length;
  }
  core::tensor_handle tensor = allocator_(port.element_type(), shape, graph_step_device_name(graph, p));
  if (!core::handle_is_set(tensor))
    INFERIUM_THROW("The allocator gave no tensor for output ", j, " of step ", i);
  pool.push_back({tensor, {i, j}});
  assignment_[{i, j}] = tensor;
}

}  // namespace inferium::runtime
