// Compiled for AVX2 and F16C through target attributes: nothing here may run before the caller
// has checked the processor. No library templates are instantiated below the target switch, so
// no inline function compiled for AVX2 can be shared with code for other processors.

#include "inferium/host/kernels/conversion_kernels_avx2.hpp"

#include <immintrin.h>

#include <algorithm>

// Clang ignores GCC's target pragma; its own attribute pragma gives every function below the same
// target.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,f16c"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,f16c")
#endif

namespace inferium::host::avx2 {

namespace {

// The 64 nibbles of 32 bytes as 64 bytes in element order: elements 0-31 in `low`, 32-63 in
// `high`; i4 values are sign-extended.
inline void unpack_nibbles(const std::uint8_t* bytes, bool is_signed, __m256i& low, __m256i& high) {
  // Reads exactly 32 bytes at whatever alignment the source has, so a caller must have a whole
  // block of 64 elements left.
  const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  const __m256i mask = _mm256_set1_epi8(0x0f);
  __m256i even = _mm256_and_si256(packed, mask);
  // AVX2 has no shift of single bytes, so pairs of bytes are shifted as 16-bit words. That drags
  // the low nibble of each upper byte into the top of the byte below it, and the mask clears those
  // bits.
  __m256i odd = _mm256_and_si256(_mm256_srli_epi16(packed, 4), mask);
  if (is_signed) {
    const __m256i eight = _mm256_set1_epi8(8);
    // Flipping bit 3 and subtracting 8 sign-extends a nibble without a branch: 0xF becomes 7 and
    // then -1, 0x8 becomes 0 and then -8, 0x7 becomes 15 and then 7.
    even = _mm256_sub_epi8(_mm256_xor_si256(even, eight), eight);
    odd = _mm256_sub_epi8(_mm256_xor_si256(odd, eight), eight);
  }
  // Interleaving works inside each 128-bit half: a holds elements 0-15 and 32-47, b 16-31 and 48-63.
  const __m256i a = _mm256_unpacklo_epi8(even, odd);
  const __m256i b = _mm256_unpackhi_epi8(even, odd);
  // Selector 0x20 joins the lower halves of a and b, elements 0-15 and 16-31; 0x31 below joins the
  // upper halves, 32-47 and 48-63. Without this step the second and third groups of 16 would
  // change places.
  low = _mm256_permute2x128_si256(a, b, 0x20);
  high = _mm256_permute2x128_si256(a, b, 0x31);
}

// Eight signed bytes (the low 8 of the register) as floats.
inline __m256 bytes_to_floats(__m128i bytes) { return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes)); }

