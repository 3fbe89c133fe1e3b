/*
 * Infers the shape of a matrix product and evaluates it on host tensors. One shape function serves
 * both validation, where dimensions may be unknown, and evaluation, where it runs on the real
 * tensor shapes and sizes the output before the kernel writes. That function brings both operands
 * to equal rank, works out the result and removes the axes it added for vectors. Element types
 * outside the kernel's list are handed to the promoted evaluation.
 */
#include "inferium/ops/matmul/matrix_multiply_op.hpp"

#include <type_traits>

#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/matrix_multiply_kernels.hpp"

namespace inferium::ops {

namespace {

constexpr const char* merge_text = "Matrix multiplication operands have element types ";
constexpr const char* merge_second_text = " and ";
constexpr const char* merge_third_text = " that do not match";
constexpr const char* count_text = "Matrix multiplication takes two input shapes; got ";
constexpr const char* scalar_text = "Matrix multiplication operands cannot be scalars";
constexpr const char* depth_text = "Matrix multiplication depths do not match: dimension ";
constexpr const char* depth_second_text = " on axis ";
constexpr const char* depth_third_text = " of the first operand against ";
constexpr const char* depth_fourth_text = " of the second";
constexpr const char* batch_text = "Matrix multiplication batch dimensions ";
constexpr const char* batch_second_text = " do not broadcast on axis ";
constexpr const char* output_count_text =
    "Matrix multiplication evaluates into exactly one output tensor; got ";

using promoted_types = core::element_code_list<core::element_code::bf16, core::element_code::f16>;

// Returns a vector of its own, which shape inference can swap and extend without touching the
// input shape.
std::vector<core::dimension> dims_of(const core::partial_shape& s) {
  return core::partial_shape_dimensions(s);
}

}  // namespace

matrix_multiply_op::matrix_multiply_op(const graph::output_port& first, const graph::output_port& second,
                                       bool transpose_first, bool transpose_second)
    : op_base(graph::output_port_list{first, second}),
      transpose_first_(transpose_first),
      transpose_second_(transpose_second) {
  run_validation();
}

bool matrix_multiply_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

// The order of steps matters: transposition comes first and looks at the original ranks, then
// vectors gain an axis, then the shorter operand is padded with leading ones. The original ranks
// are kept in ra and rb because the axes added for vectors must be found again at the end.
std::vector<core::partial_shape> matrix_multiply_shape_infer(const matrix_multiply_op& node,
                                                             const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2, count_text, shapes.size());
  const core::partial_shape& a_shape = shapes[0];
  const core::partial_shape& b_shape = shapes[1];
  // If either rank is unknown, the result's rank is unknown too. This return precedes the scalar
  // and depth checks, so those apply only when both ranks are static.
  if (!core::partial_shape_rank_is_static(a_shape) || !core::partial_shape_rank_is_static(b_shape))
    return {core::partial_shape_make_dynamic()};
  const std::size_t ra = core::partial_shape_static_rank(a_shape);
  const std::size_t rb = core::partial_shape_static_rank(b_shape);
  INFERIUM_NODE_CHECK(node, ra != 0 && rb != 0, scalar_text);
  std::vector<core::dimension> a = dims_of(a_shape);
  std::vector<core::dimension> b = dims_of(b_shape);
  // The transpose flag has no effect on a vector, which has no second axis to exchange.
  if (node.transpose_first() && ra > 1) std::swap(a[ra - 1], a[ra - 2]);
  if (node.transpose_second() && rb > 1) std::swap(b[rb - 1], b[rb - 2]);
  // A first vector {n} becomes the row {1, n} and a second one the column {n, 1}, so its length
  // lands on the depth axis in both cases. From here on both operands have at least two
  // dimensions, which the indexing below needs.
  if (ra == 1) a.insert(a.begin(), core::dimension_from_length(1));
  if (rb == 1) b.push_back(core::dimension_from_length(1));
  {
    const core::dimension& depth_a = a[a.size() - 1];
    const core::dimension& depth_b = b[b.size() - 2];
    core::dimension merged;
    // The depths are the last axis of the first operand and the second to last of the second: {2,
    // 3} by {3, 4} meets at 3. A failed merge is an error only if both are static; with a dynamic
    // one the decision waits until lengths are known.
    INFERIUM_NODE_CHECK(node,
                        core::dimension_merge(merged, depth_a, depth_b) ||
                            !core::dimension_is_static(depth_a) || !core::dimension_is_static(depth_b),
                        depth_text, depth_a, depth_second_text, a.size() - 1, depth_third_text, depth_b,
                        depth_second_text, b.size() - 2, depth_fourth_text);
  }
  while (a.size() < b.size()) a.insert(a.begin(), core::dimension_from_length(1));
  while (b.size() < a.size()) b.insert(b.begin(), core::dimension_from_length(1));
  const std::size_t d = a.size();
  std::vector<core::dimension> out(d);
  // Only the batch axes are visited, all but the last two. Batches {5, 1} and {7} have been padded
  // to {5, 1} and {1, 7} and give {5, 7}.
  for (std::size_t i = 0; i + 2 < d; ++i) {
    core::dimension merged;
    if (core::dimension_broadcast_merge(merged, a[i], b[i])) {
      out[i] = merged;
    } else {
      // If the merge fails but one of the two is not static, the node is accepted and out[i] keeps
      // its default-constructed dimension.
      INFERIUM_NODE_CHECK(node, !core::dimension_is_static(a[i]) || !core::dimension_is_static(b[i]),
                          batch_text, a[i], merge_second_text, b[i], batch_second_text, i);
    }
  }
  out[d - 2] = a[d - 2];
  out[d - 1] = b[d - 1];
  // Axes added for vectors do not belong to the result. {3} by {2, 3, 4} computes {2, 1, 4} and
  // returns {2, 4}; two vectors lose both matrix axes and give rank 0.
  if (ra == 1) out.erase(out.begin() + static_cast<std::ptrdiff_t>(d - 2));
  if (rb == 1) out.pop_back();
  return {core::partial_shape_from_dimensions(std::move(out))};
}

