/*
 * Turns constant data into the byte sequence of a weights file and can hold that sequence for a
 * later replay. The writer passes each block through write_block, which converts it if asked, may
 * search earlier blocks for an equal one and otherwise stores it, returning the offset. The type
 * of the stream's buffer decides how storing works: plain bytes, a hash per block, or a segment in
 * the replay sink. position_ must grow by exactly what was stored, since offsets are read from it.
 */
#include "inferium/transformations/xml/weights_writer.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/host/codegen/buffer_hash.hpp"
#include "inferium/host/codegen/precision_converters.hpp"
#include "inferium/transformations/steps/content_hash.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* not_compressible_text = "half precision cannot hold constants of element type ";
constexpr const char* partial_element_text = "a compressed block must hold whole elements";
constexpr double largest_half = 65504.0;
// Value of the half-precision bit pattern 0x0001: 2^-24.
const double smallest_half_subnormal = std::ldexp(1.0, -24);

// The limits are tested on the double, before it is narrowed to float. 1e-8 gives 0x0000, and so
// does -1e-8; 65520.0 gives 0x7BFF, which is 65504, instead of rounding up to infinity. A NaN
// fails all three tests and goes to f32_to_f16.
std::uint16_t f64_to_f16_clamped(double v) {
  if (v != 0.0 && std::fabs(v) < smallest_half_subnormal) return 0x0000;
  if (v > largest_half) return 0x7BFF;
  if (v < -largest_half) return 0xFBFF;
  return core::f32_to_f16(static_cast<float>(v));
}

}  // namespace

std::vector<std::uint16_t> compress_to_f16(const void* data, std::uint64_t size, core::element_type type) {
  if (type != core::element_type_f32 && type != core::element_type_f64) {
    INFERIUM_THROW(not_compressible_text, core::element_type_name(type));
  }
  const std::uint64_t element_size = core::element_type_byte_size(type);
  INFERIUM_CHECK(size % element_size == 0, partial_element_text);
  const std::uint64_t count = size / element_size;
  std::vector<std::uint16_t> out(count);
  if (type == core::element_type_f32) {
    host::convert_f32_to_f16_clamped(static_cast<const float*>(data), out.data(), count);
  } else {
    const auto* values = static_cast<const unsigned char*>(data);
    for (std::uint64_t i = 0; i < count; ++i) {
      double v;
      std::memcpy(&v, values + i * sizeof(double), sizeof(double));
      out[i] = f64_to_f16_clamped(v);
    }
  }
  return out;
}

void weights_replay_sink::copy_in(const char* s, std::uint64_t n) {
  if (n == 0) return;
  // Successive copies grow one segment until a held block comes between. Writes of 3 and 5 bytes
  // make one segment of 8; after a held block the next bytes open a segment with copied_at 8.
  if (segments_.empty() || segments_.back().keeper != nullptr) {
    segments_.push_back({nullptr, copies_.size(), 0, false, core::element_type_u8, nullptr});
  }
  copies_.insert(copies_.end(), s, s + n);
  segments_.back().size += n;
  count_ += n;
}

void weights_replay_sink::add_block(const void* data, std::uint64_t size, std::uint64_t written,
                                    bool compress, core::element_type type,
                                    std::shared_ptr<const void> keeper) {
  if (written == 0) return;
  INFERIUM_CHECK(keeper != nullptr && data != nullptr);
  segments_.push_back({data, 0, size, compress, type, std::move(keeper), written});
  count_ += written;
}

void weights_replay_sink::replay(std::ostream& out) const {
  for (const segment& s : segments_) {
    if (s.keeper == nullptr) {
      out.write(copies_.data() + s.copied_at, static_cast<std::streamsize>(s.size));
    } else if (s.compress) {
      const std::vector<std::uint16_t> converted = compress_to_f16(s.data, s.size, s.type);
      out.write(reinterpret_cast<const char*>(converted.data()),
                static_cast<std::streamsize>(converted.size() * sizeof(std::uint16_t)));
    } else {
      out.write(static_cast<const char*>(s.data), static_cast<std::streamsize>(s.size));
    }
  }
}

