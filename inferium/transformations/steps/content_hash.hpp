#pragma once
// A 64-bit hash of a byte range and the stream buffers that fold what a serializer writes into one
// hash instead of keeping it.

#include <cstddef>
#include <cstdint>
#include <streambuf>

#include "inferium/core/export.hpp"

namespace inferium::transformations {

// The buffer hash of the host code generation (host::compute_buffer_hash) under the name the writer
// code has always used: equal bytes give equal values within one process, and on one processor
// the value never changes between processes (it takes the generated CRC-64 path where the processor
// allows, else a scalar one).
INFERIUM_API std::uint64_t content_hash64(const void* data, std::size_t size);

// The content hash of a sample of the bytes: all of them up to 1,280, else the first and last 512
// and 32 evenly spaced runs of 8 between, with the size. Equal bytes hash alike, so it picks the candidates
// of equal contents, to be compared whole, without reading every byte of every block.
INFERIUM_API std::uint64_t sampled_content_hash64(const void* data, std::size_t size);

// Mixing of one 64-bit value into a hash, all arithmetic modulo 2^64.
constexpr std::uint64_t hash_combine64(std::uint64_t h, std::uint64_t k) {
  constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
  k *= m;
  k ^= k >> 47;
  k *= m;
  h ^= k;
  h *= m;
  h += 0xe6546b64ULL;
  return h;
}

// An output buffer that keeps no bytes of its own: every byte goes to the derived buffer's xsputn,
// which counts what it takes in `count_`, and the one position it tells (a seek of nothing from the
// current place, for writing) is that count.
class INFERIUM_API counting_output_buffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;

  std::uint64_t count_ = 0;
};

// Folds the content hash of every block it receives into its state; keeps no data.
class INFERIUM_API description_hash_sink final : public counting_output_buffer {
 public:
  std::uint64_t state() const { return state_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  std::uint64_t state_ = 0;
};

// Receives one 8-byte content hash per block from the weights writer in hash-only mode and folds
// each value into its state. Bytes that do not make a whole 8-byte value are folded as the
// zero-extended little-endian value they form, so nothing written is ignored.
class INFERIUM_API weights_hash_sink final : public counting_output_buffer {
 public:
  std::uint64_t state() const { return state_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  std::uint64_t state_ = 0;
};

}  // namespace inferium::transformations
