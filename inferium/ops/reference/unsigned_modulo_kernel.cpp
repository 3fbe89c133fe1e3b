/*
 * Guards the shared element-wise floor modulo for unsigned tensors: all the tests come before the
 * one call that writes, so a refusal here leaves the output as it was.
 */
#include "inferium/ops/reference/unsigned_modulo_kernel.hpp"

#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/reference/element_wise_kernels.hpp"

namespace inferium::ops {

bool unsigned_modulo_kernel(core::element_type type, const core::tensor_handle& first,
                            const core::tensor_handle& second, const core::tensor_handle& output,
                            const core::broadcast_spec& spec) {
  using C = core::element_code;
  if (!core::element_code_list<C::u32, C::u64>::contains(type)) return false;
  if (!broadcast_kind_is_known(spec)) return false;
  // `type` stands for the first operand; a mixed pair such as u32 with u64 is refused, not
  // converted.
  if (core::tensor_handle_element_type(second) != type) return false;
  return evaluate_element_wise<floor_modulo_function>(graph::tensor_list{first, second}, output, spec);
}

}  // namespace inferium::ops
