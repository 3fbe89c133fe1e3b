/*
 * Infers the body parameter shapes and the output shapes of a loop, and forwards its host
 * evaluation to loop_body_evaluate. Validation works out from constants whether the loop is
 * skipped and how many iterations it runs, pushes the input shapes into the body, and then adjusts
 * parameters fed by earlier iterations until the body's shapes stop changing. Only then are the
 * outputs derived, since they depend on the settled body results and on num_iterations. Input 0 is
 * the trip count and input 1 the execution condition; special_body_ports names the body's
 * iteration parameter and condition result, with a negative index for a port that is not set. A
 * copy must receive these ports before it is validated.
 */
#include "inferium/ops/control/loop_op.hpp"

#include <limits>
#include <map>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/framework/body_attribute_adapters.hpp"
#include "inferium/ops/control/body_port_ops.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/loop_body_evaluation.hpp"

namespace inferium::ops {
namespace {

// An unknown rank is accepted, because it may still turn out to be 0 or 1.
bool rank_is_0_or_1(const core::partial_shape& shape) {
  return !core::partial_shape_rank_is_static(shape) || core::partial_shape_static_rank(shape) <= 1;
}

// Saturating length x count for a concatenated dimension.
std::int64_t saturating_multiply(std::int64_t length, std::int64_t count) {
  // The zero test must come first, as the next line divides by count. Neither argument may be
  // negative; the caller passes a static dimension length and an iteration count it has tested.
  if (length == 0 || count == 0) return 0;
  // Comparing with the quotient avoids computing a product that overflows. For length 2^62 and
  // count 2, the quotient is 2^62 - 1, so the result is clamped to the maximum.
  if (length > std::numeric_limits<std::int64_t>::max() / count)
    return std::numeric_limits<std::int64_t>::max();
  return length * count;
}

// The reference points at a node owned by the body and lives only as long as the body keeps that
// result.
const graph::result_node& body_result(const graph::node_base& op, const graph::model& body,
                                      std::uint64_t index) {
  INFERIUM_NODE_CHECK(op, index < body.result_count(), "body result ", index,
                      " does not exist; the body has ", body.result_count());
  return *body.results()[index];
}

// The body is const but the parameter is not: validate_node uses the returned reference to change
// declared shapes and types.
graph::graph_input_node& body_parameter(const graph::node_base& op, const graph::model& body,
                                        std::uint64_t index) {
  INFERIUM_NODE_CHECK(op, index < body.parameters().size(), "body parameter ", index,
                      " does not exist; the body has ", body.parameters().size());
  return *body.parameters()[index];
}

}  // namespace

// The two positions are fixed, as validate_node reads the trip count from input 0 and the
// execution condition from input 1.
loop_op::loop_op(const graph::output_port& trip_count, const graph::output_port& execution_condition) {
  set_input_source(0, trip_count);
  set_input_source(1, execution_condition);
}

void loop_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, body_count() == 1, "The loop needs one body, not ", body_count());
  INFERIUM_NODE_CHECK(*this, input_descriptions().size() == 1, "The loop needs one input description list");
  INFERIUM_NODE_CHECK(*this, output_descriptions().size() == 1, "The loop needs one output description list");
  INFERIUM_NODE_CHECK(*this, input_count() >= 2, "The loop needs a trip count and an execution condition");
  INFERIUM_NODE_CHECK(*this, body(0) != nullptr, "The loop body is not set");
  graph::model& loop_body = *body(0);
  const input_description_list& inputs = input_descriptions()[0];
  const output_description_list& outputs = output_descriptions()[0];

  // The sign is tested before the cast, since a negative index would become a huge unsigned one
  // and fail the range check in body_parameter.
  if (special_body_ports.current_iteration_parameter_index >= 0) {
    const auto& parameter = body_parameter(
        *this, loop_body, static_cast<std::uint64_t>(special_body_ports.current_iteration_parameter_index));
    INFERIUM_NODE_CHECK(*this, rank_is_0_or_1(parameter.declared_shape()),
                        "The iteration parameter must have rank 0 or 1");
  }
  INFERIUM_NODE_CHECK(*this, rank_is_0_or_1(input_partial_shape(1)),
                      "The execution condition must have rank 0 or 1");
  // Stays false unless the condition is a known constant zero; it is used only when the outputs
  // are shaped, further down.
  bool execution_false = false;
  if (const auto condition = input_constant_flags(*this, 1); condition.found) {
    INFERIUM_NODE_CHECK(*this, condition.values.size() == 1, "The execution condition must hold one value");
    execution_false = condition.values[0] == 0;
  }
  // Without a condition result the loop is not fully described yet, so validation stops early: no
  // shape has reached the body and no output type has been set.
  if (special_body_ports.condition_result_index < 0) return;

  const auto& condition_result =
      body_result(*this, loop_body, static_cast<std::uint64_t>(special_body_ports.condition_result_index));
  INFERIUM_NODE_CHECK(*this, rank_is_0_or_1(condition_result.input_partial_shape(0)),
                      "The body condition must have rank 0 or 1");
  bool always_true = false;
  // Turns a known body condition into an iteration count. A false one still means one iteration,
  // because the condition is a result of the body and exists only after the body has run.
  auto record = [&](const optional_value_list<std::int64_t>& flags) {
    INFERIUM_NODE_CHECK(*this, flags.values.size() == 1, "The body condition must hold one value");
    if (flags.values[0] != 0)
      always_true = true;
    else
      num_iterations = 1;
  };
  // A constant inside the body is the simplest case. Otherwise, if the condition result is fed
  // directly by a body parameter, the search moves to the operation input that feeds this
  // parameter.
  if (const auto flags = input_constant_flags(condition_result, 0); flags.found) {
    record(flags);
  } else if (const auto* parameter =
                 dynamic_cast<const graph::graph_input_node*>(condition_result.input_source_node_ptr(0))) {
    for (const auto& d : inputs) {
      // Parameter indices are not range-checked until the binding loop further down, so a bad one
      // is skipped here instead of being used to index the vector.
      if (d->body_parameter_index >= loop_body.parameters().size() ||
          loop_body.parameters()[d->body_parameter_index].get() != parameter)
        continue;
      // The input index has not been checked yet either; input_constant_flags answers not found
      // for one beyond the inputs.
      if (const auto outer = input_constant_flags(*this, d->input_index); outer.found) record(outer);
    }
  }

  INFERIUM_NODE_CHECK(*this, rank_is_0_or_1(input_partial_shape(0)), "The trip count must have rank 0 or 1");
  if (const auto trip = input_constant_values(*this, 0, empty_tensor_accessor()); trip.found) {
    INFERIUM_NODE_CHECK(*this, trip.values.size() == 1, "The trip count must hold one value");
    // A negative count means no limit: the number of iterations stays unknown.
    if (always_true && trip.values[0] >= 0) num_iterations = trip.values[0];
  }

  // Counts the descriptions that also feed the trip count or the execution condition into the
  // body. Those inputs may go without a description; all others need one.
  std::int64_t bound_special = 0;
  for (const auto& d : inputs)
    if (d->input_index <= 1) ++bound_special;
  const std::int64_t d_count = 2 - bound_special;
  // Must precede the cast below: three such descriptions give -1, which would wrap to a huge
  // unsigned value.
  INFERIUM_NODE_CHECK(*this, d_count >= 0,
                      "Too many input descriptions bind the trip count or the condition");
  // With five inputs and neither special input bound, three descriptions are expected (2 + 3). If
  // the trip count also feeds the body, four are expected (1 + 4).
  INFERIUM_NODE_CHECK(*this, static_cast<std::uint64_t>(d_count) + inputs.size() == input_count(),
                      "The loop has ", input_count(), " inputs but ", inputs.size(), " input descriptions");

  // Maps a body result to the parameter that receives its value in the next iteration; filled from
  // the merged inputs and used by the shape adjustment below.
  std::map<std::uint64_t, std::uint64_t> back_edges;
  for (const auto& d : inputs) {
    INFERIUM_NODE_CHECK(*this, d->input_index < input_count(), "operation input ", d->input_index,
                        " does not exist");
    graph::graph_input_node& parameter = body_parameter(*this, loop_body, d->body_parameter_index);
    const core::partial_shape& source = input_partial_shape(d->input_index);
    // The parameter sees one part, not the whole input: a source of {8, 3} sliced on axis 0 with
    // part size 2 gives {2, 3}, and part size -1 gives {?, 3}.
    if (const auto* sliced = description_as<sliced_input_description>(d.get())) {
      INFERIUM_NODE_CHECK(*this, sliced->part_size == -1 || sliced->part_size >= 1,
                          "A sliced input has part size ", sliced->part_size,
                          "; a part holds at least one element (or -1 for an unknown length)");
      parameter.set_declared_element_type(input_element_type(d->input_index));
      if (core::partial_shape_rank_is_static(source)) {
        // A negative axis is resolved against the source rank, so this needs the static rank
        // tested just above.
        const std::int64_t axis =
            graph::normalize_axis_checked(sliced->axis, core::partial_shape_rank(source), this);
        core::partial_shape shape = source;
        core::partial_shape_at_mutable(shape, axis) =
            sliced->part_size == -1 ? core::dimension{} : core::dimension_from_length(sliced->part_size);
        parameter.set_shape_checked(shape);
      } else {
        parameter.set_shape_checked(core::partial_shape_make_dynamic());
      }
    } else if (const auto* merged = description_as<merged_input_description>(d.get())) {
      // Called only for its range check, so that a result index outside the body is refused before
      // it is stored as a back edge.
      body_result(*this, loop_body, merged->body_result_index);
      // The initial value sets the first shape. Later iterations may bring another one, which the
      // passes below reconcile.
      parameter.set_shape_checked(source);
      parameter.set_declared_element_type(input_element_type(d->input_index));
      back_edges[merged->body_result_index] = d->body_parameter_index;
    } else {
      parameter.set_shape_checked(source);
      parameter.set_declared_element_type(input_element_type(d->input_index));
    }
  }
  // Recomputes the body from its new parameter shapes; the result shapes read from here on depend
  // on it.
  loop_body.validate();

  // Without back edges the parameter shapes are already final, and with zero iterations no value
  // is ever carried over.
  if (!back_edges.empty() && num_iterations != 0) {
    // A known count bounds the passes, since a shape cannot be carried over more often than the
    // loop runs. With an unknown count the limit is only a backstop, and the loop normally ends at
    // the first pass that changes nothing.
    const std::uint64_t limit = num_iterations > 0 ? static_cast<std::uint64_t>(num_iterations) : 2147483647u;
    for (std::uint64_t pass = 0; pass < limit; ++pass) {
      bool changed = false;
      for (const auto& d : outputs) {
        // Only body output descriptions are followed here; a concatenated output describes the
        // joined values, not the one handed to the next iteration.
        if (description_as<body_output_description>(d.get()) == nullptr) continue;
        const auto edge = back_edges.find(d->body_result_index);
        if (edge == back_edges.end()) continue;
        // Taken as a copy, so the value stays fixed while the parameter is changed below.
        const core::partial_shape value =
            body_result(*this, loop_body, d->body_result_index).input_partial_shape(0);
        graph::graph_input_node& parameter = body_parameter(*this, loop_body, edge->second);
        const core::partial_shape& held = parameter.declared_shape();
        const bool v_static = core::partial_shape_rank_is_static(value);
        const bool p_static = core::partial_shape_rank_is_static(held);
        if (v_static && p_static) {
          const std::size_t rank = core::partial_shape_static_rank(value);
          // Different ranks have no common static form, so the parameter falls back to a dynamic
          // rank. Later passes then leave it alone, because both branches require a static
          // parameter rank.
          if (rank != core::partial_shape_static_rank(held)) {
            parameter.set_shape_checked(core::partial_shape_make_dynamic());
            changed = true;
            continue;
          }
          // Starts from the new value and opens only the dimensions whose intervals do not
          // overlap. A parameter of {1, 4} receiving {2, 4} becomes {?, 4}; if the body then
          // yields {?, 4}, the next pass finds an overlap everywhere and stops.
          core::partial_shape next = value;
          bool any = false;
          for (std::size_t k = 0; k < rank; ++k) {
            const auto a = core::partial_shape_at(value, static_cast<std::int64_t>(k)).interval;
            const auto b = core::partial_shape_at(held, static_cast<std::int64_t>(k)).interval;
            if (core::interval_intersect(a, b) == core::interval_empty()) {
              core::partial_shape_at_mutable(next, static_cast<std::int64_t>(k)) = core::dimension{};
              any = true;
            }
          }
          // When all intervals overlap, the parameter keeps its shape and this edge asks for no
          // further pass.
          if (any) {
            parameter.set_shape_checked(next);
            changed = true;
          }
        } else if (!v_static && p_static) {
          parameter.set_shape_checked(value);
          changed = true;
        }
      }
      if (!changed) break;
      // The changed parameters must flow through the body before the next pass compares its
      // results, and also before the outputs read them.
      loop_body.validate();
    }
  }

  for (const auto& d : outputs) {
    // Every output has one description, so an index at or beyond their number cannot be right; it
    // is refused before it could create that many outputs.
    INFERIUM_NODE_CHECK(*this, d->output_index < outputs.size(), "A loop output description names output ",
                        d->output_index, " of ", outputs.size(), " described outputs");
  }
  // Runs after the index checks have passed for the whole list, so a bad index is refused before
  // any output is written.
  for (const auto& d : outputs) {
    const auto& result = body_result(*this, loop_body, d->body_result_index);
    const core::element_type type = result.input_element_type(0);
    const core::partial_shape& value = result.input_partial_shape(0);
    if (const auto* concat = description_as<concat_output_description>(d.get())) {
      core::partial_shape shape = value;
      if (execution_false) {
        shape = core::partial_shape_from_lengths({0});
      } else if (core::partial_shape_rank_is_static(shape)) {
        const std::int64_t axis =
            graph::normalize_axis_checked(concat->axis, core::partial_shape_rank(shape), this);
        // A scalar has no dimension to join along, so it is treated as one element, and five
        // iterations give {5}.
        if (core::partial_shape_static_rank(shape) == 0) shape = core::partial_shape_from_lengths({1});
        // This reference points into shape, so it must be taken after the scalar case has replaced
        // shape; its length is read before the same dimension is overwritten.
        const core::dimension& dim = core::partial_shape_at(shape, axis);
        // A value of {3, 2} joined on axis 0 over four iterations gives {12, 2}. If the length or
        // the iteration count is unknown, that dimension becomes dynamic and the others stay.
        if (core::dimension_is_static(dim) && num_iterations >= 0)
          core::partial_shape_at_mutable(shape, axis) =
              core::dimension_from_length(saturating_multiply(core::dimension_length(dim), num_iterations));
        else
          core::partial_shape_at_mutable(shape, axis) = core::dimension{};
      }
      set_output_type(d->output_index, type, shape);
    } else if (description_as<body_output_description>(d.get()) != nullptr) {
      core::partial_shape shape = value;
      // When the loop is known not to start, a static leading dimension becomes 0, so {2, 3} gives
      // {0, 3}; a dynamic leading dimension is kept.
      if (execution_false && core::partial_shape_rank_is_static(shape)) {
        INFERIUM_NODE_CHECK(*this, core::partial_shape_static_rank(shape) > 0,
                            "A scalar body value cannot be emptied by a false execution condition");
        if (core::dimension_is_static(core::partial_shape_at(shape, 0)))
          core::partial_shape_at_mutable(shape, 0) = core::dimension_from_length(0);
      }
      set_output_type(d->output_index, type, shape);
    }
  }
  // Checked last because set_output_type above may have created the outputs. On a node that
  // started with none, two descriptions both naming output 0 leave one output and fail here.
  INFERIUM_NODE_CHECK(*this, outputs.size() == output_count(), "The loop has ", output_count(),
                      " outputs but ", outputs.size(), " output descriptions");
}

