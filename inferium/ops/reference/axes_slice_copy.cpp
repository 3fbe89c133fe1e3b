/*
 * Resolves the per-axis starts and steps into one start and step for each dimension, proves that
 * the whole slice lies inside the source, and then copies it element by element. The copy loop
 * does no bounds checking of its own and relies on the checks before it. Nothing is written until
 * they have all passed.
 */
#include "inferium/ops/reference/axes_slice_copy.hpp"

#include <algorithm>
#include <cstring>

#include "inferium/core/errors.hpp"

namespace inferium::ops {

void copy_axes_slice(const void* source, const shape_lengths& source_shape, void* destination,
                     const shape_lengths& destination_shape, std::uint64_t element_size,
                     const std::vector<std::int64_t>& starts, const std::vector<std::int64_t>& steps,
                     const std::vector<std::int64_t>& axes) {
  INFERIUM_CHECK(starts.size() == steps.size() && steps.size() == axes.size(),
                 "A slice needs as many starts (", starts.size(), ") and steps (", steps.size(),
                 ") as axes (", axes.size(), ")");
  INFERIUM_CHECK(source_shape.size() == destination_shape.size(), "A slice of a tensor of rank ",
                 source_shape.size(), " cannot fill a destination of rank ", destination_shape.size());
  const auto rank = static_cast<std::int64_t>(source_shape.size());
  std::vector<std::int64_t> start(source_shape.size(), 0);
  std::vector<std::int64_t> step(source_shape.size(), 1);
  for (std::size_t i = 0; i < axes.size(); ++i) {
    const std::int64_t axis = axes[i] < 0 ? axes[i] + rank : axes[i];
    INFERIUM_CHECK(axis >= 0 && axis < rank, "Slice axis ", axes[i], " is outside a tensor of rank ", rank);
    const auto d = static_cast<std::int64_t>(source_shape[static_cast<std::size_t>(axis)]);
    std::int64_t s = starts[i];
    if (s < 0) {
      // On length 5 a start of -2 becomes 3, and -9 becomes 0. On an empty axis the result is -1,
      // which the check below refuses unless the destination is empty.
      s = std::min(std::max(s + d, std::int64_t{0}), d - 1);
    } else {
      s = steps[i] >= 0 ? std::min(s, d) : std::min(s, d - 1);
    }
    start[static_cast<std::size_t>(axis)] = s;
    step[static_cast<std::size_t>(axis)] = steps[i];
  }
  std::uint64_t count = 1;
  for (std::uint64_t n : destination_shape) count *= n;
  // Has to come before the range checks: a destination length of 0 would wrap in the unsigned
  // subtraction below, and an empty slice may validly start at d.
  if (count == 0) return;
  // Every destination length is at least 1 here: the first and last coordinate of each axis must
  // lie inside the source, which holds every coordinate between them.
  for (std::size_t k = 0; k < source_shape.size(); ++k) {
    const auto d = static_cast<std::int64_t>(source_shape[k]);
    const auto last_index = static_cast<std::int64_t>(destination_shape[k] - 1);
    const bool first_inside = start[k] >= 0 && start[k] < d;
    bool last_inside = false;
    std::int64_t last = 0;
    // The products are overflow-checked because steps come from the caller unbounded. On length 5,
    // start 4 and step -2, three elements end at 0 and pass, while four would end at -2 and fail.
    if (first_inside && !__builtin_mul_overflow(step[k], last_index, &last) &&
        !__builtin_add_overflow(last, start[k], &last)) {
      last_inside = last >= 0 && last < d;
    }
    INFERIUM_CHECK(first_inside && last_inside, "Slice axis ", k, " of length ", d, " cannot give ",
                   destination_shape[k], " elements from start ", start[k], " by step ", step[k]);
  }
  std::vector<std::uint64_t> source_strides(source_shape.size(), 1);
  std::vector<std::uint64_t> destination_strides(source_shape.size(), 1);
  for (std::size_t k = source_shape.size(); k-- > 1;) {
    source_strides[k - 1] = source_strides[k] * source_shape[k];
    destination_strides[k - 1] = destination_strides[k] * destination_shape[k];
  }
  const char* in = static_cast<const char*>(source);
  char* out = static_cast<char*>(destination);
  for (std::uint64_t j = 0; j < count; ++j) {
    std::int64_t offset = 0;
    for (std::size_t k = 0; k < source_shape.size(); ++k) {
      // Recovers the coordinate on axis k from the flat destination position: for shape [2, 3] the
      // strides are 3 and 1, so j = 4 gives (4 / 3) % 2 = 1 and (4 / 1) % 3 = 1.
      const auto c = static_cast<std::int64_t>((j / destination_strides[k]) % destination_shape[k]);
      offset += (start[k] + step[k] * c) * static_cast<std::int64_t>(source_strides[k]);
    }
    std::memcpy(out + j * element_size, in + static_cast<std::uint64_t>(offset) * element_size, element_size);
  }
}

}  // namespace inferium::ops
