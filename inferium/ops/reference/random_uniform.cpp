/*
 * Fills a buffer with uniform random values between a minimum and a maximum. random_uniform_fill
 * works out the element count, makes a generator and a converter for the same algorithm number,
 * and loops: the generator yields a block of 32-bit words and the converter turns it into two or
 * four values at the current offset. The generator's position carries over from block to block, so
 * the order of draws decides the output. The two rule structs hold the bit-level conversions, and
 * convert_with_rules selects one by element type.
 */
#include "inferium/ops/reference/random_uniform.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <type_traits>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"

namespace inferium::ops {

namespace {

// Philox4x32-10 constants.
constexpr std::uint32_t philox_multiplier_0 = 0xD2511F53u;
constexpr std::uint32_t philox_multiplier_1 = 0xCD9E8D57u;
constexpr std::uint32_t philox_key_increment_0 = 0x9E3779B9u;
constexpr std::uint32_t philox_key_increment_1 = 0xBB67AE85u;
constexpr int philox_rounds = 10;
// What the reported state moves by for every block drawn.
constexpr std::uint64_t philox_state_step = 256;

// Factors that scale masked random bits into [0, 1), and the offset taken off floats whose
// mantissa was filled with random bits (they lie in [1, 2)).
constexpr float scale_8_bits = 1.0f / 256.0f;
// Each factor belongs to one mask width: 0x7ff keeps 11 bits, and the largest result, 2047 / 2048,
// stays below 1. Changing a mask means changing its factor.
constexpr float scale_11_bits = 1.0f / 2048.0f;
constexpr float scale_24_bits = 1.0f / 16777216.0f;
constexpr double scale_53_bits = 1.0 / 9007199254740992.0;
constexpr float mantissa_offset_f = 1.0f;
constexpr double mantissa_offset_d = 1.0;

float float_of_bits(std::uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

double double_of_bits(std::uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

template <typename T>
T read_value(const void* p) {
  // Copying the bytes lets the bounds arrive as untyped pointers with no demand on their
  // alignment.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint16_t half_round(float x) { return core::f32_to_f16(x); }

// One converted value from one word (a) or a pair (a, b).
struct philox_rules {
  static std::int32_t to_i32(std::uint32_t a, std::uint32_t, std::int32_t min, std::uint32_t range) {
    // Added as unsigned so that passing zero wraps by definition instead of overflowing. With min
    // = -5, range = 10 and a = 27 the remainder is 7 and the result 2.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(min) + a % range);
  }
  static std::int64_t to_i64(std::uint32_t a, std::uint32_t b, std::int64_t min, std::uint64_t range) {
    // The second word is the high half, the reverse of the mt19937 rule. With a = 1 and b = 1, x
    // is 4294967297; range 10 and min 5 then give 7 + 5 = 12.
    const std::uint64_t x = (static_cast<std::uint64_t>(b) << 32) + a;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(min) + x % range);
  }
  static float to_f32(std::uint32_t a, float min, float max) {
    // Fills the 23 mantissa bits under the exponent of 1.0 and takes 1 off. With a = 0x400000 the
    // float is 1.5 and u is 0.5, so bounds 2 and 4 give 3.
    const float u = float_of_bits((a & 0x7fffffu) | 0x3f800000u) - mantissa_offset_f;
    return u * (max - min) + min;
  }
  static double to_f64(std::uint32_t a, std::uint32_t b, double min, double max) {
    // The low 20 bits of a and the whole of b make up the 52 mantissa bits; a = 0x80000 with b = 0
    // is 1.5, hence 0.5 after the offset.
    const std::uint64_t bits = (static_cast<std::uint64_t>(a & 0xfffffu) << 32) | b | 0x3ff0000000000000u;
    return (max - min) * (double_of_bits(bits) - mantissa_offset_d) + min;
  }
  static std::uint16_t to_f16(std::uint32_t a, std::uint16_t min, std::uint16_t max) {
    // Ten random mantissa bits, so a = 0x200 gives 0.5. Each step is rounded back to half
    // precision, as if computed in that type; merging steps in single precision could change the
    // last bit of a result.
    const std::uint16_t u = half_round(core::f16_to_f32(static_cast<std::uint16_t>((a & 0x3ffu) | 0x3c00u)) -
                                       core::f16_to_f32(half_round(mantissa_offset_f)));
    const std::uint16_t r = half_round(core::f16_to_f32(max) - core::f16_to_f32(min));
    const std::uint16_t p = half_round(core::f16_to_f32(u) * core::f16_to_f32(r));
    return half_round(core::f16_to_f32(p) + core::f16_to_f32(min));
  }
  static std::uint16_t to_bf16(std::uint32_t a, std::uint16_t min, std::uint16_t max) {
    // Seven random mantissa bits, so a = 0x40 gives 0.5, again with rounding after each step.
    const std::uint16_t u =
        random_bf16_round(core::bf16_to_f32(static_cast<std::uint16_t>((a & 0x7fu) | 0x3f80u)) - 1.0f);
    const std::uint16_t r = random_bf16_round(core::bf16_to_f32(max) - core::bf16_to_f32(min));
    const std::uint16_t p = random_bf16_round(core::bf16_to_f32(u) * core::bf16_to_f32(r));
    return random_bf16_round(core::bf16_to_f32(p) + core::bf16_to_f32(min));
  }
};

// Floats are scaled from masked integers here instead of being built from mantissa bits, and i64
// pairs are joined the other way round. The two rule sets therefore give different values for
// equal words and cannot stand in for each other.
struct mt19937_rules {
  static std::int32_t to_i32(std::uint32_t a, std::uint32_t b, std::int32_t min, std::uint32_t range) {
    return philox_rules::to_i32(a, b, min, range);
  }
  // A pair, the first word high.
  static std::int64_t to_i64(std::uint32_t a, std::uint32_t b, std::int64_t min, std::uint64_t range) {
    // With a = 1 and b = 2, x is 4294967298.
    const std::uint64_t x = (static_cast<std::uint64_t>(a) << 32) + b;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(min) + x % range);
  }
  // One word per value, signed remainder.
  static std::int64_t to_i64_narrow(std::uint32_t a, std::int64_t min, std::uint64_t range) {
    const auto r = static_cast<std::int64_t>(range);
    // a is widened from an unsigned word, so it is not negative, and for a positive r neither is
    // the remainder. With a = 27, min = -5 and range 10 the result is 2.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(min) +
                                     static_cast<std::uint64_t>(static_cast<std::int64_t>(a) % r));
  }
  static float to_f32(std::uint32_t a, float min, float max) {
    // 24 bits fit a float's precision, so the conversion is exact; a = 0x800000 gives 0.5.
    const float u = static_cast<float>(a & 0xffffffu) * scale_24_bits;
    return u * (max - min) + min;
  }
  static double to_f64(std::uint32_t a, std::uint32_t b, double min, double max) {
    // Keeps the whole of b and the low 21 bits of a, 53 bits in all, which a double holds exactly.
    const std::uint64_t x = ((static_cast<std::uint64_t>(a) << 32) + b) & ((std::uint64_t{1} << 53) - 1);
    return (static_cast<double>(x) * scale_53_bits) * (max - min) + min;
  }
  static std::uint16_t to_f16(std::uint32_t a, std::uint16_t min, std::uint16_t max) {
    const std::uint16_t r = half_round(core::f16_to_f32(max) - core::f16_to_f32(min));
    // Eleven bits, so a = 0x400 gives 0.5. The product with the range stays in single precision
    // and only the range and the final sum are rounded to half, unlike in the philox rule.
    const float t = static_cast<float>(a & 0x7ffu) * scale_11_bits;
    return half_round(core::f16_to_f32(min) + core::f16_to_f32(r) * t);
  }
  static std::uint16_t to_bf16(std::uint32_t a, std::uint16_t min, std::uint16_t max) {
    const std::uint16_t r = random_bf16_round(core::bf16_to_f32(max) - core::bf16_to_f32(min));
    // Eight bits, so a = 0x80 gives 0.5; rounding follows the same pattern as for f16.
    const float t = static_cast<float>(a & 0xffu) * scale_8_bits;
    return random_bf16_round(core::bf16_to_f32(min) + core::bf16_to_f32(r) * t);
  }
};

// Computes n values of one block into scratch space (from word i when n = 4, from the pair
// 2j, 2j + 1 when n = 2) and copies the first min(count - offset, n) of them to the output.
template <typename T, typename Convert>
void uniform_block_kernel(const random_block& w, std::uint64_t n, void* output, std::uint64_t offset,
                          std::uint64_t count, Convert convert) {
  // Other counts have no word layout, and more than 4 would overrun the scratch array.
  if (n != 2 && n != 4) INFERIUM_THROW("uniform block kernel given ", n, " values per block");
  T scratch[4];
  for (std::uint64_t i = 0; i < n; ++i)
    scratch[i] = n == 4 ? convert(w[i], 0u) : convert(w[2 * i], w[2 * i + 1]);
  // Trims the last block: with count 10 and n 4, offset 8 keeps two values. The offset must be
  // below count, or the unsigned difference wraps.
  const std::uint64_t take = std::min(count - offset, n);
  std::memcpy(static_cast<T*>(output) + offset, scratch, take * sizeof(T));
}

std::uint32_t i32_range(std::int32_t min, std::int32_t max) {
  // The unsigned difference holds the widest span, which signed arithmetic could not: from
  // -2147483648 to 2147483647 it is 4294967295. Equal bounds give 0 and are rejected, as the rules
  // take a remainder by it.
  const std::uint32_t range = static_cast<std::uint32_t>(max) - static_cast<std::uint32_t>(min);
  INFERIUM_CHECK(range != 0, "uniform integer range [", min, ", ", max, ") is empty");
  return range;
}

std::uint64_t i64_range(std::int64_t min, std::int64_t max) {
  const std::uint64_t range = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
  INFERIUM_CHECK(range != 0, "uniform integer range [", min, ", ", max, ") is empty");
  return range;
}

// The n passed in must suit the element type: with n = 4 a rule receives 0 as its second word, so
// the two-word rules, i64 and f64, need n = 2.
template <typename Rules>
void convert_with_rules(const uniform_converter& c, std::uint64_t n, const random_block& w,
                        std::uint64_t offset, bool narrow) {
  switch (c.type.id()) {
    case core::element_code::i32: {
      const auto min = read_value<std::int32_t>(c.minimum);
      const std::uint32_t range = i32_range(min, read_value<std::int32_t>(c.maximum));
      return uniform_block_kernel<std::int32_t>(
          w, n, c.output, offset, c.count,
          [&](std::uint32_t a, std::uint32_t b) { return Rules::to_i32(a, b, min, range); });
    }
    case core::element_code::i64: {
      const auto min = read_value<std::int64_t>(c.minimum);
      const std::uint64_t range = i64_range(min, read_value<std::int64_t>(c.maximum));
      if constexpr (std::is_same_v<Rules, mt19937_rules>) {
        // Narrow blocks hold four values of one word each. Sent to to_i64 instead, they would have
        // b = 0 and a as the high half, making x a multiple of 4294967296.
        if (narrow) {
          return uniform_block_kernel<std::int64_t>(
              w, n, c.output, offset, c.count,
              [&](std::uint32_t a, std::uint32_t) { return mt19937_rules::to_i64_narrow(a, min, range); });
        }
      }
      return uniform_block_kernel<std::int64_t>(
          w, n, c.output, offset, c.count,
          [&](std::uint32_t a, std::uint32_t b) { return Rules::to_i64(a, b, min, range); });
    }
    case core::element_code::f32: {
      const auto min = read_value<float>(c.minimum), max = read_value<float>(c.maximum);
      return uniform_block_kernel<float>(
          w, n, c.output, offset, c.count,
          [&](std::uint32_t a, std::uint32_t) { return Rules::to_f32(a, min, max); });
    }
    case core::element_code::f64: {
      const auto min = read_value<double>(c.minimum), max = read_value<double>(c.maximum);
      return uniform_block_kernel<double>(
          w, n, c.output, offset, c.count,
          [&](std::uint32_t a, std::uint32_t b) { return Rules::to_f64(a, b, min, max); });
    }
    case core::element_code::f16: {
      // The 16-bit bounds are read as raw bit patterns and decoded inside the rules.
      const auto min = read_value<std::uint16_t>(c.minimum), max = read_value<std::uint16_t>(c.maximum);
      return uniform_block_kernel<std::uint16_t>(
          w, n, c.output, offset, c.count,
          [&](std::uint32_t a, std::uint32_t) { return Rules::to_f16(a, min, max); });
    }
    case core::element_code::bf16: {
      const auto min = read_value<std::uint16_t>(c.minimum), max = read_value<std::uint16_t>(c.maximum);
      return uniform_block_kernel<std::uint16_t>(
          w, n, c.output, offset, c.count,
          [&](std::uint32_t a, std::uint32_t) { return Rules::to_bf16(a, min, max); });
    }
    default:
      INFERIUM_THROW("uniform random values of element type ", c.type, " are not supported");
  }
}

std::uint64_t time_based_seed() {
  const std::time_t now = std::time(nullptr);
  std::srand(static_cast<unsigned>(now));
  std::mt19937_64 engine(static_cast<std::uint64_t>(std::time(nullptr)));
  return engine();
}

}  // namespace

std::uint16_t random_bf16_round(float value) { return core::f32_to_bf16(value); }

// A zero high half in the incoming state means that the second seed supplies it; the low half is
// taken as it is. The first seed serves as the key and does not change afterwards.
philox_generator::philox_generator(std::uint64_t first_seed, std::uint64_t second_seed, random_state state_in)
    : random_generator(0, first_seed, state_in.hi != 0 ? state_in.hi : second_seed, state_in),
      counter_lo_(state_in.lo),
      key_(first_seed),
      counter_hi_(state_in.hi != 0 ? state_in.hi : second_seed) {
  load_round_words();
}

// Splits the counter and key into 32-bit words: 0 and 1 are the low counter half, 2 and 3 the key,
// 4 and 5 the high counter half. Must be called again after each counter change, because
// generate_block reads these words and not the 64-bit fields.
void philox_generator::load_round_words() {
  round_words_ = {static_cast<std::uint32_t>(counter_lo_), static_cast<std::uint32_t>(counter_lo_ >> 32),
                  static_cast<std::uint32_t>(key_),        static_cast<std::uint32_t>(key_ >> 32),
                  static_cast<std::uint32_t>(counter_hi_), static_cast<std::uint32_t>(counter_hi_ >> 32)};
}

random_block philox_generator::generate_block() {
  std::uint32_t c[4] = {round_words_[0], round_words_[1], round_words_[4], round_words_[5]};
  std::uint32_t k0 = round_words_[2];
  std::uint32_t k1 = round_words_[3];
  for (int round = 0; round < philox_rounds; ++round) {
    // The first round uses the key unchanged, so ten rounds make nine key steps. k0 and k1 are
    // local copies, which lets the next block start from the original key.
    if (round > 0) {
      k0 += philox_key_increment_0;
      k1 += philox_key_increment_1;
    }
    // The products need 64 bits because both halves are used: the high half is mixed with another
    // counter word and the key, the low half passes on as it is.
    const std::uint64_t p0 = static_cast<std::uint64_t>(philox_multiplier_0) * c[0];
    const std::uint64_t p1 = static_cast<std::uint64_t>(philox_multiplier_1) * c[2];
    // Built in a separate array, since the new words are computed from the old values of c.
    const std::uint32_t next[4] = {
        static_cast<std::uint32_t>(p1 >> 32) ^ c[1] ^ k0, static_cast<std::uint32_t>(p1),
        static_cast<std::uint32_t>(p0 >> 32) ^ c[3] ^ k1, static_cast<std::uint32_t>(p0)};
    std::memcpy(c, next, sizeof c);
  }
  // The counter moves after the block is computed, so the first block uses the starting counter. A
  // low half that wraps to 0 carries into the high half.
  if (++counter_lo_ == 0) ++counter_hi_;
  load_round_words();
  ++blocks_drawn_;
  return {c[0], c[1], c[2], c[3]};
}

void philox_generator::get_generator_state(random_state& out) const {
  using u128 = unsigned __int128;
  // The reported state is the starting state plus 256 per block, although the internal counter
  // moves by 1. Three blocks from state 0 report 768. The 128-bit sum carries between the halves:
  // low half 2^64 - 256 and high half 4 become 0 and 5 after one block.
  const u128 total =
      ((static_cast<u128>(state.hi) << 64) | state.lo) + static_cast<u128>(philox_state_step) * blocks_drawn_;
  out.lo = static_cast<std::uint64_t>(total);
  out.hi = static_cast<std::uint64_t>(total >> 64);
}

mt19937_generator::mt19937_generator(std::uint64_t first_seed) : random_generator(1, first_seed, 0, {}) {
  // Only the low 32 bits of the seed count, so 1 and 4294967297 start the same sequence.
  words_[0] = static_cast<std::uint32_t>(first_seed);
  for (std::uint32_t i = 1; i < words_.size(); ++i) {
    words_[i] = 1812433253u * (words_[i - 1] ^ (words_[i - 1] >> 30)) + i;
  }
}

void mt19937_generator::regenerate() {
  constexpr std::size_t n = 624, m = 397;
  // Works in place and must go upwards: from i = 227 on, the word m places ahead wraps round to
  // one already renewed in this pass, and the last step reads the new word 0.
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t y = (words_[i] & 0x80000000u) | (words_[(i + 1) % n] & 0x7fffffffu);
    words_[i] = words_[(i + m) % n] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
  }
}

