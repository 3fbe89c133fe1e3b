/*
 * Implements the strided slice node from construction to constant folding. Construction stores the
 * masks and runs validate_node, which adds missing strides and infers the output shape. Host
 * evaluation turns the index tensors and masks into one spec that fixes both the output shape and
 * the elements copied. Bound and symbol propagation first ask index_inputs_usable whether the
 * slice is determined. Folding uses the same mask rule: an index input that its mask covers is
 * replaced by zeros, and the result is then sought by bound evaluation on a clone.
 */
#include "inferium/ops/slicing/strided_slice_op.hpp"

#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/node_default_behaviour.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v3.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"

namespace inferium::ops {

namespace {

// Turns the source of input i back into an output port of the producing node, the form that
// make_default_strides takes. The index matters for producers with several outputs.
graph::output_port source_port(const graph::node_base& node, std::uint64_t i) {
  return node.input_source_node(i)->output_port(node.input_source(i).index());
}

}  // namespace

strided_slice_op::strided_slice_op(const graph::output_port& data, const graph::output_port& begin,
                                   const graph::output_port& end, const graph::output_port& strides,
                                   const strided_slice_masks& masks)
    : op_base({data, begin, end, strides}) {
  // The masks must be in place before run_validation, because validate_node checks them and the
  // shape rule reads them.
  set_masks(masks);
  for (std::uint64_t i = 1; i <= 3; ++i) graph::add_input_marker_attribute(input_port(i));
  run_validation();
}

// Builds the strides before delegating, so the node starts with four inputs and validate_node has
// nothing to add.
strided_slice_op::strided_slice_op(const graph::output_port& data, const graph::output_port& begin,
                                   const graph::output_port& end, const strided_slice_masks& masks)
    : strided_slice_op(data, begin, end, make_default_strides(begin, end)->default_output_port(), masks) {}

void strided_slice_op::set_masks(const strided_slice_masks& masks) {
  begin_mask_ = masks.begin;
  end_mask_ = masks.end;
  new_axis_mask_ = masks.new_axis;
  shrink_axis_mask_ = masks.shrink_axis;
  ellipsis_mask_ = masks.ellipsis;
}

strided_slice_masks strided_slice_op::masks() const {
  return {begin_mask_, end_mask_, new_axis_mask_, shrink_axis_mask_, ellipsis_mask_};
}

// The length may come from either input, as begin and end are lists of one length: a begin of
// unknown length with an end of shape {3} gives the constant {1, 1, 1}. Begin is asked first. If
// neither length is static, the strides become a small subgraph that takes its length from begin
// at run time.
graph::node_ptr make_default_strides(const graph::output_port& begin, const graph::output_port& end) {
  for (const graph::output_port* port : {&begin, &end}) {
    const core::partial_shape& shape = port->partial_shape();
    if (core::partial_shape_rank_is_static(shape) && core::partial_shape_static_rank(shape) == 1 &&
        core::dimension_is_static(core::partial_shape_at(shape, 0))) {
      const auto n = static_cast<std::uint64_t>(core::dimension_length(core::partial_shape_at(shape, 0)));
      return make_constant_node_from_int64_values(strided_slice_default_stride_type, {n}, {1});
    }
  }
  const core::partial_shape& shape = begin.partial_shape();
  INFERIUM_CHECK(core::partial_shape_rank_is_static(shape) && core::partial_shape_static_rank(shape) == 1,
                 "default strides need a one-dimensional begin input, not one of shape ", shape);
  // A scalar 1 is broadcast to the shape of begin, so the graph needs only the rank of begin, not
  // its length.
  auto one = make_constant_node_from_int32_values(strided_slice_default_stride_type, {}, {1});
  auto begin_shape = make_shape_of_typed_op(begin, strided_slice_default_stride_type);
  return make_broadcast_to_shape_op_v3(one->default_output_port(), begin_shape->default_output_port());
}

// Changes the node as well as checking it: a node with three inputs leaves with four. The order
// counts, since masks are checked before the shape rule uses them and strides are added before the
// input shapes are collected.
void strided_slice_op::validate_node() {
  const std::uint64_t count = input_count();
  INFERIUM_NODE_CHECK(*this, count == 3 || count == 4, "a strided slice takes three or four inputs, not ",
                      count);
  for (std::uint64_t i = 1; i <= 2; ++i) {
    const core::element_type t = input_element_type(i);
    INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(t), "the ",
                        strided_slice_input_names[i - 1], " input must hold integers, not ", t);
  }
  for (const std::vector<std::int64_t>* mask :
       {&begin_mask_, &end_mask_, &new_axis_mask_, &shrink_axis_mask_, &ellipsis_mask_}) {
    for (std::int64_t v : *mask) {
      INFERIUM_NODE_CHECK(*this, v == 0 || v == 1, "strided slice mask values must be 0 or 1, not ", v);
    }
  }
  // The begin mask sets the common size. With a begin mask {1, 0}, an end mask may be empty or
  // have two entries; with an empty begin mask, the others must be empty too.
  for (const std::vector<std::int64_t>* mask :
       {&end_mask_, &new_axis_mask_, &shrink_axis_mask_, &ellipsis_mask_}) {
    INFERIUM_NODE_CHECK(*this, mask->empty() || mask->size() == begin_mask_.size(),
                        "every non-empty strided slice mask must have the begin mask's ", begin_mask_.size(),
                        " entries, not ", mask->size());
  }
  // Once input 3 is set, input_count() is 4, so a later validation skips this step and keeps the
  // same strides. Evaluation, cloning and folding all rely on that fourth input.
  if (count < 4) {
    graph::node_ptr strides = make_default_strides(source_port(*this, 1), source_port(*this, 2));
    set_input_source(3, strides->default_output_port());
  }
  for (std::uint64_t i = 1; i <= 3; ++i) set_input_flag_a(i, true);
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  set_output_type(0, input_element_type(0),
                  infer_strided_slice_shape(*this, shapes, empty_tensor_accessor())[0]);
}

