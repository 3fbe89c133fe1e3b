#include "inferium/ops/selection/k_selection_ops.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/input_values_as_shape.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/k_selection_kernels.hpp"

namespace inferium::ops {

namespace {

using C = core::element_code;

bool is_index_type(core::element_type type) { return type.id() == C::i32 || type.id() == C::i64; }

template <typename T>
std::uint64_t single_count(const k_selection_op_base& node, const graph::constant_node& constant) {
  const std::vector<T> values = graph::constant_values_as_vector<T>(constant);
  INFERIUM_NODE_CHECK(node, values.size() == 1, "The count of a k-selection must be ", "one value, not ",
                      values.size(), " values");
  if constexpr (std::is_signed_v<T>) {
    INFERIUM_NODE_CHECK(node, values[0] >= 0, "The count of a k-selection ",
                        "must not be negative: ", +values[0], " was given");
  }
  return static_cast<std::uint64_t>(values[0]);
}

}  // namespace

void visit_k_selection_mode(core::attribute_visitor& visitor, const std::string& name,
                            k_selection_mode& field) {
  visit_enum_text_attribute(visitor, name, field, core::enum_names_s26a());
}

void visit_result_order(core::attribute_visitor& visitor, const std::string& name, result_order& field) {
  visit_enum_text_attribute(visitor, name, field, core::enum_names_s26b());
}

const std::string& result_order_text(result_order order) {
  return core::enum_value_to_name(core::enum_names_s26b(), static_cast<std::int32_t>(order));
}

// Shape inference.

std::vector<core::partial_shape> k_selection_shape_infer(const k_selection_op_base& node,
                                                         const std::vector<core::partial_shape>& input_shapes,
                                                         const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 2, "");
  INFERIUM_NODE_CHECK(node, is_index_type(node.index_element_type()),
                      "The index element type of a k-selection must be i32 or i64, not ",
                      node.index_element_type());
  const core::partial_shape& data = input_shapes[0];
  if (core::partial_shape_rank_is_static(data) && core::partial_shape_static_rank(data) == 0) {
    graph::check_failure_with_input(__FILE__, __LINE__, "data rank >= 1", node, input_shapes,
                                    "A k-selection needs data of rank 1 or more");
  }
  if (!core::dimension_compatible(core::partial_shape_rank(input_shapes[1]),
                                  core::dimension_from_length(0))) {
    graph::check_failure_with_input(__FILE__, __LINE__, "k rank compatible with 0", node, input_shapes,
                                    "The count of a k-selection must be a scalar");
  }
  core::partial_shape result = data;
  if (!core::partial_shape_rank_is_static(data)) return {result, result};
  const std::int64_t a = graph::normalize_axis_checked(node.axis(), core::partial_shape_rank(data), &node);
  core::dimension& d = core::partial_shape_at_mutable(result, a);
  const std::optional<core::partial_shape> k =
      input_values_as_shape_by_rule(node, 1, accessor, non_negative_length_rule{&node});
  if (k.has_value()) {
    INFERIUM_NODE_CHECK(node,
                        core::partial_shape_rank_is_static(*k) && core::partial_shape_static_rank(*k) == 1,
                        "The count of a k-selection", " holds ",
                        core::partial_shape_rank_is_static(*k) ? core::partial_shape_static_rank(*k) : 0,
                        " values where one is needed");
    const core::dimension& kd = core::partial_shape_at(*k, 0);
    if (core::dimension_is_static(kd)) {
      d = kd;
    } else {
      // Interval bounds as stored: an unbounded upper bound is the largest 64-bit value.
      const std::int64_t lo = std::min(d.interval.min, kd.interval.min);
      const std::int64_t hi = d.interval.max == core::interval_unbounded
                                  ? core::interval_unbounded
                                  : std::min(d.interval.max, kd.interval.max);
      d = core::dimension_from_bounds(lo, hi);
    }
  } else {
    d = core::dimension_from_bounds(0, d.interval.max);
  }
  return {result, result};
}

// The base.

k_selection_op_base::k_selection_op_base(const graph::output_port& data, const graph::output_port& k,
                                         std::int64_t axis, k_selection_mode mode, result_order order,
                                         core::element_type index_type)
    : op_base({data, k}),
      axis_(axis),
      normalized_axis_(-1),
      mode_(mode),
      order_(order),
      index_type_(index_type) {
  graph::add_input_marker_attribute(input_port(1));
}