// Writes eight f16 patterns, 16 bytes, at any alignment. The rounding mode is part of the
// instruction, so the result does not depend on the thread's current rounding setting.
inline void store_f16(std::uint16_t* destination, __m256 values) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(destination),
                   _mm256_cvtps_ph(values, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

// store_f16 to a 16-byte aligned destination with a non-temporal store: the line goes to memory
// without being read first.
inline void stream_f16(std::uint16_t* destination, __m256 values) {
  // This store faults on an address that is not 16-byte aligned, so the streamed paths are entered
  // only after may_stream has agreed.
  _mm_stream_si128(reinterpret_cast<__m128i*>(destination),
                   _mm256_cvtps_ph(values, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

// Whether stores asked to stream may: streamed stores need 16-byte aligned addresses, and every
// caller's stores lie a multiple of 16 bytes from `start`.
inline bool may_stream(bool stream, const std::uint16_t* start) {
  // A request that cannot be met is not an error: the caller falls back to ordinary stores, which
  // write the same values.
  return stream && (reinterpret_cast<std::uintptr_t>(start) & 15) == 0;
}

// Rounds exactly as store_f16 does, so an element gets the same bits whether it falls in a vector
// block or in the scalar tail.
inline std::uint16_t f16_of(float value) {
  return static_cast<std::uint16_t>(_cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

// Scalar counterpart of unpack_nibbles. Element 5 is the high nibble of byte 2; if that byte is
// 0x9A, the nibble 9 reads as 9 unsigned, or as (9 ^ 8) - 8 = -7 signed.
inline int nibble_at(const std::uint8_t* source, std::uint64_t element, bool is_signed) {
  const int byte = source[element / 2];
  const int nibble = (element % 2 == 0) ? (byte & 0x0f) : (byte >> 4);
  return is_signed ? ((nibble ^ 8) - 8) : nibble;
}

// 32 bytes of element values (signed) to 32 f16 results: f16((v - zp) * scale), the scales
// either one broadcast value or one per element.
template <bool with_zero_point, bool scale_each, bool streamed>
inline void bytes32_to_f16(__m256i values, std::uint16_t* destination, __m256 zero_point, __m256 scale,
                           const float* scales) {
  // Widening to 32 bits yields only eight values per register, so the 32 bytes are handled as two
  // halves of two quarters each.
  const __m128i halves[2] = {_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1)};
  for (int h = 0; h < 2; ++h) {
    for (int q = 0; q < 2; ++q) {
      // Runs through 0, 8, 16 and 24, and counts elements in both the destination and the scales.
      const int offset = h * 16 + q * 8;
      // The conversion looks at the low 8 bytes only, so the second quarter of a half is first
      // shifted down into their place.
      __m256 f = bytes_to_floats(q == 0 ? halves[h] : _mm_srli_si128(halves[h], 8));
      // The template flags are constants, so each instantiation settles these choices once rather
      // than per element. The zero point must come off before the multiplication, as it is in
      // unscaled units.
      if (with_zero_point) f = _mm256_sub_ps(f, zero_point);
      // The scales pointer is null when one scale serves all elements, so it may be read only
      // under scale_each.
      const __m256 s = scale_each ? _mm256_loadu_ps(scales + offset) : scale;
      if (streamed) {
        stream_f16(destination + offset, _mm256_mul_ps(f, s));
      } else {
        store_f16(destination + offset, _mm256_mul_ps(f, s));
      }
    }
  }
}

// Converts whole blocks of 64 elements with vectors and the remaining count % 64 one at a time.
// With first = 64 and count = 130 the blocks start at 64 and 128, and the tail covers elements 192
// and 193.
template <bool is_signed, bool with_zero_point, bool scale_each, bool streamed>
void nibble_blocks_to_f16(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                          std::uint64_t count, float zero_point, float scale, const float* scales) {
  const __m256 zp = _mm256_set1_ps(zero_point);
  const __m256 sc = _mm256_set1_ps(scale);
  const std::uint64_t blocks = count / 64;
  for (std::uint64_t k = 0; k < blocks; ++k) {
    // An absolute element position, used for both source and destination. Since first is even, e
    // is even too, and e / 2 names the byte whose low nibble is element e.
    const std::uint64_t e = first + 64 * k;
    __m256i low, high;
    unpack_nibbles(source + e / 2, is_signed, low, high);
    // Unlike the source and destination, the scales are counted from the start of the range:
    // element first takes scales[0].
    const float* block_scales = scale_each ? scales + 64 * k : nullptr;
    bytes32_to_f16<with_zero_point, scale_each, streamed>(low, destination + e, zp, sc, block_scales);
    bytes32_to_f16<with_zero_point, scale_each, streamed>(high, destination + e + 32, zp, sc,
                                                          scale_each ? block_scales + 32 : nullptr);
  }
  // Reading by single nibbles lets the range end at an odd element without using the high nibble
  // of its last byte. These stores are ordinary ones even in the streamed form.
  for (std::uint64_t e = first + 64 * blocks; e < first + count; ++e) {
    float f = static_cast<float>(nibble_at(source, e, is_signed));
    if (with_zero_point) f = f - zero_point;
    const float s = scale_each ? scales[e - first] : scale;
    destination[e] = f16_of(f * s);
  }
}

// Streams only where every block's stores are aligned (blocks are 128 bytes apart).
template <bool is_signed, bool with_zero_point, bool scale_each>
void nibbles_to_f16(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                    std::uint64_t count, float zero_point, float scale, const float* scales, bool stream) {
  // The address tested is that of the first element written, since first shifts it by two bytes
  // per element: first = 8 keeps a 16-byte alignment, while first = 2 loses it.
  if (may_stream(stream, destination + first)) {
    nibble_blocks_to_f16<is_signed, with_zero_point, scale_each, true>(source, destination, first, count,
                                                                       zero_point, scale, scales);
  } else {
    nibble_blocks_to_f16<is_signed, with_zero_point, scale_each, false>(source, destination, first, count,
                                                                        zero_point, scale, scales);
  }
}

// The unpacked bytes are already the result, so blocks are stored directly. Unsigned nibbles reach
// at most 15 and fit a signed byte unchanged.
template <bool is_signed>
void nibbles_to_i8(const std::uint8_t* source, std::int8_t* destination, std::uint64_t first,
                   std::uint64_t count) {
  const std::uint64_t blocks = count / 64;
  for (std::uint64_t k = 0; k < blocks; ++k) {
    const std::uint64_t e = first + 64 * k;
    __m256i low, high;
    unpack_nibbles(source + e / 2, is_signed, low, high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + e), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + e + 32), high);
  }
  for (std::uint64_t e = first + 64 * blocks; e < first + count; ++e) {
    destination[e] = static_cast<std::int8_t>(nibble_at(source, e, is_signed));
  }
}

}  // namespace

// There is no scalar tail: the loop bound keeps every load and store inside the arrays, and full
// coverage rests on count being a multiple of 8.
void convert_f32_to_f16(const float* source, std::uint16_t* destination, std::uint64_t count) {
  for (std::uint64_t i = 0; i + 8 <= count; i += 8) store_f16(destination + i, _mm256_loadu_ps(source + i));
}

void convert_i8_to_f16(const std::int8_t* source, std::uint16_t* destination, std::uint64_t count,
                       bool stream) {
  if (may_stream(stream, destination)) {
    // Each step loads exactly 8 source bytes and writes 16 destination bytes, so an aligned start
    // keeps every later streamed store aligned.
    for (std::uint64_t i = 0; i + 8 <= count; i += 8) {
      stream_f16(destination + i,
                 bytes_to_floats(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + i))));
    }
    return;
  }
  for (std::uint64_t i = 0; i + 8 <= count; i += 8) {
    store_f16(destination + i,
              bytes_to_floats(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + i))));
  }
}

