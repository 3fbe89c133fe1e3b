/*
 * Connects the ports of an operation to the parameters and results of its bodies, and carries
 * input types and shapes into a body. The setters share one order: find the body indices, take the
 * next free port index, attach the port, record a description that ties the indices together, then
 * validate the operation. The single-body setters fail when an index is not found, while the
 * multi-body ones skip that body. The last functions check descriptions and read constant inputs.
 */
#include "inferium/ops/control/body_port_ops.hpp"

#include <unordered_set>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"

namespace inferium::ops {
namespace {

// The count is tested before first_body is called. Callers rely on this body being number 0, since
// they record their descriptions in list 0.
graph::model& first_body_checked(multi_body_op_base& op) {
  INFERIUM_NODE_CHECK(op, op.body_count() >= 1 && op.first_body() != nullptr, "the operation has no body");
  return *op.first_body();
}

// The lookup reports a missing parameter as a negative index, so the sign must be tested before
// the cast to unsigned; otherwise -1 would become a huge index.
std::uint64_t parameter_index_checked(multi_body_op_base& op, graph::model& body,
                                      const graph::node_base* parameter) {
  const std::int64_t p = body.parameter_index(parameter);
  INFERIUM_NODE_CHECK(op, p >= 0, "the parameter is not in the body");
  return static_cast<std::uint64_t>(p);
}

// A missing result shows up as an index not below the result count, unlike the negative index of a
// missing parameter.
std::uint64_t result_index_checked(multi_body_op_base& op, graph::model& body,
                                   const graph::output_port& value) {
  const std::uint64_t j = body.result_for_output(value);
  INFERIUM_NODE_CHECK(op, j < body.result_count(), "the value is not a result of the body");
  return j;
}

// Callers build the description with output index 0 as a filler, and the real index is written
// here. With 3 outputs present, the new one gets index 3, the count becomes 4 and port 3 is
// returned. The description and the count must both be in place before validation runs.
graph::output_port add_output(multi_body_op_base& op,
                              const std::shared_ptr<output_description>& description) {
  const std::uint64_t o = op.output_count();
  description->output_index = o;
  op.output_descriptions()[0].push_back(description);
  op.set_output_count(o + 1);
  op.run_validation();
  return op.self()->output_port(o);
}

}  // namespace

// Feeds one new operation input to matching parameters in any number of bodies. The index is read
// before the input is attached: with 2 inputs present, the value becomes input 2, and each
// description recorded here refers to 2. A body that is null or does not own the parameter is
// skipped, so parameters of different bodies can come in one list.
void multi_body_set_input(multi_body_op_base& op, const graph::output_port& value,
                          const graph::parameter_list& parameters) {
  const std::uint64_t k = op.input_count();
  op.set_input_source(k, value);
  for (const auto& parameter : parameters) {
    for (std::uint64_t b = 0; b < op.body_count(); ++b) {
      const auto& body = op.body(b);
      if (!body) continue;
      const std::int64_t p = body->parameter_index(parameter.get());
      if (p < 0) continue;
      op.input_descriptions()[b].push_back(
          std::make_shared<invariant_input_description>(k, static_cast<std::uint64_t>(p)));
    }
  }
  op.run_validation();
}

// Joins results of different bodies into one new output: each description pairs the result's index
// in its own body with the same output index. If the value is result 0 in one body and result 2 in
// another, with one output present, the pairs are (0, 1) and (2, 1). Null results and bodies
// without a match add no description, but the output is still created.
graph::output_port multi_body_set_output(multi_body_op_base& op, const graph::result_list& results) {
  const std::uint64_t o = op.output_count();
  for (const auto& result : results) {
    for (std::uint64_t b = 0; b < op.body_count(); ++b) {
      const auto& body = op.body(b);
      if (!body || !result) continue;
      const std::uint64_t j = body->result_for_output(result->output_port(0));
      if (j >= body->result_count()) continue;
      op.output_descriptions()[b].push_back(std::make_shared<body_output_description>(j, o));
    }
  }
  op.set_output_count(o + 1);
  op.run_validation();
  return op.self()->output_port(o);
}

void body_set_invariant_input(single_body_op_base& op,
                              const std::shared_ptr<graph::graph_input_node>& parameter,
                              const graph::output_port& value) {
  // Both lookups come before the input is attached, so a missing body or parameter fails with the
  // operation's inputs unchanged.
  graph::model& body = first_body_checked(op);
  const std::uint64_t p = parameter_index_checked(op, body, parameter.get());
  const std::uint64_t k = op.input_count();
  op.set_input_source(k, value);
  op.input_descriptions()[0].push_back(std::make_shared<invariant_input_description>(k, p));
  op.run_validation();
}

void body_set_sliced_input(single_body_op_base& op, const std::shared_ptr<graph::graph_input_node>& parameter,
                           const graph::output_port& value, std::int64_t start, std::int64_t stride,
                           std::int64_t part_size, std::int64_t end, std::int64_t axis) {
  graph::model& body = first_body_checked(op);
  const std::uint64_t p = parameter_index_checked(op, body, parameter.get());
  const std::uint64_t k = op.input_count();
  op.set_input_source(k, value);
  // The slicing values are stored as given; this function checks only the body and the parameter
  // itself.
  op.input_descriptions()[0].push_back(
      std::make_shared<sliced_input_description>(k, p, start, stride, part_size, end, axis));
  op.run_validation();
}

// Ties three indices together: the operation input with the initial value, the body parameter that
// receives it, and the body result that supplies the successive value. The result and the
// parameter are both looked up before the operation changes.
void body_set_merged_input(single_body_op_base& op, const std::shared_ptr<graph::graph_input_node>& parameter,
                           const graph::output_port& initial_value,
                           const graph::output_port& successive_value) {
  graph::model& body = first_body_checked(op);
  const std::uint64_t v = result_index_checked(op, body, successive_value);
  const std::uint64_t p = parameter_index_checked(op, body, parameter.get());
  const std::uint64_t k = op.input_count();
  op.set_input_source(k, initial_value);
  op.input_descriptions()[0].push_back(std::make_shared<merged_input_description>(k, p, v));
  op.run_validation();
}

// Exposes the body value of one iteration as a new output; the iteration number is stored
// unchecked here.
graph::output_port body_get_iter_value(single_body_op_base& op, const graph::output_port& body_value,
                                       std::int64_t iteration) {
  graph::model& body = first_body_checked(op);
  const std::uint64_t j = result_index_checked(op, body, body_value);
  return add_output(op, std::make_shared<body_output_description>(j, 0, iteration));
}

graph::output_port body_get_concatenated_slices(single_body_op_base& op, const graph::output_port& body_value,
                                                std::int64_t start, std::int64_t stride,
                                                std::int64_t part_size, std::int64_t end, std::int64_t axis) {
  graph::model& body = first_body_checked(op);
  const std::uint64_t j = result_index_checked(op, body, body_value);
  return add_output(op,
                    std::make_shared<concat_output_description>(j, 0, start, stride, part_size, end, axis));
}

// Short form with start 0, stride 1, part size 1 and end -1; only the axis is chosen by the
// caller.
graph::output_port body_get_concatenated_slices(single_body_op_base& op, const graph::output_port& body_value,
                                                std::int64_t axis) {
  return body_get_concatenated_slices(op, body_value, 0, 1, 1, -1, axis);
}

// Enforces a one-to-one pairing and returns it ordered by output index. The pairs result 0 to
// output 1 and result 2 to output 0 come back as outputs 0, 1. A second use of result 0 fails even
// when it names a different output. An empty list gives an empty map.
std::map<std::uint64_t, std::shared_ptr<output_description>> check_unique_output_descriptions(
    const graph::node_base& op, const output_description_list& list) {
  std::unordered_set<std::uint64_t> values;
  std::map<std::uint64_t, std::shared_ptr<output_description>> by_output;
  for (const auto& description : list) {
    INFERIUM_NODE_CHECK(op, values.count(description->body_result_index) == 0, "body result ",
                        description->body_result_index, " feeds more than one output");
    INFERIUM_NODE_CHECK(op, by_output.count(description->output_index) == 0,
                        "an output is fed by more than one body result");
    values.insert(description->body_result_index);
    by_output.emplace(description->output_index, description);
  }
  return by_output;
}

void propagate_inputs_to_body(const graph::node_base& op, graph::model& body,
                              const input_description_list& list) {
  // Every index is checked before the first parameter changes, so a failure leaves the body as it was.
  for (const auto& description : list) {
    INFERIUM_NODE_CHECK(op, description->body_parameter_index < body.parameters().size(), "body parameter ",
                        description->body_parameter_index, " does not exist");
    INFERIUM_NODE_CHECK(op, description->input_index < op.input_count(), "operation input ",
                        description->input_index, " does not exist");
  }
  for (const auto& description : list) {
    const auto& parameter = body.parameters()[description->body_parameter_index];
    parameter->set_shape_checked(op.input_partial_shape(description->input_index));
    parameter->set_declared_element_type(op.input_element_type(description->input_index));
  }
  // Validation waits until every listed parameter has its new shape and type, so the body is not
  // inferred from a mix of old and new inputs.
  body.validate();
}

// Boolean constants are read here byte by byte and normalized, so bytes {0, 1, 255} give {0, 1,
// 1}; other inputs go to the general constant reader. An index past the last input gives a default
// list. An empty boolean constant still sets found, which tells it apart from an input with no
// known values.
optional_value_list<std::int64_t> input_constant_flags(const graph::node_base& op, std::uint64_t i) {
  if (i >= op.input_count()) return {};
  const auto* constant = dynamic_cast<const graph::constant_node*>(op.input_source_node_ptr(i));
  if (constant != nullptr && constant->element_type() == core::element_type_boolean) {
    optional_value_list<std::int64_t> out;
    out.found = true;
    const auto* bytes = static_cast<const unsigned char*>(constant->data());
    for (std::uint64_t i = 0; i < constant->element_count(); ++i) out.values.push_back(bytes[i] != 0 ? 1 : 0);
    return out;
  }
  return input_constant_values(op, i, empty_tensor_accessor());
}

}  // namespace inferium::ops
