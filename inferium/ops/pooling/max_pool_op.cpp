#include "inferium/ops/pooling/max_pool_op.hpp"

#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/adapter_records.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/max_pool_kernels.hpp"

namespace inferium::ops {

namespace {

constexpr const char* one_input_text = "Max pooling takes exactly one data input; got ";
constexpr const char* index_type_text = "Max-pooling indices must have element type i32 or i64; got ";

using promoted_types = core::element_code_list<core::element_code::bf16, core::element_code::f16>;

max_pool_geometry geometry_of(const max_pool_base& node, const core::static_shape& input,
                              const core::static_shape& output, const pool_size_list& pads_begin,
                              const pool_size_list& pads_end) {
  max_pool_geometry g;
  g.input_shape = input;
  g.output_shape = output;
  g.kernel = node.kernel();
  g.strides = node.strides();
  g.dilations.assign(node.kernel().size(), 1);
  g.pads_begin = pads_begin;
  g.pads_end = pads_end;
  return g;
}

bool tensors_set(const graph::tensor_list& tensors) {
  for (const core::tensor_handle& t : tensors)
    if (!core::handle_is_set(t)) return false;
  return true;
}

}  // namespace

void visit_rounding_type_attribute(core::attribute_visitor& visitor, const std::string& name,
                                   pool_rounding_type& field) {
  visit_in_scope(visitor, name, [&](const std::string& qualified) {
    rounding_mode_attribute_adapter adapter(field);
    visitor.on_enum_adapter(qualified, adapter);
  });
}

void visit_pool_padding_mode_attribute(core::attribute_visitor& visitor, const std::string& name,
                                       padding_mode& field) {
  visit_in_scope(visitor, name, [&](const std::string& qualified) {
    padding_mode_attribute_adapter adapter(field);
    visitor.on_enum_adapter(qualified, adapter);
  });
}

max_pool_base::max_pool_base(const graph::output_port& data, const pool_size_list& strides,
                             const pool_size_list& pads_begin, const pool_size_list& pads_end,
                             const pool_size_list& kernel, pool_rounding_type rounding, padding_mode mode)
    : op_base(graph::output_port_list{data}),
      kernel_(kernel),
      strides_(strides),
      pads_begin_(pads_begin),
      pads_end_(pads_end),
      padding_mode_(mode),
      rounding_type_(rounding) {}

// ---- max_pool_op

max_pool_op::max_pool_op(const graph::output_port& data, const pool_size_list& strides,
                         const pool_size_list& pads_begin, const pool_size_list& pads_end,
                         const pool_size_list& kernel, pool_rounding_type rounding, padding_mode mode)
    : max_pool_base(data, strides, pads_begin, pads_end, kernel, rounding, mode) {
  run_validation();
}

bool max_pool_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

std::vector<core::partial_shape> max_pool_shape_infer(const max_pool_op& node,
                                                      const std::vector<core::partial_shape>& shapes,
                                                      pool_size_list& pads_begin, pool_size_list& pads_end) {
  // The input count is checked here too: an empty list has no shape to read.
  INFERIUM_NODE_CHECK(node, shapes.size() == 1, one_input_text, shapes.size());
  const pool_size_list dilations(node.kernel().size(), 1);
  return {pool_shape_infer_steps(node, node.window_attributes(), shapes[0], dilations, pads_begin, pads_end,
                                 true)};
}

void max_pool_op::validate_node() {
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  const std::vector<core::partial_shape> out = max_pool_shape_infer(*this, shapes, pads_begin_, pads_end_);
  set_output_type(0, input_element_type(0), out[0]);
}

graph::node_ptr max_pool_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_max_pool_op(inputs.at(0), strides_, pads_begin_, pads_end_, kernel_, rounding_type_,
                          padding_mode_);
}

bool max_pool_op::has_evaluate() const {
  const core::element_type type = input_element_type(0);
  return max_pool_value_types::contains(type) || promoted_types::contains(type);
}

bool max_pool_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  if (inputs.size() != 1 || outputs.size() != 1 || !tensors_set(inputs) || !tensors_set(outputs))
    return false;
  const core::static_shape input_shape = core::tensor_handle_shape(inputs[0]);
  pool_size_list begin = pads_begin_;
  pool_size_list end = pads_end_;
  const core::partial_shape out =
      max_pool_shape_infer(*this, {core::partial_shape_from_static_shape(input_shape)}, begin, end).at(0);
  const core::static_shape output_shape = core::partial_shape_to_lengths(out);
  core::tensor_handle_set_shape(outputs[0], output_shape);
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (core::tensor_handle_element_type(outputs[0]) == type &&
      max_pool_type_dispatch(type, inputs[0], outputs[0],
                             geometry_of(*this, input_shape, output_shape, begin, end)))
    return true;
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