bool strided_slice_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr strided_slice_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // A clone always gets explicit strides; a list of three inputs is refused rather than given
  // default ones.
  INFERIUM_CHECK(inputs.size() == 4, "a strided slice is copied onto four inputs, not ", inputs.size());
  return make_strided_slice_op(inputs[0], inputs[1], inputs[2], inputs[3], masks());
}

bool strided_slice_op::has_evaluate() const { return input_count() == 4; }

// The slice is computed from the actual index values, so the output shape is exact here even where
// inference could give only a range. For data of length 10 with begin 2, end 8 and stride 3,
// elements 2 and 5 are copied.
bool strided_slice_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(inputs.size() == 4, "a strided slice reads four input tensors, not ", inputs.size());
  INFERIUM_CHECK(outputs.size() == 1, "a strided slice writes one output tensor, not ", outputs.size());
  const core::tensor_handle& data = inputs[0];
  const core::static_shape& data_shape = core::tensor_handle_shape(data);
  const strided_slice_spec spec = compute_strided_slice_spec(
      data_shape, graph::tensor_values_as_int64(inputs[1]), graph::tensor_values_as_int64(inputs[2]),
      graph::tensor_values_as_int64(inputs[3]), mask_to_axis_set(begin_mask_), mask_to_axis_set(end_mask_),
      mask_to_axis_set(new_axis_mask_), mask_to_axis_set(shrink_axis_mask_),
      mask_to_axis_set(ellipsis_mask_));
  const core::element_type type = core::tensor_handle_element_type(data);
  INFERIUM_CHECK(core::tensor_handle_element_type(outputs[0]) == type, "a strided slice of ", type,
                 " data writes a tensor of ", core::tensor_handle_element_type(outputs[0]));
  // The output must have its final shape before its data pointer is taken in the next call, since
  // the kernel writes through that pointer.
  core::tensor_handle_set_shape(outputs[0], spec.output_shape);
  strided_slice_copy_kernel(core::tensor_handle_data(data), core::tensor_handle_data(outputs[0]), data_shape,
                            spec, core::element_type_byte_size(type));
  return true;
}

// Tells whether the values of an index list are irrelevant because every possible entry is masked.
// A list of at most 3 entries is covered by the mask {1, 1, 1, 0} but not by {1, 1, 0}. An empty
// list is covered by any mask, and a scalar or a list without a finite upper length never is.
bool mask_covers_index_input(const core::partial_shape& shape, const std::vector<std::int64_t>& mask) {
  if (!core::partial_shape_rank_is_static(shape) || core::partial_shape_static_rank(shape) == 0) return false;
  const std::int64_t u = core::partial_shape_at(shape, 0).interval.max;
  if (u == core::interval_unbounded || u > static_cast<std::int64_t>(mask.size())) return false;
  for (std::int64_t k = 0; k < u; ++k) {
    if (mask[k] == 0) return false;
  }
  return true;
}

// Only unmasked entries have to be exact. With lower bounds {0, 2}, upper bounds {5, 2} and mask
// {1, 0}, entry 0 differs but is masked and entry 1 is fixed at 2, so the input is usable. Entries
// beyond the end of the mask count as unmasked.
bool index_input_bounds_usable(const graph::node_base& node, std::uint64_t i,
                               const std::vector<std::int64_t>& mask) {
  if (mask_covers_index_input(node.input_partial_shape(i), mask)) return true;
  const graph::tensor_descriptor& descriptor = node.input_descriptor(i);
  if (core::handle_is_null(descriptor.lower_value()) || core::handle_is_null(descriptor.upper_value()))
    return false;
  const std::vector<std::int64_t> lower = graph::tensor_values_as_int64(descriptor.lower_value());
  const std::vector<std::int64_t> upper = graph::tensor_values_as_int64(descriptor.upper_value());
  if (lower.size() != upper.size()) return false;
  const position_set masked = mask_to_axis_set(mask);
  for (std::size_t k = 0; k < lower.size(); ++k) {
    if (masked.count(static_cast<std::int64_t>(k)) == 0 && lower[k] != upper[k]) return false;
  }
  return true;
}

