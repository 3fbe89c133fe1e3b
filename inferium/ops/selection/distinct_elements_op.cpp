#include "inferium/ops/selection/distinct_elements_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

using C = core::element_code;

bool is_index_type(core::element_type type) { return type.id() == C::i32 || type.id() == C::i64; }

const graph::constant_node* constant_source(const graph::node_base& node, std::uint64_t i) {
  return dynamic_cast<const graph::constant_node*>(node.input_source_node_ptr(i));
}

core::partial_shape one_dimension(const core::dimension& d) {
  return core::partial_shape_from_dimension_list({d});
}

}  // namespace

std::int64_t constant_first_value_as_int64(const graph::constant_node& constant) {
  const std::vector<std::int64_t> values = graph::constant_values_as_vector<std::int64_t>(constant);
  INFERIUM_CHECK(!values.empty(), "The axis constant holds no value");
  return values[0];
}

std::optional<std::int64_t> read_constant_axis(const distinct_elements_op& op) {
  if (op.input_count() != 2) return std::nullopt;
  const graph::constant_node* constant = constant_source(op, 1);
  if (constant == nullptr) return std::nullopt;
  return constant_first_value_as_int64(*constant);
}

distinct_shapes distinct_output_shapes_from_tensor(const distinct_elements_op& op,
                                                   const core::tensor_handle& data) {
  std::optional<std::int64_t> axis = read_constant_axis(op);
  const core::static_shape& shape = core::tensor_handle_shape(data);
  if (axis.has_value()) {
    INFERIUM_NODE_CHECK(op, !shape.empty(), "A scalar has no axis to find distinct slices along");
    axis = graph::normalize_axis_checked(
        *axis, core::dimension_from_length(static_cast<std::int64_t>(shape.size())), &op);
  }
  const distinct_search_result result = dispatch_distinct_search(
      op.input_element_type(0), core::tensor_handle_data(data), shape, axis, op.sorted_output());
  return distinct_output_shapes(result, shape, axis);
}

distinct_elements_op::distinct_elements_op(const graph::output_port& data, bool sorted_output,
                                           core::element_type index_type, core::element_type count_type)
    : op_base({data}), sorted_output_(sorted_output), index_type_(index_type), count_type_(count_type) {
  run_validation();
}

distinct_elements_op::distinct_elements_op(const graph::output_port& data, const graph::output_port& axis,
                                           bool sorted_output, core::element_type index_type,
                                           core::element_type count_type)
    : op_base({data, axis}), sorted_output_(sorted_output), index_type_(index_type), count_type_(count_type) {
  run_validation();
}

