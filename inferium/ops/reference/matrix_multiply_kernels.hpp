#pragma once
// Reference kernel of the matrix product of two tensors: the last two axes of each operand are
// the matrix axes (a rank-1 operand is a vector), the axes before them are batch axes aligned
// from the right and broadcast (a length of 1 repeats). Either operand may have its last two axes
// exchanged first. Each output element sums its products in increasing depth order starting
// from zero; float arithmetic rounds after every multiply and every add, integers wrap.

#include <cstdint>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::ops {

// The element types with a kernel; u32 runs the i32 instance and u64 the i64 one.
using matrix_multiply_evaluated_types =
    core::element_code_list<core::element_code::f32, core::element_code::i32, core::element_code::u32,
                            core::element_code::i64, core::element_code::u64>;

// The output lengths of two operand shapes under the multiplication rule (the rank-1 promotion
// and removal included); a check failure when the depths differ, a batch axis does not
// broadcast or an operand is a scalar.
core::static_shape matrix_multiply_output_lengths(const core::static_shape& first,
                                                  const core::static_shape& second, bool transpose_first,
                                                  bool transpose_second);

// One product of a single batch: out = first x second over blocks of rank 1 or 2 (a rank-1 first
// block is a row vector, a rank-1 second block a column vector).
template <typename T>
void matrix_block_accumulate(const T* first, const T* second, T* out, const core::static_shape& first_block,
                             const core::static_shape& second_block, const core::static_shape& out_block);

// The whole product; the output shape must be the one the rule gives for the two operand shapes
// (a check failure otherwise). Instantiated for float, int32_t and int64_t.
template <typename T>
void matrix_multiply_kernel(const T* first, const T* second, T* out, const core::static_shape& first_shape,
                            const core::static_shape& second_shape, const core::static_shape& out_shape,
                            bool transpose_first, bool transpose_second);

extern template void matrix_multiply_kernel<float>(const float*, const float*, float*,
                                                   const core::static_shape&, const core::static_shape&,
                                                   const core::static_shape&, bool, bool);
extern template void matrix_multiply_kernel<std::int32_t>(const std::int32_t*, const std::int32_t*,
                                                          std::int32_t*, const core::static_shape&,
                                                          const core::static_shape&,
                                                          const core::static_shape&, bool, bool);
extern template void matrix_multiply_kernel<std::int64_t>(const std::int64_t*, const std::int64_t*,
                                                          std::int64_t*, const core::static_shape&,
                                                          const core::static_shape&,
                                                          const core::static_shape&, bool, bool);

}  // namespace inferium::ops
