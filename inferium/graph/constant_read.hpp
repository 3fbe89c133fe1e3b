#pragma once
// Reading a constant's values as a list of one host type, whatever the element type they are
// stored in: numbers, 16-bit float codes, bits, texts, static shapes and axis sets. The converting
// loop is chosen once per call by the source element type and the destination type.

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/numeric_casts.hpp"

namespace inferium::graph {

// Element i of an array of S starting at `data`, read without relying on its alignment.
template <typename S>
S unaligned_load(const void* data, std::uint64_t i) {
  S value;
  std::memcpy(&value, static_cast<const unsigned char*>(data) + i * sizeof(S), sizeof(S));
  return value;
}

// The first `limit` values (all when the limit is negative or above the element count), decoded
// by the constant's element type and converted to T. T is std::int8_t, std::int16_t,
// std::int32_t, std::int64_t, std::uint64_t, float, double, f16_value or bool (a packed bit
// vector: not zero gives 1, NaN included). A constant with elements but no data is a check
// failure; the undefined, dynamic and string element types are a general error.
template <typename T>
std::vector<T> constant_values_as_vector(const constant_node& constant, std::int64_t limit = -1);

// One text per element: decimal integers, floating values as a stream writes them (with fixed
// texts for NaN and the infinities), copies of strings.
std::vector<std::string> constant_values_as_strings(const constant_node& constant);

// The values of an integral constant as axis lengths / an axis set; negative values become 0.
// A real or boolean constant is a check failure.
core::static_shape constant_values_as_shape(const constant_node& constant);
std::set<std::uint64_t> constant_values_as_axis_set(const constant_node& constant);

// Arrays of 32-bit unsigned integers to floats (rounded to nearest) and doubles (exact).
void convert_u32_to_float(const std::uint32_t* source, float* destination, std::uint64_t count);
void convert_u32_to_double(const std::uint32_t* source, double* destination, std::uint64_t count);

}  // namespace inferium::graph
