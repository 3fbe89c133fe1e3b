#include "inferium/level_zero/blob_checksum.hpp"

#include <immintrin.h>

#include "inferium/host/files/checksum_trailer.hpp"

namespace inferium::level_zero {
namespace {

// 129 to the power n, wrapping at 32 bits.
uint32_t power_of_129(uint64_t n) {
  uint32_t result = 1, base = 129u;
  for (; n != 0; n >>= 1, base *= base)
    if (n & 1) result *= base;
  return result;
}

// Blocks of 64 bytes: the byte at place l of every block goes to the sum of lane l, which is
// multiplied by 129^64 a block; the 64 lanes are 8 vectors of 8, whose products do not wait for
// one another. At the end the lane of place l weighs 129^(63 - l) more, as byte by byte.
constexpr uint64_t block_bytes = 64;

__attribute__((target("avx2"))) uint32_t sum_blocks_avx2(uint32_t h, const uint8_t* data, uint64_t blocks) {
  const __m256i factor = _mm256_set1_epi32(static_cast<int>(power_of_129(block_bytes)));
  __m256i sums[8];
  for (__m256i& s : sums) s = _mm256_setzero_si256();
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint8_t* block = data + b * block_bytes;
    for (int v = 0; v < 8; ++v) {
      const __m256i bytes =
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 8 * v)));
      sums[v] = _mm256_add_epi32(_mm256_mullo_epi32(sums[v], factor), bytes);
    }
  }
  alignas(32) uint32_t lanes[block_bytes];
  for (int v = 0; v < 8; ++v) _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 8 * v), sums[v]);
  h *= power_of_129(block_bytes * blocks);
  uint32_t weight = 1;
  for (uint64_t l = block_bytes; l-- > 0; weight *= 129u) h += lanes[l] * weight;
  return h;
}

bool has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

}  // namespace

uint32_t blob_checksum_update_wide(uint32_t h, const uint8_t* data, uint64_t size) {
  if (!has_avx2() || size < block_bytes) return host::blob_checksum_update(h, data, size);
  const uint64_t blocks = size / block_bytes;
  h = sum_blocks_avx2(h, data, blocks);
  return host::blob_checksum_update(h, data + blocks * block_bytes, size - blocks * block_bytes);
}

}  // namespace inferium::level_zero
