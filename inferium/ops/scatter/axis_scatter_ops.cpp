/*
 * Two graph nodes that scatter updates into a copy of the data along one axis get their checks,
 * shape inference and host evaluation here, on a shared base. Validation goes from element types
 * to shapes, then publishes the merged type with the data's shape as output 0. Evaluation resolves
 * the axis from the fourth tensor, shapes the output and calls axis_scatter_dispatch, with
 * promoted types as the fallback. The concrete nodes supply the reduction and the initial-values
 * flag to the base's evaluate_with. The second one also stores both as attributes, refuses the
 * mean of booleans and accepts boolean output for evaluation.
 */
#include "inferium/ops/scatter/axis_scatter_ops.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"

namespace inferium::ops {

namespace {

constexpr const char* reduction_type_name = "scatter_elements_update_reduction_variant";
constexpr const char* real_indices_message = "The scatter indices must not be of a real type: ";
constexpr const char* real_axis_message = "The scatter axis must not be of a real type: ";
constexpr const char* merge_message = "The scatter data and updates have element types that do not merge: ";
constexpr const char* shape_count_message = "Scatter along an axis takes four input shapes, not ";
constexpr const char* axis_rank_message = "The scatter axis must be a scalar or a 1-D tensor, not ";
constexpr const char* indices_rank_message = "The scatter indices and data ranks differ: ";
constexpr const char* updates_shape_message = "The scatter indices and updates shapes are not compatible: ";
// Used by shape inference for a constant axis and by axis_scatter_read_axis for an axis tensor.
constexpr const char* empty_axis_message = "The scatter axis input holds no value";
constexpr const char* integral_axis_message = "The scatter axis tensor must hold integers, not ";
constexpr const char* mean_boolean_message = "The mean reduction of a scatter cannot combine boolean data";
constexpr const char* input_count_message = "Scatter along an axis evaluates four input tensors, not ";
constexpr const char* output_count_message = "Scatter along an axis evaluates into one output tensor, not ";

using C = core::element_code;
using evaluated_output_types =
    core::element_code_list<C::f16, C::f32, C::i16, C::i32, C::i64, C::u32, C::u64>;

}  // namespace

// The function-local static is built on the first call and shared by later ones, so the returned
// reference stays valid for callers that keep it. Each number ties a text to a reduction value;
// reordering the enumeration without this list would make the names select other reductions.
const core::enum_text_table& axis_scatter_reduction_names() {
  static const core::enum_text_table table(
      reduction_type_name, {{"none", 0}, {"sum", 1}, {"prod", 2}, {"min", 3}, {"max", 4}, {"mean", 5}});
  return table;
}

void visit_axis_scatter_reduction(core::attribute_visitor& visitor, const std::string& name,
                                  axis_scatter_reduction& field) {
  visit_enum_text_attribute(visitor, name, field, axis_scatter_reduction_names());
}

// ---- shared base ----

axis_scatter_op_base::axis_scatter_op_base(const graph::output_port& data, const graph::output_port& indices,
                                           const graph::output_port& updates, const graph::output_port& axis)
    : op_base({data, indices, updates, axis}) {}

// The result is the data's shape in every case; the other three shapes serve for checks alone.
std::vector<core::partial_shape> axis_scatter_shape_infer(const axis_scatter_op_base& node,
                                                          const std::vector<core::partial_shape>& shapes,
                                                          const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 4, shape_count_message, shapes.size());
  const core::partial_shape& data = shapes[0];
  const core::partial_shape& indices = shapes[1];
  const core::partial_shape& updates = shapes[2];
  const core::partial_shape& axis = shapes[3];
  // An axis of rank 0 or 1 satisfies one of the two comparisons, while rank 2 fails both.
  const core::dimension axis_rank = core::partial_shape_rank(axis);
  INFERIUM_NODE_CHECK(node,
                      core::dimension_compatible(axis_rank, core::dimension_from_length(0)) ||
                          core::dimension_compatible(axis_rank, core::dimension_from_length(1)),
                      axis_rank_message, axis);
  const core::dimension data_rank = core::partial_shape_rank(data);
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(core::partial_shape_rank(indices), data_rank),
                      indices_rank_message, core::partial_shape_rank(indices), " and ", data_rank);
  // Indices and updates are matched dimension by dimension with each other, but with the data by
  // rank alone: data {5, 3} accepts indices and updates of {2, 3}.
  INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(indices, updates), updates_shape_message, indices,
                      " and ", updates);
  // The legal axis range depends on the data's rank, so with an unknown rank the axis value is not
  // looked at. An axis value that cannot be found is no error either; axis_scatter_read_axis
  // repeats the checks at evaluation.
  if (core::partial_shape_rank_is_static(data)) {
    const optional_value_list<std::int64_t> values = input_constant_values(node, 3, accessor);
    if (values.found) {
      // Must come before front(), which is undefined on an empty vector. For data of rank 3 the
      // next check then accepts -3 to 2.
      INFERIUM_NODE_CHECK(node, !values.values.empty(), empty_axis_message);
      graph::check_axis_in_range(values.values.front(), data_rank, &node);
    }
  }
  return {data};
}

