#pragma once
// 64-bit hash of a byte buffer: the CRC-64 function H of buffer_hash_kernel.hpp. Processors with
// AVX2 and carry-less multiplication run the generated kernels, large buffers in two interleaved
// slices hashed in parallel; other processors compute the same H with a table-driven loop, so a
// buffer hashes to the same value on every machine.

#include <cstdint>
#include <memory>

#include "inferium/host/codegen/buffer_hash_kernel.hpp"

namespace inferium::host {

// Buffers from this many bytes on are hashed in two slices.
inline constexpr std::uint64_t buffer_hash_split_bytes = 0x40000;

// The four kernels of one hash scheme, all of one class.
struct buffer_hash_kernel_set {
  std::shared_ptr<buffer_hash_kernel> whole_buffer;
  std::shared_ptr<buffer_hash_kernel> first_slice;
  std::shared_ptr<buffer_hash_kernel> other_slice;
  std::shared_ptr<buffer_hash_kernel> combine_and_tail;
};

// Builds the four kernels, of the AVX-512 class when instruction set 5 is supported, else of the
// AVX2 class. Fails without carry-less multiplication.
buffer_hash_kernel_set make_buffer_hash_kernel_set();

// What one slice body needs; the slices write disjoint parts of `partials`.
struct hash_slice_context {
  const std::uint64_t& chunk;
  const std::uint64_t& n;
  const std::uint8_t* const& data;
  std::uint8_t* const& partials;
  const std::uint64_t& slices;
  const buffer_hash_kernel_set& kernels;
};

// Hashes slice i (VLEN-byte blocks i, i + slices, ...) of the first slices * chunk bytes into its
// VLEN-byte slot of the partial-state buffer.
void hash_slice_body(const hash_slice_context& context, std::uint64_t i);

// H of the n bytes at data through the given kernels: one whole-buffer run below
// buffer_hash_split_bytes, else two parallel slices and the combining run.
std::uint64_t hash_with_kernels(const buffer_hash_kernel_set& kernels, const void* data, std::uint64_t n);

// H computed without generated code, one table step per byte.
std::uint64_t portable_buffer_hash(const void* data, std::uint64_t n);

// Whether compute_buffer_hash runs the generated kernels on this processor.
bool buffer_hash_uses_generated_code();

// H of the n bytes at data (data may be null only when n is 0). Thread-safe; the kernels are built
// once per process on first use.
std::uint64_t compute_buffer_hash(const void* data, std::uint64_t n);

}  // namespace inferium::host
