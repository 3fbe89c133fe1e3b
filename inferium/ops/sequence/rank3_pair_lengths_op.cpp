/*
 * Validates a four-input operation and derives its single output shape by merging what the inputs
 * know about each other. Validation first settles one numeric element type across the inputs, then
 * passes their shapes to rank3_pair_lengths_infer_shape, whose result becomes the output shape.
 * Unknown ranks and dimensions are accepted as long as nothing contradicts them.
 */
#include "inferium/ops/sequence/rank3_pair_lengths_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

rank3_pair_lengths_op::rank3_pair_lengths_op(const graph::output_port& first,
                                             const graph::output_port& second,
                                             const graph::output_port& lengths,
                                             const graph::output_port& scalar)
    : op_base({first, second, lengths, scalar}) {
  run_validation();
}

std::vector<core::partial_shape> rank3_pair_lengths_infer_shape(const rank3_pair_lengths_op& node,
                                                                const std::vector<core::partial_shape>& s) {
  INFERIUM_NODE_CHECK(node, s.size() == 4, "the operation takes 4 input shapes, not ", s.size());
  // The merge works on a copy, so the failure messages can still print both input shapes as they
  // came in. Known dimensions fill unknown ones: [2,?,8] with [2,5,?] gives [2,5,8].
  core::partial_shape out = s[0];
  const bool merged = core::partial_shape_merge_into(out, s[1]);
  INFERIUM_NODE_CHECK(
      node,
      merged && core::dimension_compatible(core::partial_shape_rank(out), core::dimension_from_length(3)),
      "inputs 0 and 1 must be rank-3 tensors of one shape, not ", core::partial_shape_to_text(s[0]), " and ",
      core::partial_shape_to_text(s[1]));
  INFERIUM_NODE_CHECK(
      node, core::dimension_compatible(core::partial_shape_rank(s[2]), core::dimension_from_length(1)),
      "input 2 must be a vector, not ", core::partial_shape_to_text(s[2]));
  // Dimensions can be read only when both ranks are known. Otherwise the vector's length is
  // neither compared nor carried into the output.
  if (core::partial_shape_rank_is_static(out) && core::partial_shape_rank_is_static(s[2])) {
    core::dimension& axis = core::partial_shape_at_mutable(out, 1);
    // The axis is a reference into out that the merge overwrites, so the old value is kept as
    // merge operand and for the message. An unknown axis 1 takes the vector's length: [2,?,8] with
    // a vector of [5] gives [2,5,8], whereas a known 5 against a vector of [6] fails.
    const core::dimension before = axis;
    INFERIUM_NODE_CHECK(node, core::dimension_merge(axis, before, core::partial_shape_at(s[2], 0)),
                        "axis 1 of length ", before, " does not match the vector of length ",
                        core::partial_shape_at(s[2], 0));
  }
  INFERIUM_NODE_CHECK(
      node, core::dimension_compatible(core::partial_shape_rank(s[3]), core::dimension_from_length(0)),
      "input 3 must be a scalar, not ", core::partial_shape_to_text(s[3]));
  return {out};
}

void rank3_pair_lengths_op::validate_node() {
  core::element_type merged = input_element_type(0);
  bool ok = true;
  // The merged type accumulates over the inputs, so a later known type replaces a dynamic one; the
  // loop stops at the first conflict.
  for (std::uint64_t i = 1; i < 4 && ok; ++i)
    ok = core::element_type_merge(merged, merged, input_element_type(i));
  INFERIUM_NODE_CHECK(*this, ok, "the inputs must share one element type, not ", input_element_type(0), ", ",
                      input_element_type(1), ", ", input_element_type(2), " and ", input_element_type(3));
  INFERIUM_NODE_CHECK(*this,
                      core::element_type_is_real(merged) || core::element_type_is_integral_number(merged),
                      "the inputs must be numeric, not ", merged);
  const std::vector<core::partial_shape> shapes = rank3_pair_lengths_infer_shape(
      *this,
      {input_partial_shape(0), input_partial_shape(1), input_partial_shape(2), input_partial_shape(3)});
  set_output_type(0, merged, shapes[0]);
}

graph::node_ptr rank3_pair_lengths_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  // The count is checked before the four inputs are taken by position; the constructor then
  // validates the copy against its new inputs.
  check_input_count(inputs);
  return std::make_shared<rank3_pair_lengths_op>(inputs.at(0), inputs.at(1), inputs.at(2), inputs.at(3));
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(rank3_pair_lengths_op, inferium::ops::rank3_pair_lengths_op)
