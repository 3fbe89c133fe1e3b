#include "inferium/ops/state/variable_ops.hpp"

#include <cstring>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/shape_attribute_adapter.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/model_order.hpp"
#include "inferium/host/shared_pointer_attribute_adapter.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

// Attribute names: the id or the variable (11 characters), then the variable's type (13) and
// shape (14).
constexpr const char* variable_name = "variable_id";
constexpr const char* variable_type_name = "variable_type";
constexpr const char* shape_name = "variable_shape";

constexpr const char* no_reader_message = "No variable reader upstream has the id ";
constexpr const char* shape_count_message = "A variable write infers from exactly one input shape";
constexpr const char* id_message = "The variable's id differs from the writer's";
constexpr const char* type_message = "The written type differs from the variable's";
constexpr const char* shape_message = "The written shape differs from the variable's";
constexpr const char* no_variable_message = "The operation holds no variable";
constexpr const char* relaxes_message = "The variable's shape does not cover the initial value's: ";
constexpr const char* declared_type_message = "The variable's type differs from the initial value's: ";
constexpr const char* no_context_message = "The evaluation context holds no state values";
constexpr const char* output_count_message = "Exactly one output tensor is expected";
constexpr const char* zero_value_message = "A variable without initial value needs a static type and shape";
constexpr const char* clone_count_message = "A variable reader takes at most one input; this one was given ";

// The declared shape covers the given one: a dynamic rank, or the same static rank with every
// declared dimension containing the given interval.
bool shape_relaxes(const core::partial_shape& declared, const core::partial_shape& given) {
  if (!core::partial_shape_rank_is_static(declared)) return true;
  if (!core::partial_shape_rank_is_static(given) ||
      core::partial_shape_static_rank(declared) != core::partial_shape_static_rank(given))
    return false;
  for (std::size_t k = 0; k < core::partial_shape_static_rank(declared); ++k) {
    const core::dimension& d = core::partial_shape_at(declared, static_cast<std::int64_t>(k));
    const core::dimension& g = core::partial_shape_at(given, static_cast<std::int64_t>(k));
    if (core::dimension_min_length(d) > core::dimension_min_length(g)) return false;
    if (core::dimension_max_length(d) >= 0 &&
        (core::dimension_max_length(g) < 0 || core::dimension_max_length(g) > core::dimension_max_length(d)))
      return false;
  }
  return true;
}

// Stores the input into the variable's value (made on first use) and copies it to the output.
bool write_variable(const graph::node_base& node, const std::shared_ptr<graph::state_variable>& variable,
                    graph::tensor_list& outputs, const graph::tensor_list& inputs,
                    const core::property_map& context) {
  INFERIUM_CHECK(outputs.size() == 1 && inputs.size() == 1, output_count_message);
  graph::state_value_map& values = variable_values_of(node, context);
  std::shared_ptr<graph::state_value>& slot = values[variable];
  auto value = std::dynamic_pointer_cast<variable_value>(slot);
  if (!value) {
    value = std::make_shared<variable_value>();
    // A variable whose declared shape is not static takes the shape of what is written.
    const core::static_shape lengths = core::partial_shape_is_static(variable->shape)
                                           ? core::partial_shape_to_lengths(variable->shape)
                                           : core::tensor_handle_shape(inputs[0]);
    value->value = core::tensor_handle_allocate(core::tensor_handle_element_type(inputs[0]), lengths,
                                                core::make_default_allocator());
    slot = value;
  }
  value->reset = false;
  const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
  core::tensor_handle_set_shape(value->value, shape);
  core::tensor_handle_set_shape(outputs[0], shape);
  const std::uint64_t bytes = core::tensor_handle_byte_size(inputs[0]);
  INFERIUM_CHECK(core::tensor_handle_byte_size(outputs[0]) == bytes &&
                     core::tensor_handle_byte_size(value->value) == bytes,
                 type_message);
  if (bytes != 0) {
    std::memcpy(core::tensor_handle_data(outputs[0]), core::tensor_handle_data(inputs[0]), bytes);
    std::memcpy(core::tensor_handle_data(value->value), core::tensor_handle_data(inputs[0]), bytes);
  }
  return true;
}

void visit_variable_handle(core::attribute_visitor& visitor,
                           std::shared_ptr<graph::state_variable>& variable) {
  visitor.begin_scope(variable_name);
  const std::string qualified = visitor.qualified_name();
  host::shared_pointer_attribute_adapter<graph::state_variable> adapter(variable);
  visitor.on_other_adapter(qualified, adapter);
  visitor.end_scope();
}

}  // namespace

graph::state_value_map& variable_values_of(const graph::node_base& node, const core::property_map& context) {
  const auto found = context.find(graph::state_values_key);
  INFERIUM_NODE_CHECK(node, found != context.end() && found->second.implementation() != nullptr,
                      no_context_message);
  return graph::any_impl_as_state_value_map(*found->second.implementation());
}

