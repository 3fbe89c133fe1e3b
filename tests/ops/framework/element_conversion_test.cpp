/*
 * Tests element conversion against a separate model of storage and values. For each supported pair
 * of type codes, put_raw packs sample patterns into a source buffer, the run under test converts
 * them, and get_raw reads back each result; read_reference and write_reference work out the
 * expected bits from the same sample. Packing and unpacking share one function for bit positions,
 * so they agree with each other. Further tests fix exact bytes for chosen edges, sweep the
 * subnormals going to E8M0, and check the count limits of the tensor wrapper.
 */
#include "inferium/ops/framework/element_conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/four_bit_codecs.hpp"
#include "tests/support/half_reference.hpp"
#include "tests/support/small_float_reference.hpp"

namespace inferium::ops {
namespace {

using core::element_type;
using testing::bits_float;
using testing::float_bits;

// --- Storage as the layouts define it, written out bit by bit for the test. ---

enum class layout { plain, nibble, bit1, bit2, bit3, bit6 };

struct code_info {
  int width;  // bits per element
  layout packing;
  bool is_signed_integer;  // boolean, i4 to i64
  bool is_unsigned_integer;
};

code_info info_of(int c) {
  switch (c) {
    // Code 2 is read as a signed 8-bit integer, so a stored 0xff counts as -1; write_reference
    // treats it apart and stores 0 or 1.
    case 2:
      return {8, layout::plain, true, false};
    case 3:
    case 4:
      return {16, layout::plain, false, false};
    case 5:
      return {32, layout::plain, false, false};
    case 6:
      return {64, layout::plain, false, false};
    case 7:
      return {4, layout::nibble, true, false};
    case 8:
      return {8, layout::plain, true, false};
    case 9:
      return {16, layout::plain, true, false};
    case 10:
      return {32, layout::plain, true, false};
    case 11:
      return {64, layout::plain, true, false};
    case 12:
      return {1, layout::bit1, false, true};
    case 13:
      return {2, layout::bit2, false, true};
    case 14:
      return {3, layout::bit3, false, true};
    case 15:
      return {4, layout::nibble, false, true};
    case 16:
      return {6, layout::bit6, false, true};
    case 17:
      return {8, layout::plain, false, true};
    case 18:
      return {16, layout::plain, false, true};
    case 19:
      return {32, layout::plain, false, true};
    case 20:
      return {64, layout::plain, false, true};
    case 21:
    case 25:
      return {4, layout::nibble, false, false};
    default:
      return {8, layout::plain, false, false};  // 22, 23, 26
  }
}

std::size_t buffer_bytes(int c, std::size_t n) {
  const code_info k = info_of(c);
  // Three-bit elements come in groups of eight over 3 bytes and six-bit ones in groups of four,
  // and a started group takes all its bytes: 9 three-bit elements need 6 bytes, where rounding 27
  // bits up would give 4.
  if (k.packing == layout::bit3) return (n + 7) / 8 * 3;
  if (k.packing == layout::bit6) return (n + 3) / 4 * 3;
  return (n * static_cast<std::size_t>(k.width) + 7) / 8;
}

// Positions of the bits of element i, most significant element bit first, as (byte, bit).
std::vector<std::pair<std::size_t, int>> bit_positions(int c, std::size_t i) {
  const code_info k = info_of(c);
  std::vector<std::pair<std::size_t, int>> p;
  switch (k.packing) {
    case layout::plain:
      for (int b = k.width - 1; b >= 0; --b)
        p.push_back({i * (k.width / 8) + b / 8, b % 8});  // little endian
      break;
    // The even element takes the low half of the byte, while the 1-bit and 2-bit layouts below
    // fill from the top bit down.
    case layout::nibble:
      for (int b = 3; b >= 0; --b) p.push_back({i / 2, static_cast<int>(i % 2) * 4 + b});
      break;
    case layout::bit1:
      p.push_back({i / 8, 7 - static_cast<int>(i % 8)});
      break;
    case layout::bit2:
      for (int b = 1; b >= 0; --b) p.push_back({i / 4, 6 - 2 * static_cast<int>(i % 4) + b});
      break;
    // The third byte of a group holds the top bit of each of the eight elements, element 0 in bit
    // 7; the low two bits go into the first two bytes. A 4 followed by seven zeros is therefore
    // stored as 00 00 80.
    case layout::bit3: {
      const std::size_t g = i / 8 * 3;
      const int j = static_cast<int>(i % 8);
      p.push_back({g + 2, 7 - j});
      for (int b = 1; b >= 0; --b) {
        const int word_bit = 14 - 2 * j + b;  // bits of the big-endian word of bytes g, g+1
        p.push_back({word_bit >= 8 ? g : g + 1, word_bit % 8});
      }
      break;
    }
    // Same idea with four elements: top two bits in the third byte, low four in the word. For 0x3f
    // in element 0, word bits 15 to 12 give f0 in the first byte, and bits 7 and 6 give c0 in the
    // third.
    case layout::bit6: {
      const std::size_t g = i / 4 * 3;
      const int j = static_cast<int>(i % 4);
      for (int b = 1; b >= 0; --b) p.push_back({g + 2, 6 - 2 * j + b});
      for (int b = 3; b >= 0; --b) {
        const int word_bit = 12 - 4 * j + b;
        p.push_back({word_bit >= 8 ? g : g + 1, word_bit % 8});
      }
      break;
    }
  }
  return p;
}

// Only the element's own bits change, so neighbours in a shared byte survive. The check for
// untouched bits in the main test depends on that.
void put_raw(int c, std::vector<std::uint8_t>& buffer, std::size_t i, std::uint64_t raw) {
  const auto p = bit_positions(c, i);
  for (std::size_t k = 0; k < p.size(); ++k) {
    const int bit = static_cast<int>(p.size() - 1 - k);
    std::uint8_t& byte = buffer[p[k].first];
    byte = static_cast<std::uint8_t>((byte & ~(1u << p[k].second)) | (((raw >> bit) & 1u) << p[k].second));
  }
}

std::uint64_t get_raw(int c, const std::vector<std::uint8_t>& buffer, std::size_t i) {
  std::uint64_t raw = 0;
  for (const auto& [byte, bit] : bit_positions(c, i)) raw = (raw << 1) | ((buffer[byte] >> bit) & 1u);
  return raw;
}

// --- Values: what a stored element means, and what a value stores. ---

struct value {
  bool integer;
  // Wide enough for both the lowest i64 and the highest u64, so one signed field serves every
  // integer type without wrapping.
  __int128 i;  // integer values
  double f;    // float values (every source float is exact in a double)
};

double half_value(std::uint64_t raw) {
  return static_cast<double>(testing::compiler_half_value(static_cast<std::uint16_t>(raw)));
}

value read_reference(int c, std::uint64_t raw) {
  const code_info k = info_of(c);
  if (k.is_signed_integer) {
    const int w = k.width;
    // Shifting a 64-bit one by 64 is undefined, hence the separate mask for full-width types.
    const __int128 v = static_cast<__int128>(raw & (w == 64 ? ~0ull : ((1ull << w) - 1)));
    const __int128 full = static_cast<__int128>(1) << w;
    // Two's complement by hand: for a 4-bit 0xf, 15 is at least 8, so the value is 15 - 16 = -1.
    return {true, (v >= full / 2) ? v - full : v, 0};
  }
  if (k.is_unsigned_integer) return {true, static_cast<__int128>(raw), 0};
  double f = 0;
  switch (c) {
    case 3:
      f = bits_float(static_cast<std::uint32_t>(raw) << 16);
      break;
    case 4:
      f = half_value(raw);
      break;
    case 5:
      f = bits_float(static_cast<std::uint32_t>(raw));
      break;
    case 6:
      std::memcpy(&f, &raw, 8);
      break;
    case 21:
      f = core::four_bit_normal_float_value(static_cast<std::uint8_t>(raw));
      break;
    case 22:
      f = ((raw & 0x80) ? -1 : 1) * testing::e4m3_magnitude(raw & 0x7f);
      break;
    case 23:
      f = ((raw & 0x80) ? -1 : 1) * testing::e5m2_magnitude(raw & 0x7f);
      break;
    case 25: {
      // Bit 3 is the sign and the low three bits pick the magnitude: 0xf is -6 and 8 is negative
      // zero.
      const double m[] = {0, 0.5, 1, 1.5, 2, 3, 4, 6};
      f = ((raw & 8) ? -1 : 1) * m[raw & 7];
      break;
    }
    case 26:
      f = testing::e8m0_value(static_cast<unsigned>(raw));
      break;
  }
  return {false, 0, f};
}

float as_f32(const value& v) {
  // The final cast does the rounding. Where long double has a 64-bit mantissa, as on x86, the step
  // before it loses nothing even for 64-bit integers, so the value isn't rounded twice.
  return v.integer ? static_cast<float>(static_cast<long double>(v.i)) : static_cast<float>(v.f);
}

// Truncation toward zero through a signed integer of `bits`; NaN and what does not fit give the
// most negative value of that width.
__int128 truncate_reference(double f, int bits) {
  const long double limit = std::ldexp(1.0L, bits - 1);
  if (std::isnan(f)) return -static_cast<__int128>(limit);
  const long double t = std::trunc(static_cast<long double>(f));
  // The range includes its lower end but not its upper: for 32 bits, -2147483648.9 truncates to
  // -2^31 and fits, while 2^31 does not and gives -2^31 too.
  if (t < -limit || t >= limit) return -static_cast<__int128>(limit);
  return static_cast<__int128>(t);
}

// The expected stored bits; nullopt means "any NaN of the format" (checked separately).
std::optional<std::uint64_t> write_reference(int s, int d, std::uint64_t source_raw, const value& v) {
  const code_info k = info_of(d);
  // Equal types copy the stored bits, NaN payloads included. The boolean type is the exception,
  // because 0xff must come out as 1.
  if (s == d && d != 2) return source_raw;
  if (d == 2) return (v.integer ? v.i != 0 : v.f != 0) ? 1 : 0;
  if (k.is_signed_integer || k.is_unsigned_integer) {
    __int128 pattern;
    if (v.integer) {
      pattern = v.i;
    } else if (d == 20) {
      // From 2^63 up the value is lowered by 2^63, truncated as a signed number and raised again.
      // So 2^63 gives itself, -1 takes the other path to all ones, and 2^64 is still too large
      // after the shift: -2^63 + 2^63 leaves 0.
      const double two63 = std::ldexp(1.0, 63);
      pattern = v.f >= two63 ? truncate_reference(v.f - two63, 64) + (static_cast<__int128>(1) << 63)
                             : truncate_reference(v.f, 64);
    } else {
      // The intermediate width decides what overflows: 3e9 survives the 64-bit route to u32, but
      // on the 32-bit route of the narrower types it first turns into -2^31, whose low byte is 0.
      pattern = truncate_reference(v.f, (d == 11 || d == 19) ? 64 : 32);
    }
    const unsigned __int128 mask = (static_cast<unsigned __int128>(1) << k.width) - 1;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(pattern) & mask);
  }
  const float f = as_f32(v);
  // A 64-bit destination uses the value itself, not its f32 rounding: 16777217 must stay exact,
  // although as f32 it is 16777216.
  if (d == 6) {
    const double x = v.integer ? static_cast<double>(static_cast<long double>(v.i)) : v.f;
    if (std::isnan(x)) return std::nullopt;
    std::uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
  }
  // Codes 21 and 25 have no pattern in is_nan_pattern, so for them a NaN source has one definite
  // expected result, given by the functions below.
  if (std::isnan(f) && d != 25 && d != 21) return std::nullopt;
  switch (d) {
    case 5:
      return float_bits(f);
    case 3: {
      const std::uint32_t b = float_bits(f);
      // Half a unit is added only when the lowest kept bit is 1. So 0x3f818000 goes up to 0x3f82,
      // but 0x3f80c000 stays 0x3f80 though more than half is dropped; plain rounding to nearest
      // would not match.
      return (b + ((b >> 1) & 0x8000u)) >> 16;
    }
    case 4: {
      // Only i32 sources are clamped to the largest finite half, 65504. The same 70000 from i64
      // goes through f32 and becomes infinity, 0x7c00.
      if (s == 10 && v.i < -65504) return 0xfbff;
      if (s == 10 && v.i > 65504) return 0x7bff;
      return testing::compiler_half_bits(f);
    }
    case 22:
      return testing::reference_f32_to_e4m3(f);
    case 23:
      return testing::reference_f32_to_e5m2(f);
    case 26:
      return testing::reference_f32_to_e8m0(f);
    case 25:
      return testing::reference_four_bit_float(f);
    case 21:
      return core::four_bit_quantise(f);
  }
  ADD_FAILURE() << "no reference for destination " << d;
  return 0;
}

bool is_nan_pattern(int d, std::uint64_t raw) {
  switch (d) {
    case 3:
      return (raw & 0x7f80) == 0x7f80 && (raw & 0x7f) != 0;
    case 4:
      return (raw & 0x7c00) == 0x7c00 && (raw & 0x3ff) != 0;
    case 5:
      return std::isnan(bits_float(static_cast<std::uint32_t>(raw)));
    case 6:
      return (raw & 0x7ff0000000000000ull) == 0x7ff0000000000000ull && (raw & 0xfffffffffffffull) != 0;
    case 22:
      return (raw & 0x7f) == 0x7f;
    case 23:
      return (raw & 0x7c) == 0x7c && (raw & 3) != 0;
    case 26:
      return raw == 0xff;
  }
  return false;
}

// --- Source samples: stored patterns that reach the rules' edges. ---

std::uint64_t f32_raw(float f) { return float_bits(f); }
std::uint64_t f64_raw(double f) {
  std::uint64_t b;
  std::memcpy(&b, &f, 8);
  return b;
}

std::vector<std::uint64_t> samples_of(int c) {
  std::vector<std::uint64_t> s;
  const code_info k = info_of(c);
  auto all_codes = [&](int bits) {
    for (std::uint64_t r = 0; r < (1ull << bits); ++r) s.push_back(r);
  };
  switch (c) {
    case 2:
      s = {0, 1, 0xff, 0x80, 2};
      break;
    case 3:
      s = {0x3f80, 0xc039, 0x7f80, 0xff80, 0x7fc1, 0x0001, 0x4f80, 0x5f00, 0x7f7f, 0x8000, 0x477f};
      break;
    case 4:
      s = {0x3c00, 0xc1cd, 0x7c00, 0xfc00, 0x7e01, 0x0001, 0x7bff, 0x8000, 0x5a80, 0xd7f8, 0x3555};
      break;
    case 5:
      for (float f :
           {2.9f, -2.9f,   300.0f,   -0.0f, 0x1p63f,  -1.0f, 3e9f,    1e20f, -1e20f,    70000.0f, 0x1p64f,
            1.5f, 0x1p31f, -0x1p31f, 0.49f, 65520.0f, 2.5f,  -448.0f, 1e-3f, 0x1p-130f, INFINITY, -INFINITY})
        s.push_back(f32_raw(f));
      // Given as bits: two cases for the rounding to code 3, then NaNs, of which 0x7f800001 has
      // its payload wholly in the half that is dropped.
      for (std::uint32_t b : {0x3f80c000u, 0x3f818000u, 0x7fc00000u, 0x7f800001u, 0xff900000u})
        s.push_back(b);
      break;
    case 6:
      // The values near 2^31 have fractions that truncate back into the i32 range, and 2^64 - 2048
      // is the largest double below 2^64.
      for (double f : {1e300, -1e300, 2.9, -2.9, 0x1p63, 1.0000000001, 2147483647.5, -2147483648.9, 3e9,
                       0x1p70, -1.0, 0x1p64 - 2048.0, 16777217.0, 1e-320, std::nan("")})
        s.push_back(f64_raw(f));
      break;
    case 8:
      s = {0, 127, 0x80, 0xff, 5};
      break;
    case 9:
      s = {0x7fff, 0x8000, 0xffff, 300, 0xffe0};
      break;
    case 10:
      for (std::int64_t v :
           {70000ll, -70000ll, 65504ll, 65505ll, -65505ll, 2147483647ll, -2147483648ll, 16777217ll, -1ll})
        s.push_back(static_cast<std::uint32_t>(v));
      break;
    case 11:
      for (std::int64_t v : {std::int64_t{70000}, std::numeric_limits<std::int64_t>::max(),
                             std::numeric_limits<std::int64_t>::min(), std::int64_t{-1},
                             (std::int64_t{1} << 53) + 1, std::int64_t{1} << 40, std::int64_t{-300}})
        s.push_back(static_cast<std::uint64_t>(v));
      break;
    case 17:
      s = {0, 255, 128, 44};
      break;
    case 18:
      s = {65535, 65504, 65505, 256};
      break;
    case 19:
      s = {0xffffffffu, 16777217u, 0x80000000u, 70000u};
      break;
    case 20:
      s = {~0ull, 1ull << 63, (1ull << 53) + 1, 300};
      break;
    default:
      // Narrow types without a hand-picked list get each of their codes. A wider type added
      // without a case gives an empty list, which the main test rejects.
      if (k.width <= 8) all_codes(k.width);
  }
  return s;
}

// --- The pairs the kernels serve. ---

bool expected_supported(int s, int d) {
  auto common = [](int c) { return (c >= 2 && c <= 20) || c == 22 || c == 23; };
  if (common(s) && common(d)) return true;
  if ((s == 3 || s == 4 || s == 5) && (d == 25 || d == 26)) return true;
  if (s == 4 && d == 21) return true;
  if ((s == 21 || s == 25 || s == 26) && (d == 3 || d == 4 || d == 5 || d == s)) return true;
  return false;
}

constexpr std::uint8_t guard = 0xa5;

TEST(ElementConversion, EveryPairConvertsAsTheValueRulesSay) {
  for (int s = 0; s < core::element_type_code_count; ++s) {
    for (int d = 0; d < core::element_type_code_count; ++d) {
      SCOPED_TRACE(::testing::Message() << "source " << s << ", destination " << d);
      const bool want_supported = expected_supported(s, d);
      EXPECT_EQ(element_conversion_supported(element_type(s), element_type(d)), want_supported);
      if (!want_supported) {
        std::vector<std::uint8_t> source(64, 0x3c), destination(64, guard);
        EXPECT_FALSE(
            convert_element_run(element_type(s), source.data(), element_type(d), destination.data(), 8));
        EXPECT_EQ(destination, std::vector<std::uint8_t>(64, guard));
        continue;
      }
      // The samples repeated past two vector blocks, with a tail, so both loops run.
      const std::vector<std::uint64_t> base = samples_of(s);
      ASSERT_FALSE(base.empty());
      std::vector<std::uint64_t> raws;
      while (raws.size() < 70) raws.insert(raws.end(), base.begin(), base.end());
      // The remainder varies the run length with the sample count: 5 samples give 75 elements, 11
      // give 74.
      raws.resize(70 + base.size() % 7);
      const std::size_t n = raws.size();
      std::vector<std::uint8_t> source(buffer_bytes(s, n) + 8, 0);
      for (std::size_t i = 0; i < n; ++i) put_raw(s, source, i, raws[i]);
      // Eight bytes of slack let a write just past the run be seen instead of landing outside the
      // vector.
      std::vector<std::uint8_t> destination(buffer_bytes(d, n) + 8, guard);
      ASSERT_TRUE(
          convert_element_run(element_type(s), source.data(), element_type(d), destination.data(), n));
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t got = get_raw(d, destination, i);
        const auto want = write_reference(s, d, raws[i], read_reference(s, raws[i]));
        if (want) {
          ASSERT_EQ(got, *want) << "element " << i << " stored 0x" << std::hex << raws[i];
        } else {
          ASSERT_TRUE(is_nan_pattern(d, got))
              << "element " << i << " stored 0x" << std::hex << raws[i] << " gave 0x" << got;
        }
      }
      // Bytes past the run, and bits of unused positions in the last byte or group, keep their contents.
      std::vector<std::uint8_t> untouched(buffer_bytes(d, n) + 8, guard);
      // Starting from guard bytes, only the element bits are copied over from the result. If the
      // buffers then differ, the conversion changed a bit that belongs to no element.
      for (std::size_t i = 0; i < n; ++i) put_raw(d, untouched, i, get_raw(d, destination, i));
      ASSERT_EQ(destination, untouched);
    }
  }
}