graph::node_ptr loop_op::clone_on_inputs(const graph::output_port_list& new_inputs) const {
  check_input_count(new_inputs);
  auto copy = std::make_shared<loop_op>();
  copy->set_input_sources(new_inputs);
  copy->set_output_count(output_descriptions()[0].size());
  copy->num_iterations = num_iterations;
  // The ports are copied before validation, which would otherwise stop early or examine the wrong
  // parameter and result.
  copy->special_body_ports = special_body_ports;
  // The body is cloned, not shared, because validating either loop rewrites the shapes of its
  // body's parameters.
  copy->set_first_body(body(0) ? graph::model_clone(*body(0)) : nullptr);
  for (const auto& d : input_descriptions()[0]) copy->input_descriptions()[0].push_back(d->copy());
  for (const auto& d : output_descriptions()[0]) copy->output_descriptions()[0].push_back(d->copy());
  copy->run_validation();
  return copy;
}

bool loop_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  return evaluate_on_host_with_context(outputs, inputs, core::property_map{});
}

bool loop_op::evaluate_on_host_with_context(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                                            const core::property_map& context) const {
  INFERIUM_NODE_CHECK(*this, body(0) != nullptr, "The loop body is not set");
  // The evaluation works on its own copy, so the caller's context stays unchanged.
  core::property_map local = context;
  loop_body_evaluate(*body(0), output_descriptions()[0], input_descriptions()[0], special_body_ports, outputs,
                     inputs, local);
  return true;
}