// ---- writers ----

variable_write_op_v3::variable_write_op_v3(const graph::output_port& value, const std::string& variable_id)
    : op_base(graph::output_port_list{value}), variable_holder_with_id_part(variable_id) {
  run_validation();
}

void variable_write_op_v3::validate_node() {
  if (!variable()) {
    // The last reader with this id, in dependency order upstream of the input, declares the
    // variable.
    graph::node_list roots;
    for (std::uint64_t i = 0; i < input_count(); ++i) roots.push_back(input_source_node(i));
    for (const graph::node_ptr& node : graph::topological_order_nodes(roots)) {
      const auto* reader = dynamic_cast<const variable_read_op_v3*>(node.get());
      if (reader != nullptr && reader->variable() && reader->variable()->identifier == stored_id())
        set_variable(reader->variable());
    }
    INFERIUM_NODE_CHECK(*this, variable() != nullptr, no_reader_message, stored_id());
  }
  INFERIUM_NODE_CHECK(*this, input_count() == 1, shape_count_message);
  const graph::state_variable& info = *variable();
  INFERIUM_NODE_CHECK(*this, info.identifier == stored_id(), id_message);
  INFERIUM_NODE_CHECK(*this, input_element_type(0) == info.type, type_message);
  const core::partial_shape& shape = input_partial_shape(0);
  if (core::partial_shape_is_static(shape) && core::partial_shape_is_static(info.shape)) {
    INFERIUM_NODE_CHECK(*this,
                        core::partial_shape_to_lengths(shape) == core::partial_shape_to_lengths(info.shape),
                        shape_message);
  }
  set_output_type(0, input_element_type(0), shape);
}

graph::node_ptr variable_write_op_v3::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<variable_write_op_v3>(inputs[0], stored_id());
}

bool variable_write_op_v3::visit_attributes(core::attribute_visitor& visitor) {
  std::string id = stored_id();
  core::visit_text_field(visitor, variable_name, id);
  set_stored_id(id);
  return true;
}

bool variable_write_op_v3::evaluate_on_host_with_context(graph::tensor_list& outputs,
                                                         const graph::tensor_list& inputs,
                                                         const core::property_map& context) const {
  INFERIUM_NODE_CHECK(*this, variable() != nullptr, no_variable_message);
  return write_variable(*this, variable(), outputs, inputs, context);
}

variable_write_op_v6::variable_write_op_v6(const graph::output_port& value,
                                           std::shared_ptr<graph::state_variable> variable)
    : op_base(graph::output_port_list{value}), variable_holder_part(std::move(variable)) {
  run_validation();
}

void variable_write_op_v6::validate_node() {
  INFERIUM_NODE_CHECK(*this, variable() != nullptr, no_variable_message);
  const graph::state_variable info = *variable();
  INFERIUM_CHECK(core::element_type_compatible(input_element_type(0), info.type), "The input's element type ",
                 input_element_type(0), " does not match the variable's ", info.type);
  INFERIUM_CHECK(core::partial_shape_compatible(input_partial_shape(0), info.shape), "The input's shape ",
                 input_partial_shape(0), " does not match the variable's ", info.shape);
  set_output_type(0, input_element_type(0), input_partial_shape(0));
}

graph::node_ptr variable_write_op_v6::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<variable_write_op_v6>(inputs[0], variable());
}

bool variable_write_op_v6::visit_attributes(core::attribute_visitor& visitor) {
  std::shared_ptr<graph::state_variable> held = variable();
  visit_variable_handle(visitor, held);
  set_variable(held);
  return true;
}

bool variable_write_op_v6::evaluate_on_host_with_context(graph::tensor_list& outputs,
                                                         const graph::tensor_list& inputs,
                                                         const core::property_map& context) const {
  INFERIUM_NODE_CHECK(*this, variable() != nullptr, no_variable_message);
  return write_variable(*this, variable(), outputs, inputs, context);
}

// ---- readers ----

variable_read_op_v3::variable_read_op_v3(const graph::output_port& declaration,
                                         const std::string& variable_id)
    : op_base(graph::output_port_list{declaration}), variable_holder_with_id_part(variable_id) {
  run_validation();
}

void variable_read_op_v3::validate_node() {
  const graph::state_variable info{input_partial_shape(0), input_element_type(0), stored_id()};
  if (variable()) {
    // Every holder of the variable sees the new declaration.
    *variable() = info;
  } else {
    set_variable(std::make_shared<graph::state_variable>(info));
  }
  set_output_type(0, input_element_type(0), input_partial_shape(0));
}

graph::node_ptr variable_read_op_v3::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<variable_read_op_v3>(inputs[0], stored_id());
}

