#include "inferium/ops/reference/spatial_blocks_to_batch_kernel.hpp"

#include <cstring>

#include "inferium/core/errors.hpp"

namespace inferium::ops {

bool spatial_blocks_to_batch_kernel(const void* data, const shape_lengths& data_shape, void* output,
                                    const shape_lengths& output_shape, std::uint64_t element_size,
                                    const std::vector<std::int64_t>& block,
                                    const std::vector<std::int64_t>& pads_begin,
                                    const std::vector<std::int64_t>& pads_end) {
  const std::size_t rank = data_shape.size();
  if (rank < 3 || rank > 5) return false;
  INFERIUM_CHECK(block.size() == rank && pads_begin.size() == rank && pads_end.size() == rank,
                 "Blocks and pads need one value per data axis (", rank, "), not ", block.size(), ", ",
                 pads_begin.size(), " and ", pads_end.size());
  INFERIUM_CHECK(block[0] == 1 && pads_begin[0] == 0 && pads_end[0] == 0,
                 "The batch axis takes block 1 and no pads, not block ", block[0], " and pads ",
                 pads_begin[0], ", ", pads_end[0]);
  INFERIUM_CHECK(output_shape.size() == rank, "The output rank ", output_shape.size(),
                 " differs from the data rank ", rank);
  std::uint64_t batch = data_shape[0];
  std::vector<std::uint64_t> padded(rank);
  for (std::size_t i = 1; i < rank; ++i) {
    INFERIUM_CHECK(block[i] >= 1 && pads_begin[i] >= 0 && pads_end[i] >= 0, "Axis ", i, " has block ",
                   block[i], " and pads ", pads_begin[i], ", ", pads_end[i]);
    padded[i] =
        data_shape[i] + static_cast<std::uint64_t>(pads_begin[i]) + static_cast<std::uint64_t>(pads_end[i]);
    const auto b = static_cast<std::uint64_t>(block[i]);
    INFERIUM_CHECK(padded[i] % b == 0, "The padded length ", padded[i], " of axis ", i,
                   " is not a multiple of its block ", b);
    INFERIUM_CHECK(output_shape[i] == padded[i] / b, "Output axis ", i, " has length ", output_shape[i],
                   " where ", padded[i] / b, " is needed");
    batch *= b;
  }
  INFERIUM_CHECK(output_shape[0] == batch, "The output batch is ", output_shape[0], " where ", batch,
                 " is needed");
  std::uint64_t count = 1;
  for (std::uint64_t l : output_shape) count *= l;
  if (count == 0) return true;
  std::vector<std::uint64_t> data_strides(rank, 1);
  for (std::size_t i = rank; i-- > 1;) data_strides[i - 1] = data_strides[i] * data_shape[i];
  const char* in = static_cast<const char*>(data);
  char* out = static_cast<char*>(output);
  const std::uint64_t n_batch = data_shape[0];
  std::vector<std::uint64_t> c(rank, 0);  // output coordinate
  std::vector<std::uint64_t> offsets(rank, 0);
  for (std::uint64_t j = 0; j < count; ++j) {
    // The batch index splits into the block offsets (axis 1 outermost) and the data batch.
    std::uint64_t rest = c[0] / n_batch;
    for (std::size_t i = rank; i-- > 1;) {
      const auto b = static_cast<std::uint64_t>(block[i]);
      offsets[i] = rest % b;
      rest /= b;
    }
    std::uint64_t source = (c[0] % n_batch) * data_strides[0];
    bool inside = true;
    for (std::size_t i = 1; i < rank && inside; ++i) {
      const std::uint64_t p = c[i] * static_cast<std::uint64_t>(block[i]) + offsets[i];
      const auto begin = static_cast<std::uint64_t>(pads_begin[i]);
      inside = p >= begin && p - begin < data_shape[i];
      if (inside) source += (p - begin) * data_strides[i];
    }
    if (inside) {
      std::memcpy(out + j * element_size, in + source * element_size, element_size);
    } else {
      std::memset(out + j * element_size, 0, element_size);
    }
    for (std::size_t i = rank; i-- > 0;) {
      if (++c[i] < output_shape[i]) break;
      c[i] = 0;
    }
  }
  return true;
}

}  // namespace inferium::ops