void axis_scatter_op_base::validate_node() {
  const core::element_type indices_type = input_element_type(1);
  const core::element_type axis_type = input_element_type(3);
  // Refusing real types is looser than the test at evaluation, where axis_scatter_read_axis
  // demands an integral number type for the axis.
  INFERIUM_NODE_CHECK(*this, !core::element_type_is_real(indices_type), real_indices_message, indices_type);
  INFERIUM_NODE_CHECK(*this, !core::element_type_is_real(axis_type), real_axis_message, axis_type);
  // Filled in by element_type_merge inside the check's condition, so the check also does work that
  // set_output_type relies on.
  core::element_type merged;
  INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, input_element_type(0), input_element_type(2)),
                      merge_message, input_element_type(0), " and ", input_element_type(2));
  // The accessor is empty here, so an axis value can come from a constant producer and not from
  // caller-supplied tensors.
  const std::vector<core::partial_shape> shapes =
      axis_scatter_shape_infer(*this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  set_output_type(0, merged, shapes[0]);
  // The flag on the data input is raised when the output shape still has an unknown part.
  if (!core::partial_shape_is_static(shapes[0])) set_input_flag_a(0, true);
}

// Inputs 1 and 3 are left out because they choose positions; their values do not appear in the
// output.
bool axis_scatter_op_base::compute_value_symbols(graph::symbol_lists& symbols) const {
  return graph::propagate_value_symbols(*this, {0, 2}, symbols);
}

// Decides from the node's element types without touching a tensor. An f64 output, for example,
// answers false.
bool axis_scatter_op_base::has_evaluate() const {
  return evaluated_output_types::contains(output_element_type(0)) &&
         axis_scatter_index_types::contains(input_element_type(1));
}

// The steps depend on their order: the type is tested before the conversion to int64, emptiness
// before front(), and the range before normalisation. With data_rank 4, a first value of -1 passes
// the range check and comes back as 3.
std::int64_t axis_scatter_read_axis(const graph::node_base& node, const core::tensor_handle& axis,
                                    std::uint64_t data_rank) {
  const core::element_type type = core::tensor_handle_element_type(axis);
  INFERIUM_CHECK(core::element_type_is_integral_number(type) && axis_scatter_index_types::contains(type),
                 integral_axis_message, type);
  const std::vector<std::int64_t> values = graph::tensor_values_as_int64(axis);
  INFERIUM_CHECK(!values.empty(), empty_axis_message);
  const core::dimension rank = core::dimension_from_length(static_cast<std::int64_t>(data_rank));
  graph::check_axis_in_range(values.front(), rank, &node);
  return graph::normalize_axis_value(values.front(), static_cast<std::int64_t>(data_rank));
}

// Both forms evaluate through this method. The axis is resolved before the output is touched, so a
// bad axis fails with the output's shape unchanged.
bool axis_scatter_op_base::evaluate_with(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                                         axis_scatter_reduction reduction,
                                         bool include_initial_values) const {
  INFERIUM_CHECK(inputs.size() == 4, input_count_message, inputs.size());
  INFERIUM_CHECK(outputs.size() == 1, output_count_message, outputs.size());
  const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
  const std::int64_t axis = axis_scatter_read_axis(*this, inputs[3], data_shape.size());
  // The output needs its final shape before the dispatch, which fills it and takes no separate
  // output shape.
  core::tensor_handle_set_shape(outputs[0], data_shape);
  const bool handled = axis_scatter_dispatch(
      core::tensor_handle_element_type(inputs[0]), inputs[0], inputs[1], inputs[2], outputs[0], data_shape,
      core::tensor_handle_shape(inputs[1]), axis, reduction, include_initial_values);
  // False from the dispatch means that it did not take these element types. The promoted route
  // then runs on the same node and tensors, and its answer becomes the result.
  if (!handled) return evaluate_with_promoted_types(*this, outputs, inputs);
  return true;
}