std::uint32_t mt19937_generator::next() {
  // The refilling call itself takes word 0 and leaves the counter at 624, so the next 623 calls
  // use words 1 to 623 and the one after refills again.
  if (--outputs_left_ == 0) {
    regenerate();
    outputs_left_ = static_cast<std::uint32_t>(words_.size());
    position_ = 0;
  }
  std::uint32_t y = words_[position_++];
  // Tempering changes only the returned copy; the stored word has to stay as it is for the next
  // regenerate.
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

random_block mt19937_generator::generate_block() {
  random_block block;
  // Draws words in block order. A block takes all its words from the sequence even if the last
  // values are trimmed away.
  for (std::uint32_t& w : block) w = next();
  return block;
}

std::uint64_t uniform_converter::values_per_block() const {
  // Types of up to 4 bytes use one word per value, larger ones a pair: four f32 values or two f64
  // values per block.
  return core::element_type_byte_size(type) <= 4 ? 4 : 2;
}

void philox_uniform_converter::convert_block(random_block words, std::uint64_t offset) {
  convert_with_rules<philox_rules>(*this, values_per_block(), words, offset, false);
}

std::uint64_t mt19937_uniform_converter::values_per_block() const {
  // Narrow i64 values take one word each, so a block gives four where the size rule would give
  // two.
  return narrow_range_flag ? 4 : uniform_converter::values_per_block();
}

void mt19937_uniform_converter::convert_block(random_block words, std::uint64_t offset) {
  convert_with_rules<mt19937_rules>(*this, values_per_block(), words, offset, narrow_range_flag);
}

// The number must also go to make_uniform_converter, as a converter expects the words of its own
// algorithm. Values other than 0 and 1 select the zero generator.
std::shared_ptr<random_generator> make_random_generator(std::uint64_t first_seed, std::uint64_t second_seed,
                                                        random_state state_in, std::uint64_t,
                                                        std::int32_t algorithm) {
  if (algorithm == 0) return std::make_shared<philox_generator>(first_seed, second_seed, state_in);
  if (algorithm == 1) return std::make_shared<mt19937_generator>(first_seed);
  return std::make_shared<zero_generator>();
}

std::shared_ptr<uniform_converter> make_uniform_converter(void* output, core::element_type type,
                                                          std::uint64_t element_count, const void* minimum,
                                                          const void* maximum, std::int32_t algorithm) {
  if (algorithm == 0) {
    return std::make_shared<philox_uniform_converter>(output, element_count, type, minimum, maximum);
  }
  if (algorithm == 1) {
    constexpr std::int64_t narrow_limit = 4294967295;
    // The type test comes first so that the bounds are read as 8-byte integers only when they are.
    // Bounds 0 and 1000 select the narrow form; a maximum of 4294967296 does not.
    const bool narrow = type == core::element_type_i64 && read_value<std::int64_t>(minimum) <= narrow_limit &&
                        read_value<std::int64_t>(maximum) <= narrow_limit;
    return std::make_shared<mt19937_uniform_converter>(output, element_count, type, minimum, maximum, narrow);
  }
  return std::make_shared<zero_word_uniform_converter>(output, element_count, type, minimum, maximum);
}

random_state* random_uniform_fill(random_state* state_out, const std::vector<std::int64_t>& shape_values,
                                  const void* minimum, const void* maximum, void* output,
                                  const shape_lengths& shape_of_shape, core::element_type type,
                                  std::uint64_t first_seed, std::uint64_t second_seed, random_state state_in,
                                  std::int32_t algorithm) {
  // Only two zero seeds together ask for a seed from the clock; seeds 0 and 7 are used as given
  // and repeat their output.
  if (first_seed == 0 && second_seed == 0) first_seed = time_based_seed();
  const std::uint64_t m = shape_element_count(shape_of_shape);
  // Values beyond the first m are ignored; fewer than m would make the loop below read past the
  // list.
  INFERIUM_CHECK(m <= shape_values.size(), "the shape input names ", m, " lengths but holds ",
                 shape_values.size());
  // Starting from 1 makes a shape without lengths mean a single value. A zero length makes the
  // count 0, so no block is drawn.
  std::uint64_t count = 1;
  for (std::uint64_t i = 0; i < m; ++i) {
    INFERIUM_CHECK(shape_values[i] >= 0, "negative output length ", shape_values[i]);
    count *= static_cast<std::uint64_t>(shape_values[i]);
  }
  const std::shared_ptr<random_generator> generator =
      make_random_generator(first_seed, second_seed, state_in, count, algorithm);
  const std::shared_ptr<uniform_converter> converter =
      make_uniform_converter(output, type, count, minimum, maximum, algorithm);
  // The step must equal the number of values convert_block writes, or the output would have gaps
  // or overlaps; both come from the same method. Ten f32 values take three blocks at offsets 0, 4
  // and 8, ten f64 values take five.
  const std::uint64_t per_block = converter->values_per_block();
  for (std::uint64_t offset = 0; offset < count; offset += per_block) {
    converter->convert_block(generator->generate_block(), offset);
  }
  // Read after the loop, because the philox state depends on how many blocks were drawn.
  generator->get_generator_state(*state_out);
  return state_out;
}

}  // namespace inferium::ops
