#pragma once
// Moving one element of a given byte size: 1-, 2-, 4- and 8-byte elements as typed loads and
// stores, every other size as a byte copy. The reference copies move elements through this.

#include <cstdint>
#include <cstring>

namespace inferium::ops {

inline void copy_element_of_size(void* destination, const void* source, std::uint64_t element_size) {
  switch (element_size) {
    case 1:
      *static_cast<std::uint8_t*>(destination) = *static_cast<const std::uint8_t*>(source);
      break;
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, source, 2);
      std::memcpy(destination, &v, 2);
      break;
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, source, 4);
      std::memcpy(destination, &v, 4);
      break;
    }
    case 8: {
      std::uint64_t v;
      std::memcpy(&v, source, 8);
      std::memcpy(destination, &v, 8);
      break;
    }
    default:
      std::memcpy(destination, source, element_size);
  }
}

}  // namespace inferium::ops
