#pragma once
// The integer part of the rounding operations: whole numbers are their own ceiling and floor.

#include <cstdint>

#include "inferium/core/tensor.hpp"

namespace inferium::ops {

// Copies the first `count` elements of an i8, i16, i32, i64, u8, u16, u32 or u64 tensor into the
// output (one block move) and returns true; false, with nothing written, for any other type. The
// output must have the input's element type and hold at least `count` elements, as must the input
// (a check failure otherwise).
bool integer_copy_kernel(core::element_type type, const core::tensor_handle& input,
                         const core::tensor_handle& output, std::uint64_t count);

}  // namespace inferium::ops
