#pragma once
// Processor features, and kernels that convert packed low-precision integer tensors to wider
// types, half of them applying scales and zero points (weight decompression). Every kernel
// checks its arguments first (a failed check is a general error; nothing is written), then runs
// its AVX2 build, or, on a processor without AVX2, fails with the "needs AVX2" error. The
// chunked kernels may spread their chunks over the task library's workers.

#include <cstdint>

#include "inferium/core/tensor.hpp"
#include "inferium/host/executor/parallel_split.hpp"

namespace Xbyak::util {
class Cpu;
}

namespace inferium::host {

// The processor description, probed once.
const Xbyak::util::Cpu& cpu_features_instance();
// AVX2 present (and usable by the operating system); false while forced off for tests.
bool cpu_has_avx2();
// Test switch: makes cpu_has_avx2 answer false, so that the other builds run.
void cpu_force_without_avx2(bool forced);

// A new f16 tensor of the source's shape (default allocator); the count must be a multiple of 8.
core::tensor_handle tensor_convert_f32_to_f16(const core::tensor_handle& source);

void tensor_convert_i4_to_f16(const core::tensor_handle& source, const core::tensor_handle& destination,
                              const parallel_split_options& options = {});
void tensor_convert_i4_to_i8(const core::tensor_handle& source, const core::tensor_handle& destination,
                             const parallel_split_options& options = {});
void tensor_convert_i8_to_f16(const core::tensor_handle& source, const core::tensor_handle& destination,
                              const parallel_split_options& options = {});
void tensor_convert_u4_to_f16(const core::tensor_handle& source, const core::tensor_handle& destination,
                              const parallel_split_options& options = {});
void tensor_convert_u4_to_f32(const core::tensor_handle& source, const core::tensor_handle& destination,
                              const parallel_split_options& options = {});
void tensor_convert_u4_to_i8(const core::tensor_handle& source, const core::tensor_handle& destination,
                             const parallel_split_options& options = {});

// output = f16(weight * scale of its group); scales [W0, W1, 1] or [W0, 1] in f16 or f32.
void tensor_decompress_i4_group_scale(const core::tensor_handle& weights, const core::tensor_handle& scales,
                                      const core::tensor_handle& output,
                                      const parallel_split_options& options = {});
// output[a, b, c] = f16(weight[a, b, c] * scale[a, 0, c]); f32 scales [A, 1, C].
void tensor_decompress_i4_column_scale(const core::tensor_handle& weights, const core::tensor_handle& scales,
                                       const core::tensor_handle& output,
                                       const parallel_split_options& options = {});
// output = f16(weight * scale of its row); scales [R, 1] in f16 or f32.
void tensor_decompress_i8_row_scale(const core::tensor_handle& weights, const core::tensor_handle& scales,
                                    const core::tensor_handle& output,
                                    const parallel_split_options& options = {});
// output = f16((weight - zero point of its group) * scale of its group); u4 zero points and f16
// scales, both [W0, W1, 1].
void tensor_decompress_u4_group_zero_point(const core::tensor_handle& weights,
                                           const core::tensor_handle& zero_points,
                                           const core::tensor_handle& scales,
                                           const core::tensor_handle& output,
                                           const parallel_split_options& options = {});
// As above with one u4 zero point for all groups; f16 scales [W0, W1, 1] or [W0, 1].
void tensor_decompress_u4_single_zero_point(const core::tensor_handle& weights,
                                            const core::tensor_handle& zero_point,
                                            const core::tensor_handle& scales,
                                            const core::tensor_handle& output,
                                            const parallel_split_options& options = {});
// output[a, b, c] = f16((weight[a, b, c] - z) * scale[a, 0, c]); one f32 zero point, f32 scales.
void tensor_decompress_u4_column_scale(const core::tensor_handle& weights,
                                       const core::tensor_handle& zero_point,
                                       const core::tensor_handle& scales, const core::tensor_handle& output,
                                       const parallel_split_options& options = {});
// output = f16((weight - zero point of its row) * scale of its row); u8 zero points [R, 1],
// scales [R, 1] in f16 or f32.
void tensor_decompress_u8_row_zero_point(const core::tensor_handle& weights,
                                         const core::tensor_handle& zero_points,
                                         const core::tensor_handle& scales, const core::tensor_handle& output,
                                         const parallel_split_options& options = {});

}  // namespace inferium::host
