/*
 * Converts runs of tensor elements between element types through a table of functions indexed by
 * source and destination code. Each entry is a template instance that reads a stored element into
 * a working value, encodes that value for the destination and stores it. Type traits tell
 * array-like elements from bit-packed ones, and this decides between a block loop, a
 * position-by-position loop, a byte copy or a whole-array converter. The public functions look up
 * the entry first, so an unsupported pair returns false before any buffer is touched; the tensor
 * version also checks both buffer sizes.
 */
#include "inferium/ops/framework/element_conversion.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/host/codegen/precision_converters.hpp"
#include "inferium/core/element_storage.hpp"
#include "inferium/core/f8_codecs.hpp"
#include "inferium/core/four_bit_codecs.hpp"

namespace inferium::ops {

namespace {

// Element-type codes, as template arguments.
enum code : int {
  // These values index run_table through element_type::code(), so they must equal the core codes.
  // The range from c_boolean to c_u64 must stay contiguous, because the range tests below rely on
  // it. Codes 0, 1 and 24 have no name and no elem here, so no pair may admit them.
  c_boolean = 2,
  c_bf16 = 3,
  c_f16 = 4,
  c_f32 = 5,
  c_f64 = 6,
  c_i4 = 7,
  c_i8 = 8,
  c_i16 = 9,
  c_i32 = 10,
  c_i64 = 11,
  c_u1 = 12,
  c_u2 = 13,
  c_u3 = 14,
  c_u4 = 15,
  c_u6 = 16,
  c_u8 = 17,
  c_u16 = 18,
  c_u32 = 19,
  c_u64 = 20,
  c_nf4 = 21,
  c_f8e4m3 = 22,
  c_f8e5m2 = 23,
  c_f4e2m1 = 25,
  c_f8e8m0 = 26,
};

constexpr int code_limit = core::element_type_code_count;

constexpr const char* run_past_source_text = "Conversion reads past its source: ";
constexpr const char* run_past_destination_text = "Conversion writes past its destination: ";
constexpr const char* elements_of_text = " elements of ";

constexpr bool in_common_set(int c) {
  // Any two members of this set convert in both directions; nf4, f4e2m1 and f8e8m0 are left to the
  // special cases below.
  return (c >= c_boolean && c <= c_u64) || c == c_f8e4m3 || c == c_f8e5m2;
}

constexpr bool pair_supported(int s, int d) {
  if (in_common_set(s) && in_common_set(d)) return true;
  const bool wide_float_source = s == c_bf16 || s == c_f16 || s == c_f32;
  // f64 is not among these sources, so it has no direct conversion to f4e2m1 or f8e8m0.
  if (wide_float_source && (d == c_f4e2m1 || d == c_f8e8m0)) return true;
  // nf4 can be written from f16 or copied from nf4, but not produced from f32 or bf16.
  if (s == c_f16 && d == c_nf4) return true;
  if ((s == c_nf4 || s == c_f4e2m1 || s == c_f8e8m0) && (d == c_bf16 || d == c_f16 || d == c_f32 || d == s))
    return true;
  return false;
}

// Storage of one code. Plain codes are arrays of `storage`; packed codes have `bits` per element
// and are read and written by position. `read` gives the element's value: a signed integer for
// signed integers (boolean included) and for unsigned ones narrower than 64 bits (the narrowest
// type that holds every value, so that integer-to-float loops use the processor's 32-bit
// conversions), uint64_t for u64, float or double for floats.
template <int C>
struct elem;

// The reader is a template argument rather than a stored pointer, so each element type gets a
// direct call that can be inlined into the conversion loops. The packed flag steers the
// compile-time choices further down.
template <typename T, typename V, V (*Read)(T)>
struct plain_elem {
  static constexpr bool packed = false;
  using storage = T;
  static V read(T raw) { return Read(raw); }
};

// The byte is read as signed, so a stored 255 becomes -1 when converted to a signed integer or a
// float, while 1 stays 1.
inline std::int32_t read_boolean(std::uint8_t raw) { return static_cast<std::int8_t>(raw); }
inline float read_bf16(std::uint16_t raw) { return core::bf16_to_f32(raw); }
inline float read_f16(std::uint16_t raw) { return core::f16_to_f32(raw); }
inline float read_f8e4m3(std::uint8_t raw) { return core::f8e4m3_to_f32(raw); }
inline float read_f8e5m2(std::uint8_t raw) { return core::f8e5m2_to_f32(raw); }
inline float read_f8e8m0(std::uint8_t raw) { return core::f8e8m0_to_f32(raw); }
template <typename T, typename V = T>
inline V read_as(T raw) {
  return static_cast<V>(raw);
}

template <>
struct elem<c_boolean> : plain_elem<std::uint8_t, std::int32_t, read_boolean> {};
template <>
struct elem<c_bf16> : plain_elem<std::uint16_t, float, read_bf16> {};
template <>
struct elem<c_f16> : plain_elem<std::uint16_t, float, read_f16> {};
template <>
struct elem<c_f32> : plain_elem<float, float, read_as<float>> {};
template <>
struct elem<c_f64> : plain_elem<double, double, read_as<double>> {};
template <>
struct elem<c_i8> : plain_elem<std::int8_t, std::int32_t, read_as<std::int8_t, std::int32_t>> {};
template <>
struct elem<c_i16> : plain_elem<std::int16_t, std::int32_t, read_as<std::int16_t, std::int32_t>> {};
template <>
struct elem<c_i32> : plain_elem<std::int32_t, std::int32_t, read_as<std::int32_t>> {};
template <>
struct elem<c_i64> : plain_elem<std::int64_t, std::int64_t, read_as<std::int64_t>> {};
template <>
struct elem<c_u8> : plain_elem<std::uint8_t, std::int32_t, read_as<std::uint8_t, std::int32_t>> {};
template <>
struct elem<c_u16> : plain_elem<std::uint16_t, std::int32_t, read_as<std::uint16_t, std::int32_t>> {};
// 32 signed bits cannot hold 4294967295, so u32 is read into 64.
template <>
struct elem<c_u32> : plain_elem<std::uint32_t, std::int64_t, read_as<std::uint32_t, std::int64_t>> {};
// u64 stays unsigned, since its upper half fits no signed 64-bit value.
template <>
struct elem<c_u64> : plain_elem<std::uint64_t, std::uint64_t, read_as<std::uint64_t>> {};
template <>
struct elem<c_f8e4m3> : plain_elem<std::uint8_t, float, read_f8e4m3> {};
template <>
struct elem<c_f8e5m2> : plain_elem<std::uint8_t, float, read_f8e5m2> {};
template <>
struct elem<c_f8e8m0> : plain_elem<std::uint8_t, float, read_f8e8m0> {};

// Packed layouts: raw codes by position.
struct nibbles {
  // The even element sits in the low nibble: element 3 is the high nibble of byte 1.
  static std::uint32_t get(const std::uint8_t* p, std::uint64_t i) {
    return (p[i >> 1] >> ((i & 1) * 4)) & 15u;
  }
  // Rewrites the whole byte but keeps the neighbouring nibble. Because of this read and write
  // back, two threads must not store into the two halves of one byte at the same time. Bits of raw
  // above the low four are dropped.
  static void put(std::uint8_t* p, std::uint64_t i, std::uint32_t raw) {
    const unsigned shift = (i & 1) * 4;
    std::uint8_t& b = p[i >> 1];
    b = static_cast<std::uint8_t>((b & ~(15u << shift)) | ((raw & 15u) << shift));
  }
};

struct single_bits {
  // The first element is the top bit, the reverse of the nibble order: element 9 is bit 6 of byte
  // 1.
  static std::uint32_t get(const std::uint8_t* p, std::uint64_t i) {
    return (p[i >> 3] >> (7 - (i & 7))) & 1u;
  }
  static void put(std::uint8_t* p, std::uint64_t i, std::uint32_t raw) {
    const unsigned shift = 7 - (i & 7);
    std::uint8_t& b = p[i >> 3];
    b = static_cast<std::uint8_t>((b & ~(1u << shift)) | ((raw & 1u) << shift));
  }
};

struct bit_pairs {
  // The first element is the top pair: element 5 is found in byte 1 after a shift by 4.
  static std::uint32_t get(const std::uint8_t* p, std::uint64_t i) {
    return (p[i >> 2] >> (6 - 2 * (i & 3))) & 3u;
  }
  static void put(std::uint8_t* p, std::uint64_t i, std::uint32_t raw) {
    const unsigned shift = 6 - 2 * (i & 3);
    std::uint8_t& b = p[i >> 2];
    b = static_cast<std::uint8_t>((b & ~(3u << shift)) | ((raw & 3u) << shift));
  }
};

// Groups of three bytes: bytes 0 and 1 as a big-endian word holding the low part of every
// element (`low_bits` each, the first element at the top), byte 2 the high part (`high_bits` each,
// the first element at the top).
template <unsigned per_group, unsigned low_bits, unsigned high_bits>
struct three_byte_groups {
  // For u3 (8 per group, 2 low bits, 1 high bit), a group of 0x40, 0x00, 0x80 gives element 0 the
  // low part 1 and the high part 1, so its value is (1 << 2) | 1 = 5.
  static std::uint32_t get(const std::uint8_t* p, std::uint64_t i) {
    const std::uint8_t* g = p + (i / per_group) * 3;
    const unsigned j = static_cast<unsigned>(i % per_group);
    const std::uint32_t word = (static_cast<std::uint32_t>(g[0]) << 8) | g[1];
    const std::uint32_t low = (word >> (16 - low_bits * (j + 1))) & ((1u << low_bits) - 1);
    const std::uint32_t high = (g[2] >> (8 - high_bits * (j + 1))) & ((1u << high_bits) - 1);
    return (high << low_bits) | low;
  }
  // All three bytes of the group are rewritten even for a single element, so a destination must
  // hold whole groups. For u6, storing 43 as element 1 puts its low part 11 in the low nibble of
  // byte 0 and its high part 2 in bits 5 and 4 of byte 2.
  static void put(std::uint8_t* p, std::uint64_t i, std::uint32_t raw) {
    std::uint8_t* g = p + (i / per_group) * 3;
    const unsigned j = static_cast<unsigned>(i % per_group);
    std::uint32_t word = (static_cast<std::uint32_t>(g[0]) << 8) | g[1];
    const unsigned low_shift = 16 - low_bits * (j + 1);
    const std::uint32_t low_mask = ((1u << low_bits) - 1) << low_shift;
    word = (word & ~low_mask) | ((raw << low_shift) & low_mask);
    g[0] = static_cast<std::uint8_t>(word >> 8);
    g[1] = static_cast<std::uint8_t>(word);
    const unsigned high_shift = 8 - high_bits * (j + 1);
    const std::uint32_t high_mask = ((1u << high_bits) - 1) << high_shift;
    g[2] = static_cast<std::uint8_t>((g[2] & ~high_mask) | (((raw >> low_bits) << high_shift) & high_mask));
  }
};

// Inheriting the layout exposes get and put through elem, and lets the conversion loop recognise
// nibble types by their base class. read_raw serves loops that have already split the byte
// themselves.
template <typename Layout, typename V, V (*Read)(std::uint32_t)>
struct packed_elem : Layout {
  static constexpr bool packed = true;
  static V read_at(const std::uint8_t* p, std::uint64_t i) { return Read(Layout::get(p, i)); }
  static V read_raw(std::uint32_t raw) { return Read(raw); }
};

// Sign extension without a branch: 13 ^ 8 is 5, and 5 - 8 is -3; 3 ^ 8 is 11, and 11 - 8 is 3.
inline std::int32_t read_i4(std::uint32_t raw) { return static_cast<std::int32_t>(raw ^ 8u) - 8; }
inline std::int32_t read_packed_unsigned(std::uint32_t raw) { return static_cast<std::int32_t>(raw); }
inline float read_nf4(std::uint32_t raw) {
  return core::four_bit_normal_float_value(static_cast<std::uint8_t>(raw));
}
inline float read_f4e2m1(std::uint32_t raw) {
  return core::four_bit_float_value({static_cast<std::uint8_t>(raw)});
}

template <>
struct elem<c_i4> : packed_elem<nibbles, std::int32_t, read_i4> {};
template <>
struct elem<c_u1> : packed_elem<single_bits, std::int32_t, read_packed_unsigned> {};
template <>
struct elem<c_u2> : packed_elem<bit_pairs, std::int32_t, read_packed_unsigned> {};
template <>
struct elem<c_u3> : packed_elem<three_byte_groups<8, 2, 1>, std::int32_t, read_packed_unsigned> {};
template <>
struct elem<c_u4> : packed_elem<nibbles, std::int32_t, read_packed_unsigned> {};
template <>
struct elem<c_u6> : packed_elem<three_byte_groups<4, 4, 2>, std::int32_t, read_packed_unsigned> {};
template <>
struct elem<c_nf4> : packed_elem<nibbles, float, read_nf4> {};
template <>
struct elem<c_f4e2m1> : packed_elem<nibbles, float, read_f4e2m1> {};

// Truncation toward zero; NaN and values outside the range give the most negative value, as the
// processor's truncating conversions do.
template <typename F>
inline std::int32_t truncate_to_i32(F v) {
  if constexpr (std::is_same_v<F, float>) {
    // The range is tested first because casting an out-of-range float is undefined in C++. The
    // upper test is strict against 2^31, since 2147483647 has no exact float.
    return (v >= -2147483648.0f && v < 2147483648.0f) ? static_cast<std::int32_t>(v)
                                                      : std::numeric_limits<std::int32_t>::min();
  } else {
    // Doubles have fractions at this size: -2147483648.5 truncates to the valid -2147483648, so
    // the lower limit is one further out and exclusive.
    return (v > -2147483649.0 && v < 2147483648.0) ? static_cast<std::int32_t>(v)
                                                   : std::numeric_limits<std::int32_t>::min();
  }
}

template <typename F>
inline std::int64_t truncate_to_i64(F v) {
  // 2^63 is a power of two and therefore exact in both float and double. NaN fails both
  // comparisons and takes the fallback.
  constexpr F limit = static_cast<F>(9223372036854775808.0);
  return (v >= -limit && v < limit) ? static_cast<std::int64_t>(v) : std::numeric_limits<std::int64_t>::min();
}

template <typename F>
inline std::uint64_t truncate_to_u64(F v) {
  // Values from 2^63 up are shifted down into signed range, truncated, and shifted back: 1e19
  // becomes 776627963145224192 and then 1e19 again.
  constexpr F split = static_cast<F>(9223372036854775808.0);
  if (v >= split)
    return static_cast<std::uint64_t>(truncate_to_i64(static_cast<F>(v - split))) + (std::uint64_t{1} << 63);
  // Negative values wrap, so -1.0 gives 2^64 - 1; NaN also arrives here and gives 2^63.
  return static_cast<std::uint64_t>(truncate_to_i64(v));
}

// The two's-complement pattern whose low bits an integer destination of code D keeps: 64 bits for
// i64 and u64, else the low 32 bits (all that the narrower destinations keep).
template <int D, typename V>
inline auto integer_pattern(V v) {
  if constexpr (D == c_i64 || D == c_u64) {
    if constexpr (std::is_integral_v<V>) {
      // Widening a signed value extends its sign, so -1 becomes all ones in 64 bits.
      return static_cast<std::uint64_t>(v);
    } else if constexpr (D == c_u64) {
      return truncate_to_u64(v);
    } else {
      return static_cast<std::uint64_t>(truncate_to_i64(v));
    }
  } else if constexpr (std::is_integral_v<V>) {
    return static_cast<std::uint32_t>(v);
  } else if constexpr (D == c_u32) {
    // u32 goes through 64 bits because 3000000000.0 lies outside the signed 32-bit range but is a
    // valid u32.
    return static_cast<std::uint32_t>(truncate_to_i64(v));
  } else {
    // Narrow destinations wrap rather than saturate: 300.0 becomes 300 here, and a u8 destination
    // then keeps 300 - 256 = 44.
    return static_cast<std::uint32_t>(truncate_to_i32(v));
  }
}

template <typename V>
inline float to_f32(V v) {
  // Destinations narrower than f32 start from this value too, so a double or a wide integer is
  // rounded to float before its final rounding. For example, the i32 value 16777217 becomes
  // 16777216.
  return static_cast<float>(v);
}

template <typename V>
inline double to_f64(V v) {
  return static_cast<double>(v);
}

// i32 to half is clamped to the largest finite half magnitude before the conversion.
template <int S, typename V>
inline std::uint16_t to_f16(V v) {
  if constexpr (S == c_i32) {
    // 0xfbff and 0x7bff are the half patterns of -65504 and 65504, so an i32 of 70000 is stored as
    // 65504. Other sources skip this clamp.
    if (v < -65504) return 0xfbff;
    if (v > 65504) return 0x7bff;
  }
  return core::f32_to_f16(to_f32(v));
}

// The brain-float rounding of core::f32_to_bf16, written without branches so that conversion
// loops vectorise: a NaN keeps its upper half, with mantissa bit 0 set when that half's mantissa
// would be zero.
inline std::uint16_t bf16_of(float value) {
  std::uint32_t b;
  // The bits are copied with memcpy, as reading the float through an integer pointer would break
  // the aliasing rules.
  std::memcpy(&b, &value, sizeof b);
  const std::uint32_t rounded = (b + ((b >> 1) & 0x8000u)) >> 16;
  const std::uint32_t upper = b >> 16;
  // The NaN 0x7f800001 has an upper half of 0x7f80, which is the pattern of infinity; setting bit
  // 0 gives 0x7f81 and keeps it a NaN.
  const std::uint32_t nan_upper = upper | ((upper & 0x7fu) == 0 ? 1u : 0u);
  return static_cast<std::uint16_t>((b & 0x7fffffffu) > 0x7f800000u ? nan_upper : rounded);
}

// Boolean lies outside this range because it is encoded by a nonzero test instead of by
// truncation.
constexpr bool is_integer_code(int c) { return c >= c_i4 && c <= c_u64; }

// The stored form of value v in an element of code D: the storage type for plain codes, the
// element's raw bits for packed ones.
template <int S, int D, typename V>
inline auto encode(V v) {
  if constexpr (D == c_boolean) {
    // The test is made on the untruncated value, so 0.5 becomes 1, and so does NaN, which compares
    // unequal to 0.
    return static_cast<std::uint8_t>(v != 0 ? 1 : 0);
  } else if constexpr (D == c_bf16) {
    return bf16_of(to_f32(v));
  } else if constexpr (D == c_f16) {
    return to_f16<S>(v);
  } else if constexpr (D == c_f32) {
    return to_f32(v);
  } else if constexpr (D == c_f64) {
    return to_f64(v);
  } else if constexpr (D == c_f8e4m3) {
    return core::f32_to_f8e4m3(to_f32(v));
  } else if constexpr (D == c_f8e5m2) {
    return core::f32_to_f8e5m2(to_f32(v));
  } else if constexpr (D == c_f8e8m0) {
    return core::f32_to_f8e8m0(to_f32(v));
  } else if constexpr (D == c_f4e2m1) {
    return static_cast<std::uint32_t>(core::four_bit_code_byte(core::float_to_four_bit_float(to_f32(v))));
  } else if constexpr (D == c_nf4) {
    return static_cast<std::uint32_t>(core::four_bit_quantise(to_f32(v)));
  } else {
    // Stops compilation if a new destination code falls through to the integer path without a
    // branch of its own.
    static_assert(is_integer_code(D));
    const auto pattern = integer_pattern<D>(v);
    if constexpr (elem<D>::packed) {
      // The surplus high bits are left in place, because the layout's put masks them: -3 for i4
      // arrives as 0xfffffffd and is stored as 13.
      return static_cast<std::uint32_t>(pattern);
    } else {
      using T = typename elem<D>::storage;
      // Narrowing through the unsigned type keeps exactly the low bits; the last cast only
      // reinterprets them as signed where needed.
      return static_cast<T>(static_cast<std::make_unsigned_t<T>>(pattern));
    }
  }
}

// Elements per vector-friendly block of the plain loops: a fixed trip count that the compiler can
// turn into vector instructions.
constexpr std::uint64_t block_size = 32;

// One block of a fixed trip count on non-overlapping buffers: the compiler turns it into vector
// instructions where the element rules allow.
template <int S, int D>
inline void convert_block(const typename elem<S>::storage* __restrict s,
                          typename elem<D>::storage* __restrict d) {
  // Callers must pass disjoint blocks, since __restrict promises the compiler that writes to d
  // never change s.
  for (std::uint64_t j = 0; j < block_size; ++j) d[j] = encode<S, D>(elem<S>::read(s[j]));
}

template <int S, int D>
void convert_plain(const std::uint8_t* source, std::uint8_t* destination, std::uint64_t count) {
  using ST = typename elem<S>::storage;
  using DT = typename elem<D>::storage;
  // Typed pointers are used here, so both buffers must be aligned for their element types.
  const ST* s = reinterpret_cast<const ST*>(source);
  DT* d = reinterpret_cast<DT*>(destination);
  std::uint64_t i = 0;
  const std::uint8_t* source_end = source + count * sizeof(ST);
  const std::uint8_t* destination_end = destination + count * sizeof(DT);
  // Blocks run only if one buffer ends before the other begins. With a count of 70, two blocks
  // cover 64 elements and the loop below finishes the last 6.
  if (source_end <= destination || destination_end <= source) {
    for (; i + block_size <= count; i += block_size) convert_block<S, D>(s + i, d + i);
  }
  // Overlapping buffers take this loop for the whole run. Going upwards, each element is read
  // before its result is written, so the order of iteration matters when both sides share memory.
  for (; i < count; ++i) d[i] = encode<S, D>(elem<S>::read(s[i]));
}

template <int C>
inline auto read_value(const std::uint8_t* p, std::uint64_t i) {
  if constexpr (elem<C>::packed) {
    return elem<C>::read_at(p, i);
  } else {
    using T = typename elem<C>::storage;
    T raw;
    // memcpy places no alignment demand on the source, unlike the typed loops.
    std::memcpy(&raw, p + i * sizeof(T), sizeof(T));
    return elem<C>::read(raw);
  }
}

// Serves pairs with at least one packed side. Everything is addressed by element position from the
// start of the buffers, so a run begins at a byte boundary.
template <int S, int D>
void convert_by_position(const std::uint8_t* source, std::uint8_t* destination, std::uint64_t count) {
  std::uint64_t i = 0;
  if constexpr (std::is_base_of_v<nibbles, elem<S>> && !elem<D>::packed) {
    // Two elements per source byte into a plain destination: a loop over whole bytes.
    using DT = typename elem<D>::storage;
    DT* d = reinterpret_cast<DT*>(destination);
    for (; i + 2 <= count; i += 2) {
      // The byte is loaded once, before either result is stored.
      const std::uint8_t byte = source[i >> 1];
      d[i] = encode<S, D>(elem<S>::read_raw(byte & 15u));
      d[i + 1] = encode<S, D>(elem<S>::read_raw(byte >> 4));
    }
  }
  // Handles the odd last element after the nibble loop, or the whole run for other pairs. With 5
  // nibbles the loop above stops at 4, and element 4 is taken from the low half of byte 2.
  for (; i < count; ++i) {
    const auto stored = encode<S, D>(read_value<S>(source, i));
    // For packed destinations stored holds raw bits in 32 bits and must go through put; for plain
    // ones its size is the element size, which the memcpy relies on.
    if constexpr (elem<D>::packed) {
      elem<D>::put(destination, i, stored);
    } else {
      std::memcpy(destination + i * sizeof(stored), &stored, sizeof(stored));
    }
  }
}

// Same code on both sides: plain elements are copied as bytes, packed ones position by position.
template <int C>
void copy_same(const std::uint8_t* source, std::uint8_t* destination, std::uint64_t count) {
  if constexpr (elem<C>::packed) {
    // Copying whole bytes would also overwrite positions past count. With 3 nibbles, put leaves
    // the high half of byte 1 as it was.
    for (std::uint64_t i = 0; i < count; ++i) elem<C>::put(destination, i, elem<C>::get(source, i));
  } else {
    // memmove, not memcpy, because the two buffers may overlap.
    std::memmove(destination, source, count * sizeof(typename elem<C>::storage));
  }
}

// Pairs served by the whole-array converters, which run generated code where the processor
// allows and give the results of the element rules.
template <int S, int D>
constexpr bool has_bulk_converter = (S == c_u8 && D == c_f16) || (S == c_i32 && D == c_f16) ||
                                    (S == c_f32 && D == c_f16) || (S == c_f32 && D == c_i8) ||
                                    (S == c_f16 && D == c_i8) || (S == c_bf16 && D == c_f32) ||
                                    (S == c_bf16 && D == c_f16) || (S == c_f16 && D == c_f32) ||
                                    (S == c_u32 && D == c_f32) || (S == c_u32 && D == c_f64);

template <int S, int D>
void convert_bulk(const std::uint8_t* source, std::uint8_t* destination, std::uint64_t count) {
  const void* s = source;
  void* d = destination;
  if constexpr (S == c_u8 && D == c_f16) {
    host::convert_u8_to_f16(static_cast<const std::uint8_t*>(s), static_cast<std::uint16_t*>(d), count);
  } else if constexpr (S == c_i32 && D == c_f16) {
    host::convert_i32_to_f16_clamped(static_cast<const std::int32_t*>(s), static_cast<std::uint16_t*>(d),
                                     count);
  } else if constexpr (S == c_f32 && D == c_f16) {
    host::convert_f32_to_f16(static_cast<const float*>(s), static_cast<std::uint16_t*>(d), count);
  } else if constexpr (S == c_f32 && D == c_i8) {
    host::convert_f32_to_i8(static_cast<const float*>(s), static_cast<std::int8_t*>(d), count);
  } else if constexpr (S == c_f16 && D == c_i8) {
    host::convert_f16_to_i8(static_cast<const std::uint16_t*>(s), static_cast<std::int8_t*>(d), count);
  } else if constexpr (S == c_bf16 && D == c_f32) {
    host::convert_bf16_to_f32(static_cast<const std::uint16_t*>(s), static_cast<float*>(d), count);
  } else if constexpr (S == c_bf16 && D == c_f16) {
    host::convert_bf16_to_f16(static_cast<const std::uint16_t*>(s), static_cast<std::uint16_t*>(d), count);
  } else if constexpr (S == c_f16 && D == c_f32) {
    host::convert_f16_to_f32(static_cast<const std::uint16_t*>(s), static_cast<float*>(d), count);
  } else if constexpr (S == c_u32 && D == c_f32) {
    graph::convert_u32_to_float(static_cast<const std::uint32_t*>(s), static_cast<float*>(d), count);
  } else {
    // Ties this chain to has_bulk_converter: a pair added there without a branch here ends up in
    // this one and fails to compile.
    static_assert(S == c_u32 && D == c_f64);
    graph::convert_u32_to_double(static_cast<const std::uint32_t*>(s), static_cast<double*>(d), count);
  }
}

template <int S, int D>
void convert_run(const std::uint8_t* source, std::uint8_t* destination, std::uint64_t count) {
  // Boolean to boolean is not copied but re-encoded, so that a stored byte such as 255 comes out
  // as 1.
  if constexpr (S == D && S != c_boolean) {
    copy_same<S>(source, destination, count);
  } else if constexpr (has_bulk_converter<S, D>) {
    // The converters need disjoint buffers; overlapping ones go element by element.
    const bool disjoint = source + count * sizeof(typename elem<S>::storage) <= destination ||
                          destination + count * sizeof(typename elem<D>::storage) <= source;
    if (disjoint) {
      convert_bulk<S, D>(source, destination, count);
    } else {
      // The plain loop tests for overlap again and then works one element at a time.
      convert_plain<S, D>(source, destination, count);
    }
  } else if constexpr (!elem<S>::packed && !elem<D>::packed) {
    convert_plain<S, D>(source, destination, count);
  } else {
    convert_by_position<S, D>(source, destination, count);
  }
}

using run_function = void (*)(const std::uint8_t*, std::uint8_t*, std::uint64_t);

template <int S, int D>
constexpr run_function pick() {
  // The test must be if constexpr: naming convert_run for an unsupported pair would instantiate
  // elem for codes that have no definition.
  if constexpr (pair_supported(S, D)) {
    return &convert_run<S, D>;
  } else {
    return nullptr;
  }
}

template <int S, std::size_t... D>
constexpr std::array<run_function, code_limit> row_of(std::index_sequence<D...>) {
  // Expands to one entry per destination code, in code order, so the position in the row is the
  // code itself.
  return {pick<S, static_cast<int>(D)>()...};
}

template <std::size_t... S>
constexpr std::array<std::array<run_function, code_limit>, code_limit> make_table(std::index_sequence<S...>) {
  return {row_of<static_cast<int>(S)>(std::make_index_sequence<code_limit>())...};
}

// One row per source code, one entry per destination code; null for unsupported pairs.
constexpr auto run_table = make_table(std::make_index_sequence<code_limit>());

run_function find_run(core::element_type from, core::element_type to) {
  const std::int32_t s = from.code();
  const std::int32_t d = to.code();
  // The codes are signed, and a negative one would turn into a huge index after the casts below,
  // so both ends are checked.
  if (s < 0 || s >= code_limit || d < 0 || d >= code_limit) return nullptr;
  return run_table[static_cast<std::size_t>(s)][static_cast<std::size_t>(d)];
}

}  // namespace

bool element_conversion_supported(core::element_type from, core::element_type to) {
  return find_run(from, to) != nullptr;
}

bool convert_element_run(core::element_type source_type, const void* source,
                         core::element_type destination_type, void* destination, std::uint64_t count) {
  const run_function run = find_run(source_type, destination_type);
  // Support is decided before the count is looked at, so an unsupported pair gives false even for
  // an empty run.
  if (run == nullptr) return false;
  // With a count of 0 neither pointer is used, so both may be null. Otherwise the caller must
  // guarantee the buffer sizes, which are not checked here.
  if (count != 0)
    run(static_cast<const std::uint8_t*>(source), static_cast<std::uint8_t*>(destination), count);
  return true;
}

bool convert_elements(core::element_type source_type, const core::tensor_handle& source,
                      const core::tensor_handle& destination, std::uint64_t count) {
  const core::element_type destination_type = core::tensor_handle_element_type(destination);
  // Looked up before the size checks, so an unsupported pair returns false instead of failing a
  // check on its buffers.
  if (find_run(source_type, destination_type) == nullptr) return false;
  // The buffers must hold the run: a longer count would read or write past them.
  INFERIUM_CHECK(core::element_storage_bytes(source_type, count) <= core::tensor_handle_byte_size(source),
                 run_past_source_text, count, elements_of_text, source_type);
  INFERIUM_CHECK(
      core::element_storage_bytes(destination_type, count) <= core::tensor_handle_byte_size(destination),
      run_past_destination_text, count, elements_of_text, destination_type);
  // The source bytes are interpreted as source_type, which the caller gives separately; the source
  // tensor's own element type is not consulted. The destination's type comes from its tensor.
  return convert_element_run(source_type, core::tensor_handle_data(source), destination_type,
                             core::tensor_handle_data(destination), count);
}

}  // namespace inferium::ops
