/*
 * Infers the output types and shapes of a two-branch conditional, copies such a node onto new
 * inputs and shows its bodies to attribute visitors. Validation first checks the structure that
 * later steps index into, then reads the condition. A constant condition selects one body, which
 * alone receives the input shapes and decides the outputs; otherwise both bodies are updated and
 * each output merges its two branch values. A body must receive its inputs before its results are
 * read, because the result shapes come from the validated body. In the bodies and in both kinds of
 * description list, index 0 is the then side and index 1 the else side.
 */
#include "inferium/ops/control/conditional_op.hpp"

#include <algorithm>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/framework/body_attribute_adapters.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/control/body_port_ops.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {
namespace {

// The output read by input 0 of body result `index`; an index outside the results fails naming the node.
struct branch_value {
  core::element_type type;
  core::partial_shape shape;
};

// Reports what the result node consumes, so the answer is current only after
// propagate_inputs_to_body has validated the body.
branch_value body_value(const graph::node_base& op, const graph::model& body, std::uint64_t index) {
  INFERIUM_NODE_CHECK(op, index < body.result_count(), "body result ", index,
                      " does not exist; the body has ", body.result_count());
  const auto& result = *body.results()[index];
  return {result.input_element_type(0), result.input_partial_shape(0)};
}

}  // namespace

conditional_op::conditional_op(const graph::output_port& condition) : multi_body_op_base(2) {
  set_input_source(0, condition);
}

core::partial_shape merge_branch_shapes(const core::partial_shape& then_shape,
                                        const core::partial_shape& else_shape) {
  // The static ranks read below exist only when both ranks are known.
  if (!core::partial_shape_rank_is_static(then_shape) || !core::partial_shape_rank_is_static(else_shape))
    return core::partial_shape_make_dynamic();
  const std::size_t t = core::partial_shape_static_rank(then_shape);
  const std::size_t e = core::partial_shape_static_rank(else_shape);
  if (t != e) {
    // Ranks 0 and 1 are the one mismatch that keeps a known rank: a scalar against {4} gives {?},
    // while {4} against {4, 2} gives a dynamic rank.
    if (t > 1 || e > 1) return core::partial_shape_make_dynamic();
    return core::partial_shape_from_dimensions(std::vector<core::dimension>{core::dimension{}});
  }
  std::vector<core::dimension> dims;
  dims.reserve(t);
  for (std::size_t k = 0; k < t; ++k) {
    const core::dimension& a = core::partial_shape_at(then_shape, static_cast<std::int64_t>(k));
    const core::dimension& b = core::partial_shape_at(else_shape, static_cast<std::int64_t>(k));
    // {2, 3} against {2, 5} gives {2, 3..5}. A bounded dimension such as 1..4 is not static, so it
    // takes the other path and loses its bounds, even against an identical one.
    if (core::dimension_is_static(a) && core::dimension_is_static(b)) {
      const std::int64_t x = core::dimension_length(a);
      const std::int64_t y = core::dimension_length(b);
      dims.push_back(x == y ? a : core::dimension_from_bounds(std::min(x, y), std::max(x, y)));
    } else {
      dims.push_back(core::dimension{});
    }
  }
  return core::partial_shape_from_dimensions(std::move(dims));
}

