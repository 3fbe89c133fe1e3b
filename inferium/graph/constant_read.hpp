#pragma once
// Reading a constant's values as a list of one host type, whatever the element type they are
// stored in: numbers, 16-bit float codes, bits, texts, static shapes and axis sets. The converting
// loop is chosen once per call by the source element type and the destination type.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/numeric_casts.hpp"

namespace inferium::graph {

// Bits packed into 32-bit words, bit i in word i / 32 at bit i % 32.
class bit_vector {
 public:
  bit_vector() = default;
  explicit bit_vector(std::uint64_t size) : words_((size + 31) / 32, 0), size_(size) {}
  std::uint64_t size() const { return size_; }
  bool operator[](std::uint64_t i) const { return (words_[i / 32] >> (i % 32)) & 1u; }
  void set(std::uint64_t i, bool value) {
    const std::uint32_t bit = 1u << (i % 32);
    words_[i / 32] = value ? (words_[i / 32] | bit) : (words_[i / 32] & ~bit);
  }
  const std::vector<std::uint32_t>& words() const { return words_; }

 private:
  std::vector<std::uint32_t> words_;
  std::uint64_t size_ = 0;
};

// The first `limit` values (all when the limit is negative or above the element count), decoded
// by the constant's element type and converted to T. T is std::int8_t, std::int16_t,
// std::int32_t, std::int64_t, std::uint64_t, float, double or f16_value; `constant_values_as_bits`
// is the boolean form. A constant with elements but no data is a check failure; the undefined,
// dynamic and string element types are a general error.
template <typename T>
std::vector<T> constant_values_as_vector(const constant_node& constant, std::int64_t limit = -1);
bit_vector constant_values_as_bits(const constant_node& constant, std::int64_t limit = -1);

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
