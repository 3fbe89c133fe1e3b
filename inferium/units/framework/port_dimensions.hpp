#pragma once
// The dimensions of a port as the units read them, and the unsigned reading of a slot's 32-bit
// integer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// The port's shape: one 64-bit extent per dimension.
inline std::vector<std::int64_t> port_shape(const unit_port& port) { return port.shape(); }

// The port's dimensions when it has exactly `count` of them; none otherwise, so that a caller
// never reads a dimension the port does not have.
inline std::optional<std::vector<std::int64_t>> port_dims(const unit_port& port, std::size_t count) {
  std::vector<std::int64_t> dims = port.shape();
  if (dims.size() != count) return std::nullopt;
  return dims;
}

// The number of elements of the dimensions; none when an extent is negative or the product passes
// the 64-bit range.
inline std::optional<std::uint64_t> dims_element_count(const std::vector<std::int64_t>& dims) {
  std::uint64_t count = 1;
  for (std::int64_t extent : dims) {
    if (extent < 0 || __builtin_mul_overflow(count, static_cast<std::uint64_t>(extent), &count))
      return std::nullopt;
  }
  return count;
}

inline void dims_push_back(std::vector<std::int64_t>& dims, std::int64_t extent) { dims.push_back(extent); }

// The slot's 32-bit integer read as unsigned (-1 reads as 4294967295); 0 for a slot without one.
inline std::uint32_t slot_value_uint(const slot_handle& slot) {
  const std::int32_t* value = slot_value_int(slot);
  return value ? static_cast<std::uint32_t>(*value) : 0u;
}

}  // namespace inferium::units
