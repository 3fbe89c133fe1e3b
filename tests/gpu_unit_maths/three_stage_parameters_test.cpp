// The second-kernel vectors of the three-stage frame unit: hand-worked values, saturation, and the
// exact-integer model over random inputs.

#include "inferium/units/gpu/three_stage_parameters.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "tests/gpu_unit_maths/python_model.hpp"

namespace inferium::units {
namespace {

using vec4 = std::array<std::int32_t, 4>;

TEST(second_kernel_vectors, unit_gains_pass_b_and_a_through_with_c_in_eighths) {
  // Gains of 1024 are 1.0: p = b clamped to 0..255, q = a + ((c + 4) >> 3) clamped to 0..16383.
  const auto v =
      make_second_kernel_vectors(1024, 1024, {100, 16383, -50, 10}, {7, 300, -1, 255}, {4, 16, 0, -13});
  // The shift rounds toward minus infinity: -9 >> 3 is -2, where a division by 8 would give -1 and
  // leave the last q at 9.
  EXPECT_EQ(v.p, (vec4{7, 255, 0, 255}));
  // 100 + 1; 16383 + 2 clamped; -50 + 0 clamped to 0; 10 + ((-13 + 4) >> 3 = -2).
  EXPECT_EQ(v.q, (vec4{101, 16383, 0, 8}));
}

// The first gain scales b into p and the second scales a into q; swapping them would turn the
// first p, 512 * 3, into 511 * 3 + 512 = 2045, which shifts down to 1 instead of 2.
TEST(second_kernel_vectors, rounding_of_the_gain_product) {
  // 512 * 3 + 512 = 2048, >> 10 = 2; 512 * 1 is a half and rounds up to 1; 511 * 1 + 512 = 1023 gives 0.
  const auto v = make_second_kernel_vectors(512, 511, {0, 1, 3, 2}, {3, 1, 0, 2}, {0, 0, 0, 0});
  EXPECT_EQ(v.p, (vec4{2, 1, 0, 1}));
  EXPECT_EQ(v.q, (vec4{0, 0, 1, 1}));
}

// The products reach about 2^62 and c + 4 passes INT32_MAX, so both need 64-bit arithmetic before
// the clamp. In 32 bits INT32_MAX + 4 would turn negative and the third q would come out as 0, not
// 16383.
TEST(second_kernel_vectors, large_products_saturate_instead_of_wrapping) {
  const auto v = make_second_kernel_vectors(INT32_MAX, INT32_MIN, {INT32_MAX, INT32_MIN, 0, 0},
                                            {INT32_MAX, INT32_MIN, 0, 0}, {0, 0, INT32_MAX, INT32_MIN});
  EXPECT_EQ(v.p, (vec4{255, 0, 0, 0}));
  EXPECT_EQ(v.q, (vec4{0, 16383, 16383, 0}));
}

TEST(second_kernel_vectors, match_the_exact_integer_model) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int32_t> gain(-4096, 8192), entry(-20000, 40000),
      any(INT32_MIN, INT32_MAX);
  std::string body;
  std::vector<second_kernel_vectors> got;
  for (int i = 0; i < 200; ++i) {
    // One case in ten draws gains and entries from the full 32-bit range to reach saturation; the
    // rest stay near the clamp limits.
    auto& pick = i % 10 == 0 ? any : entry;
    const std::int32_t ga = i % 10 == 0 ? any(random) : gain(random),
                       gb = i % 10 == 0 ? any(random) : gain(random);
    vec4 a, b, c;
    for (int k = 0; k < 4; ++k) {
      a[k] = pick(random);
      b[k] = pick(random);
      c[k] = pick(random);
    }
    got.push_back(make_second_kernel_vectors(ga, gb, a, b, c));
    body += "p, q = second_kernel_vectors(" + std::to_string(ga) + ", " + std::to_string(gb) + ", " +
            testing::python_list(a) + ", " + testing::python_list(b) + ", " + testing::python_list(c) +
            ")\nout(p + q)\n";
  }
  // All cases run as one Python program, so row i of the result belongs to case i and holds the
  // four p values followed by the four q values.
  const auto expected = testing::run_python_model(body);
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The results are small integers that a double holds exactly, so comparing for equality is
    // sound.
    std::vector<double> mine;
    for (auto v : got[i].p) mine.push_back(v);
    for (auto v : got[i].q) mine.push_back(v);
    EXPECT_EQ(mine, expected[i]) << "case " << i;
  }
}

}  // namespace
}  // namespace inferium::units
