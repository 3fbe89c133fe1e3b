/*
 * Runs operations directly on host tensors: each function builds an operation object on the stack,
 * connects no graph inputs to it and calls its evaluate_on_host. The boolean output is allocated
 * beforehand with the scalar shape {}. A refused evaluation shows in the result, as an empty
 * handle or false.
 */
#include "inferium/ops/framework/temporary_op_evaluation.hpp"

#include <cstdint>
#include <vector>

#include "inferium/ops/comparison/greater_equal_op.hpp"
#include "inferium/ops/reduction/logical_and_reduction_op.hpp"

namespace inferium::ops {

core::tensor_handle evaluate_temporary_binary_op(const core::tensor_handle& a, const core::tensor_handle& b) {
  if (core::handle_is_null(a) || core::handle_is_null(b)) return {};
  graph::tensor_list outputs = {
      core::tensor_handle_allocate(core::element_type_boolean, {}, core::make_default_allocator())};
  greater_equal_op compare;
  compare.set_broadcast_spec(core::broadcast_spec{core::broadcast_kind::right_aligned, 0});
  if (!compare.evaluate_on_host(outputs, {a, b})) return {};
  return outputs[0];
}

bool all_elements_true(const core::tensor_handle& t) {
  if (core::handle_is_null(t)) return false;
  if (core::tensor_handle_element_type(t) != core::element_type_boolean) return false;
  const std::size_t rank = core::tensor_handle_shape(t).size();
  core::tensor_handle axes = core::tensor_handle_allocate(
      core::element_type_i64, {static_cast<std::uint64_t>(rank)}, core::make_default_allocator());
  auto* axis = static_cast<std::int64_t*>(core::tensor_handle_data(axes));
  // Lists every axis of t: rank 3 gives {0, 1, 2}, while a scalar gives an axes tensor of length
  // 0.
  for (std::size_t a = 0; a < rank; ++a) axis[a] = static_cast<std::int64_t>(a);
  graph::tensor_list outputs = {
      core::tensor_handle_allocate(core::element_type_boolean, {}, core::make_default_allocator())};
  logical_and_reduction_op reduce;
  reduce.set_keep_reduced_axes(false);
  if (!reduce.evaluate_on_host(outputs, {t, axes})) return false;
  // Reducing over all axes without keeping them leaves one element. The count is tested first, so
  // the byte is read only when that element exists.
  return core::tensor_handle_element_count(outputs[0]) == 1 &&
         *static_cast<const std::uint8_t*>(core::tensor_handle_data(outputs[0])) != 0;
}

}  // namespace inferium::ops