void k_selection_op_base::check_k_element_type(core::element_type type) const {
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(type),
                      "The count of a k-selection must be of an integral type, not ", type);
}

void k_selection_op_base::set_axis(const core::dimension& rank, std::int64_t axis) {
  axis_ = axis;
  normalized_axis_ = core::dimension_is_static(rank) ? graph::normalize_axis_checked(axis, rank, this) : -1;
}

std::int64_t k_selection_op_base::normalized_axis() const {
  INFERIUM_NODE_CHECK(*this, normalized_axis_ != -1, "The axis of the k-selection is not known yet");
  return normalized_axis_;
}

std::uint64_t k_selection_op_base::read_k_constant(const graph::constant_node& constant,
                                                   core::element_type type) const {
  check_k_element_type(type);
  switch (type.id()) {
    case C::i8:
      return single_count<std::int8_t>(*this, constant);
    case C::i16:
      return single_count<std::int16_t>(*this, constant);
    case C::i32:
      return single_count<std::int32_t>(*this, constant);
    case C::i64:
      return single_count<std::int64_t>(*this, constant);
    case C::u8:
    case C::u16:
    case C::u32:
    case C::u64:
      return single_count<std::uint64_t>(*this, constant);
    default:
      return 0;
  }
}

std::uint64_t k_selection_op_base::k() const {
  if (const auto* constant = dynamic_cast<const graph::constant_node*>(input_source_node_ptr(1))) {
    const std::uint64_t k = read_k_constant(*constant, input_element_type(1));
    if (k != 0) return k;
  }
  const core::partial_shape& data = input_partial_shape(0);
  if (core::partial_shape_is_static(data)) {
    return static_cast<std::uint64_t>(core::dimension_length(core::partial_shape_at(data, normalized_axis_)));
  }
  return 0;
}

void k_selection_op_base::validate_node() {
  check_k_element_type(input_element_type(1));
  set_axis(core::partial_shape_rank(input_partial_shape(0)), axis_);
  const std::vector<core::partial_shape> shapes =
      k_selection_shape_infer(*this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  set_output_type(0, input_element_type(0), shapes[0]);
  set_output_type(1, index_type_, shapes[1]);
}

bool k_selection_op_base::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

bool k_selection_op_base::has_evaluate() const {
  const core::element_type data = input_element_type(0);
  const core::element_type k = input_element_type(1);
  const bool data_ok = data.id() == C::f16 || data.id() == C::f32 || data.id() == C::i32 ||
                       data.id() == C::i64 || data.id() == C::u32 || data.id() == C::u64;
  const bool k_ok = k.id() == C::i8 || k.id() == C::i16 || k.id() == C::i32 || k.id() == C::i64 ||
                    k.id() == C::u8 || k.id() == C::u16 || k.id() == C::u32 || k.id() == C::u64;
  return data_ok && k_ok;
}

k_selection_run_shape k_selection_shape_of_run(const k_selection_op_base& node,
                                               const graph::tensor_list& inputs) {
  INFERIUM_CHECK(inputs.size() == 2, "A k-selection reads two input tensors, not ", inputs.size());
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  const vector_tensor_accessor accessor(inputs);
  const std::vector<core::partial_shape> result = k_selection_shape_infer(node, shapes, accessor);
  k_selection_run_shape run{core::partial_shape_to_lengths(result[0]), 0};
  const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
  run.axis = static_cast<std::size_t>(
      graph::normalize_axis_value(node.axis(), static_cast<std::int64_t>(run.output.size())));
  // A count of 0 selects the whole axis.
  if (run.output[run.axis] == 0) run.output[run.axis] = data_shape[run.axis];
  // A line offers only its own records: a larger count would leave positions without a value.
  INFERIUM_NODE_CHECK(node, run.output[run.axis] <= data_shape[run.axis], "A k-selection of ",
                      run.output[run.axis], " elements cannot be taken from lines of ", data_shape[run.axis]);
  return run;
}

bool k_selection_op_base::evaluate_on_host(graph::tensor_list& outputs,
                                           const graph::tensor_list& inputs) const {
  const k_selection_run_shape run = k_selection_shape_of_run(*this, inputs);
  INFERIUM_CHECK(outputs.size() == 2, "A k-selection writes 2 tensors, not ", outputs.size());
  const core::static_shape& out_shape = run.output;
  const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
  const std::size_t a = run.axis;
  for (core::tensor_handle& t : outputs) core::tensor_handle_set_shape(t, out_shape);
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  const core::element_type index_type = core::tensor_handle_element_type(outputs[1]);
  if (core::tensor_handle_element_type(outputs[0]) == type &&
      k_selection_dispatch_by_type(type, index_type, core::tensor_handle_data(inputs[0]),
                                   core::tensor_handle_data(outputs[0]), core::tensor_handle_data(outputs[1]),
                                   data_shape, out_shape, a, mode_ == k_selection_mode::largest,
                                   static_cast<k_selection_kernel_order>(order_))) {
    return true;
  }
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

// The versions.

k_selection_op_v1::k_selection_op_v1(const graph::output_port& data, const graph::output_port& k,
                                     std::int64_t axis, k_selection_mode mode, result_order order,
                                     core::element_type index_type)
    : k_selection_op_base(data, k, axis, mode, order, index_type) {
  run_validation();
}

void k_selection_op_v1::check_k_element_type(core::element_type type) const {
  INFERIUM_NODE_CHECK(*this, type.id() == C::i8 || type.id() == C::i32 || type.id() == C::i64,
                      "The count of this k-selection must be i8, i32 or i64, not ", type, " (version 1)");
}

graph::node_ptr k_selection_op_v1::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_k_selection_op_v1(inputs.at(0), inputs.at(1), axis_, mode_, order_, index_type_);
}

k_selection_op_v2::k_selection_op_v2(const graph::output_port& data, const graph::output_port& k,
                                     std::int64_t axis, k_selection_mode mode, result_order order,
                                     core::element_type index_type)
    : k_selection_op_base(data, k, axis, mode, order, index_type) {
  run_validation();
}

graph::node_ptr k_selection_op_v2::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_k_selection_op_v2(inputs.at(0), inputs.at(1), axis_, mode_, order_, index_type_);
}