bool loop_op::visit_attributes(core::attribute_visitor& visitor) {
  INFERIUM_NODE_CHECK(
      *this, body_count() == 1 && input_descriptions().size() == 1 && output_descriptions().size() == 1,
      "A loop visits one body with its description lists");
  visit_body_model_attribute(visitor, loop_body_name, body(0));
  visit_input_description_list(visitor, loop_input_descriptions_name, input_descriptions()[0]);
  visit_output_description_list(visitor, loop_output_descriptions_name, output_descriptions()[0]);
  visit_special_body_ports(visitor, loop_special_body_ports_name, special_body_ports);
  return true;
}

bool loop_op::has_evaluate() const {
  // Tested first because a default-built loop has no input 0 whose type could be read.
  if (input_count() == 0) return false;
  // Support depends on the trip count's element type alone; the types used inside the body are not
  // examined.
  const core::element_type type = input_element_type(0);
  return type == core::element_type_i32 || type == core::element_type_i64;
}

graph::output_port loop_get_concatenated_slices(loop_op& op, const graph::output_port& body_value,
                                                std::int64_t start, std::int64_t stride,
                                                std::int64_t part_size, std::int64_t end, std::int64_t axis) {
  // The general slice arguments are accepted only in their one supported combination. The check
  // runs before the call below, so a refused request adds no output to the loop.
  INFERIUM_CHECK(
      start == 0 && stride == 1 && part_size == stride && end == -1,
      "A loop joins whole body values in iteration order (start 0, stride 1, part size 1, end -1), not "
      "start ",
      start, ", stride ", stride, ", part size ", part_size, ", end ", end);
  return body_get_concatenated_slices(op, body_value, start, stride, part_size, end, axis);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(loop_op, inferium::ops::loop_op)
