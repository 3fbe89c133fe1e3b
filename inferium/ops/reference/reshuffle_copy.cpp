#include "inferium/ops/reference/reshuffle_copy.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/transpose_copy.hpp"

namespace inferium::ops {

namespace {

shape_lengths lengths_in_order(const shape_lengths& shape, const axis_order& order) {
  shape_lengths out(order.size());
  for (std::size_t j = 0; j < order.size(); ++j) out[j] = shape[order[j]];
  return out;
}

}  // namespace

void depth_to_space_copy(const void* source, const shape_lengths& input_shape, void* destination,
                         std::uint64_t block_size, block_layout_mode mode, std::uint64_t element_size) {
  INFERIUM_CHECK(input_shape.size() >= 2, "depth to space needs batch and channel axes, got rank ",
                 input_shape.size());
  const std::uint64_t k = input_shape.size() - 2;
  const std::uint64_t channels = input_shape[1];
  // b^k in exact integer arithmetic: a floating power rounds large blocks (accepting channel
  // counts that are no multiple) and cannot be converted back once it passes 64 bits.
  std::uint64_t blocks = 1;
  bool wraps = false;
  for (std::uint64_t m = 0; m < k && !wraps; ++m) wraps = __builtin_mul_overflow(blocks, block_size, &blocks);
  INFERIUM_CHECK(!wraps, "block size ", block_size, " to the power of ", k,
                 " spatial axes does not fit in 64 bits");
  INFERIUM_CHECK(block_size != 0 && blocks != 0 && channels % blocks == 0, "channel count ", channels,
                 " is not a multiple of ", blocks, " (block size ", block_size, " over ", k,
                 " spatial axes)");
  const std::uint64_t c = channels / blocks;
  shape_lengths reshaped = {input_shape[0]};
  axis_order order = {0};
  if (mode == block_layout_mode::blocks_first) {
    reshaped.insert(reshaped.end(), k, block_size);
    reshaped.push_back(c);
    order.push_back(static_cast<std::int64_t>(k + 1));
    for (std::uint64_t m = 1; m <= k; ++m) {
      order.push_back(static_cast<std::int64_t>(k + 1 + m));
      order.push_back(static_cast<std::int64_t>(m));
    }
  } else {
    reshaped.push_back(c);
    reshaped.insert(reshaped.end(), k, block_size);
    order.push_back(1);
    for (std::uint64_t m = 2; m <= k + 1; ++m) {
      order.push_back(static_cast<std::int64_t>(k + m));
      order.push_back(static_cast<std::int64_t>(m));
    }
  }
  reshaped.insert(reshaped.end(), input_shape.begin() + 2, input_shape.end());
  transpose_copy(source, destination, reshaped, order, lengths_in_order(reshaped, order), element_size);
}

void space_to_depth_copy(const void* source, const shape_lengths& input_shape, void* destination,
                         std::uint64_t block_size, block_layout_mode mode, std::uint64_t element_size) {
  INFERIUM_CHECK(input_shape.size() >= 2, "space to depth needs batch and channel axes, got rank ",
                 input_shape.size());
  const std::uint64_t k = input_shape.size() - 2;
  for (std::uint64_t q = 2; q < input_shape.size(); ++q) {
    INFERIUM_CHECK(block_size != 0 && input_shape[q] % block_size == 0, "spatial axis ", q, " of length ",
                   input_shape[q], " is not a multiple of the block size ", block_size);
  }
  shape_lengths reshaped = {input_shape[0], input_shape[1]};
  for (std::uint64_t q = 2; q < input_shape.size(); ++q) {
    reshaped.push_back(input_shape[q] / block_size);
    reshaped.push_back(block_size);
  }
  axis_order order = {0};
  if (mode == block_layout_mode::depth_first) order.push_back(1);
  for (std::uint64_t m = 1; m <= k; ++m) order.push_back(static_cast<std::int64_t>(2 * m + 1));
  if (mode == block_layout_mode::blocks_first) order.push_back(1);
  for (std::uint64_t m = 1; m <= k; ++m) order.push_back(static_cast<std::int64_t>(2 * m));
  transpose_copy(source, destination, reshaped, order, lengths_in_order(reshaped, order), element_size);
}

void channel_shuffle_copy(const void* source, void* destination, const shape_lengths& input_shape,
                          std::uint64_t element_size, std::int64_t axis, std::uint64_t group_count) {
  const auto rank = static_cast<std::int64_t>(input_shape.size());
  if (axis < 0) axis += rank;
  INFERIUM_CHECK(axis >= 0 && axis < rank, "channel shuffle axis ", axis, " outside rank ", rank);
  const std::uint64_t length = input_shape[axis];
  INFERIUM_CHECK(group_count != 0 && length % group_count == 0, "group count ", group_count,
                 " does not divide the axis length ", length);
  std::uint64_t outer = 1;
  std::uint64_t inner = 1;
  for (std::int64_t i = 0; i < axis; ++i) outer *= input_shape[i];
  for (std::int64_t i = axis + 1; i < rank; ++i) inner *= input_shape[i];
  const std::uint64_t per = length / group_count;
  transpose_copy(source, destination, {outer, group_count, per, inner}, {0, 2, 1, 3},
                 {outer, per, group_count, inner}, element_size);
}

}  // namespace inferium::ops