void convert_i4_to_f16(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                       std::uint64_t count, bool stream) {
  // Zero point 0 and scale 1 make this a plain conversion; every 4-bit value is exact in f16, so
  // nothing is rounded.
  nibbles_to_f16<true, false, false>(source, destination, first, count, 0.0f, 1.0f, nullptr, stream);
}

void convert_u4_to_f16(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                       std::uint64_t count, bool stream) {
  nibbles_to_f16<false, false, false>(source, destination, first, count, 0.0f, 1.0f, nullptr, stream);
}

void convert_i4_to_i8(const std::uint8_t* source, std::int8_t* destination, std::uint64_t first,
                      std::uint64_t count) {
  nibbles_to_i8<true>(source, destination, first, count);
}

void convert_u4_to_i8(const std::uint8_t* source, std::int8_t* destination, std::uint64_t first,
                      std::uint64_t count) {
  nibbles_to_i8<false>(source, destination, first, count);
}

void convert_u4_to_f32(const std::uint8_t* source, float* destination, std::uint64_t first,
                       std::uint64_t count) {
  // Same division into blocks and tail as the f16 form, but each block fills 64 floats, written in
  // eight stores of eight.
  const std::uint64_t blocks = count / 64;
  for (std::uint64_t k = 0; k < blocks; ++k) {
    const std::uint64_t e = first + 64 * k;
    __m256i low, high;
    unpack_nibbles(source + e / 2, false, low, high);
    const __m256i parts[2] = {low, high};
    for (int p = 0; p < 2; ++p) {
      const __m128i halves[2] = {_mm256_castsi256_si128(parts[p]), _mm256_extracti128_si256(parts[p], 1)};
      for (int h = 0; h < 2; ++h) {
        // p picks elements 0-31 or 32-63 of the block and h a 16-element half of those: p = 1, h =
        // 1 writes from element 48 here and from 56 in the next store.
        _mm256_storeu_ps(destination + e + 32 * p + 16 * h, bytes_to_floats(halves[h]));
        _mm256_storeu_ps(destination + e + 32 * p + 16 * h + 8,
                         bytes_to_floats(_mm_srli_si128(halves[h], 8)));
      }
    }
  }
  for (std::uint64_t e = first + 64 * blocks; e < first + count; ++e) {
    destination[e] = static_cast<float>(nibble_at(source, e, false));
  }
}

void scale_i4_to_f16(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                     std::uint64_t count, float scale, bool stream) {
  // The zero point argument is only a placeholder, because the second template flag leaves the
  // subtraction out.
  nibbles_to_f16<true, false, false>(source, destination, first, count, 0.0f, scale, nullptr, stream);
}

