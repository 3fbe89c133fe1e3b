/*
 * Infers, folds and evaluates the coordinate list of a tensor's non-zero elements. Validation
 * first gives the output a shape with an interval for the count, since the count depends on
 * values. When the input is a constant, validation runs the host evaluation itself and replaces
 * that interval with the exact shape and value. Cloning goes through the validating constructor,
 * so a clone on a constant input folds too.
 */
#include "inferium/ops/indexing/non_zero_op.hpp"

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"

namespace inferium::ops {

namespace {
constexpr const char* index_type_message = "The index element type must be i32 or i64, not ";
// Attribute name of the index element type.
constexpr const char* index_type_name = "output_type";
}  // namespace

// index_type_ is set before validation runs, because validation checks it and uses it as the
// output type.
non_zero_op::non_zero_op(const graph::output_port& data, core::element_type index_type)
    : op_base(graph::output_port_list{data}), index_type_(index_type) {
  run_validation();
}

void non_zero_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, index_type_ == core::element_type_i32 || index_type_ == core::element_type_i64,
                      index_type_message, index_type_);
  const core::partial_shape& in = input_partial_shape(0);
  // A scalar shares the unknown-rank case because its row count is not fixed: a non-zero scalar
  // gives [1, 1], a zero one [0, 0]. Only the output rank, 2, is certain.
  if (!core::partial_shape_rank_is_static(in) || core::partial_shape_static_rank(in) == 0) {
    set_output_type(0, index_type_, core::partial_shape_dynamic_of_rank(core::dimension_from_length(2)));
  } else {
    // [rank, count], count between 0 and the product of the input's upper bounds.
    core::dimension count = core::dimension_from_bounds(0, 1);
    // For an input of [2, 3] the count grows from 0..1 to 0..2 and then 0..6, giving [2, 0..6].
    // The lower bound stays 0 since all elements may be zero.
    for (const core::dimension& d : core::partial_shape_dimensions(in))
      count = core::dimension_multiply(count, d);
    set_output_type(
        0, index_type_,
        core::partial_shape_from_dimension_list(
            {core::dimension_from_length(static_cast<std::int64_t>(core::partial_shape_static_rank(in))),
             count}));
  }
  set_input_flag_a(0, true);
  // A constant input folds now: the output's shape and value become known.
  if (const auto constant = graph::cast_to_constant(input_source_node(0))) {
    // The tensor starts with an empty shape; evaluation sets the real one, which is read back
    // below. If evaluation returns false, the interval shape stays.
    graph::tensor_list outputs{core::tensor_handle_allocate(index_type_, {}, core::make_default_allocator())};
    if (evaluate_on_host(outputs, {constant->as_tensor()})) {
      set_output_type(0, index_type_,
                      core::partial_shape_from_static_shape(core::tensor_handle_shape(outputs[0])));
      output_descriptor(0).set_value_tensor_1(outputs[0]);
      output_descriptor(0).set_value_tensor_2(outputs[0]);
    }
  }
}

graph::node_ptr non_zero_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_non_zero_op(inputs.at(0), index_type_);
}

bool non_zero_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_element_type_attribute(visitor, index_type_name, index_type_);
  return true;
}

bool non_zero_op::has_evaluate() const {
  using C = core::element_code;
  return core::element_code_list<C::boolean, C::bf16, C::f16, C::f32, C::f64, C::i8, C::i16, C::i32, C::i64,
                                 C::u8, C::u16, C::u32, C::u64>::contains(input_element_type(0));
}

bool non_zero_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1 && inputs.size() == 1, "One input and one output tensor are expected");
  // A false result means nothing was written, so the promoted evaluation starts from an untouched
  // output.
  if (non_zero_indices(inputs[0], outputs[0])) return true;
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(non_zero_op, inferium::ops::non_zero_op)
