/*
 * Checks the conversion of host tensors to f32, the split of items into chunks, and the tolerance
 * comparison of two tensors. Successful conversions go through to_f32, which allocates the
 * destination and reads the result back; they are held against values computed in the test or
 * files that numpy wrote in a temporary directory. The comparison tests hand their tensors
 * straight to the comparison. Failing inputs must raise an error whose text names the cause. The
 * tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../../support/temp_directory.hpp"
#include "inferium/plugin/program_build/tensor_comparison.hpp"
#include "inferium/plugin/program_build/tensor_utilities.hpp"
#include "program_build_test_support.hpp"

namespace inferium::plugin {
namespace {

using core::element_code;
using core::element_type;
using testing::host_tensor;
using testing::tensor_values;

std::vector<float> to_f32(const core::tensor_handle& source) {
  auto out = host_tensor(core::element_type_f32, core::tensor_handle_shape(source));
  convert_tensor_by_source_type(source, out);
  return tensor_values<float>(out);
}

TEST(F32Conversion, UnsignedExtremesRoundUpNeverNegative) {
  // An f32 has 24 significant bits, so 4294967295 rounds up to 2^32. Read as a signed 32-bit
  // number, the same bits would give -1.
  const auto u32 =
      to_f32(host_tensor(element_type(element_code::u32), {2}, std::vector<std::uint32_t>{4294967295u, 1u}));
  EXPECT_EQ(u32[0], 4294967296.0f);
  EXPECT_EQ(u32[1], 1.0f);
  // Neighbouring floats just above 2^63 are 2^40 apart, so 2^63 + 1 falls back to 2^63, while the
  // largest u64 rounds up to 2^64.
  const auto u64 = to_f32(host_tensor(element_type(element_code::u64), {3},
                                      std::vector<std::uint64_t>{~std::uint64_t{0}, (1ull << 63) + 1, 3}));
  EXPECT_EQ(u64[0], 18446744073709551616.0f);
  EXPECT_EQ(u64[1], 9223372036854775808.0f);
  EXPECT_EQ(u64[2], 3.0f);
}

TEST(F32Conversion, HalfSpecialsAndBrainFloat) {
  // 0x0001 is the smallest half subnormal, 2^-24; 0x7c00 infinity; 0x7e00 NaN.
  const auto h = to_f32(
      host_tensor(core::element_type_f16, {4}, std::vector<std::uint16_t>{0x0001, 0x7c00, 0x7e00, 0xbc00}));
  EXPECT_EQ(h[0], std::ldexp(1.0f, -24));
  EXPECT_TRUE(std::isinf(h[1]) && h[1] > 0);
  EXPECT_TRUE(std::isnan(h[2]));
  EXPECT_EQ(h[3], -1.0f);
  // A bf16 is the upper half of an f32: 0xc040 extended with 16 zero bits is 0xc0400000, which is
  // -3.
  const auto b =
      to_f32(host_tensor(core::element_type_bf16, {2}, std::vector<std::uint16_t>{0x3f80, 0xc040}));
  EXPECT_EQ(b, (std::vector<float>{1.0f, -3.0f}));
}

TEST(F32Conversion, F32IsCopiedAndEmptyWritesNothing) {
  EXPECT_EQ(to_f32(host_tensor(core::element_type_f32, {2}, std::vector<float>{1.5f, -2.0f})),
            (std::vector<float>{1.5f, -2.0f}));
  EXPECT_TRUE(to_f32(host_tensor(core::element_type_i32, {0, 3})).empty());
}

TEST(F32Conversion, ChunkRule) {
  using range = std::pair<std::uint64_t, std::uint64_t>;
  // The arguments are items, chunks and chunk index; the result is the first item and the count.
  // The remainder goes one each to the leading chunks: 7 items in 3 chunks give counts 3, 2, 2
  // starting at 0, 3, 5.
  EXPECT_EQ(chunk_item_range(5, 2, 0), (range{0, 3}));
  EXPECT_EQ(chunk_item_range(5, 2, 1), (range{3, 2}));
  EXPECT_EQ(chunk_item_range(7, 3, 0), (range{0, 3}));
  EXPECT_EQ(chunk_item_range(7, 3, 1), (range{3, 2}));
  EXPECT_EQ(chunk_item_range(7, 3, 2), (range{5, 2}));
  EXPECT_EQ(chunk_item_range(4, 4, 3), (range{3, 1}));
  EXPECT_EQ(chunk_item_range(9, 1, 0), (range{0, 9}));
}

TEST(F32Conversion, BadInputsNameTheProblem) {
  auto dst = host_tensor(core::element_type_f32, {2, 3});
  EXPECT_GENERAL_ERROR(convert_tensor_by_source_type(host_tensor(core::element_type_i32, {3, 2}), dst),
                       "shapes differ");
  EXPECT_GENERAL_ERROR(convert_tensor_by_source_type(host_tensor(core::element_type_boolean, {2, 3}), dst),
                       "boolean");
  EXPECT_GENERAL_ERROR(convert_tensor_by_source_type(host_tensor(core::element_type_f64, {2, 3}), dst),
                       "f64");
  EXPECT_GENERAL_ERROR(convert_tensor_by_source_type(core::tensor_handle{}, dst), "empty");
  std::vector<std::int32_t> memory(12);
  // Strides are in bytes. Dense rows of three i32 would be 12 bytes apart; 24 leaves a gap after
  // each row, which is why the memory holds 12 values for 6 elements.
  auto strided = core::tensor_handle_wrap_memory(core::element_type_i32, {2, 3}, memory.data(), {24, 4});
  EXPECT_GENERAL_ERROR(convert_tensor_by_source_type(strided, dst), "not dense");
}

// Every supported source type against numpy's astype(float32), bit for bit.
TEST(F32Conversion, MatchesNumpy) {
  if (!testing::numpy_available()) GTEST_SKIP() << "numpy is not installed";
  testing::temp_directory dir;
  // Raw bytes let one struct carry values of every source type; each case must hold six elements
  // to fill the {2, 3} tensor below.
  struct source_case {
    element_type type;
    const char* numpy_type;
    std::vector<std::uint8_t> bytes;
  };
  auto bytes_of = [](const auto& values) {
    std::vector<std::uint8_t> b(values.size() * sizeof(values[0]));
    std::memcpy(b.data(), values.data(), b.size());
    return b;
  };
  // The large integers probe rounding to nearest, ties to even: 16777217 lies midway and becomes
  // 16777216, while 16777219 becomes 16777220. The u64 value 2^63 + 2^39 + 1 is just past a
  // midpoint and must go up to 2^63 + 2^40; passing through a double first would drop the 1 and
  // round down.
  std::vector<source_case> cases = {
      {core::element_type_f16, "float16",
       bytes_of(std::vector<std::uint16_t>{0x0001, 0x03ff, 0x7bff, 0xfc00, 0x8000, 0x3555})},
      {core::element_type_i8, "int8", bytes_of(std::vector<std::int8_t>{-128, 127, 0, -1, 5, 9})},
      {core::element_type_i16, "int16", bytes_of(std::vector<std::int16_t>{-32768, 32767, 0, -1, 5, 9})},
      {core::element_type_i32, "int32",
       bytes_of(std::vector<std::int32_t>{-2147483647 - 1, 2147483647, 16777217, 16777219, -16777217, 3})},
      {core::element_type_i64, "int64",
       bytes_of(std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max(), (1ll << 53) + 1,
                                          -((1ll << 40) + 3), 0, 7})},
      {element_type(element_code::u8), "uint8", bytes_of(std::vector<std::uint8_t>{0, 255, 1, 128, 7, 9})},
      {element_type(element_code::u16), "uint16",
       bytes_of(std::vector<std::uint16_t>{0, 65535, 1, 32768, 7, 9})},
      {element_type(element_code::u32), "uint32",
       bytes_of(std::vector<std::uint32_t>{4294967295u, 2147483648u, 16777217u, 16777219u, 0, 9})},
      {element_type(element_code::u64), "uint64",
       bytes_of(std::vector<std::uint64_t>{~0ull, 1ull << 63, (1ull << 63) + (1ull << 39) + 1,
                                           (1ull << 24) + 1, 0, 12345678901234567ull})},
  };
  // The lines for all cases are gathered into one program, so numpy is run once; the file names in
  // it are relative to the directory passed to that run.
  std::string program;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "case" + std::to_string(i);
    testing::write_bytes(dir / (name + ".in"), cases[i].bytes.data(), cases[i].bytes.size());
    program += "np.fromfile('" + name + ".in', dtype=np." + cases[i].numpy_type +
               ").astype(np.float32).tofile('" + name + ".out')\n";
  }
  ASSERT_TRUE(testing::run_numpy_program(dir.path(), program));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "case" + std::to_string(i);
    auto source = host_tensor(cases[i].type, {2, 3});
    std::memcpy(core::tensor_handle_data(source), cases[i].bytes.data(), cases[i].bytes.size());
    const auto ours = to_f32(source);
    const auto expected = testing::read_bytes(dir / (name + ".out"));
    ASSERT_EQ(expected.size(), ours.size() * 4) << name;
    EXPECT_EQ(std::memcmp(expected.data(), ours.data(), expected.size()), 0) << cases[i].numpy_type;
  }
}

// Enough elements that the chunks run on several workers.
TEST(F32Conversion, LargeTensorConvertsEveryElement) {
  // 100003 is prime, so a split into several chunks leaves them uneven. The values from -50000 to
  // 50002 are exact in f32 and all differ, so an element skipped or written to the wrong place
  // shows.
  std::vector<std::int32_t> values(100003);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i) - 50000;
  const auto out = to_f32(host_tensor(core::element_type_i32, {values.size()}, values));
  for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(out[i], static_cast<float>(values[i])) << i;
}

TEST(TensorComparison, EqualAndEmptyTensorsPass) {
  auto a = host_tensor(core::element_type_f32, {3}, std::vector<float>{1, 2, 3});
  // The bound is inclusive: a difference of 0 passes a tolerance of 0. Empty tensors have nothing
  // to average and count as equal.
  EXPECT_TRUE(tensors_nearly_equal(0.0, a, a));
  EXPECT_TRUE(tensors_nearly_equal(0.0, host_tensor(core::element_type_f32, {0}),
                                   host_tensor(core::element_type_f32, {0})));
}

TEST(TensorComparison, RelativeRmsAgainstTolerance) {
  // d = (0, 0, 0, 2): rms = sqrt(4 / 4) = 1; range(a) = 10 - 0, range(b) = 12 - 0 -> rel = 1 / 12.
  auto a = host_tensor(core::element_type_f32, {4}, std::vector<float>{1, 2, 3, 10});
  auto b = host_tensor(core::element_type_f32, {4}, std::vector<float>{1, 2, 3, 12});
  // The larger range is the denominator; with range(a) the result would be 1 / 10 and this first
  // check would fail.
  EXPECT_TRUE(tensors_nearly_equal(1.0 / 12.0 + 1e-9, a, b));
  EXPECT_FALSE(tensors_nearly_equal(1.0 / 12.0 - 1e-9, a, b));
  // Values within [-0.5, 0.5]: the floor 1 is the denominator. rms = sqrt(0.01 / 2).
  auto c = host_tensor(core::element_type_f32, {2}, std::vector<float>{0.25f, -0.25f});
  auto d = host_tensor(core::element_type_f32, {2}, std::vector<float>{0.35f, -0.25f});
  // Built from the same f32 values as the tensors, since 0.35f - 0.25f is not exactly 0.1; the
  // result is about 0.0707.
  const double rel =
      std::sqrt(static_cast<double>(0.35f - 0.25f) * (0.35f - 0.25f) / 2.0) / nearly_equal_range_floor;
  EXPECT_TRUE(tensors_nearly_equal(rel * 1.000001, c, d));
  EXPECT_FALSE(tensors_nearly_equal(rel * 0.999999, c, d));
}

TEST(TensorComparison, MixedTypesAreComparedInF32) {
  auto f = host_tensor(core::element_type_f32, {2}, std::vector<float>{1, 2});
  auto i = host_tensor(core::element_type_i32, {2}, std::vector<std::int32_t>{1, 2});
  EXPECT_TRUE(tensors_nearly_equal(0.0, f, i));
  output_comparator compare(0.0);
  EXPECT_TRUE(compare(i, f));
}

TEST(TensorComparison, Failures) {
  auto a = host_tensor(core::element_type_f32, {2}, std::vector<float>{1, 2});
  auto nan = host_tensor(core::element_type_f32, {2}, std::vector<float>{1, std::nanf("")});
  EXPECT_GENERAL_ERROR(tensors_nearly_equal(1.0, a, nan), "not a number");
  EXPECT_GENERAL_ERROR(tensors_nearly_equal(1.0, a, host_tensor(core::element_type_f32, {1, 2})), "shape");
  EXPECT_GENERAL_ERROR(tensors_nearly_equal(1.0, a, host_tensor(core::element_type_f16, {2})), "byte size");
  std::vector<float> memory(4);
  // A stride of 8 bytes puts a gap between the two floats; the error must say which argument is at
  // fault.
  auto strided = core::tensor_handle_wrap_memory(core::element_type_f32, {2}, memory.data(), {8});
  EXPECT_GENERAL_ERROR(tensors_nearly_equal(1.0, strided, a), "first");
  EXPECT_GENERAL_ERROR(tensors_nearly_equal(1.0, a, strided), "second");
}

}  // namespace
}  // namespace inferium::plugin
