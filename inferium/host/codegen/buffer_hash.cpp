#include "inferium/host/codegen/buffer_hash.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>

#include "inferium/core/errors.hpp"

namespace inferium::host {

namespace {

constexpr const char* null_data_condition = "buffer to hash has an address or no bytes";
constexpr const char* mixed_kernels_condition = "buffer-hash kernels of one set share one vector width";

// Slices of the split path, and the largest vector width any kernel class has.
constexpr std::uint64_t split_slices = 2;
constexpr std::uint64_t widest_vector_bytes = 64;

// crc_table[b] = b * x^64 mod P as a polynomial with x^63 first: one byte step of the MSB-first CRC.
constexpr std::array<std::uint64_t, 256> make_crc_table() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint64_t r = static_cast<std::uint64_t>(b) << 56;
    for (int bit = 0; bit < 8; ++bit) r = (r << 1) ^ ((r >> 63) != 0 ? crc64_polynomial : 0);
    table[b] = r;
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> crc_table = make_crc_table();

inline std::uint64_t crc_step(std::uint64_t crc, std::uint8_t byte) {
  return (crc << 8) ^ crc_table[static_cast<std::uint8_t>((crc >> 56) ^ byte)];
}

buffer_hash_kernel_set make_kernel_set_of_class(bool avx512) {
  const auto make = avx512 ? make_buffer_hash_kernel_avx512 : make_buffer_hash_kernel_avx2;
  return {make(buffer_hash_mode::whole_buffer), make(buffer_hash_mode::first_slice),
          make(buffer_hash_mode::other_slice), make(buffer_hash_mode::combine_and_tail)};
}

const buffer_hash_kernel_set& process_kernel_set() {
  // Built once, on first use, all four together, so that they are of one class whatever happens
  // between calls. A failed build leaves the static unset and the next call tries again.
  static const buffer_hash_kernel_set kernels = make_buffer_hash_kernel_set();
  return kernels;
}

std::uint64_t as_address(const void* p) { return reinterpret_cast<std::uint64_t>(p); }

}  // namespace

buffer_hash_kernel_set make_buffer_hash_kernel_set() {
  return make_kernel_set_of_class(jit_isa_supported(jit_isa::avx512_core));
}

void hash_slice_body(const hash_slice_context& context, std::uint64_t i) {
  const buffer_hash_kernel& kernel = i == 0 ? *context.kernels.first_slice : *context.kernels.other_slice;
  const std::uint64_t vlen = kernel.vector_bytes;
  buffer_hash_kernel_args args{as_address(context.data + i * vlen),
                               as_address(context.partials + i * vlen),
                               as_address(crc64_fold_table),
                               0,
                               context.chunk,
                               context.n,
                               context.slices};
  kernel.run_kernel(args);
}

std::uint64_t hash_with_kernels(const buffer_hash_kernel_set& kernels, const void* data, std::uint64_t n) {
  INFERIUM_CHECK(data != nullptr || n == 0, null_data_condition, " (", n, " bytes at a null address)");
  // The kernels never read the address for n = 0, but give them a valid one all the same.
  static const std::uint8_t no_bytes[16] = {};
  const auto* bytes = data != nullptr ? static_cast<const std::uint8_t*>(data) : no_bytes;
  std::uint64_t result = 0;
  if (n < buffer_hash_split_bytes) {
    buffer_hash_kernel_args args{
        as_address(bytes), as_address(&result), as_address(crc64_fold_table), 0, n, n, 1};
    kernels.whole_buffer->run_kernel(args);
    return result;
  }

  const std::uint64_t vlen = kernels.first_slice->vector_bytes;
  INFERIUM_CHECK(kernels.other_slice->vector_bytes == vlen && kernels.combine_and_tail->vector_bytes == vlen,
                 mixed_kernels_condition);
  const std::uint64_t slices = std::min<std::uint64_t>(n >> 17, split_slices);
  const std::uint64_t chunk = n / slices - (n / slices) % vlen;
  alignas(64) std::array<std::uint8_t, split_slices * widest_vector_bytes> partial_states{};
  std::uint8_t* const partials = partial_states.data();
  const hash_slice_context context{chunk, n, bytes, partials, slices, kernels};
  tbb::parallel_for(std::uint64_t{0}, slices, std::uint64_t{1},
                    [&context](std::uint64_t i) { hash_slice_body(context, i); });

  buffer_hash_kernel_args args{as_address(bytes + slices * chunk),
                               as_address(&result),
                               as_address(crc64_fold_table),
                               as_address(partials),
                               n - slices * chunk,
                               n,
                               1};
  kernels.combine_and_tail->run_kernel(args);
  return result;
}

std::uint64_t portable_buffer_hash(const void* data, std::uint64_t n) {
  INFERIUM_CHECK(data != nullptr || n == 0, null_data_condition, " (", n, " bytes at a null address)");
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The first 16 bytes, zero padded, XORed with all ones and the big-endian byte count.
  std::uint64_t crc = 0;
  for (std::uint64_t i = 0; i < 16; ++i) {
    std::uint8_t b = i < n ? bytes[i] : 0;
    b ^= i < 8 ? 0xFF : static_cast<std::uint8_t>(n >> (8 * (15 - i)));
    crc = crc_step(crc, b);
  }
  for (std::uint64_t i = 16; i < n; ++i) crc = crc_step(crc, bytes[i]);
  // Zero padding of the last lane.
  if (n > 16) {
    for (std::uint64_t i = n % 16 == 0 ? 16 : n % 16; i < 16; ++i) crc = crc_step(crc, 0);
  }
  return crc;
}

bool buffer_hash_uses_generated_code() {
  return jit_isa_supported(jit_isa::avx2) && jit_isa_supported(jit_isa::pclmulqdq);
}

std::uint64_t compute_buffer_hash(const void* data, std::uint64_t n) {
  if (!buffer_hash_uses_generated_code()) return portable_buffer_hash(data, n);
  return hash_with_kernels(process_kernel_set(), data, n);
}

}  // namespace inferium::host
