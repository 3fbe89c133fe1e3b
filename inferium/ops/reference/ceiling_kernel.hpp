#pragma once
// Typed kernels of the one-input math operations that other operations call by element type.

#include <cstdint>

#include "inferium/core/tensor.hpp"

namespace inferium::ops {

// The ceiling of the first `count` elements: f16 widened to f32, rounded up and narrowed back
// (to nearest even), f32 rounded up, integer types copied (integer_copy_kernel). True when the
// type has a kernel; false, with nothing written, otherwise (bf16 and f64 included). Both tensors
// must have the type and hold at least `count` elements (a check failure otherwise).
bool ceiling_kernel(core::element_type type, const core::tensor_handle& input,
                    const core::tensor_handle& output, std::uint64_t count);

// erf of i64, u32 and u64 elements (through double precision, rounded), and e^x of i32, i64, u32 and
// u64 elements (through double precision, converted toward zero with saturation). True for a
// covered type; false, with nothing written, for any other.
bool error_function_integer_kernel(core::element_type type, const core::tensor_handle& input,
                                   const core::tensor_handle& output, std::uint64_t count);
bool exponential_integer_kernel(core::element_type type, const core::tensor_handle& input,
                                const core::tensor_handle& output, std::uint64_t count);

}  // namespace inferium::ops