// ---- indexed classes

indexed_max_pool_base::indexed_max_pool_base(const graph::output_port& data, const pool_size_list& strides,
                                             const pool_size_list& dilations,
                                             const pool_size_list& pads_begin, const pool_size_list& pads_end,
                                             const pool_size_list& kernel, pool_rounding_type rounding,
                                             padding_mode mode, core::element_type index_type,
                                             std::int64_t axis)
    : max_pool_base(data, strides, pads_begin, pads_end, kernel, rounding, mode),
      dilations_(dilations),
      index_element_type_(index_type),
      axis_(axis) {}

std::vector<core::partial_shape> indexed_max_pool_base::indexed_shape_infer(
    const std::vector<core::partial_shape>& shapes, pool_size_list& pads_begin, pool_size_list& pads_end,
    bool strict) const {
  INFERIUM_NODE_CHECK(*this, shapes.size() == 1, one_input_text, shapes.size());
  pool_size_list dilations = dilations_;
  default_unit_dilations(dilations, kernel_.size());
  const core::partial_shape out =
      pool_shape_infer_steps(*this, window_attributes(), shapes[0], dilations, pads_begin, pads_end, strict);
  return {out, out};
}

std::vector<core::partial_shape> indexed_max_pool_shape_infer(const indexed_max_pool_op& node,
                                                              const std::vector<core::partial_shape>& shapes,
                                                              pool_size_list& pads_begin,
                                                              pool_size_list& pads_end) {
  pool_size_list dilations = node.pool_get_dilations();
  default_unit_dilations(dilations, node.kernel().size());
  INFERIUM_NODE_CHECK(node, shapes.size() == 1, one_input_text, shapes.size());
  const core::partial_shape out = pool_shape_infer_steps(node, node.window_attributes(), shapes[0], dilations,
                                                         pads_begin, pads_end, true);
  return {out, out};
}

std::vector<core::partial_shape> indexed_max_pool_v2_shape_infer(
    const indexed_max_pool_v2_op& node, const std::vector<core::partial_shape>& shapes,
    pool_size_list& pads_begin, pool_size_list& pads_end) {
  pool_size_list dilations = node.pool_get_dilations();
  default_unit_dilations(dilations, node.kernel().size());
  INFERIUM_NODE_CHECK(node, shapes.size() == 1, one_input_text, shapes.size());
  const core::partial_shape out = pool_shape_infer_steps(node, node.window_attributes(), shapes[0], dilations,
                                                         pads_begin, pads_end, false);
  return {out, out};
}

void indexed_max_pool_base::validate_indexed(bool strict) {
  INFERIUM_NODE_CHECK(
      *this, index_element_type_ == core::element_type_i32 || index_element_type_ == core::element_type_i64,
      index_type_text, index_element_type_);
  if (input_count() >= 1 && core::partial_shape_rank_is_static(input_partial_shape(0))) {
    axis_ = graph::normalize_axis_checked(axis_, core::partial_shape_rank(input_partial_shape(0)), this);
  }
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  const std::vector<core::partial_shape> out = indexed_shape_infer(shapes, pads_begin_, pads_end_, strict);
  set_output_count(2);
  set_output_type(0, input_element_type(0), out[0]);
  set_output_type(1, index_element_type_, out[1]);
}

bool indexed_max_pool_base::has_evaluate() const {
  const core::element_type type = input_element_type(0);
  return indexed_max_pool_value_types::contains(type) || promoted_types::contains(type);
}