TEST(ElementConversion, EdgeValuesFromTheRules) {
  struct row {
    int s, d;
    std::vector<std::uint64_t> in;
    std::vector<std::uint8_t> out;  // destination bytes, starting from the given prefill
    std::vector<std::uint8_t> prefill;
  };
  // Some rows traced: 300.0 is 0x12c and keeps 0x2c = 44 as an 8-bit value; -1.0 to code 20 is all
  // ones; three 4-bit values over the prefill 00 ab give 21 a3, the high a being outside the run.
  const row rows[] = {
      {5, 17, {f32_raw(2.9f), f32_raw(-2.9f), f32_raw(300.0f)}, {2, 254, 44}, {}},
      {2, 5, {0xff}, {0x00, 0x00, 0x80, 0xbf}, {}},
      {2, 2, {0xff, 0, 7}, {1, 0, 1}, {}},
      {5, 2, {f32_raw(std::nanf("")), f32_raw(-0.0f)}, {1, 0}, {}},
      {5, 3, {0x3f80c000u, 0x3f818000u}, {0x80, 0x3f, 0x82, 0x3f}, {}},
      {5,
       20,
       {f32_raw(0x1p63f), f32_raw(-1.0f)},
       {0, 0, 0, 0, 0, 0, 0, 0x80, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       {}},
      {6, 5, {f64_raw(1e300)}, {0x00, 0x00, 0x80, 0x7f}, {}},
      {10, 4, {70000}, {0xff, 0x7b}, {}},
      {11, 4, {70000}, {0x00, 0x7c}, {}},  // no clamp: 70000 is past the half range
      {7, 10, {0xf}, {0xff, 0xff, 0xff, 0xff}, {}},
      {7, 17, {0xf}, {0xff}, {}},
      {17, 12, {1, 0, 0, 0, 0, 0, 0, 1}, {0x81}, {}},
      {17, 13, {3, 0, 0, 1}, {0xc1}, {}},
      {17, 14, {7, 7, 7, 7, 7, 7, 7, 7}, {0xff, 0xff, 0xff}, {}},
      {17, 14, {4, 0, 0, 0, 0, 0, 0, 0}, {0x00, 0x00, 0x80}, {}},
      {17, 16, {0x3f, 0, 0, 0}, {0xf0, 0x00, 0xc0}, {}},
      {17, 15, {1, 2, 3}, {0x21, 0xa3}, {0x00, 0xab}},
      // NaN with its payload only in the dropped half stays a NaN.
      {5, 3, {0x7f800001u, 0xff800100u}, {0x81, 0x7f, 0x81, 0xff}, {}},
      // Subnormals to E8M0: nearer of 2^-127 (code 0) and 2^-126 (code 1), the tie 1.5 x 2^-127 to 0.
      {5, 26, {0x00400001u, 0x005fffffu, 0x00600000u, 0x00600001u, 0x007fffffu, 1}, {0, 0, 0, 1, 1, 0}, {}},
      {3, 26, {0x0041, 0x005f, 0x0060, 0x0061, 0x007f, 0x0001}, {0, 0, 0, 1, 1, 0}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "source " << r.s << ", destination " << r.d);
    std::vector<std::uint8_t> source(buffer_bytes(r.s, r.in.size()), 0);
    for (std::size_t i = 0; i < r.in.size(); ++i) put_raw(r.s, source, i, r.in[i]);
    std::vector<std::uint8_t> destination = r.prefill;
    destination.resize(r.out.size(), 0);
    ASSERT_TRUE(convert_element_run(element_type(r.s), source.data(), element_type(r.d), destination.data(),
                                    r.in.size()));
    EXPECT_EQ(destination, r.out);
  }
}

// Every f32 and bf16 subnormal converts to the nearer power of two, by exact integer distances on
// the mantissa: 2^-127 is f32 mantissa 2^22, 2^-126 is 2^23; a tie goes to code 0.
TEST(ElementConversion, SubnormalsToE8M0TakeTheNearerPowerOfTwo) {
  auto want_of = [](std::uint32_t mantissa) -> std::uint8_t {
    const std::int64_t to_code0 = std::abs(static_cast<std::int64_t>(mantissa) - (std::int64_t{1} << 22));
    // No absolute value is needed, since a subnormal mantissa stays below 2^23. At 0x600000 both
    // distances are 2^21, and the strict comparison sends the tie to 0.
    const std::int64_t to_code1 = (std::int64_t{1} << 23) - static_cast<std::int64_t>(mantissa);
    return to_code1 < to_code0 ? 1 : 0;
  };
  const std::uint32_t n32 = 1u << 23;
  std::vector<std::uint32_t> f32_source(n32);
  // With sign and exponent zero, the bit pattern of an f32 is its mantissa, so counting up covers
  // all 2^23 of them, zero included.
  for (std::uint32_t m = 0; m < n32; ++m) f32_source[m] = m;
  std::vector<std::uint8_t> out(n32, guard);
  ASSERT_TRUE(convert_element_run(core::element_type_f32, f32_source.data(), core::element_type_f8e8m0,
                                  out.data(), n32));
  for (std::uint32_t m = 0; m < n32; ++m) ASSERT_EQ(out[m], want_of(m)) << std::hex << m;

  std::vector<std::uint16_t> bf16_source(128);
  for (std::uint16_t m = 0; m < 128; ++m) bf16_source[m] = m;
  std::vector<std::uint8_t> bf16_out(128, guard);
  ASSERT_TRUE(convert_element_run(core::element_type_bf16, bf16_source.data(), core::element_type_f8e8m0,
                                  bf16_out.data(), 128));
  // A 16-bit pattern m is the f32 pattern m << 16, so the same reference applies: 0x60 is the tie
  // and 0x61 the first to give code 1.
  for (std::uint32_t m = 0; m < 128; ++m) ASSERT_EQ(bf16_out[m], want_of(m << 16)) << std::hex << m;
}

TEST(ElementConversion, TensorsGiveTheDestinationTypeAndBoundTheCount) {
  const core::allocator_handle allocator = core::make_default_allocator();
  const core::tensor_handle source = core::tensor_handle_allocate(core::element_type_f32, {3}, allocator);
  const core::tensor_handle destination = core::tensor_handle_allocate(core::element_type_i8, {3}, allocator);
  float* s = core::tensor_handle_data_as<float>(source, core::element_type_f32);
  s[0] = -2.9f, s[1] = 127.5f, s[2] = 1e10f;
  EXPECT_TRUE(convert_elements(core::element_type_f32, source, destination, 3));
  const auto* d = core::tensor_handle_data_as<std::int8_t>(destination, core::element_type_i8);
  EXPECT_EQ(d[0], -2);
  EXPECT_EQ(d[1], 127);
  EXPECT_EQ(d[2], 0);  // out of the 32-bit range: the most negative value, low byte 0
  // Zero elements is a success, and an unsupported source type is a false return rather than an
  // exception.
  EXPECT_TRUE(convert_elements(core::element_type_f32, source, destination, 0));
  EXPECT_FALSE(convert_elements(core::element_type_string, source, destination, 3));
  // A count past either tensor is refused before anything is written.
  EXPECT_THROW(convert_elements(core::element_type_f32, source, destination, 4), core::check_failure_error);
  const core::tensor_handle u3 = core::tensor_handle_allocate(core::element_type_u3, {5}, allocator);
  EXPECT_TRUE(convert_elements(core::element_type_f32, source, u3, 3));
  // The u3 source holds 5 elements but the f32 tensor only 3, so the limit has to be checked on
  // the destination as well.
  EXPECT_THROW(convert_elements(core::element_type_u3, u3, source, 5), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