void distinct_elements_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, is_index_type(index_type_), "The index element type must be i32 or i64");
  INFERIUM_NODE_CHECK(*this, is_index_type(count_type_), "The count element type must be i32 or i64");
  const core::partial_shape& data = input_partial_shape(0);
  std::int64_t total = -1;
  if (core::partial_shape_is_static(data)) {
    std::uint64_t n = 1;
    bool fits = true;
    for (std::uint64_t l : core::partial_shape_to_lengths(data))
      fits = fits && !__builtin_mul_overflow(n, l, &n);
    // An element count beyond 63 bits is left unknown rather than wrapped.
    if (fits && n <= static_cast<std::uint64_t>(core::interval_unbounded - 1))
      total = static_cast<std::int64_t>(n);
  }
  core::partial_shape values = core::partial_shape_make_dynamic();
  core::partial_shape entries =
      one_dimension(total >= 1 ? core::dimension_from_bounds(1, total) : core::dimension{});
  core::partial_shape inverse =
      one_dimension(total >= 1 ? core::dimension_from_length(total) : core::dimension{});
  core::partial_shape counts = entries;
  if (const graph::constant_node* constant = constant_source(*this, 0)) {
    // The constant's own data is searched in place: no copy of it is made.
    core::tensor_handle tensor = constant->as_tensor();
    if (!tensor.implementation()) {
      // Without data there must be no elements (an empty shape); a host tensor of that shape
      // stands in for it.
      INFERIUM_NODE_CHECK(*this, constant->element_count() == 0, "The data constant holds no data");
      tensor = core::tensor_handle_allocate(constant->element_type(), constant->shape(),
                                            core::make_default_allocator());
    }
    const distinct_shapes shapes = distinct_output_shapes_from_tensor(*this, tensor);
    values = core::partial_shape_from_static_shape(shapes.values);
    entries = core::partial_shape_from_static_shape(shapes.entries);
    counts = entries;
    inverse = core::partial_shape_from_static_shape(shapes.inverse);
  } else if (input_count() == 2) {
    INFERIUM_NODE_CHECK(*this, is_index_type(input_element_type(1)), "The axis must be of type i32 or i64");
    const graph::constant_node* axis_constant = constant_source(*this, 1);
    INFERIUM_NODE_CHECK(*this, axis_constant != nullptr, "The axis must be a constant");
    const core::partial_shape& axis_shape = input_partial_shape(1);
    INFERIUM_NODE_CHECK(*this,
                        core::partial_shape_equal(axis_shape, core::partial_shape_from_lengths({})) ||
                            core::partial_shape_equal(axis_shape, core::partial_shape_from_lengths({1})),
                        "The axis must be a scalar or a one-element list");
    std::int64_t axis = constant_first_value_as_int64(*axis_constant);
    if (core::partial_shape_rank_is_static(data)) {
      INFERIUM_NODE_CHECK(*this, core::partial_shape_static_rank(data) > 0,
                          "A scalar has no axis to find distinct slices along");
      axis = graph::normalize_axis_checked(axis, core::partial_shape_rank(data), this);
      const core::dimension& d = core::partial_shape_at(data, axis);
      core::dimension a;
      core::dimension b;
      if (core::dimension_is_static(d) && core::dimension_length(d) == 0) {
        a = core::dimension_from_length(0);
        b = a;
        entries = one_dimension(a);
        counts = entries;
      } else if (core::dimension_is_static(d)) {
        a = core::dimension_from_bounds(1, core::dimension_length(d));
        b = d;
      } else if (core::dimension_is_fully_dynamic(d)) {
        a = d;
        b = d;
      } else {
        a = core::dimension_from_bounds(1, core::dimension_max_length(d));
        b = d;
      }
      values = data;
      core::partial_shape_at_mutable(values, axis) = a;
      inverse = one_dimension(b);
    }
  } else if (total == 0) {
    // Data without elements has no distinct values: the length is 0, not the empty interval
    // [1, 0].
    values = one_dimension(core::dimension_from_length(0));
  } else {
    values = one_dimension(total >= 1 ? core::dimension_from_bounds(1, total) : core::dimension{});
  }
  set_input_flag_a(0, true);
  set_output_type(0, input_element_type(0), values);
  set_output_type(1, index_type_, entries);
  set_output_type(2, index_type_, inverse);
  set_output_type(3, count_type_, counts);
}

bool distinct_elements_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr distinct_elements_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() == 1)
    return make_distinct_elements_op(inputs[0], sorted_output_, index_type_, count_type_);
  return make_distinct_elements_op(inputs.at(0), inputs.at(1), sorted_output_, index_type_, count_type_);
}

std::shared_ptr<distinct_elements_op> make_distinct_elements_op(const graph::output_port& data,
                                                                bool sorted_output,
                                                                core::element_type index_type,
                                                                core::element_type count_type) {
  return std::make_shared<distinct_elements_op>(data, sorted_output, index_type, count_type);
}

std::shared_ptr<distinct_elements_op> make_distinct_elements_op(const graph::output_port& data,
                                                                const graph::output_port& axis,
                                                                bool sorted_output,
                                                                core::element_type index_type,
                                                                core::element_type count_type) {
  return std::make_shared<distinct_elements_op>(data, axis, sorted_output, index_type, count_type);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(distinct_elements_op, inferium::ops::distinct_elements_op)