bool indexed_max_pool_base::evaluate_on_host(graph::tensor_list& outputs,
                                             const graph::tensor_list& inputs) const {
  if (inputs.size() != 1 || outputs.size() != 2 || !tensors_set(inputs) || !tensors_set(outputs))
    return false;
  const core::static_shape input_shape = core::tensor_handle_shape(inputs[0]);
  pool_size_list begin = pads_begin_;
  pool_size_list end = pads_end_;
  const core::partial_shape out =
      indexed_shape_infer({core::partial_shape_from_static_shape(input_shape)}, begin, end, strict_rounding())
          .at(0);
  const core::static_shape output_shape = core::partial_shape_to_lengths(out);
  core::tensor_handle_set_shape(outputs[0], output_shape);
  max_pool_geometry g = geometry_of(*this, input_shape, output_shape, begin, end);
  g.dilations = dilations_;
  default_unit_dilations(g.dilations, kernel_.size());
  // An axis that validation could not normalise (the rank was unknown then) is normalised against
  // the tensor's rank; one outside it is a check failure.
  g.axis = graph::normalize_axis_checked(
      axis_, core::dimension_from_length(static_cast<std::int64_t>(input_shape.size())), this);
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (core::tensor_handle_element_type(outputs[0]) == type &&
      indexed_max_pool_type_dispatch(outputs, inputs, g))
    return true;
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

indexed_max_pool_op::indexed_max_pool_op(const graph::output_port& data, const pool_size_list& strides,
                                         const pool_size_list& dilations, const pool_size_list& pads_begin,
                                         const pool_size_list& pads_end, const pool_size_list& kernel,
                                         pool_rounding_type rounding, padding_mode mode,
                                         core::element_type index_type, std::int64_t axis)
    : indexed_max_pool_base(data, strides, dilations, pads_begin, pads_end, kernel, rounding, mode,
                            index_type, axis) {
  run_validation();
}

bool indexed_max_pool_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr indexed_max_pool_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_indexed_max_pool_op(inputs.at(0), strides_, dilations_, pads_begin_, pads_end_, kernel_,
                                  rounding_type_, padding_mode_, index_element_type_, axis_);
}

indexed_max_pool_v2_op::indexed_max_pool_v2_op(const graph::output_port& data, const pool_size_list& strides,
                                               const pool_size_list& dilations,
                                               const pool_size_list& pads_begin,
                                               const pool_size_list& pads_end, const pool_size_list& kernel,
                                               pool_rounding_type rounding, padding_mode mode,
                                               core::element_type index_type, std::int64_t axis)
    : indexed_max_pool_base(data, strides, dilations, pads_begin, pads_end, kernel, rounding, mode,
                            index_type, axis) {
  run_validation();
}

bool indexed_max_pool_v2_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr indexed_max_pool_v2_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_indexed_max_pool_v2_op(inputs.at(0), strides_, dilations_, pads_begin_, pads_end_, kernel_,
                                     rounding_type_, padding_mode_, index_element_type_, axis_);
}

std::shared_ptr<max_pool_op> make_max_pool_op(const graph::output_port& data, const pool_size_list& strides,
                                              const pool_size_list& pads_begin,
                                              const pool_size_list& pads_end, const pool_size_list& kernel,
                                              pool_rounding_type rounding, padding_mode mode) {
  return std::make_shared<max_pool_op>(data, strides, pads_begin, pads_end, kernel, rounding, mode);
}

std::shared_ptr<indexed_max_pool_op> make_indexed_max_pool_op(
    const graph::output_port& data, const pool_size_list& strides, const pool_size_list& dilations,
    const pool_size_list& pads_begin, const pool_size_list& pads_end, const pool_size_list& kernel,
    pool_rounding_type rounding, padding_mode mode, core::element_type index_type, std::int64_t axis) {
  return std::make_shared<indexed_max_pool_op>(data, strides, dilations, pads_begin, pads_end, kernel,
                                               rounding, mode, index_type, axis);
}

std::shared_ptr<indexed_max_pool_v2_op> make_indexed_max_pool_v2_op(
    const graph::output_port& data, const pool_size_list& strides, const pool_size_list& dilations,
    const pool_size_list& pads_begin, const pool_size_list& pads_end, const pool_size_list& kernel,
    pool_rounding_type rounding, padding_mode mode, core::element_type index_type, std::int64_t axis) {
  return std::make_shared<indexed_max_pool_v2_op>(data, strides, dilations, pads_begin, pads_end, kernel,
                                                  rounding, mode, index_type, axis);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(max_pool_op, inferium::ops::max_pool_op)
INFERIUM_OP_DEFAULT_FACTORY(indexed_max_pool_op, inferium::ops::indexed_max_pool_op)
INFERIUM_OP_DEFAULT_FACTORY(indexed_max_pool_v2_op, inferium::ops::indexed_max_pool_v2_op)
