#pragma once
// The weights file of a written model: the bytes of every constant, concatenated in the order the
// description meets them, without header, padding or alignment. Identical blocks are stored once;
// floating-point constants can be stored in half precision; over a hashing sink only one 8-byte
// content hash per distinct block is written.

#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"

namespace inferium::transformations {

// Half-precision bit patterns of `size` bytes of f32 or f64 values. f32 values are clamped to
// +-65504; f64 values that are non-zero and smaller in magnitude than the smallest half subnormal
// become +0, values beyond +-65504 (infinities too) the largest finite halves, and all others go
// through f32 with rounding to nearest even. A size that is not a multiple of the element size is
// a check failure; any other element type a general error naming it.
INFERIUM_API std::vector<std::uint16_t> compress_to_f16(const void* data, std::uint64_t size,
                                                        core::element_type type);

class INFERIUM_API weights_writer {
 public:
  // Offsets count from the stream's position now. Over a weights_hash_sink the writer writes
  // only the hashes of new blocks.
  weights_writer(std::ostream& stream, bool dedup);

  // Appends one block (or finds an identical earlier one) and returns its offset; `written` is
  // the block's byte size (the half-precision size under `compress`).
  std::uint64_t append(const void* data, std::uint64_t size, std::uint64_t& written, bool compress,
                       core::element_type type);
  // The same without looking for an earlier identical block: the parts of a text constant, which
  // must lie one after another.
  std::uint64_t append_unshared(const void* data, std::uint64_t size, std::uint64_t& written, bool compress,
                                core::element_type type);

  bool hash_only() const { return hash_only_; }
  // Bytes handed to the stream so far.
  std::uint64_t position() const { return position_; }

 private:
  // A stored block is reused only for data of the same length, compression and element type with
  // equal bytes, so two blocks of different lengths that share a hash are never compared past the
  // end of either.
  struct block_entry {
    std::uint64_t offset;
    const void* data;
    std::uint64_t size;
    bool compress;
    std::int32_t type;
  };

  std::uint64_t write_block(const void* data, std::uint64_t size, std::uint64_t& written, bool compress,
                            core::element_type type, bool reuse);
  void put(const void* bytes, std::uint64_t size);

  std::multimap<std::uint64_t, block_entry> blocks_;
  std::ostream* stream_;
  bool dedup_;
  bool hash_only_;
  std::uint64_t position_ = 0;
};

}  // namespace inferium::transformations
