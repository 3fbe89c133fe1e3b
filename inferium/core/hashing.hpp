/*
 * Turns bytes, texts and lists of hashes into 64-bit values by unsigned arithmetic that wraps
 * modulo 2^64. Keys of several parts are folded together one value at a time through hash_combine.
 */
#pragma once
// 64-bit FNV-1a and the combining rule used for string keys, pointer sets and composite keys.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace inferium::core {

inline constexpr std::uint64_t fnv1a_offset_basis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t fnv1a_prime = 0x100000001b3ULL;

// Empty input returns the offset basis, so data may be null when size is 0.
constexpr std::uint64_t fnv1a_64(const void* data, std::size_t size) {
  std::uint64_t h = fnv1a_offset_basis;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * fnv1a_prime;
  return h;
}

// The cast to unsigned char keeps characters above 0x7f from being sign-extended, so a text hashes
// like its raw bytes.
constexpr std::uint64_t fnv1a_64(std::string_view text) {
  std::uint64_t h = fnv1a_offset_basis;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * fnv1a_prime;
  return h;
}

// Not symmetric: swapping seed and value generally changes the result, so parts must be combined
// in a fixed order.
constexpr std::uint64_t hash_combine(std::uint64_t seed, std::uint64_t value) {
  return seed ^ (value + 0x9e3779b9ULL + (seed << 6) + (seed >> 2));
}

inline std::uint64_t hash_combine_values(const std::vector<std::uint64_t>& values) {
  std::uint64_t h = 0;
  for (std::uint64_t v : values) h = hash_combine(h, v);
  return h;
}

inline std::uint64_t hash_combine_text(std::uint64_t seed, std::string_view text) {
  return hash_combine(seed, fnv1a_64(text));
}

}  // namespace inferium::core
