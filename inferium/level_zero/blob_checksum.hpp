#pragma once
// The checksum of an exported blob's bytes (host::blob_checksum_update: from the seed, each byte b
// as h = h * 129 + b, wrapping at 32 bits), taken with wide vectors where the processor has them:
// an import sums every byte of a blob that may hold hundreds of megabytes.

#include <cstdint>

#include "inferium/core/export.hpp"

namespace inferium::level_zero {

// The same value as host::blob_checksum_update(h, data, size).
INFERIUM_API uint32_t blob_checksum_update_wide(uint32_t h, const uint8_t* data, uint64_t size);

}  // namespace inferium::level_zero
