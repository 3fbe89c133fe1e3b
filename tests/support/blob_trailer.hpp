#pragma once
// Exported blobs end in a trailer: the tag "IFCK" and a 32-bit checksum (seed 1171117, times 129
// per byte, little-endian) of every byte before it. The helpers build trailers independently of
// the library and try imports of blobs with one bit changed.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::testing {

// The payload followed by its trailer, computed here.
inline std::string with_blob_trailer(std::string payload) {
  std::uint32_t h = 1171117u;
  for (const char c : payload) h = h * 129u + static_cast<std::uint8_t>(c);
  payload += "IFCK";
  for (int i = 0; i < 4; ++i) payload += static_cast<char>((h >> (8 * i)) & 0xffu);
  return payload;
}

// Imports every copy of the blob with bit i % 8 of byte i changed; each one that imports instead of
// raising a general error is a test failure naming the byte and the bit. Returns how many imported.
template <typename Import>
std::size_t imports_after_one_bit_changes(const std::string& bytes, Import import) {
  std::size_t imported = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string changed = bytes;
    changed[i] = static_cast<char>(changed[i] ^ (1 << (i % 8)));
    std::stringstream stream(changed);
    try {
      import(stream);
      ++imported;
      ADD_FAILURE() << "a change of bit " << i % 8 << " of byte " << i << " was imported";
    } catch (const core::general_error&) {
    }
  }
  return imported;
}

}  // namespace inferium::testing
