#pragma once
// Whole-array converters between 8-bit integers, half floats (f16), brain floats (bf16), 32-bit
// integers and 32-bit floats. 16-bit floats are raw bit patterns. Each writes exactly `count`
// destination elements; source and destination must not overlap. Where the processor has AVX, AVX2
// and F16C a generated kernel converts eight elements per step, otherwise a scalar loop does; both
// give the same bits for every input, NaNs included.

#include <cstdint>

namespace inferium::host {

// Value as f32, then f32_to_f16 (exact for 0 to 255).
void convert_u8_to_f16(const std::uint8_t* src, std::uint16_t* dst, std::uint64_t count);
// Below -65504 gives 0xFBFF, above 65504 gives 0x7BFF, others f32_to_f16 of the nearest f32.
void convert_i32_to_f16_clamped(const std::int32_t* src, std::uint16_t* dst, std::uint64_t count);
// Truncation toward zero to a 32-bit integer, low byte stored; values out of the 32-bit range,
// infinities and NaN give 0x80000000, so 0.
void convert_f32_to_i8(const float* src, std::int8_t* dst, std::uint64_t count);
void convert_f32_to_f16(const float* src, std::uint16_t* dst, std::uint64_t count);
// Below -65504 gives 0xFBFF, above 65504 gives 0x7BFF, others (NaN included) f32_to_f16.
void convert_f32_to_f16_clamped(const float* src, std::uint16_t* dst, std::uint64_t count);
void convert_bf16_to_f32(const std::uint16_t* src, float* dst, std::uint64_t count);
void convert_bf16_to_f16(const std::uint16_t* src, std::uint16_t* dst, std::uint64_t count);
void convert_bf16_to_f16_clamped(const std::uint16_t* src, std::uint16_t* dst, std::uint64_t count);
void convert_f16_to_f32(const std::uint16_t* src, float* dst, std::uint64_t count);
// f16_to_f32, then the truncation of convert_f32_to_i8.
void convert_f16_to_i8(const std::uint16_t* src, std::int8_t* dst, std::uint64_t count);

}  // namespace inferium::host
