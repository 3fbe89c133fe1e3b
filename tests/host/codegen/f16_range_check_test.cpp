// The count of floats that half precision cannot carry, on the generated and the scalar path,
// against a reference with exact double comparisons.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "inferium/host/codegen/f16_range_check.hpp"
#include "inferium/host/codegen/jit_generator_base.hpp"

namespace inferium::host {
namespace {

bool outside_f16_range(float x) {
  const double v = x;
  const double tiny = std::ldexp(1.0, -24);
  return (v != 0.0 && std::fabs(v) < tiny) || v > 65504.0 || v < -65504.0;
}

class RangeCheckPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { previous_ = jit_isa_set_masked_ids(GetParam() ? ~std::uint32_t{1} : 0); }
  void TearDown() override { jit_isa_set_masked_ids(previous_); }

 private:
  std::uint32_t previous_ = 0;
};

TEST_P(RangeCheckPaths, WorkedExamples) {
  struct row {
    std::vector<float> values;
    std::uint64_t expected;
  };
  const float tiny = std::ldexp(1.0f, -24);
  const row rows[] = {
      {{}, 0},
      {{0.0f, -0.0f, tiny, -tiny, 65504.0f, -65504.0f}, 0},
      {{1e-8f, -1e-8f, 65505.0f, -65505.0f, INFINITY, -INFINITY}, 6},
      {{1e-45f}, 1},
      // NaN is carried into half precision as a NaN, so neither path counts it.
      {{NAN}, 0},
      {{-NAN, std::bit_cast<float>(0x7F800001u), 1.0f, 1e9f}, 1},
      // Nine elements: the ninth goes through the zero-filled tail.
      {{1, 2, 3, 4, 5, 6, 7, 8, 1e6f}, 1},
      {{1e6f, 1, 2, 3, 4, 5, 6, 7, 8}, 1},
  };
  for (const row& r : rows) {
    EXPECT_EQ(count_outside_f16_range(r.values.data(), r.values.size()), r.expected)
        << "first of " << r.values.size() << " values";
  }
}

TEST_P(RangeCheckPaths, RandomDataAgainstReference) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<std::uint32_t> exponent(95, 145);
  std::vector<float> values(40011);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint32_t bits =
        i % 3 == 0 ? static_cast<std::uint32_t>(rng())
                   : (static_cast<std::uint32_t>(rng()) & 0x807FFFFFu) | (exponent(rng) << 23);
    values[i] = std::bit_cast<float>(bits);
  }
  for (std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{17}, values.size()}) {
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < n; ++i) expected += outside_f16_range(values[i]) ? 1 : 0;
    EXPECT_EQ(count_outside_f16_range(values.data(), n), expected) << n << " values";
  }
}

INSTANTIATE_TEST_SUITE_P(RangeCheck, RangeCheckPaths, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "scalar" : "as_processor_allows";
                         });

}  // namespace
}  // namespace inferium::host
