#pragma once
// The exported form of a compiled graph that keeps its plan's packed weights:
//
//   "IFAP" | u32 version | u64 size of the device's blob | zeros | the device's blob | zeros |
//   packed weights
//
// In form 2 the device's blob and the packed weights each start on a packed_blob_alignment boundary
// counted from the head's first byte (the zeros fill up to them), so that an import from a file
// that holds the export on such a boundary (the compiled-model cache's) reads both in place, from
// the file's own pages. Form 1, which an import still reads, has no zeros: the device's blob right
// after the 16 bytes of the head, the packed weights right after it.
//
// (the packed weights as compute/kernels/stored_packings.hpp writes them, their positions counted
// from their own first byte: an import reads them into memory of their own). An export of the earlier form is
// the device's blob alone, which starts with the device's own tag: an import tells the two apart by the first
// four bytes.

#include <cstdint>
#include <cstring>

namespace inferium::level_zero {

inline constexpr char packed_blob_tag[4] = {'I', 'F', 'A', 'P'};
inline constexpr std::uint32_t packed_blob_version = 2;
inline constexpr std::uint64_t packed_blob_head_size = 16;
inline constexpr std::uint64_t packed_blob_alignment = 4096;

// Where the device's blob and the packed weights start in an export of `version` (1 or 2).
inline constexpr std::uint64_t packed_blob_device_at(std::uint32_t version) {
  return version >= 2 ? packed_blob_alignment : packed_blob_head_size;
}
inline constexpr std::uint64_t packed_blob_section_at(std::uint32_t version, std::uint64_t device_blob_size) {
  const std::uint64_t end = packed_blob_device_at(version) + device_blob_size;
  return version >= 2 ? (end + packed_blob_alignment - 1) / packed_blob_alignment * packed_blob_alignment
                      : end;
}

inline void write_packed_blob_head(char* head, std::uint64_t device_blob_size) {
  std::memcpy(head, packed_blob_tag, 4);
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<char>((packed_blob_version >> (8 * i)) & 0xffu);
  for (int i = 0; i < 8; ++i) head[8 + i] = static_cast<char>((device_blob_size >> (8 * i)) & 0xffu);
}

// Whether `data` (of `size` bytes) starts with the head; then its version and the device blob's size.
inline bool read_packed_blob_head(const std::uint8_t* data, std::uint64_t size, std::uint32_t& version,
                                  std::uint64_t& device_blob_size) {
  if (size < packed_blob_head_size || std::memcmp(data, packed_blob_tag, 4) != 0) return false;
  version = 0;
  for (int i = 3; i >= 0; --i) version = (version << 8) | data[4 + i];
  device_blob_size = 0;
  for (int i = 7; i >= 0; --i) device_blob_size = (device_blob_size << 8) | data[8 + i];
  return true;
}

}  // namespace inferium::level_zero
