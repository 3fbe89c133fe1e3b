#pragma once
// The AVX2 and F16C loops behind the conversion kernels. Callers must have checked the processor
// (cpu_has_avx2) and the arguments: counts and offsets are in elements; 4-bit data are packed two
// per byte, the even element in the low nibble. f16 values travel as their 16-bit patterns.

#include <cstdint>

namespace inferium::host::avx2 {

// count a multiple of 8.
void convert_f32_to_f16(const float* source, std::uint16_t* destination, std::uint64_t count);
// `stream`: the destination is written around the caches (for outputs far larger than them); the
// values are the same either way. Streamed stores are weakly ordered: the thread that made them
// calls finish_streamed_stores before the output is handed on.
void convert_i8_to_f16(const std::int8_t* source, std::uint16_t* destination, std::uint64_t count,
                       bool stream = false);

// Elements [first, first + count) of the packed source into the same positions of the
// destination; `first` is even; any count (an odd end takes the low nibble alone). `stream` in the
// f16 forms as for convert_i8_to_f16 (whole 64-element blocks of a 16-byte aligned destination).
void convert_i4_to_f16(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                       std::uint64_t count, bool stream = false);
void convert_u4_to_f16(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                       std::uint64_t count, bool stream = false);
void convert_i4_to_i8(const std::uint8_t* source, std::int8_t* destination, std::uint64_t first,
                      std::uint64_t count);
void convert_u4_to_i8(const std::uint8_t* source, std::int8_t* destination, std::uint64_t first,
                      std::uint64_t count);
void convert_u4_to_f32(const std::uint8_t* source, float* destination, std::uint64_t first,
                       std::uint64_t count);

// f16((w - zero_point) * scale) over elements [first, first + count); first and count multiples
// of 64. The i4 forms have no zero point.
void scale_i4_to_f16(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                     std::uint64_t count, float scale, bool stream = false);
void scale_u4_to_f16(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                     std::uint64_t count, float zero_point, float scale, bool stream = false);
// The same with one scale per element: element first + i takes scales[i].
void scale_i4_to_f16_each(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                          std::uint64_t count, const float* scales, bool stream = false);
void scale_u4_to_f16_each(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                          std::uint64_t count, float zero_point, const float* scales, bool stream = false);

// Byte weights: f16((w - zero_point) * scale) over elements [first, first + count) of rows `length`
// elements long, each row with its own zero point (none in the i8 form) and scale (f16 patterns
// with `half_scales`, else f32); first, count and length multiples of 8; `stream` as for
// convert_i8_to_f16.
void scale_u8_rows_to_f16(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                          std::uint64_t count, std::uint64_t length, const std::uint8_t* zero_points,
                          const void* scales, bool half_scales, bool stream = false);
void scale_i8_rows_to_f16(const std::int8_t* source, std::uint16_t* destination, std::uint64_t first,
                          std::uint64_t count, std::uint64_t length, const void* scales, bool half_scales,
                          bool stream = false);

// Orders this thread's streamed stores before everything it does afterwards.
void finish_streamed_stores();

// The exact f32 value of an f16 pattern.
float f16_to_f32(std::uint16_t bits);

}  // namespace inferium::host::avx2
