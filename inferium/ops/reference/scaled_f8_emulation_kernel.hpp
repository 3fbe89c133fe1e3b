#pragma once
// The host kernels of the scaled 8-bit float emulation: every data element mapped into the
// 8-bit float's range (y = x * scale - shift), rounded to the precision of the 8-bit float through
// half precision, and mapped back (x' = (y + shift) / scale), the result keeping the data's
// element type (bf16, f16 or f32). Scale and shift have the data's element type.

#include <cstdint>

#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// A 32-bit float's bits to bf16 by the emulation's rule: (b + ((b >> 1) & 0x8000)) >> 16, so
// half an ulp is added only when bit 16 is set. A NaN stays a (quiet) NaN of its sign.
std::uint16_t f32_to_bf16_emulation(float value);

// Entry: inputs are data, scale and an optional shift; the output already has the data's shape.
// True after a bf16, f16 or f32 pipeline ran; false, with nothing written, for any other data
// type. Scale and shift must broadcast (right-aligned) into the data's shape without enlarging it
// and must be of the data's type (check failures otherwise); the destination must be one of the
// two 8-bit float types (a general error otherwise).
bool scaled_f8_emulation_kernel(core::element_type data_type, graph::tensor_list& outputs,
                                const graph::tensor_list& inputs, core::element_type destination);

// The scale-and-shift pass of one element width (`backward` selects (y + shift) / scale over
// x * scale - shift); input and output may be the same buffer. One scale: element 0 of scale and
// shift; one scale per channel (scale [1, C, 1, ...] of the data's rank, shift of the same shape):
// channel c's pair; otherwise the three-operand broadcasting walk.
void scaled_f8_pass_f32(float* out, const float* in, const float* scale, const float* shift,
                        const core::static_shape& data, const core::static_shape& scale_shape,
                        const core::static_shape& shift_shape, bool backward);
void scaled_f8_pass_f16(std::uint16_t* out, const std::uint16_t* in, const std::uint16_t* scale,
                        const std::uint16_t* shift, const core::static_shape& data,
                        const core::static_shape& scale_shape, const core::static_shape& shift_shape,
                        bool backward);
void scaled_f8_pass_bf16(std::uint16_t* out, const std::uint16_t* in, const std::uint16_t* scale,
                         const std::uint16_t* shift, const core::static_shape& data,
                         const core::static_shape& scale_shape, const core::static_shape& shift_shape,
                         bool backward);

}  // namespace inferium::ops
