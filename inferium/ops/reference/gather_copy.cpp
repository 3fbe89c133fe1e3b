/*
 * Copies slices of a tensor picked by an index list, separately for each batch. The shapes are
 * first reduced to a few products (batches, outer positions, indices per batch, slice length), the
 * whole output is set to its zero value, and a triple loop then copies one contiguous slice per
 * index. Strings take the same path as raw elements but are assigned one by one.
 */
#include "inferium/ops/reference/gather_copy.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace inferium::ops {

namespace {

// An empty range gives 1, so the kernel needs no special case for zero batch axes or for gathering
// along the last axis.
std::uint64_t product(const core::static_shape& s, std::size_t first, std::size_t last) {
  std::uint64_t p = 1;
  for (std::size_t i = first; i < last && i < s.size(); ++i) p *= s[i];
  return p;
}

}  // namespace

void gather_copy_kernel(const void* data, const void* indices, bool indices_64bit, void* output,
                        const core::static_shape& data_shape, const core::static_shape& indices_shape,
                        const core::static_shape& output_shape, std::uint64_t axis, std::uint64_t batch_count,
                        std::uint64_t element_size, bool is_string) {
  const std::size_t r = data_shape.size();
  const std::uint64_t batches = product(data_shape, 0, std::min<std::size_t>(r, batch_count));
  const std::uint64_t outer = product(data_shape, batch_count, std::min<std::size_t>(r, axis));
  const std::uint64_t per_batch = product(indices_shape, batch_count, indices_shape.size());
  const std::uint64_t slice = product(data_shape, axis + 1, r);
  const auto axis_length = static_cast<std::int64_t>(data_shape[axis]);
  const std::uint64_t data_step = product(data_shape, batch_count, r);
  const std::uint64_t output_step = product(output_shape, batch_count, output_shape.size());
  const std::uint64_t total = product(output_shape, 0, output_shape.size());
  auto* out_bytes = static_cast<std::uint8_t*>(output);
  auto* out_strings = static_cast<std::string*>(output);
  const auto* in_strings = static_cast<const std::string*>(data);
  if (is_string) {
    // The fill must come before the copy loop, because an index out of range is simply skipped
    // there and its slice keeps this value.
    for (std::uint64_t i = 0; i < total; ++i) out_strings[i] = std::string(1, '\0');
  } else if (total != 0) {
    std::memset(out_bytes, 0, total * element_size);
  }
  for (std::uint64_t q = 0; q < batches; ++q) {
    for (std::uint64_t p = 0; p < outer; ++p) {
      for (std::uint64_t k = 0; k < per_batch; ++k) {
        const std::uint64_t at = q * per_batch + k;
        std::int64_t v = indices_64bit ? static_cast<const std::int64_t*>(indices)[at]
                                       : static_cast<const std::int32_t*>(indices)[at];
        // A negative index counts from the end: -1 on an axis of length 3 becomes 2.
        if (v < 0) v += axis_length;
        if (v < 0 || v >= axis_length || slice == 0) continue;
        // Offsets count elements, not bytes. For data [2, 3, 4], axis 1, one batch axis and five
        // indices per batch, index 2 at q = 1, k = 2 copies from 12 + 8 = 20 to 20 + 8 = 28.
        const std::uint64_t from = q * data_step + p * static_cast<std::uint64_t>(axis_length) * slice +
                                   static_cast<std::uint64_t>(v) * slice;
        const std::uint64_t to = q * output_step + p * per_batch * slice + k * slice;
        if (is_string) {
          // Strings own their storage, so they need real assignment; a byte copy would leave two
          // objects holding the same buffer.
          for (std::uint64_t e = 0; e < slice; ++e) out_strings[to + e] = in_strings[from + e];
        } else {
          std::memcpy(out_bytes + to * element_size,
                      static_cast<const std::uint8_t*>(data) + from * element_size, slice * element_size);
        }
      }
    }
  }
}

}  // namespace inferium::ops
