#include "inferium/transformations/steps/model_reshape.hpp"

#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model_order.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* not_parameter_condition = "reshaped port is output 0 of a parameter";
constexpr const char* not_parameter_open = "cannot reshape ";
constexpr const char* not_parameter_close = ": it is not a parameter of the model";
constexpr const char* step_record_version = "step1";

template <typename Map>
Map identity_map() {
  Map map(8);
  map.max_load_factor(1.0f);
  return map;
}

}  // namespace

const core::type_info_record& reshape_preparation_step::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("reshape_preparation_step", step_record_version, nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

bool reshape_preparation_step::run_on_model(const std::shared_ptr<graph::model>& /*m*/) { return false; }

std::shared_ptr<transformations::transform_step> step_sequence_add_reshape_step(
    transformations::step_sequence& sequence) {
  return transformations::make_registered_step<reshape_preparation_step>(sequence);
}

void model_apply_shapes(graph::model& m, const parameter_shape_map& parameter_shapes,
                        const variable_shape_map& state_shapes) {
  // Model list order, so that the first failing parameter is always the same one.
  for (const auto& parameter : m.parameters()) {
    auto found = parameter_shapes.find(parameter);
    if (found != parameter_shapes.end()) parameter->set_shape_checked(found->second);
  }
  for (const auto& variable : m.state_variables()) {
    auto found = state_shapes.find(variable);
    if (found != state_shapes.end()) variable->shape = found->second;
  }
  m.validate();
}

void model_reshape(graph::model& m, const port_shape_map& input_shapes, const state_shape_map& state_shapes) {
  if (input_shapes.empty()) return;

  auto parameter_changes = identity_map<parameter_shape_map>();
  for (const auto& [port, shape] : input_shapes) {
    std::shared_ptr<graph::graph_input_node> parameter;
    for (const auto& candidate : m.parameters()) {
      if (output_port_equal(graph::output_port(candidate, 0), port)) {
        parameter = candidate;
        break;
      }
    }
    if (parameter == nullptr) {
      std::ostringstream message;
      stream_text_node(message, not_parameter_open, *port.node()) << not_parameter_close;
      core::throw_check_failure(__FILE__, __LINE__, not_parameter_condition, core::empty_error_context,
                                message.str());
    }
    const core::partial_shape& current = parameter->output_partial_shape(0);
    if (!core::partial_shape_is_static(current) || core::partial_shape_not_equal(current, shape)) {
      parameter_changes[parameter] = shape;
    }
  }
  if (parameter_changes.empty()) return;

  auto state_changes = identity_map<variable_shape_map>();
  auto previous_states = identity_map<variable_shape_map>();
  for (const auto& variable : m.state_variables()) {
    for (const auto& [identifier, shape] : state_shapes) {
      if (identifier == variable->identifier && core::partial_shape_not_equal(shape, variable->shape)) {
        state_changes[variable] = shape;
        previous_states[variable] = variable->shape;
      }
    }
  }

  auto saved_parameters = identity_map<parameter_shape_map>();
  for (const auto& parameter : m.parameters())
    saved_parameters[parameter] = parameter->output_partial_shape(0);

  const std::shared_ptr<graph::model> shared = m.shared_from_this();
  try {
    transformations::step_sequence sequence(reshape_sequence_name);
    step_sequence_add_reshape_step(sequence)->adopt_settings(sequence.settings());
    if (sequence.validate_each_step()) transformations::step_sequence_add_builtin_step(sequence);
    transformations::run_step_sequence(sequence, shared);
    model_apply_shapes(m, parameter_changes, state_changes);
  } catch (...) {
    // Never leave the model half reshaped: the saved shapes go back, then the failure goes on.
    // A failure of the restoring validation itself is not what the caller needs to see.
    try {
      model_apply_shapes(m, saved_parameters, previous_states);
    } catch (...) {
    }
    throw;
  }
}

void model_reshape_by_position(graph::model& m, const position_shape_map& input_shapes,
                               const state_shape_map& state_shapes) {
  port_shape_map by_port;
  for (const auto& [position, shape] : input_shapes) by_port[m.input(position)] = shape;
  model_reshape(m, by_port, state_shapes);
}

}  // namespace inferium::transformations
