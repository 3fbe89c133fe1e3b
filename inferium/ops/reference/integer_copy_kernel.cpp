/*
 * Handles whole-number tensors by a plain block copy, after refusing other element types and
 * checking that both tensors hold enough elements.
 */
#include "inferium/ops/reference/integer_copy_kernel.hpp"

#include <cstring>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::ops {

bool integer_copy_kernel(core::element_type type, const core::tensor_handle& input,
                         const core::tensor_handle& output, std::uint64_t count) {
  using C = core::element_code;
  using integers = core::element_code_list<C::i8, C::i16, C::i32, C::i64, C::u8, C::u16, C::u32, C::u64>;
  if (!integers::contains(type)) return false;
  INFERIUM_CHECK(
      core::tensor_handle_element_count(input) >= count && core::tensor_handle_element_count(output) >= count,
      "The integer copy covers more elements than its tensors hold");
  // Returning here means no data pointer is requested for an empty copy.
  if (count == 0) return true;
  const void* from = core::tensor_handle_data(input, type);
  void* to = core::tensor_handle_data(output, type);
  // In-place use needs no work, and memmove keeps partly overlapping buffers correct where memcpy
  // would not.
  if (from != to) std::memmove(to, from, count * core::element_type_byte_size(type));
  return true;
}

}  // namespace inferium::ops
