#pragma once
// The weights file of a written model: the bytes of every constant, concatenated in the order the
// description meets them, without header, padding or alignment. Identical blocks are stored once;
// floating-point constants can be stored in half precision; over a hashing sink only one 8-byte
// content hash per distinct block is written.

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/transformations/steps/content_hash.hpp"

namespace inferium::transformations {

// Half-precision bit patterns of `size` bytes of f32 or f64 values. f32 values are clamped to
// +-65504; f64 values that are non-zero and smaller in magnitude than the smallest half subnormal
// become +0, values beyond +-65504 (infinities too) the largest finite halves, and all others go
// through f32 with rounding to nearest even. A size that is not a multiple of the element size is
// a check failure; any other element type a general error naming it.
INFERIUM_API std::vector<std::uint16_t> compress_to_f16(const void* data, std::uint64_t size,
                                                        core::element_type type);

// A weights stream that writes nothing: it counts the bytes the weights writer hands it and
// remembers where they came from, so that the same weights can be written again later without
// describing the model a second time. A block of a constant's buffer is remembered as that buffer
// (held until the sink goes) and, when it was stored in half precision, converted again when it is
// written; any other bytes are copied.
class INFERIUM_API weights_replay_sink final : public counting_output_buffer {
 public:
  std::uint64_t count() const { return count_; }
  // A block of `size` bytes at `data` inside the memory `keeper` holds; `written` bytes are
  // counted (the half-precision size under `compress`).
  void add_block(const void* data, std::uint64_t size, std::uint64_t written, bool compress,
                 core::element_type type, std::shared_ptr<const void> keeper);
  // Writes everything counted, in order, into `out`.
  void replay(std::ostream& out) const;
  // The held blocks that are written as they lie (not converted), where they start in the replayed
  // bytes, in order.
  struct held_block {
    std::uint64_t at;
    const void* data;
    std::uint64_t size;
  };
  std::vector<held_block> held_blocks() const;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  // A held block at `data`, or (without a keeper) `size` copied bytes from `copied_at` in copies_.
  struct segment {
    const void* data;
    std::uint64_t copied_at;
    std::uint64_t size;
    bool compress;
    core::element_type type;
    std::shared_ptr<const void> keeper;
    std::uint64_t written = 0;  // of a held block, its bytes in the replay (its size, or its f16 size)
  };
  void copy_in(const char* s, std::uint64_t n);

  std::vector<segment> segments_;
  std::vector<char> copies_;
};

class INFERIUM_API weights_writer {
 public:
  // Offsets count from the stream's position now. Over a weights_hash_sink the writer writes
  // only the hashes of new blocks.
  weights_writer(std::ostream& stream, bool dedup);

  // Appends one block (or finds an identical earlier one) and returns its offset; `written` is
  // the block's byte size (the half-precision size under `compress`). `keeper`, where given,
  // holds the memory of `data`: over a weights_replay_sink the block is then kept by reference.
  std::uint64_t append(const void* data, std::uint64_t size, std::uint64_t& written, bool compress,
                       core::element_type type, const std::shared_ptr<const void>& keeper = nullptr);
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
                            core::element_type type, bool reuse, const std::shared_ptr<const void>& keeper);
  void put(const void* bytes, std::uint64_t size);

  std::multimap<std::uint64_t, block_entry> blocks_;
  std::ostream* stream_;
  weights_replay_sink* replay_;
  bool dedup_;
  bool hash_only_;
  std::uint64_t position_ = 0;
};

}  // namespace inferium::transformations