// ---- write-only form ----

axis_scatter_op::axis_scatter_op(const graph::output_port& data, const graph::output_port& indices,
                                 const graph::output_port& updates, const graph::output_port& axis)
    : axis_scatter_op_base(data, indices, updates, axis) {
  // Runs in this constructor and not in the base's, because virtual calls made while the base is
  // being built do not reach overrides of the derived class.
  run_validation();
}

// Building through the maker runs the constructor again, so the copy is validated against its new
// inputs.
graph::node_ptr axis_scatter_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_axis_scatter_op(inputs.at(0), inputs.at(1), inputs.at(2), inputs.at(3));
}

bool axis_scatter_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  return evaluate_with(outputs, inputs, axis_scatter_reduction::none, false);
}

std::shared_ptr<axis_scatter_op> make_axis_scatter_op(const graph::output_port& data,
                                                      const graph::output_port& indices,
                                                      const graph::output_port& updates,
                                                      const graph::output_port& axis) {
  return std::make_shared<axis_scatter_op>(data, indices, updates, axis);
}

// ---- reducing form ----

axis_scatter_op_v2::axis_scatter_op_v2(const graph::output_port& data, const graph::output_port& indices,
                                       const graph::output_port& updates, const graph::output_port& axis,
                                       axis_scatter_reduction reduction, bool include_initial_values)
    : axis_scatter_op_base(data, indices, updates, axis),
      reduction_(reduction),
      include_initial_values_(include_initial_values) {
  // The member initialisers have finished by now, so validate_node reads the requested reduction_
  // and not an unset value.
  run_validation();
}

// Looks at the data's type alone; a boolean type on the updates is left to the merge check in the
// base.
void axis_scatter_op_v2::validate_node() {
  INFERIUM_NODE_CHECK(
      *this,
      !(reduction_ == axis_scatter_reduction::mean && input_element_type(0) == core::element_type_boolean),
      mean_boolean_message);
  axis_scatter_op_base::validate_node();
}

// The fields come from the tuple in attribute_fields. A new attribute has to be added there and
// also passed on in clone_on_inputs, or copies would lose it.
bool axis_scatter_op_v2::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr axis_scatter_op_v2::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_axis_scatter_op_v2(inputs.at(0), inputs.at(1), inputs.at(2), inputs.at(3), reduction_,
                                 include_initial_values_);
}

bool axis_scatter_op_v2::evaluate_on_host(graph::tensor_list& outputs,
                                          const graph::tensor_list& inputs) const {
  return evaluate_with(outputs, inputs, reduction_, include_initial_values_);
}

// The index type is tested again because the boolean alternative bypasses the base's test. Without
// it, boolean output would be accepted with any index type.
bool axis_scatter_op_v2::has_evaluate() const {
  return (axis_scatter_op_base::has_evaluate() || output_element_type(0) == core::element_type_boolean) &&
         axis_scatter_index_types::contains(input_element_type(1));
}

std::shared_ptr<axis_scatter_op_v2> make_axis_scatter_op_v2(
    const graph::output_port& data, const graph::output_port& indices, const graph::output_port& updates,
    const graph::output_port& axis, axis_scatter_reduction reduction, bool include_initial_values) {
  return std::make_shared<axis_scatter_op_v2>(data, indices, updates, axis, reduction,
                                              include_initial_values);
}

}  // namespace inferium::ops

// These lines follow the end of the namespace, so the classes are written with full qualification.
// The default constructors do not call run_validation; an object made that way is unchecked until
// validation is run on it.
INFERIUM_OP_DEFAULT_FACTORY(axis_scatter_op, inferium::ops::axis_scatter_op)
INFERIUM_OP_DEFAULT_FACTORY(axis_scatter_op_v2, inferium::ops::axis_scatter_op_v2)