void matrix_multiply_op::validate_node() {
  const core::element_type first = input_element_type(0);
  const core::element_type second = input_element_type(1);
  core::element_type merged;
  // The output takes the merged type, so it does not depend on which operand comes first in the
  // call.
  INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, first, second), merge_text, first,
                      merge_second_text, second, merge_third_text);
  const std::vector<core::partial_shape> shapes = {input_partial_shape(0), input_partial_shape(1)};
  set_output_type(0, merged, matrix_multiply_shape_infer(*this, shapes).at(0));
}

graph::node_ptr matrix_multiply_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_matrix_multiply_op(inputs.at(0), inputs.at(1), transpose_first_, transpose_second_);
}

// Only input 0's type is consulted. Whether both tensors really share it is settled in
// evaluate_on_host.
bool matrix_multiply_op::has_evaluate() const {
  const core::element_type type = input_element_type(0);
  return matrix_multiply_evaluated_types::contains(type) || promoted_types::contains(type);
}

bool matrix_multiply_op::evaluate_on_host(graph::tensor_list& outputs,
                                          const graph::tensor_list& inputs) const {
  // A wrong number of outputs is a check failure, while unset handles, a wrong number of inputs or
  // differing element types return false and leave the output untouched.
  INFERIUM_CHECK(outputs.size() == 1, output_count_text, outputs.size());
  // Two operand tensors of one element type are needed: the kernel reads both buffers.
  if (inputs.size() != 2 || !core::handle_is_set(inputs[0]) || !core::handle_is_set(inputs[1]) ||
      !core::handle_is_set(outputs[0]))
    return false;
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (core::tensor_handle_element_type(inputs[1]) != type) return false;
  const core::static_shape first_shape = core::tensor_handle_shape(inputs[0]);
  const core::static_shape second_shape = core::tensor_handle_shape(inputs[1]);
  const std::vector<core::partial_shape> shapes = {core::partial_shape_from_static_shape(first_shape),
                                                   core::partial_shape_from_static_shape(second_shape)};
  // Inference on the tensors' own shapes repeats the depth and batch checks, now with static
  // lengths, so a mismatch that validation had to let pass is caught before the kernel reads data.
  const core::static_shape out_shape =
      core::partial_shape_to_lengths(matrix_multiply_shape_infer(*this, shapes).at(0));
  core::tensor_handle_set_shape(outputs[0], out_shape);
  const bool handled =
      core::dispatch_element_type<matrix_multiply_evaluated_types>(type, [&]<core::element_code C>() {
        using T = core::element_type_t<C>;
        // The unsigned types share the bit patterns of the signed instances of their width.
        using K = std::conditional_t<std::is_same_v<T, float>, float,
                                     std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>>;
        // Buffers are requested under the tensors' own type and then read as K: for u32, T is four
        // bytes wide and K is std::int32_t. A type added to the evaluated list that is neither
        // float nor four bytes wide would be read as std::int64_t, so K must be extended with it.
        // The kernel gets the untransposed operand shapes together with the flags.
        matrix_multiply_kernel<K>(static_cast<const K*>(core::tensor_handle_data(inputs[0], type)),
                                  static_cast<const K*>(core::tensor_handle_data(inputs[1], type)),
                                  static_cast<K*>(core::tensor_handle_data(outputs[0], type)), first_shape,
                                  second_shape, out_shape, transpose_first_, transpose_second_);
      });
  if (handled) return true;
  // Reached when the type is not in the kernel's list, as for bf16 and f16; the output shape has
  // been set by then.
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

std::shared_ptr<matrix_multiply_op> make_matrix_multiply_op(const graph::output_port& first,
                                                            const graph::output_port& second,
                                                            bool transpose_first, bool transpose_second) {
  return std::make_shared<matrix_multiply_op>(first, second, transpose_first, transpose_second);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(matrix_multiply_op, inferium::ops::matrix_multiply_op)
