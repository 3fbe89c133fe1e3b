#pragma once
// Host-side tensor routines of the program build and the runtime network: element conversion to
// 32-bit float, weight decompression and packed-type conversion, concatenation and 3-D
// transposition, views of regions and slices, a row gather and a scan for positive values.
// Every failure is a general error naming what was wrong; nothing is written before the checks
// of a routine have passed.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::plugin {

// Conversion to 32-bit float. Sources: bf16, f16, f32 (a plain copy), i8, i16, i32, i64, u8,
// u16, u32 and u64 (integers rounded to nearest, ties to even). Both tensors dense, equal shapes.
void convert_tensor_by_source_type(const core::tensor_handle& source, const core::tensor_handle& destination);
template <typename Source, typename Destination>
void convert_tensor_elements(const core::tensor_handle& source, const core::tensor_handle& destination);

// Element range of chunk c when n items are split over `chunks` chunks; the first chunks are one
// item longer than the rest.
std::pair<std::uint64_t, std::uint64_t> chunk_item_range(std::uint64_t n, std::uint64_t chunks,
                                                         std::uint64_t c);

// How the decompression kernels cut their work: parallel, 16 blocks, block count not fixed.
struct decompression_settings {
  bool parallel = true;
  std::uint64_t block_count = 16;
  bool fixed_block_count = false;
};

// (weight - zero point) x scale rounded to half: u4 weights (u4, f16 or f32 zero points, f16 or
// f32 scales, f16 result) or u8 weights (u8 zero points, f16 scales and result).
void decompress_with_zero_point(const core::tensor_handle& weights, const core::tensor_handle& zero_point,
                                const core::tensor_handle& scale, const core::tensor_handle& result,
                                const decompression_settings& settings);
// weight x scale rounded to half: i4, i8 and table-decoded 4-bit (nf4) weights.
void decompress_with_scale(const core::tensor_handle& weights, const core::tensor_handle& scale,
                           const core::tensor_handle& result, const decompression_settings& settings);
// nf4 -> f16, u4 -> f16/f32/i8, i4 -> f16/i8, i8 -> f16.
void convert_packed_tensor(const core::tensor_handle& source, const core::tensor_handle& destination);
// nf4 weights (2-D rows) times one half-float scale per row, into a half-float result.
void dequantize_table4_rows(const core::tensor_handle& weights, const core::tensor_handle& scale,
                            const core::tensor_handle& result);
void decode_table4_to_f16(const core::tensor_handle& source, const core::tensor_handle& destination);
// The float a table-decoded 4-bit code stands for.
float four_bit_table_value(std::uint8_t code);

// 3-D parts of one element type, joined along axis 0 or 2 into a new tensor. 4-bit parts need
// even innermost extents.
core::tensor_handle concatenate_tensors(const std::vector<core::tensor_handle>& parts, std::int64_t axis);
// Orders (2, 0, 1), (0, 2, 1), (1, 0, 2) and (1, 2, 0) of a dense 3-D tensor into a new tensor.
core::tensor_handle transpose_3d(const core::tensor_handle& input, const std::vector<std::int64_t>& order);
core::tensor_handle transpose_last_to_first(const core::tensor_handle& input);
core::tensor_handle transpose_to_120(const core::tensor_handle& input);
// Nibble of element (row, column) of a packed 4-bit tensor with rows of `row_length` elements;
// elements are numbered row-major and the even element of a byte is its low nibble.
std::uint8_t read_nibble(const core::tensor_handle& tensor, std::uint64_t row, std::uint64_t column,
                         std::uint64_t row_length);

// Rows of a 2-D f16/f32 table selected by 64-bit indices [[r0, r1, ...]], copied one after another
// into a 3-D output whose innermost extent is the row length.
void gather_rows(const core::tensor_handle& table, const core::tensor_handle& indices,
                 const core::tensor_handle& output);
// A view (no copy) of the box [begin, end) of the tensor; it keeps the tensor alive.
core::tensor_handle tensor_region_view(const core::tensor_handle& tensor,
                                       const std::vector<std::uint64_t>& begin,
                                       const std::vector<std::uint64_t>& end);
core::tensor_handle tensor_slice_view(const core::tensor_handle& tensor, std::uint64_t axis,
                                      std::uint64_t start, std::uint64_t length);
// (begin, end) of the first run of values > 0 of a dense i32 or i64 tensor; (0, 0) without one.
std::pair<std::uint64_t, std::uint64_t> first_positive_run(const core::tensor_handle& tensor);
bool text_starts_with(std::string_view text, std::string_view prefix);

}  // namespace inferium::plugin