k_selection_op_v3::k_selection_op_v3(const graph::output_port& data, const graph::output_port& k,
                                     std::int64_t axis, k_selection_mode mode, result_order order,
                                     core::element_type index_type, bool stable)
    : k_selection_op_base(data, k, axis, mode, order, index_type), stable_(stable) {
  run_validation();
}

void k_selection_op_v3::validate_node() {
  INFERIUM_NODE_CHECK(*this, !stable_ || order_ == result_order::by_index || order_ == result_order::by_value,
                      "A stable k-selection needs an order by index or by value, not ",
                      result_order_text(order_));
  k_selection_op_base::validate_node();
}

bool k_selection_op_v3::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr k_selection_op_v3::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_k_selection_op_v3(inputs.at(0), inputs.at(1), axis_, mode_, order_, index_type_, stable_);
}

std::shared_ptr<k_selection_op_v1> make_k_selection_op_v1(const graph::output_port& data,
                                                          const graph::output_port& k, std::int64_t axis,
                                                          k_selection_mode mode, result_order order,
                                                          core::element_type index_type) {
  return std::make_shared<k_selection_op_v1>(data, k, axis, mode, order, index_type);
}

std::shared_ptr<k_selection_op_v2> make_k_selection_op_v2(const graph::output_port& data,
                                                          const graph::output_port& k, std::int64_t axis,
                                                          k_selection_mode mode, result_order order,
                                                          core::element_type index_type) {
  return std::make_shared<k_selection_op_v2>(data, k, axis, mode, order, index_type);
}

std::shared_ptr<k_selection_op_v3> make_k_selection_op_v3(const graph::output_port& data,
                                                          const graph::output_port& k, std::int64_t axis,
                                                          k_selection_mode mode, result_order order,
                                                          core::element_type index_type, bool stable) {
  return std::make_shared<k_selection_op_v3>(data, k, axis, mode, order, index_type, stable);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(k_selection_op_v1, inferium::ops::k_selection_op_v1)
INFERIUM_OP_DEFAULT_FACTORY(k_selection_op_v2, inferium::ops::k_selection_op_v2)
INFERIUM_OP_DEFAULT_FACTORY(k_selection_op_v3, inferium::ops::k_selection_op_v3)