void conditional_op::validate_node() {
  // These checks come first because the code below indexes two bodies, two lists of each kind and
  // input 0 without testing again.
  INFERIUM_NODE_CHECK(*this, body_count() == 2, "The operation needs 2 bodies, not ", body_count());
  INFERIUM_NODE_CHECK(*this, input_descriptions().size() == 2,
                      "The operation needs 2 input description lists, not ", input_descriptions().size());
  INFERIUM_NODE_CHECK(*this, output_descriptions().size() == 2,
                      "The operation needs 2 output description lists, not ", output_descriptions().size());
  INFERIUM_NODE_CHECK(*this, input_count() >= 1, "The operation has no condition input");
  INFERIUM_NODE_CHECK(*this, body(0) != nullptr && body(1) != nullptr, "A body of the operation is not set");
  const core::partial_shape& condition = input_partial_shape(0);
  // A condition of unknown rank passes here; if it is constant, the value count is still checked
  // below.
  if (core::partial_shape_rank_is_static(condition)) {
    const std::size_t rank = core::partial_shape_static_rank(condition);
    INFERIUM_NODE_CHECK(*this, rank <= 1, "The condition must have rank 0 or 1, not ", rank);
  }
  // Each body feeds every output once, so an output index at or beyond a list's length cannot be
  // right; refusing it here also keeps a corrupt index from creating that many outputs.
  for (std::uint64_t b = 0; b < 2; ++b) {
    for (const auto& d : output_descriptions()[b]) {
      INFERIUM_NODE_CHECK(*this, d->output_index < output_descriptions()[b].size(), "Body ", b,
                          " feeds output ", d->output_index, " but describes only ",
                          output_descriptions()[b].size(), " outputs");
    }
  }
  const optional_value_list<std::int64_t> constant = input_constant_flags(*this, 0);
  if (constant.found) {
    INFERIUM_NODE_CHECK(*this, constant.values.size() == 1, "The condition must hold one value, not ",
                        constant.values.size());
    // True reads as 1 and selects body 0; 0 selects body 1. Any other nonzero value also counts as
    // true.
    const std::uint64_t s = constant.values[0] != 0 ? 0 : 1;
    graph::model& chosen = *body(s);
    propagate_inputs_to_body(*this, chosen, input_descriptions()[s]);
    // The outputs take the chosen body's shapes unmerged: with a constant true, branches of {2, 3}
    // and {2, 5} give {2, 3}, not {2, 3..5}.
    for (const auto& d : output_descriptions()[s]) {
      const branch_value value = body_value(*this, chosen, d->body_result_index);
      set_output_type(d->output_index, value.type, value.shape);
    }
    // Leaving here keeps the other body untouched, and its element types need not agree with the
    // chosen ones.
    return;
  }
  // Both bodies are brought up to date before the loop below reads any result from either of them.
  propagate_inputs_to_body(*this, *body(0), input_descriptions()[0]);
  propagate_inputs_to_body(*this, *body(1), input_descriptions()[1]);
  // Outputs described by the lists but not made yet (a node whose lists were set by attribute
  // visiting) are inferred as well.
  const std::uint64_t n = std::max<std::uint64_t>(output_count(), output_descriptions()[0].size());
  // Unique indices, each below the list's length, cover the whole range: three descriptions must
  // name outputs 0, 1 and 2. The maps let the two lists name them in different orders.
  const auto then_map = check_unique_output_descriptions(*this, output_descriptions()[0]);
  const auto else_map = check_unique_output_descriptions(*this, output_descriptions()[1]);
  for (std::uint64_t i = 0; i < n; ++i) {
    // This fails when the node already has more outputs than the then list describes, for example
    // three outputs against two descriptions.
    const auto t = then_map.find(i);
    INFERIUM_NODE_CHECK(*this, t != then_map.end(), "The then body feeds no output ", i);
    const auto e = else_map.find(i);
    INFERIUM_NODE_CHECK(*this, e != else_map.end(), "The else body feeds no output ", i);
    const branch_value then_value = body_value(*this, *body(0), t->second->body_result_index);
    const branch_value else_value = body_value(*this, *body(1), e->second->body_result_index);
    core::element_type merged = core::element_type_dynamic;
    INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, then_value.type, else_value.type),
                        "The branches give different element types: ", then_value.type, " and ",
                        else_value.type);
    // Outputs are written one at a time, so a failure at output 2 leaves the new types of outputs
    // 0 and 1 in place.
    set_output_type(i, merged, merge_branch_shapes(then_value.shape, else_value.shape));
  }
}

graph::node_ptr conditional_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  auto copy = std::make_shared<conditional_op>();
  copy->set_input_sources(inputs);
  copy->set_output_count(output_descriptions()[0].size());
  for (std::uint64_t b = 0; b < 2; ++b) {
    // The copy needs bodies of its own because validation writes input shapes into body
    // parameters; with a shared body, validating one node would change the other.
    copy->set_body(static_cast<std::int32_t>(b), body(b) ? graph::model_clone(*body(b)) : nullptr);
    for (const auto& d : input_descriptions()[b]) copy->input_descriptions()[b].push_back(d->copy());
    for (const auto& d : output_descriptions()[b]) copy->output_descriptions()[b].push_back(d->copy());
  }
  // Validation comes last since it reads the inputs, bodies and descriptions set above. A body
  // that was null here is copied as null and then refused by the check in validate_node.
  copy->run_validation();
  return copy;
}

bool conditional_op::visit_attributes(core::attribute_visitor& visitor) {
  // The lists are visited only when the node has both bodies' lists (a node being built may not).
  INFERIUM_NODE_CHECK(
      *this, body_count() == 2 && input_descriptions().size() == 2 && output_descriptions().size() == 2,
      "A conditional visits two bodies with their description lists");
  visit_body_model_attribute(visitor, conditional_then_body_name, body(0));
  visit_input_description_list(visitor, conditional_then_inputs_name, input_descriptions()[0]);
  visit_output_description_list(visitor, conditional_then_outputs_name, output_descriptions()[0]);
  visit_body_model_attribute(visitor, conditional_else_body_name, body(1));
  visit_input_description_list(visitor, conditional_else_inputs_name, input_descriptions()[1]);
  visit_output_description_list(visitor, conditional_else_outputs_name, output_descriptions()[1]);
  return true;
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(conditional_op, inferium::ops::conditional_op)