// Gate shared by the three propagation methods. Were an unmasked begin, end or stride uncertain,
// the lower and upper bounds could be sliced at different places and would no longer describe the
// same elements. Strides have no mask to excuse them, so their bounds must share one tensor.
bool strided_slice_op::index_inputs_usable() const {
  return input_count() == 4 && index_input_bounds_usable(*this, 1, begin_mask_) &&
         index_input_bounds_usable(*this, 2, end_mask_) && input_descriptor(3).bounds_share_data();
}

bool strided_slice_op::compute_lower_values(graph::tensor_list& outputs) const {
  return index_inputs_usable() && graph::evaluate_node_on_lower_bounds(*this, outputs);
}

bool strided_slice_op::compute_upper_values(graph::tensor_list& outputs) const {
  return index_inputs_usable() && graph::evaluate_node_on_upper_bounds(*this, outputs);
}

bool strided_slice_op::compute_value_symbols(graph::symbol_lists& symbols) const {
  return index_inputs_usable() && graph::propagate_value_symbols(*this, {0}, symbols);
}

// The zeros are placeholders: they are used only if every entry is masked, and a masked begin or
// end is ignored. This lets a fold go ahead although the original input is computed at run time.
graph::output_port replace_fully_masked_index_input(const graph::output_port_list& values, std::uint64_t i,
                                                    const std::vector<std::int64_t>& mask) {
  const graph::output_port& value = values.at(i);
  const core::partial_shape& shape = value.partial_shape();
  // The length of the zero list is the static length of the input if known, else the rank of the
  // data if known, else the size of the mask.
  std::uint64_t n = mask.size();
  const core::partial_shape& data = values.at(0).partial_shape();
  if (core::partial_shape_rank_is_static(shape) && core::partial_shape_static_rank(shape) >= 1 &&
      core::dimension_is_static(core::partial_shape_at(shape, 0))) {
    n = static_cast<std::uint64_t>(core::dimension_length(core::partial_shape_at(shape, 0)));
  } else if (core::partial_shape_rank_is_static(data)) {
    n = core::partial_shape_static_rank(data);
  }
  if (!mask_covers_index_input(shape, mask)) return value;
  // Zero-filled by construction.
  auto zeros = std::make_shared<graph::constant_node>(value.element_type(), core::static_shape{n});
  return zeros->default_output_port();
}

// Requiring four inputs also meets the precondition of clone_on_inputs, which fold_constants calls
// after this test.
bool strided_slice_op::can_fold_constants(const graph::output_port_list& inputs) const {
  return !graph::node_folding_disabled(this) && inputs.size() == 4;
}

// Tries the general fold first. If that fails, it clones the node with covered index inputs
// replaced by zeros and looks for a constant behind the output of the clone. This node's own
// inputs are not rewired; the result is handed back through outputs.
bool strided_slice_op::fold_constants(graph::output_port_list& outputs,
                                      const graph::output_port_list& inputs) {
  if (op_base::fold_constants(outputs, inputs)) return true;
  if (!can_fold_constants(inputs)) return false;
  const graph::output_port begin = replace_fully_masked_index_input(inputs, 1, begin_mask_);
  const graph::output_port end = replace_fully_masked_index_input(inputs, 2, end_mask_);
  graph::node_ptr copy = clone_on_inputs({inputs[0], begin, end, inputs[3]});
  const graph::output_port o = copy->output_port(0);
  std::vector<graph::node_base*> order;
  // A false result means that the output cannot be reached by bound evaluation, so there is
  // nothing to fold.
  if (!graph::collect_bound_evaluation_order(o, order)) return false;
  // Held as owners for the rest of the fold: the bound evaluation below may release values that
  // only the collected nodes referred to, and their attributes are copied at the end.
  graph::node_list collected;
  collected.reserve(order.size());
  for (graph::node_base* node : order) collected.push_back(node->self());
  // One node with folding disabled stops the whole fold, because the constant would replace its
  // work too.
  for (const graph::node_ptr& node : collected) {
    if (graph::node_folding_disabled(node.get())) return false;
  }
  std::shared_ptr<graph::constant_node> constant = graph::constant_from_source(o);
  if (!constant) return false;
  // An empty list is given one slot, and outputs is touched here only once a constant exists.
  if (outputs.empty()) outputs.resize(1);
  outputs[0] = constant->default_output_port();
  // The constant stands in for all collected nodes, so it takes over the runtime attributes of
  // each.
  for (const graph::node_ptr& node : collected) graph::copy_runtime_attributes_node_to_node(node, constant);
  return true;
}

std::shared_ptr<strided_slice_op> make_strided_slice_op(const graph::output_port& data,
                                                        const graph::output_port& begin,
                                                        const graph::output_port& end,
                                                        const graph::output_port& strides,
                                                        const strided_slice_masks& masks) {
  return std::make_shared<strided_slice_op>(data, begin, end, strides, masks);
}

// Adapter that supplies the node's own masks to the overload taking them explicitly, so validation
// and other callers share one rule.
std::vector<core::partial_shape> infer_strided_slice_shape(
    const strided_slice_op& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor) {
  return infer_strided_slice_shape(node, node.masks(), input_shapes, accessor);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(strided_slice_op, inferium::ops::strided_slice_op)