void scale_u4_to_f16(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                     std::uint64_t count, float zero_point, float scale, bool stream) {
  nibbles_to_f16<false, true, false>(source, destination, first, count, zero_point, scale, nullptr, stream);
}

void scale_i4_to_f16_each(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                          std::uint64_t count, const float* scales, bool stream) {
  // With scale_each set, the 1.0f is not applied; each factor comes from scales.
  nibbles_to_f16<true, false, true>(source, destination, first, count, 0.0f, 1.0f, scales, stream);
}

void scale_u4_to_f16_each(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                          std::uint64_t count, float zero_point, const float* scales, bool stream) {
  nibbles_to_f16<false, true, true>(source, destination, first, count, zero_point, 1.0f, scales, stream);
}

namespace {
// Rows of byte weights: `value` widens 8 bytes to floats and applies the row's zero point.
template <bool streamed, typename Value>
void byte_rows_to_f16(std::uint16_t* destination, std::uint64_t first, std::uint64_t count,
                      std::uint64_t length, const void* scales, bool half_scales, const Value& value) {
  const std::uint64_t end = first + count;
  // The range may begin inside a row. With length = 16, first = 24 and count = 24, work starts in
  // row 1 with elements 24-31 and goes on with row 2, elements 32-47. length must not be zero.
  std::uint64_t row = first / length;
  for (std::uint64_t at = first; at < end; ++row) {
    const std::uint64_t row_end = std::min(end, (row + 1) * length);
    // Scales are looked up by absolute row number, not relative to first, and half-precision ones
    // are widened to f32 exactly. The scale is loaded once per row.
    const __m256 s = _mm256_set1_ps(half_scales ? _cvtsh_ss(static_cast<const std::uint16_t*>(scales)[row])
                                                : static_cast<const float*>(scales)[row]);
    // Only groups of eight are converted, which is why first, count and length must all be
    // multiples of 8.
    for (; at + 8 <= row_end; at += 8) {
      const __m256 f = _mm256_mul_ps(value(at, row), s);
      if (streamed) {
        stream_f16(destination + at, f);
      } else {
        store_f16(destination + at, f);
      }
    }
    at = row_end;
  }
}

template <typename Value>
void byte_rows_to_f16(std::uint16_t* destination, std::uint64_t first, std::uint64_t count,
                      std::uint64_t length, const void* scales, bool half_scales, bool stream,
                      const Value& value) {
  // Testing the start of the destination is enough here: first is a multiple of 8, and eight f16
  // values take 16 bytes, so destination + first has the same alignment.
  if (may_stream(stream, destination)) {
    byte_rows_to_f16<true>(destination, first, count, length, scales, half_scales, value);
  } else {
    byte_rows_to_f16<false>(destination, first, count, length, scales, half_scales, value);
  }
}
}  // namespace

void scale_u8_rows_to_f16(const std::uint8_t* source, std::uint16_t* destination, std::uint64_t first,
                          std::uint64_t count, std::uint64_t length, const std::uint8_t* zero_points,
                          const void* scales, bool half_scales, bool stream) {
  // The lambda captures by reference, which is sound because it is used only during this call.
  byte_rows_to_f16(destination, first, count, length, scales, half_scales, stream,
                   [&](std::uint64_t at, std::uint64_t row) {
                     const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + at));
                     // Widens without sign, so a byte of 200 stays 200; the signed helper
                     // bytes_to_floats would make it -56.
                     const __m256 f = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
                     // Like the scales, zero points are indexed by absolute row number.
                     return _mm256_sub_ps(f, _mm256_set1_ps(static_cast<float>(zero_points[row])));
                   });
}

void scale_i8_rows_to_f16(const std::int8_t* source, std::uint16_t* destination, std::uint64_t first,
                          std::uint64_t count, std::uint64_t length, const void* scales, bool half_scales,
                          bool stream) {
  // Signed rows have no zero point, so the lambda ignores the row and only the scale changes
  // between rows.
  byte_rows_to_f16(destination, first, count, length, scales, half_scales, stream,
                   [&](std::uint64_t at, std::uint64_t) {
                     return bytes_to_floats(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + at)));
                   });
}

float f16_to_f32(std::uint16_t bits) { return _cvtsh_ss(bits); }

// The conversions do not fence by themselves, so one call can cover several streamed conversions
// made by the same thread.
void finish_streamed_stores() { _mm_sfence(); }

}  // namespace inferium::host::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