std::vector<weights_replay_sink::held_block> weights_replay_sink::held_blocks() const {
  std::vector<held_block> blocks;
  std::uint64_t at = 0;
  for (const segment& s : segments_) {
    if (s.keeper != nullptr && !s.compress) blocks.push_back({at, s.data, s.size});
    // A converted block is left out of the list but still moves the position: after 10 copied
    // bytes and 400 bytes of f32 stored as 200, the next block starts at 210.
    at += s.keeper != nullptr ? s.written : s.size;
  }
  return blocks;
}

std::streamsize weights_replay_sink::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  copy_in(s, static_cast<std::uint64_t>(n));
  return n;
}

// The buffer's type is looked up once, here, so the stream must keep that buffer, and it must
// outlive the writer.
weights_writer::weights_writer(std::ostream& stream, bool dedup)
    : stream_(&stream),
      replay_(dynamic_cast<weights_replay_sink*>(stream.rdbuf())),
      dedup_(dedup),
      hash_only_(dynamic_cast<weights_hash_sink*>(stream.rdbuf()) != nullptr) {}

void weights_writer::put(const void* bytes, std::uint64_t size) {
  if (size == 0) return;
  stream_->write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  position_ += size;
}

std::uint64_t weights_writer::write_block(const void* data, std::uint64_t size, std::uint64_t& written,
                                          bool compress, core::element_type type, bool reuse,
                                          const std::shared_ptr<const void>& keeper) {
  const std::uint64_t offset = position_;
  std::vector<std::uint16_t> converted;
  const void* bytes = data;
  written = size;
  if (compress) {
    converted = compress_to_f16(data, size, type);
    bytes = converted.data();
    written = converted.size() * sizeof(std::uint16_t);
  }
  // Over a replay sink, a held block is remembered where it lies instead of being copied.
  auto store = [&] {
    if (replay_ != nullptr && keeper != nullptr && written > 0) {
      // Gets the source bytes, not the converted ones, since the sink converts again on replay;
      // position_ is advanced here because put is not called.
      replay_->add_block(data, size, written, compress, type, keeper);
      position_ += written;
    } else {
      put(bytes, written);
    }
  };
  if (!dedup_ && !hash_only_) {
    store();
    return offset;
  }
  // The hash written in hash-only mode is taken over every byte; the blocks that may be reused are
  // otherwise found by a sample's hash, each candidate compared whole.
  const std::uint64_t h = hash_only_ ? host::compute_buffer_hash(bytes, written) : 0;
  // Source bytes are compared, not converted ones, hence the match on flag and type as well.
  // Uncompressed blocks A, B, A of 100, 60 and 100 bytes get offsets 0, 100 and 0, and position_
  // ends at 160.
  if (dedup_ && reuse) {
    const std::uint64_t key = hash_only_ ? h : sampled_content_hash64(bytes, written);
    auto [first, last] = blocks_.equal_range(key);
    for (auto it = first; it != last; ++it) {
      const block_entry& e = it->second;
      if (e.size != size || e.compress != compress || e.type != type.code()) continue;
      if (size == 0 || std::memcmp(e.data, data, size) == 0) return e.offset;
    }
    // The entry keeps only the pointer, so data must stay readable and unchanged while later
    // blocks may be compared with it.
    blocks_.emplace_hint(last, key, block_entry{offset, data, size, compress, type.code()});
  }
  if (hash_only_) {
    // position_ moves by 8 here while written still reports the block's own size, so two distinct
    // 100-byte blocks get offsets 0 and 8.
    put(&h, sizeof(h));
  } else {
    store();
  }
  return offset;
}

std::uint64_t weights_writer::append(const void* data, std::uint64_t size, std::uint64_t& written,
                                     bool compress, core::element_type type,
                                     const std::shared_ptr<const void>& keeper) {
  return write_block(data, size, written, compress, type, true, keeper);
}

std::uint64_t weights_writer::append_unshared(const void* data, std::uint64_t size, std::uint64_t& written,
                                              bool compress, core::element_type type) {
  // With reuse off the block is not entered in blocks_ either, so no later block can share its
  // offset.
  return write_block(data, size, written, compress, type, false, nullptr);
}

}  // namespace inferium::transformations
