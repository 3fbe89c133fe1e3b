/*
 * Reduces half-precision bit patterns to E5M2 or E4M3 precision while leaving them in
 * half-precision form. The type-driven entry picks one of two array loops or raises an error, and
 * both loops treat their elements independently: the E5M2 loop calls a core helper, the E4M3 loop
 * the local bit routine.
 */
#include "inferium/ops/reference/f8_precision.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/core/f8_codecs.hpp"

namespace inferium::ops {

namespace {

constexpr const char* unsupported_f8_type_message = "8-bit float emulation supports only f8e4m3 and f8e5m2";

// The quiet NaN pattern of half precision (sign not included).
constexpr std::uint16_t f16_quiet_nan = 0x7e00;

bool is_f16_nan(std::uint16_t h) { return (h & 0x7c00) == 0x7c00 && (h & 0x03ff) != 0; }

std::uint16_t round_to_e4m3(std::uint16_t h) {
  if (is_f16_nan(h)) return static_cast<std::uint16_t>((h & 0x8000) | f16_quiet_nan);
  if (core::f16_to_f32(h & 0x7fff) < f8e4m3_flush_threshold) return 0;
  const std::uint16_t s = h & 0x8000;
  std::int32_t e = ((h >> 10) & 0x1f) - 15;
  std::uint32_t m = h & 0x3ff;
  bool round = true;
  if (e > 8) {
    e = 8;
    m = 0x300;
    round = false;
  } else if (e < -9) {
    e = -15;
    m = 0;
  } else if (e == 8 && m >= 0x300) {
    // Capping before the rounding step matters: a mantissa such as 0x3c0 would otherwise carry and
    // lift the result from 448 to 512.
    m = 0x300;
  }
  // Three of the ten mantissa bits stay. The first test rounds up above half of the seven dropped
  // bits, the second sends a tie to the even neighbour: 0x40 stays down, 0xc0 goes up. For 0x3c50,
  // m = 0x50 becomes 0xd0 and the result is 0x3c80 (1.125).
  if (round && ((m & 0x7f) > 0x40 || (m & 0xc0) == 0xc0)) m += 0x80;
  if (e < -6) {
    const std::int32_t k = -6 - e;
    m = ((m >> k) & 0xff80) << k;
  } else {
    m &= 0xff80;
  }
  // Adding the exponent instead of OR-ing it lets a mantissa that rounded up to 0x400 carry into
  // the exponent field.
  return static_cast<std::uint16_t>(s | ((m + static_cast<std::uint32_t>(e + 15) * 0x400) & 0xffff));
}

}  // namespace

void emulate_f8_precision_of_f16(const std::uint16_t* source, std::uint16_t* destination, std::uint64_t count,
                                 const core::element_type& type) {
  if (type == core::element_type_f8e5m2) {
    round_f16_to_f8e5m2_precision(source, destination, count);
  } else if (type == core::element_type_f8e4m3) {
    round_f16_to_f8e4m3_precision(source, destination, count);
  } else {
    core::throw_general_error(__FILE__, __LINE__, core::message_from_text(unsupported_f8_type_message));
  }
}

void round_f16_to_f8e5m2_precision(const std::uint16_t* source, std::uint16_t* destination,
                                   std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) destination[i] = core::round_f16_to_f8e5m2_value(source[i]);
}

void round_f16_to_f8e4m3_precision(const std::uint16_t* source, std::uint16_t* destination,
                                   std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) destination[i] = round_to_e4m3(source[i]);
}

}  // namespace inferium::ops
