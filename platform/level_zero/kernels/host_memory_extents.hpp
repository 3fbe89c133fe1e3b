#pragma once
// The extents of described host memory (zeHostDescribeMemory), as host kernels read them for
// their address arguments.

#include <cstdint>
#include <optional>

namespace inferium::platform::ze_host {

struct memory_extent {
  std::uint64_t rows = 0;
  std::uint64_t width = 0;  // elements of a row
  std::uint32_t element_size = 0;
  std::uint64_t row_pitch = 0;  // bytes

  // The row pitch in elements.
  std::uint64_t pitch_elements() const { return element_size == 0 ? 0 : row_pitch / element_size; }
};

// The description of the memory that starts at `address`, or none when it was never described
// (or has been forgotten). A kernel without one falls back on what its launch tells it.
std::optional<memory_extent> extent_of_memory(const void* address);

}  // namespace inferium::platform::ze_host
