/*
 * Checks the random word blocks behind random_uniform_fill and how they become typed values.
 * Algorithm 0 is the counter-based Philox generator and algorithm 1 a Mersenne Twister; both hand
 * out blocks of four 32-bit words through the same interface. The first tests compare raw blocks
 * and the reported state, the next ones recompute values by hand from known words, and the last
 * covers shapes and errors of the whole call. Philox reports a state that moves on with the blocks
 * used, while the Mersenne Twister reports zeros.
 */
#include "inferium/ops/reference/random_uniform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"

namespace inferium::ops {
namespace {

constexpr std::uint64_t all_ones = ~std::uint64_t{0};

// Philox4x32-10 known answers: counter words 0..3 and key words 0, 1 give the listed block.
TEST(PhiloxGeneratorTest, KnownAnswers) {
  struct known_answer {
    random_state state;  // counter: lo = words 0, 1; hi = words 2, 3
    std::uint64_t key;
    random_block block;
  };
  const std::vector<known_answer> answers = {
      {{0, 0}, 0, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
      {{all_ones, all_ones}, all_ones, {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
      {{0x85a308d3243f6a88u, 0x0370734413198a2eu},
       0x299f31d0a4093822u,
       {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}}};
  for (const known_answer& a : answers) {
    // The first seed acts as the key. The second seed is 0 here, so it leaves the all-zero counter
    // of the first answer as it is.
    EXPECT_EQ(make_random_generator(a.key, 0, a.state, 4, 0)->generate_block(), a.block);
  }
}

TEST(PhiloxGeneratorTest, CounterComesFromStateAndSecondSedAndAdvancesWithCarry) {
  // Skips some blocks and returns the next one, so a generator that has been running can be
  // compared with one that starts at a later counter.
  auto block_of = [](std::uint64_t second_seed, random_state state, int skip) {
    auto g = make_random_generator(42, second_seed, state, 0, 0);
    for (int i = 0; i < skip; ++i) g->generate_block();
    return g->generate_block();
  };
  // state {5, 0} with second seed 7 starts at counter (hi 7, lo 5); {5, 9} at (hi 9, lo 5).
  EXPECT_EQ(block_of(7, {5, 0}, 0), block_of(1234, {5, 7}, 0));
  // A nonzero high half in the state wins over the second seed, so seeds 7 and 0 give the same
  // block; the seed is used when that half is zero.
  EXPECT_EQ(block_of(7, {5, 9}, 0), block_of(0, {5, 9}, 0));
  EXPECT_NE(block_of(7, {5, 9}, 0), block_of(7, {5, 0}, 0));
  // The second block is the block of the next counter, carrying from the low half into the high.
  EXPECT_EQ(block_of(3, {5, 3}, 1), block_of(3, {6, 3}, 0));
  // Adding 1 to an all-ones low half gives 0 and raises the high half from 3 to 4.
  EXPECT_EQ(block_of(3, {all_ones, 3}, 1), block_of(3, {0, 4}, 0));
}

// Blocks count whole, even when partly used. Ten floats at four per block need 3 blocks and add
// 768; five doubles at two per block also need 3, so 1 becomes 769; four integers need 1. With no
// elements the state comes back unchanged.
TEST(PhiloxGeneratorTest, ReportedStateGrowsBy256PerBlock) {
  struct state_case {
    core::element_type type;
    std::int64_t count;
    random_state in, out;
  };
  // Bounds [0, 1) of each type, as raw bit patterns.
  const double double_one = 1.0;
  std::uint64_t double_one_bits;
  std::memcpy(&double_one_bits, &double_one, 8);
  // The f16 row tests the carry: nine values need 3 blocks, and 2^64 - 256 plus 768 is 2^64 + 512,
  // so the low half becomes 512 and the high half goes from 1 to 2.
  const std::vector<state_case> cases = {{core::element_type_f32, 10, {0, 0}, {768, 0}},
                                         {core::element_type_f32, 0, {11, 2}, {11, 2}},
                                         {core::element_type_f64, 5, {1, 0}, {769, 0}},
                                         {core::element_type_i32, 4, {0, 9}, {256, 9}},
                                         {core::element_type_f16, 9, {all_ones - 255, 1}, {512, 2}}};
  for (const state_case& c : cases) {
    std::vector<std::uint8_t> out(80);
    // One pair of 64-bit slots holds the bounds for all types, and the element type decides how
    // the bytes are read. Narrower patterns sit in the low bits, which a little-endian machine
    // stores first.
    std::uint64_t bounds[2] = {0, 0};
    if (c.type == core::element_type_f64) bounds[1] = double_one_bits;
    if (c.type == core::element_type_i32) bounds[1] = 10;
    if (c.type == core::element_type_f32) bounds[1] = 0x3f800000u;
    if (c.type == core::element_type_f16) bounds[1] = 0x3c00u;
    random_state state;
    // The call returns its first argument, so the address of the state is what it must compare
    // equal to.
    EXPECT_EQ(random_uniform_fill(&state, {c.count}, &bounds[0], &bounds[1], out.data(), {1}, c.type, 3, 4,
                                  c.in, 0),
              &state);
    EXPECT_EQ(state, c.out) << c.type;
  }
}

// Only the low 32 bits of the first seed count, so 0x1234567800000007 acts as 7. The 400 blocks
// make 1600 words, more than twice the engine's 624-word state, which takes the comparison through
// several refills.
TEST(Mt19937GeneratorTest, MatchesTheStandardEngineAndReportsNoState) {
  for (std::uint64_t seed : {5489ull, 1ull, 0x1234567800000007ull}) {
    std::mt19937 reference(static_cast<std::uint32_t>(seed));
    auto g = make_random_generator(seed, 99, {7, 7}, 0, 1);
    for (int block = 0; block < 400; ++block) {
      const random_block words = g->generate_block();
      for (std::uint32_t w : words) ASSERT_EQ(w, reference()) << block;
    }
    // Starts from ones so that the zeros checked below can only come from the call.
    random_state state{1, 1};
    g->get_generator_state(state);
    EXPECT_EQ(state, (random_state{0, 0}));
  }
  auto g = make_random_generator(5489, 0, {}, 0, 1);
  std::uint32_t last = 0;
  // 2500 blocks of four words are 10000 words, so the last word read is the 10000th, for which the
  // C++ standard fixes a value with seed 5489.
  for (int i = 0; i < 2500; ++i) last = g->generate_block()[3];
  EXPECT_EQ(last, 4123659995u);
  // mt19937_64's standard check value, for the engine the zero-seed path uses.
  std::mt19937_64 engine64;
  // Dropping 9999 outputs makes the next call return the 10000th, again with the engine's default
  // seed.
  engine64.discard(9999);
  EXPECT_EQ(engine64(), 9981545732273789042ull);
}

// T must match the element type in size and layout, because the call learns the type only from the
// type argument. 16-bit floats use uint16_t and carry raw bits. The reported state is dropped.
template <typename T>
std::vector<T> fill(core::element_type type, std::int32_t algorithm, T min, T max, std::int64_t count,
                    std::uint64_t first_seed, std::uint64_t second_seed = 0, random_state state_in = {}) {
  std::vector<T> out(static_cast<std::size_t>(count));
  random_state state;
  random_uniform_fill(&state, {count}, &min, &max, out.data(), {1}, type, first_seed, second_seed, state_in,
                      algorithm);
  return out;
}

TEST(UniformConverterTest, PhiloxValuesFromKnownWords) {
  // All-ones counter and key give the words 408f276d 41c83b0e a20bc7c6 6d5451fd.
  const random_block w = {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd};
  const random_state ones{all_ones, all_ones};
  // Each integer is min plus the word modulo (max - min), here -50 + word % 100, so the result
  // runs from -50 to 49. The remainder is taken on the unsigned word.
  const auto i32 = fill<std::int32_t>(core::element_type_i32, 0, -50, 50, 4, all_ones, 0, ones);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(i32[i], -50 + static_cast<std::int32_t>(w[i] % 100));
  // A 64-bit integer uses two words, and the second of each pair is the high half.
  const auto i64 = fill<std::int64_t>(core::element_type_i64, 0, 10, 1000010, 2, all_ones, 0, ones);
  EXPECT_EQ(i64[0], 10 + static_cast<std::int64_t>(((std::uint64_t{w[1]} << 32) + w[0]) % 1000000));
  EXPECT_EQ(i64[1], 10 + static_cast<std::int64_t>(((std::uint64_t{w[3]} << 32) + w[2]) % 1000000));
  const auto f32 = fill<float>(core::element_type_f32, 0, 2.0f, 6.0f, 4, all_ones, 0, ones);
  for (int i = 0; i < 4; ++i) {
    // The 23 low bits as a fraction of 2^23, times the range of 4, plus 2: exact in float.
    EXPECT_EQ(f32[i], 2.0f + 4.0f * static_cast<float>(w[i] & 0x7fffff) / 8388608.0f);
  }
  // For doubles the first word is the high part: its low 20 bits and the 32 bits of the second
  // word form a 52-bit fraction. Dividing by 2^52, multiplying by the range 2 and adding -1 gives
  // the value.
  const auto f64 = fill<double>(core::element_type_f64, 0, -1.0, 1.0, 2, all_ones, 0, ones);
  EXPECT_EQ(f64[0], -1.0 + 2.0 * static_cast<double>((std::uint64_t{w[0] & 0xfffff} << 32) | w[1]) /
                               4503599627370496.0);
}

TEST(UniformConverterTest, Mt19937ValuesAndWordPairing) {
  std::mt19937 reference(77);
  std::vector<std::uint32_t> words(64);
  for (std::uint32_t& x : words) x = reference();
  // Bounds within 32 bits: one word per value.
  const auto narrow = fill<std::int64_t>(core::element_type_i64, 1, 0, 100, 8, 77);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(narrow[i], static_cast<std::int64_t>(words[i] % 100));
  // Wider bounds: two words per value, the first high.
  const std::int64_t wide_max = std::int64_t{1} << 33;
  // The order of the halves is the reverse of the Philox case above: the first word goes high.
  // Four values use up eight words.
  const auto wide = fill<std::int64_t>(core::element_type_i64, 1, 0, wide_max, 4, 77);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(wide[i],
              static_cast<std::int64_t>(((std::uint64_t{words[2 * i]} << 32) + words[2 * i + 1]) % wide_max));
  }
  const auto f32 = fill<float>(core::element_type_f32, 1, 0.0f, 1.0f, 6, 77);
  // Here the low 24 bits are kept and divided by 2^24, where the Philox conversion keeps 23 bits.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f32[i], static_cast<float>(words[i] & 0xffffff) / 16777216.0f);
  // The second seed and the state do not change the values.
  EXPECT_EQ(fill<float>(core::element_type_f32, 1, 0.0f, 1.0f, 6, 77, 5, {9, 9}), f32);
}

// The 16-bit checks accept the maximum itself, because a value just below it can round up to it
// with so few bits. The f64 check excludes the maximum.
TEST(UniformConverterTest, SixteenBitFloatsStayInRange) {
  const std::uint16_t half_min = core::f32_to_f16(-2.0f), half_max = core::f32_to_f16(3.0f);
  const std::uint16_t brain_min = core::f32_to_bf16(10.0f), brain_max = core::f32_to_bf16(12.0f);
  for (std::int32_t algorithm : {0, 1}) {
    for (std::uint16_t v :
         fill<std::uint16_t>(core::element_type_f16, algorithm, half_min, half_max, 500, 9)) {
      const float f = core::f16_to_f32(v);
      EXPECT_TRUE(f >= -2.0f && f <= 3.0f) << f;
    }
    for (std::uint16_t v :
         fill<std::uint16_t>(core::element_type_bf16, algorithm, brain_min, brain_max, 500, 9)) {
      const float f = core::bf16_to_f32(v);
      EXPECT_TRUE(f >= 10.0f && f <= 12.0f) << f;
    }
    for (double v : fill<double>(core::element_type_f64, algorithm, 5.0, 7.0, 500, 9)) {
      EXPECT_TRUE(v >= 5.0 && v < 7.0) << v;
    }
  }
  EXPECT_EQ(core::f32_to_bf16(-0.0f), random_bf16_round(-0.0f));
  // Rounding must keep a NaN a NaN and not carry its mantissa bits over into another value.
  EXPECT_TRUE(std::isnan(core::bf16_to_f32(random_bf16_round(std::nanf("")))));
}

// Algorithm numbers 7 and -1 raise no error; each element is set to the lower bound, 1.5 or -4.
TEST(UniformConverterTest, OtherAlgorithmsGiveTheMinimum) {
  for (float v : fill<float>(core::element_type_f32, 7, 1.5f, 9.0f, 9, 3)) EXPECT_EQ(v, 1.5f);
  for (std::int64_t v : fill<std::int64_t>(core::element_type_i64, -1, -4, 9, 5, 3)) EXPECT_EQ(v, -4);
}

TEST(RandomUniformFillTest, ShapeAndFailureCases) {
  // The shape input [2, 3] of shape [2] describes six elements.
  std::vector<float> out(7, -1.0f);
  const float min = 0.0f, max = 1.0f;
  random_state state;
  // The shape {2} says that two of the given dimensions count, so 99 is ignored and 2 * 3 = 6
  // elements are written. They need two blocks, which gives the state 512, and the seventh element
  // must stay at -1.
  random_uniform_fill(&state, {2, 3, 99}, &min, &max, out.data(), {2}, core::element_type_f32, 1, 2, {}, 0);
  EXPECT_NE(out[5], -1.0f);
  EXPECT_EQ(out[6], -1.0f);
  EXPECT_EQ(state, (random_state{512, 0}));
  // An empty shape input (of shape [0]) describes a scalar: one element, one block.
  random_uniform_fill(&state, {}, &min, &max, out.data(), {0}, core::element_type_f32, 1, 2, {}, 0);
  // The input state is zero again, so this is the count for one block and not added to the 512
  // from before.
  EXPECT_EQ(state, (random_state{256, 0}));
  std::vector<std::int8_t> bytes(4, 7);
  const std::int8_t bmin = 0, bmax = 5;
  // i8 is refused when there are elements to make, and the buffer must still hold its sevens
  // afterwards.
  EXPECT_THROW(
      random_uniform_fill(&state, {4}, &bmin, &bmax, bytes.data(), {1}, core::element_type_i8, 1, 2, {}, 0),
      core::general_error);
  EXPECT_EQ(bytes, std::vector<std::int8_t>(4, 7));
  // With a count of zero the same type raises nothing, as there is no value to convert.
  random_uniform_fill(&state, {0}, &bmin, &bmax, bytes.data(), {1}, core::element_type_i8, 1, 2, {}, 0);
  // Equal bounds leave a range of 0, for which no remainder can be taken, so the call refuses
  // them.
  const std::int32_t same = 4;
  std::vector<std::int32_t> ints(4, 0);
  EXPECT_THROW(
      random_uniform_fill(&state, {4}, &same, &same, ints.data(), {1}, core::element_type_i32, 1, 2, {}, 0),
      core::check_failure_error);
  // The shape {3} announces three dimensions, but only one is given.
  EXPECT_THROW(
      random_uniform_fill(&state, {4}, &min, &max, out.data(), {3}, core::element_type_f32, 1, 2, {}, 0),
      core::check_failure_error);
  // A negative dimension is refused and not turned into a huge unsigned count.
  EXPECT_THROW(
      random_uniform_fill(&state, {-4}, &min, &max, out.data(), {1}, core::element_type_f32, 1, 2, {}, 0),
      core::check_failure_error);
  // Zero seeds draw a seed from the clock; the values still fall in range.
  for (float v : fill<float>(core::element_type_f32, 0, 0.0f, 1.0f, 6, 0, 0))
    EXPECT_TRUE(v >= 0.0f && v < 1.0f);
}

}  // namespace
}  // namespace inferium::ops
