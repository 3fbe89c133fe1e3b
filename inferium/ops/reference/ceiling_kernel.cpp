/*
 * Runs one-input functions over tensors whose element type is known only at run time. Each public
 * kernel hands a list of element types and a function to one shared loop, which reports through
 * its result whether the type was covered. Ceiling chains several such attempts, so a false from
 * one only means that the next may try.
 */
#include "inferium/ops/reference/ceiling_kernel.hpp"

#include <cmath>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/ops/reference/element_wise_functions.hpp"
#include "inferium/ops/reference/integer_copy_kernel.hpp"

namespace inferium::ops {

namespace {

constexpr const char* count_message = "The kernel covers more elements than its tensors hold";

// The type test comes first, so an unlisted type returns false without its element counts being
// checked. A listed type with count 0 returns true before any data pointer is requested.
template <typename List, typename Function>
bool typed_loop(core::element_type type, const core::tensor_handle& input, const core::tensor_handle& output,
                std::uint64_t count, const Function& f) {
  if (!List::contains(type)) return false;
  INFERIUM_CHECK(
      core::tensor_handle_element_count(input) >= count && core::tensor_handle_element_count(output) >= count,
      count_message);
  if (count == 0) return true;
  return core::dispatch_element_type<List>(type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    const T* in = static_cast<const T*>(core::tensor_handle_data(input, type));
    T* out = static_cast<T*>(core::tensor_handle_data(output, type));
    // Each element is read before the same index is written, so input and output may be the same
    // buffer.
    for (std::uint64_t i = 0; i < count; ++i) out[i] = f(in[i]);
  });
}

}  // namespace

bool ceiling_kernel(core::element_type type, const core::tensor_handle& input,
                    const core::tensor_handle& output, std::uint64_t count) {
  using C = core::element_code;
  // Integers are already whole, so a copy settles them and only floating-point types go on.
  if (integer_copy_kernel(type, input, output, count)) return true;
  if (type == core::element_type_f16) {
    return typed_loop<core::element_code_list<C::f16>>(type, input, output, count, [](std::uint16_t h) {
      // Narrowing loses nothing here: f16 values of magnitude 1024 or more are already whole, and
      // smaller ones round up to at most 1024, which f16 holds exactly.
      return core::f32_to_f16(std::ceil(core::f16_to_f32(h)));
    });
  }
  return typed_loop<core::element_code_list<C::f32>>(type, input, output, count, ceiling_function{});
}

bool error_function_integer_kernel(core::element_type type, const core::tensor_handle& input,
                                   const core::tensor_handle& output, std::uint64_t count) {
  using C = core::element_code;
  // i32 is not in this list and yields false, unlike in the exponential kernel below.
  return typed_loop<core::element_code_list<C::i64, C::u32, C::u64>>(type, input, output, count,
                                                                     error_function{});
}

bool exponential_integer_kernel(core::element_type type, const core::tensor_handle& input,
                                const core::tensor_handle& output, std::uint64_t count) {
  using C = core::element_code;
  return typed_loop<core::element_code_list<C::i32, C::i64, C::u32, C::u64>>(type, input, output, count,
                                                                             exponential_function{});
}

}  // namespace inferium::ops