bool variable_read_op_v3::visit_attributes(core::attribute_visitor& visitor) {
  std::string id = stored_id();
  core::visit_text_field(visitor, variable_name, id);
  set_stored_id(id);
  return true;
}

variable_read_op_v6::variable_read_op_v6(const graph::output_port& initial_value,
                                         std::shared_ptr<graph::state_variable> variable)
    : op_base(graph::output_port_list{initial_value}), variable_holder_part(std::move(variable)) {
  run_validation();
}

variable_read_op_v6::variable_read_op_v6(std::shared_ptr<graph::state_variable> variable)
    : op_base(graph::output_port_list{}), variable_holder_part(std::move(variable)) {
  run_validation();
}

void variable_read_op_v6::validate_node() {
  INFERIUM_CHECK(variable() != nullptr, no_variable_message);
  const graph::state_variable info = *variable();
  if (input_count() == 1) {
    const core::element_type t = input_element_type(0);
    const core::partial_shape& s = input_partial_shape(0);
    INFERIUM_CHECK(shape_relaxes(info.shape, s), relaxes_message, info.shape, " against ", s);
    INFERIUM_CHECK(info.type == core::element_type_dynamic || info.type == t, declared_type_message,
                   info.type, " against ", t);
    if (!core::partial_shape_rank_is_static(info.shape) && info.type == core::element_type_dynamic) {
      set_output_type(0, t, s);
      return;
    }
  }
  set_output_type(0, info.type, info.shape);
}

graph::node_ptr variable_read_op_v6::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.empty()) return std::make_shared<variable_read_op_v6>(variable());
  if (inputs.size() == 1) return std::make_shared<variable_read_op_v6>(inputs[0], variable());
  INFERIUM_THROW(clone_count_message, given_name(), " ", inputs.size());
}

bool variable_read_op_v6::visit_attributes(core::attribute_visitor& visitor) {
  std::shared_ptr<graph::state_variable> held = variable();
  visit_variable_handle(visitor, held);
  set_variable(held);
  // A reader that holds no variable (made by its operation set's factory, visited by a visitor
  // that stores none) shows an open declaration, which it does not keep.
  graph::state_variable info =
      variable() != nullptr
          ? *variable()
          : graph::state_variable{core::partial_shape_make_dynamic(), core::element_type_dynamic, ""};
  visit_element_type_attribute(visitor, variable_type_name, info.type);
  visitor.begin_scope(shape_name);
  const std::string qualified = visitor.qualified_name();
  graph::partial_shape_adapter shape(info.shape);
  visitor.on_other_adapter(qualified, shape);
  visitor.end_scope();
  if (variable() != nullptr) *variable() = info;
  return true;
}

bool variable_read_op_v6::evaluate_on_host_with_context(graph::tensor_list& outputs,
                                                        const graph::tensor_list& inputs,
                                                        const core::property_map& context) const {
  INFERIUM_CHECK(outputs.size() == 1, output_count_message);
  INFERIUM_NODE_CHECK(*this, variable() != nullptr, no_variable_message);
  graph::state_value_map& values = variable_values_of(*this, context);
  core::tensor_handle source;
  const auto found = values.find(variable());
  if (found != values.end()) {
    const auto value = std::dynamic_pointer_cast<variable_value>(found->second);
    if (value && !value->reset) source = value->value;
  }
  if (!core::handle_is_set(source) && !inputs.empty()) source = inputs[0];
  if (!core::handle_is_set(source)) {
    const graph::state_variable& info = *variable();
    INFERIUM_CHECK(core::partial_shape_is_static(info.shape) && core::element_type_is_static(info.type),
                   zero_value_message);
    source = core::tensor_handle_allocate(info.type, core::partial_shape_to_lengths(info.shape),
                                          core::make_default_allocator());
    if (core::tensor_handle_byte_size(source) != 0)
      std::memset(core::tensor_handle_data(source), 0, core::tensor_handle_byte_size(source));
  }
  core::tensor_handle_set_shape(outputs[0], core::tensor_handle_shape(source));
  const std::uint64_t bytes = core::tensor_handle_byte_size(outputs[0]);
  INFERIUM_CHECK(core::tensor_handle_byte_size(source) == bytes, declared_type_message,
                 core::tensor_handle_element_type(source), " against ",
                 core::tensor_handle_element_type(outputs[0]));
  if (bytes != 0) std::memcpy(core::tensor_handle_data(outputs[0]), core::tensor_handle_data(source), bytes);
  return true;
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(variable_write_op_v3, inferium::ops::variable_write_op_v3)
INFERIUM_OP_DEFAULT_FACTORY(variable_write_op_v6, inferium::ops::variable_write_op_v6)
INFERIUM_OP_DEFAULT_FACTORY(variable_read_op_v3, inferium::ops::variable_read_op_v3)
INFERIUM_OP_DEFAULT_FACTORY(variable_read_op_v6, inferium::ops::variable_read_op_v6)
