/*
 * Converts between lists of doubles and host tensors, so that one table of expected values can
 * serve many element types. Both functions treat f16 apart and send the other types through
 * dispatch_element_type, which runs the lambda for the matching C++ type and reports whether the
 * type is in typed_value_codes.
 */
#pragma once
// Host tensors of any byte-sized number type filled from a list of doubles, and their values read
// back as doubles, for kernel tests that run one table over several element types.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::testing {

using typed_value_codes =
    core::element_code_list<core::element_code::boolean, core::element_code::f32, core::element_code::f64,
                            core::element_code::i8, core::element_code::i16, core::element_code::i32,
                            core::element_code::i64, core::element_code::u8, core::element_code::u16,
                            core::element_code::u32, core::element_code::u64>;

// The loops follow `values`, not the shape, so the list must not be longer than the element count;
// a shorter list leaves the remaining elements unwritten.
inline core::tensor_handle tensor_from_doubles(core::element_type type, const core::static_shape& shape,
                                               const std::vector<double>& values) {
  core::tensor_handle t = core::tensor_handle_allocate(type, shape, core::make_default_allocator());
  void* data = core::tensor_handle_data(t);
  // f16 elements are held as bit patterns in uint16_t, so a plain cast will not do: 1.0 must be
  // stored as 0x3c00, not as 1.
  if (type == core::element_type_f16) {
    auto* p = static_cast<std::uint16_t*>(data);
    for (std::size_t i = 0; i < values.size(); ++i) p[i] = core::f32_to_f16(static_cast<float>(values[i]));
    return t;
  }
  const bool known = core::dispatch_element_type<typed_value_codes>(type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    auto* p = static_cast<T*>(data);
    // For integer types the cast drops the fraction, so 2.7 becomes 2, and the value must fit the
    // type.
    for (std::size_t i = 0; i < values.size(); ++i) p[i] = static_cast<T>(values[i]);
  });
  EXPECT_TRUE(known) << "no test conversion for " << type;
  return t;
}

inline std::vector<double> tensor_doubles(const core::tensor_handle& t) {
  const core::element_type type = core::tensor_handle_element_type(t);
  const std::uint64_t count = core::tensor_handle_element_count(t);
  std::vector<double> values(count);
  const void* data = core::tensor_handle_data(t);
  if (type == core::element_type_f16) {
    const auto* p = static_cast<const std::uint16_t*>(data);
    for (std::uint64_t i = 0; i < count; ++i) values[i] = core::f16_to_f32(p[i]);
    return values;
  }
  const bool known = core::dispatch_element_type<typed_value_codes>(type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    const auto* p = static_cast<const T*>(data);
    // Large 64-bit integers are rounded to a double: 9007199254740993 reads back as
    // 9007199254740992.
    for (std::uint64_t i = 0; i < count; ++i) values[i] = static_cast<double>(p[i]);
  });
  // The check does not stop the function: an unlisted type marks the test as failed and still
  // returns zeros, one for each element.
  EXPECT_TRUE(known) << "no test conversion for " << type;
  return values;
}

}  // namespace inferium::testing
