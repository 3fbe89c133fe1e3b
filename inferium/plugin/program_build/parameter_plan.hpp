#pragma once
// The plan of the lifted input weights: after the lifting sweep, which model parameters stay device
// inputs of the program, which leave the model (scale and zero-point inputs of lifted weights), and
// where each kept input's scale and zero point come from. Applying it rebuilds the per-input arrays
// of every program step and removes the planned parameters from the model.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/plugin/program_build/device_program.hpp"
#include "inferium/plugin/device_steps/input_weights_record.hpp"

namespace inferium::plugin {

// Indices are relative: parameter index minus the first planned parameter.
struct parameter_plan {
  std::vector<std::int64_t> kept_indices;
  std::map<std::int64_t, std::int64_t> scale_index_by_weights;
  std::map<std::int64_t, std::int64_t> zero_point_input_by_weights;
  program_node_list removed_parameters;
  // Kept parameters of element type i4, i8, u4 or u8.
  std::set<std::int64_t> low_bit_indices;
  // One per planned parameter: the host tensor of its zero-point constant, or an empty handle.
  std::vector<core::tensor_handle> zero_point_constant_tensors;
};

// Reads the model's parameters from `first_planned_parameter` on. A record that pairs parameters
// before that index or outside the model, or that leaves the counts inconsistent, is a general
// error; a negative first index is one too.
parameter_plan compute_parameter_plan(const graph::model& model, std::int64_t first_planned_parameter,
                                      const transformations::input_weights_record& record);

// Replaces the step's input tensors, scales, zero points and sources by one entry per kept index.
// A relative index outside the step's sources is a general error and leaves the step unchanged.
void apply_parameter_plan(program_step& step, const parameter_plan& plan);

// Three tracked absolute parameter indices; the first equal to -1 means none are tracked.
using tracked_parameter_indices = std::array<std::int64_t, 3>;

// Removes the planned parameters from the model and validates it. The tracked indices (when given
// and tracking) follow their parameters to their new positions; a tracked parameter that was itself
// removed becomes -1. An out-of-range tracked index is a general error before anything changes.
void remove_planned_parameters(graph::model& model, tracked_parameter_indices* tracked,
                               const parameter_plan& plan);

// The whole application: every step in order, then the removal with the first step's tracked
// indices (`tracked` may be null, for example with no steps).
void apply_parameter_plan_to_program(graph::model& model, std::vector<program_step*>& steps,
                                     tracked_parameter_indices* tracked, const parameter_plan& plan);

}  // namespace inferium::plugin
