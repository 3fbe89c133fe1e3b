#include "inferium/units/host/rgba_to_float_planes/packed_pixels_to_float_planes.hpp"

#include <immintrin.h>

#include <cstring>

namespace inferium::units {

namespace {

inline std::uint32_t load_pixel(const unsigned char* at) {
  std::uint32_t word;
  std::memcpy(&word, at, 4);
  return word;
}

inline float channel_value(std::uint32_t word, std::size_t c, const channel_scale_offset& affine) {
  const float byte = static_cast<float>((word >> (8 * c)) & 255u);
  const float scaled = byte * affine.scale[c];
  return scaled + affine.offset[c];
}

// One block: every channel's plane from one pass over the pixels; `first` is where the wide loop
// stopped.
void convert_rest_singly(const unsigned char* in, float* out, std::size_t first, std::size_t plane_size,
                         std::size_t channels, const channel_scale_offset& affine) {
  for (std::size_t k = first; k < plane_size; ++k) {
    const std::uint32_t word = load_pixel(in + 4 * k);
    for (std::size_t c = 0; c < channels; ++c) out[c * plane_size + k] = channel_value(word, c, affine);
  }
}

void convert_block_one_at_a_time(const unsigned char* in, float* out, std::size_t plane_size,
                                 std::size_t channels, const channel_scale_offset& affine) {
  std::size_t k = 0;
  // Four pixels per step, each channel value computed on its own.
  for (; k + 4 <= plane_size; k += 4) {
    const std::uint32_t w0 = load_pixel(in + 4 * k);
    const std::uint32_t w1 = load_pixel(in + 4 * k + 4);
    const std::uint32_t w2 = load_pixel(in + 4 * k + 8);
    const std::uint32_t w3 = load_pixel(in + 4 * k + 12);
    for (std::size_t c = 0; c < channels; ++c) {
      float* plane = out + c * plane_size + k;
      plane[0] = channel_value(w0, c, affine);
      plane[1] = channel_value(w1, c, affine);
      plane[2] = channel_value(w2, c, affine);
      plane[3] = channel_value(w3, c, affine);
    }
  }
  convert_rest_singly(in, out, k, plane_size, channels, affine);
}

void convert_block_four_wide(const unsigned char* in, float* out, std::size_t plane_size,
                             std::size_t channels, const channel_scale_offset& affine) {
  const __m128i mask = _mm_set1_epi32(255);
  __m128 scale[4];
  __m128 offset[4];
  for (std::size_t c = 0; c < 4; ++c) {
    scale[c] = _mm_set1_ps(affine.scale[c]);
    offset[c] = _mm_set1_ps(affine.offset[c]);
  }
  const __m128i shifts[4] = {_mm_cvtsi32_si128(0), _mm_cvtsi32_si128(8), _mm_cvtsi32_si128(16),
                             _mm_cvtsi32_si128(24)};
  std::size_t k = 0;
  // Two groups of four pixels per step, so that the two groups' conversions overlap.
  for (; k + 8 <= plane_size; k += 8) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * k));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * k + 16));
    for (std::size_t c = 0; c < channels; ++c) {
      const __m128i a = _mm_and_si128(_mm_srl_epi32(first, shifts[c]), mask);
      const __m128i b = _mm_and_si128(_mm_srl_epi32(second, shifts[c]), mask);
      float* plane = out + c * plane_size + k;
      _mm_storeu_ps(plane, _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(a), scale[c]), offset[c]));
      _mm_storeu_ps(plane + 4, _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(b), scale[c]), offset[c]));
    }
  }
  for (; k + 4 <= plane_size; k += 4) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * k));
    for (std::size_t c = 0; c < channels; ++c) {
      const __m128i bytes = _mm_and_si128(_mm_srl_epi32(words, shifts[c]), mask);
      const __m128 value = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(bytes), scale[c]), offset[c]);
      _mm_storeu_ps(out + c * plane_size + k, value);
    }
  }
  convert_rest_singly(in, out, k, plane_size, channels, affine);
}

__attribute__((target("avx2"))) void convert_block_eight_wide(const unsigned char* in, float* out,
                                                              std::size_t plane_size, std::size_t channels,
                                                              const channel_scale_offset& affine) {
  const __m256i mask = _mm256_set1_epi32(255);
  __m256 scale[4];
  __m256 offset[4];
  for (std::size_t c = 0; c < 4; ++c) {
    scale[c] = _mm256_set1_ps(affine.scale[c]);
    offset[c] = _mm256_set1_ps(affine.offset[c]);
  }
  const __m128i shifts[4] = {_mm_cvtsi32_si128(0), _mm_cvtsi32_si128(8), _mm_cvtsi32_si128(16),
                             _mm_cvtsi32_si128(24)};
  std::size_t k = 0;
  for (; k + 8 <= plane_size; k += 8) {
    const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * k));
    for (std::size_t c = 0; c < channels; ++c) {
      const __m256i bytes = _mm256_and_si256(_mm256_srl_epi32(words, shifts[c]), mask);
      const __m256 value = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(bytes), scale[c]), offset[c]);
      _mm256_storeu_ps(out + c * plane_size + k, value);
    }
  }
  convert_rest_singly(in, out, k, plane_size, channels, affine);
}

}  // namespace

bool eight_wide_path_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

void convert_packed_to_float_planes(const void* pixels, float* planes, std::size_t blocks,
                                    std::size_t plane_size, std::size_t channels,
                                    const channel_scale_offset& affine, float_plane_path path) {
  if (channels > 4) channels = 4;
  if (path == float_plane_path::eight_wide && !eight_wide_path_available())
    path = float_plane_path::four_wide;
  const auto* in = static_cast<const unsigned char*>(pixels);
  for (std::size_t b = 0; b < blocks; ++b) {
    const unsigned char* block_in = in + 4 * b * plane_size;
    float* block_out = planes + b * channels * plane_size;
    switch (path) {
      case float_plane_path::four_wide:
        convert_block_four_wide(block_in, block_out, plane_size, channels, affine);
        break;
      case float_plane_path::eight_wide:
        convert_block_eight_wide(block_in, block_out, plane_size, channels, affine);
        break;
      case float_plane_path::one_at_a_time:
        convert_block_one_at_a_time(block_in, block_out, plane_size, channels, affine);
        break;
    }
  }
}

}  // namespace inferium::units
