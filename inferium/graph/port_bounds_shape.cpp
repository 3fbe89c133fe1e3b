/*
 * Turns the lower and upper value bounds of a port into a shape with one dimension per element,
 * each pair of values giving that dimension's range. Whenever it returns false, `shape` has not
 * been touched.
 */
#include "inferium/graph/port_bounds_shape.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"

namespace inferium::graph {

namespace {

// The largest value of an integer element type as a signed 64-bit number (the unsigned 64-bit
// maximum saturates to the signed one, which is "no bound" for a dimension anyway).
std::int64_t integer_type_max(core::element_type type) {
  const std::uint64_t bits = core::element_type_bit_width(type);
  if (bits >= 64) return std::numeric_limits<std::int64_t>::max();
  // A signed type gives one bit to the sign: 8 bits reach 127 signed and 255 unsigned.
  const std::uint64_t magnitude = core::element_type_is_signed(type) ? bits - 1 : bits;
  return static_cast<std::int64_t>((std::uint64_t{1} << magnitude) - 1);
}

}  // namespace

bool port_bounds_as_partial_shape(const const_output_port& port, core::partial_shape& shape) {
  if (port.empty()) return false;
  const output_bounds bounds = output_bounds_copy(port);
  if (!core::handle_is_set(bounds.lower) || !core::handle_is_set(bounds.upper)) return false;
  const core::element_type lower_type = core::tensor_handle_element_type(bounds.lower);
  const core::element_type upper_type = core::tensor_handle_element_type(bounds.upper);
  if (!core::element_type_is_integral_number(lower_type) ||
      !core::element_type_is_integral_number(upper_type))
    return false;
  // The loop below indexes both lists by the lower one's size, so the counts must agree.
  if (core::tensor_handle_element_count(bounds.lower) != core::tensor_handle_element_count(bounds.upper))
    return false;
  const std::vector<std::int64_t> lower = tensor_values_as_int64(bounds.lower);
  const std::vector<std::int64_t> upper = tensor_values_as_int64(bounds.upper);
  const std::int64_t unknown_upper = integer_type_max(upper_type);
  std::vector<core::dimension> dims;
  dims.reserve(lower.size());
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const std::int64_t low = lower[i] < 0 ? 0 : lower[i];
    // A negative upper value counts as no limit, as does the type's maximum: 32-bit signed bounds
    // of -3 and 2147483647 give 0 and unbounded, while 2 and 7 stay as they are.
    const bool unbounded = upper[i] < 0 || upper[i] >= unknown_upper;
    // An empty range such as 5 to 3 rejects the whole shape.
    if (!unbounded && low > upper[i]) return false;
    dims.push_back(core::dimension_from_bounds(low, unbounded ? core::interval_unbounded : upper[i]));
  }
  shape = core::partial_shape_from_dimensions(std::move(dims));
  return true;
}

}  // namespace inferium::graph
