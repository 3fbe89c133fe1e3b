#pragma once
// Byte size of a packed run of elements.

#include <cstdint>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"

namespace inferium::core {

// (count x bit width + 7) / 8; the 3-bit and 6-bit types are stored in whole 3-byte groups:
// (count x bit width + 23) / 24 x 3. A size that does not fit 64 bits is a general error.
INFERIUM_API std::uint64_t element_storage_bytes(core::element_type type, std::uint64_t count);

}  // namespace inferium::core
