#include "inferium/core/element_storage.hpp"

#include <limits>

#include "inferium/core/errors.hpp"

namespace inferium::core {

namespace {
constexpr const char* overflow_text = "Storage size overflows 64 bits: elements ";
constexpr const char* of_type_text = " of type ";
}  // namespace

std::uint64_t element_storage_bytes(core::element_type type, std::uint64_t count) {
  const std::uint64_t width = core::element_type_bit_width(type);
  const bool grouped = type == core::element_type_u3 || type == core::element_type_u6;
  const std::uint64_t round = grouped ? 23 : 7;
  // Exact in 128 bits; a size beyond 64 bits would make callers allocate a short block and write
  // past it, so it is refused instead of wrapped.
  const unsigned __int128 bits = static_cast<unsigned __int128>(count) * width + round;
  const unsigned __int128 bytes = grouped ? bits / 24 * 3 : bits / 8;
  if (bytes > std::numeric_limits<std::uint64_t>::max())
    INFERIUM_THROW(overflow_text, count, of_type_text, type);
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace inferium::core
