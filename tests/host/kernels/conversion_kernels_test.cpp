/*
 * Compares the conversion and decompression kernels, bit for bit, with references computed one
 * element at a time in plain C++. The helpers build tensors, fill them with random data and read
 * back single nibbles, scales and f16 bits; a test then runs a kernel under several
 * parallel_split_options and checks the whole output. The random data comes from one shared
 * generator, so what a test receives depends on the draws made before it. The last tests check how
 * bad arguments and a processor without AVX2 are reported, using a switch that the fixture resets
 * after each test.
 */
#include "inferium/host/kernels/conversion_kernels.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "tests/support/half_reference.hpp"

namespace inferium::host {
namespace {

using core::static_shape;
using core::tensor_handle;

// f16 reference: the compiler's own narrowing of a float (round to nearest even).
std::uint16_t f16_bits(float value) { return testing::compiler_half_bits(value); }
// Widening f16 to f32 is exact, so reading a scale this way adds no rounding to a reference value.
float f16_value(std::uint16_t bits) { return testing::compiler_half_value(bits); }

tensor_handle make(core::element_type type, const static_shape& shape) {
  return core::tensor_handle_allocate(type, shape, core::make_default_allocator());
}

// T is not checked against the element type of the tensor. The 4-bit types are read with T =
// std::uint8_t, where one byte holds two elements.
template <typename T>
T* data(const tensor_handle& t) {
  return static_cast<T*>(core::tensor_handle_data(t));
}

// The fixed seed makes a full run repeatable, but running a subset of the tests or adding a draw
// changes the data of the tests that follow. The generator has no lock, so it must be used from
// one thread at a time.
std::mt19937& rng() {
  static std::mt19937 generator(20261221);
  return generator;
}

// Counts bytes instead of elements, which lets it serve the 4-bit types as well as i8 and u8.
void fill_random_bytes(const tensor_handle& t) {
  auto* p = data<std::uint8_t>(t);
  for (std::uint64_t i = 0; i < core::tensor_handle_byte_size(t); ++i)
    p[i] = static_cast<std::uint8_t>(rng()());
}

// Scales in f32 or f16 (random, either sign, away from overflow).
void fill_scales(const tensor_handle& t) {
  // With scales below 3 in magnitude, the largest product a row kernel can meet is about 255 * 3 =
  // 765, far under the f16 maximum of 65504.
  std::uniform_real_distribution<float> d(-3.0f, 3.0f);
  const std::uint64_t n = core::tensor_handle_element_count(t);
  if (core::tensor_handle_element_type(t) == core::element_type_f16) {
    for (std::uint64_t i = 0; i < n; ++i) data<std::uint16_t>(t)[i] = f16_bits(d(rng()));
  } else {
    for (std::uint64_t i = 0; i < n; ++i) data<float>(t)[i] = d(rng());
  }
}

// Any type other than f16 is read as f32, so the tensor must hold one of these two.
float scale_of(const tensor_handle& t, std::uint64_t i) {
  return core::tensor_handle_element_type(t) == core::element_type_f16 ? f16_value(data<std::uint16_t>(t)[i])
                                                                       : data<float>(t)[i];
}

// Even elements sit in the low half of a byte and odd ones in the high half. Byte 0x7f therefore
// holds 15 and then 7; read as signed, 15 becomes 15 - 16 = -1 while 7 stays as it is.
int nibble(const tensor_handle& t, std::uint64_t i, bool is_signed) {
  const int byte = data<std::uint8_t>(t)[i / 2];
  const int v = i % 2 == 0 ? byte & 15 : byte >> 4;
  return is_signed && v >= 8 ? v - 16 : v;
}

std::vector<std::uint16_t> f16_contents(const tensor_handle& t) {
  const auto* p = data<std::uint16_t>(t);
  return {p, p + core::tensor_handle_element_count(t)};
}

// Each set states whether to run in parallel, the number of parts, and whether that number is
// exact. The last two ask for exact counts, 3 and 1, which the group kernels accept only if there
// are at least as many groups.
const parallel_split_options option_sets[] = {
    {true, 16, false}, {false, 0, false}, {true, 0, false}, {true, 3, true}, {true, 1, true}};

// Random operands of the two row kernels over weights of `shape`: i8 and u8 weights, one scale
// (of `scale_type`) and one u8 zero point per row, with each kernel's reference value.
struct row_operands {
  // Scales and zero points take the shape {rows, 1} that the row kernels demand. The length
  // multiplies together all dimensions after the first: shape {9, 2, 4} gives 72 / 9 = 8. It is
  // initialised from i8_weights, so it has to stay declared after that member, and shape[0] must
  // not be zero.
  explicit row_operands(const static_shape& shape, core::element_type scale_type = core::element_type_f16)
      : i8_weights(make(core::element_type_i8, shape)),
        u8_weights(make(core::element_type_u8, shape)),
        scales(make(scale_type, {shape[0], 1})),
        zero_points(make(core::element_type_u8, {shape[0], 1})),
        length(core::tensor_handle_element_count(i8_weights) / shape[0]) {
    fill_random_bytes(i8_weights);
    fill_random_bytes(u8_weights);
    fill_random_bytes(zero_points);
    fill_scales(scales);
  }
  // Element i lies in row i / length, so with rows of 24 element 50 uses scale 2. The product is
  // formed in float and narrowed to f16 once, at the end; a kernel that rounded earlier could
  // differ in the last bit.
  std::uint16_t i8_expected(std::uint64_t i) const {
    return f16_bits(static_cast<float>(data<std::int8_t>(i8_weights)[i]) * scale_of(scales, i / length));
  }
  // The zero point is subtracted before scaling, and the difference can be negative: weight 3 with
  // zero point 200 gives -197, which would wrap around in unsigned bytes.
  std::uint16_t u8_expected(std::uint64_t i) const {
    return f16_bits((static_cast<float>(data<std::uint8_t>(u8_weights)[i]) -
                     static_cast<float>(data<std::uint8_t>(zero_points)[i / length])) *
                    scale_of(scales, i / length));
  }
  tensor_handle i8_weights, u8_weights, scales, zero_points;
  std::uint64_t length;
};

class ConversionKernels : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so no kernel is called on a processor that
  // lacks the instructions.
  void SetUp() override {
    if (!cpu_has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
  }
  // Runs even when a failed ASSERT leaves the test body early, so a forced-off processor check
  // cannot carry over into the next test.
  void TearDown() override { cpu_force_without_avx2(false); }
};

// A plain TEST without the fixture, because the split is integer arithmetic and can be checked on
// a processor without AVX2.
TEST(SplitEvenly, FirstWorkersTakeOneMore) {
  // Ten items over four workers give 10 / 4 = 2 with 2 left over, so workers 0 and 1 take three
  // items each and workers 2 and 3 take two.
  EXPECT_EQ(split_evenly(10, 4, 0), (split_range{0, 3}));
  EXPECT_EQ(split_evenly(10, 4, 1), (split_range{3, 3}));
  EXPECT_EQ(split_evenly(10, 4, 2), (split_range{6, 2}));
  EXPECT_EQ(split_evenly(10, 4, 3), (split_range{8, 2}));
  EXPECT_EQ(split_evenly(5, 1, 0), (split_range{0, 5}));
  EXPECT_EQ(split_evenly(0, 4, 0), (split_range{0, 0}));
  // Every split covers the items once, in order, with shares differing by at most one.
  for (std::uint64_t n = 1; n < 40; ++n) {
    for (std::uint64_t w = 2; w < 12; ++w) {
      std::uint64_t next = 0;
      for (std::uint64_t k = 0; k < w; ++k) {
        const split_range r = split_evenly(n, w, k);
        if (r.count > 0) {
          EXPECT_EQ(r.start, next) << n << " " << w << " " << k;
        }
        EXPECT_TRUE(r.count == n / w || r.count == n / w + 1);
        // An empty share moves next as well. With n = 3 and w = 5 the last worker gets nothing,
        // yet its range has to start at 3 for the check after the loop to hold.
        next = r.start + r.count;
      }
      EXPECT_EQ(next, n) << n << " " << w;
    }
  }
}

TEST_F(ConversionKernels, I4BytesSignExtend) {
  tensor_handle source = make(core::element_type_i4, {4});
  // The two bytes hold the nibbles 15, 7, 0 and 8, which sign-extend to -1, 7, 0 and -8, so both
  // ends of the i4 range are covered. Two bytes are also far less than one 32-byte vector, so the
  // kernel has to cope with a short input.
  data<std::uint8_t>(source)[0] = 0x7f;
  data<std::uint8_t>(source)[1] = 0x80;
  tensor_handle bytes = make(core::element_type_i8, {4});
  tensor_convert_i4_to_i8(source, bytes);
  const auto* b = data<std::int8_t>(bytes);
  EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int>{-1, 7, 0, -8}));
  tensor_handle halves = make(core::element_type_f16, {4});
  tensor_convert_i4_to_f16(source, halves);
  EXPECT_EQ(f16_contents(halves),
            (std::vector<std::uint16_t>{f16_bits(-1), f16_bits(7), f16_bits(0), f16_bits(-8)}));
}

// Element conversions on random data of many lengths, odd ones included, against the reference.
TEST_F(ConversionKernels, ElementConversionsMatchTheReference) {
  // The lengths around 8, 64 and 128 exercise the elements left over after whole vectors, and an
  // odd length ends in the middle of a byte for the 4-bit types.
  const std::uint64_t lengths[] = {1, 2, 7, 8, 63, 64, 65, 129, 1000, 4097, 300000};
  for (std::uint64_t n : lengths) {
    for (const parallel_split_options& options : option_sets) {
      SCOPED_TRACE("n=" + std::to_string(n) + " parts=" + std::to_string(options.parts));
      tensor_handle i4 = make(core::element_type_i4, {n});
      tensor_handle u4 = make(core::element_type_u4, {n});
      tensor_handle i8 = make(core::element_type_i8, {n});
      tensor_handle f32 = make(core::element_type_f32, {n});
      fill_random_bytes(i4);
      fill_random_bytes(u4);
      fill_random_bytes(i8);
      std::uniform_real_distribution<float> d(-70000.0f, 70000.0f);
      // Magnitudes up to 70000 pass the f16 maximum of 65504, so some inputs must become infinity.
      // Every third value is shrunk to at most 0.07, where some fall below 6.1e-5 and must become
      // f16 subnormals.
      for (std::uint64_t i = 0; i < n; ++i) data<float>(f32)[i] = d(rng()) * (i % 3 == 0 ? 1e-6f : 1.0f);

      tensor_handle out16 = make(core::element_type_f16, {n});
      tensor_convert_i4_to_f16(i4, out16, options);
      for (std::uint64_t i = 0; i < n; ++i)
        ASSERT_EQ(data<std::uint16_t>(out16)[i], f16_bits(nibble(i4, i, true)));

      tensor_handle out8 = make(core::element_type_i8, {n});
      tensor_convert_i4_to_i8(i4, out8, options);
      for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(data<std::int8_t>(out8)[i], nibble(i4, i, true));
      // The output still holds the i4 results, so the u4 kernel has to overwrite them. Values 0 to
      // 15 fit in i8 and must not be sign-extended: nibble 15 stays 15 here, where the i4 kernel
      // gives -1.
      tensor_convert_u4_to_i8(u4, out8, options);
      for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(data<std::int8_t>(out8)[i], nibble(u4, i, false));

      tensor_handle out32 = make(core::element_type_f32, {n});
      tensor_convert_u4_to_f32(u4, out32, options);
      for (std::uint64_t i = 0; i < n; ++i)
        ASSERT_EQ(data<float>(out32)[i], static_cast<float>(nibble(u4, i, false)));

      // The u4 to f16 kernel rejects counts that are not a multiple of 64. Among the lengths above
      // only 64 qualifies; a much larger count is tested in LargeScaledOutputsMatchTheReference.
      if (n % 64 == 0) {
        tensor_convert_u4_to_f16(u4, out16, options);
        for (std::uint64_t i = 0; i < n; ++i)
          ASSERT_EQ(data<std::uint16_t>(out16)[i], f16_bits(nibble(u4, i, false)));
      }
      // The kernels in this block reject counts that are not a multiple of 8, which leaves the
      // lengths 8, 64, 1000 and 300000.
      if (n % 8 == 0) {
        tensor_convert_i8_to_f16(i8, out16, options);
        for (std::uint64_t i = 0; i < n; ++i)
          ASSERT_EQ(data<std::uint16_t>(out16)[i], f16_bits(data<std::int8_t>(i8)[i]));
        // This converter returns a new tensor instead of filling one it is given, so the shape and
        // type of the result are checked along with its bits.
        tensor_handle converted = tensor_convert_f32_to_f16(f32);
        EXPECT_EQ(core::tensor_handle_shape(converted), static_shape{n});
        EXPECT_EQ(core::tensor_handle_element_type(converted), core::element_type_f16);
        for (std::uint64_t i = 0; i < n; ++i)
          ASSERT_EQ(data<std::uint16_t>(converted)[i], f16_bits(data<float>(f32)[i]));
      }
    }
  }
}

// Outputs large enough to be written around the caches give the same bits, serial and parallel,
// with the last elements past the final whole part.
TEST_F(ConversionKernels, LargeI8ToF16OutputsMatchTheReference) {
  // This makes 8388632 elements, or 16777264 bytes of f16 output. The extra 24 keeps the count a
  // multiple of 8, as the kernel requires, but not of 16 or 64, so some elements remain after the
  // last large block.
  const std::uint64_t n = (std::uint64_t{8} << 20) + 24;
  tensor_handle i8 = make(core::element_type_i8, {n});
  auto* bytes = data<std::int8_t>(i8);
  // Multiples of 37 run through all 256 byte values because 37 is odd. The i / 251 term keeps the
  // pattern from repeating every 256 elements, so data displaced by 256 would not match.
  for (std::uint64_t i = 0; i < n; ++i) bytes[i] = static_cast<std::int8_t>((i * 37 + i / 251) & 0xff);
  // An i8 has just 256 values, so each reference is computed once and then looked up. The index is
  // the byte read as unsigned: -1 is found at 255.
  std::uint16_t table[256];
  for (int v = -128; v < 128; ++v) table[v & 0xff] = f16_bits(static_cast<float>(v));
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "serial");
    tensor_handle out16 = make(core::element_type_f16, {n});
    // Every element starts as 0xeeee, which is -7096 in f16 and lies outside the i8 range, so an
    // element the kernel never wrote cannot match its reference.
    std::memset(data<std::uint16_t>(out16), 0xee, n * 2);
    parallel_split_options options;
    options.parallel = parallel;
    tensor_convert_i8_to_f16(i8, out16, options);
    const auto* out = data<std::uint16_t>(out16);
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(out[i], table[static_cast<std::uint8_t>(bytes[i])]) << i;
  }
}

// The 4-bit and the row kernels with outputs large enough to be written around the caches: the
// same bits as the reference, serial and parallel (shape [A, 4, 128] with 16,385 rows, so the last
// part is uneven; the row kernels see it as [4A, 128]).
TEST_F(ConversionKernels, LargeScaledOutputsMatchTheReference) {
  // The product is 8389120 elements, or 16778240 bytes of f16 output. The 16385 is one more than a
  // power of two, so the first dimension does not divide evenly among 2, 4 or 16 parts.
  const static_shape ws = {16385, 4, 128};
  const std::uint64_t n = ws[0] * ws[1] * ws[2];
  tensor_handle weights = make(core::element_type_i4, ws);
  tensor_handle u4_weights = make(core::element_type_u4, ws);
  fill_random_bytes(weights);
  // Both tensors hold the same bytes, n / 2 of them since each byte carries two elements. Only the
  // reading differs: nibble 0xf is -1 as i4 and 15 as u4.
  std::memcpy(data<std::uint8_t>(u4_weights), data<std::uint8_t>(weights), n / 2);
  tensor_handle group_scales = make(core::element_type_f16, {ws[0], ws[1], 1});
  tensor_handle column_scales = make(core::element_type_f32, {ws[0], 1, ws[2]});
  fill_scales(group_scales);
  fill_scales(column_scales);
  tensor_handle zero = make(core::element_type_f32, {1});
  // A fractional zero point cannot be subtracted in integers, so a kernel that rounded it to 7 or
  // 8 would give wrong values.
  data<float>(zero)[0] = 7.5f;
  // These weights have shape {65540, 128} while the output keeps the rank-3 shape ws. The row
  // kernels are expected to accept this, as the element counts agree.
  const row_operands rows({ws[0] * ws[1], ws[2]});
  tensor_handle out = make(core::element_type_f16, ws);
  // The scales have shape {A, 1, 128}, so the middle index of a weight plays no part. Element 700
  // has first index 700 / 512 = 1 and column 700 % 128 = 60, and so uses scale 1 * 128 + 60 = 188.
  const auto column_scale = [&](std::uint64_t i) {
    return data<float>(column_scales)[i / (ws[1] * ws[2]) * ws[2] + i % ws[2]];
  };
  // Kernels with different operand lists share one loop through these two functions. Both capture
  // the tensors by reference, and each run writes to the same out, so the cases must run one after
  // another with the comparison in between.
  struct kernel_case {
    const char* name;
    std::function<void(const parallel_split_options&)> run;
    std::function<float(std::uint64_t)> expected;
  };
  const kernel_case cases[] = {
      {"i4 to f16", [&](const auto& o) { tensor_convert_i4_to_f16(weights, out, o); },
       [&](std::uint64_t i) { return static_cast<float>(nibble(weights, i, true)); }},
      {"u4 to f16", [&](const auto& o) { tensor_convert_u4_to_f16(u4_weights, out, o); },
       [&](std::uint64_t i) { return static_cast<float>(nibble(u4_weights, i, false)); }},
      {"i4 group scale",
       [&](const auto& o) { tensor_decompress_i4_group_scale(weights, group_scales, out, o); },
       [&](std::uint64_t i) {
         // A group here is one run of 128 weights along the last dimension, so i / 128 is the
         // index of its scale.
         return static_cast<float>(nibble(weights, i, true)) * scale_of(group_scales, i / 128);
       }},
      {"i4 column scale",
       [&](const auto& o) { tensor_decompress_i4_column_scale(weights, column_scales, out, o); },
       [&](std::uint64_t i) { return static_cast<float>(nibble(weights, i, true)) * column_scale(i); }},
      {"u4 column scale",
       [&](const auto& o) { tensor_decompress_u4_column_scale(u4_weights, zero, column_scales, out, o); },
       [&](std::uint64_t i) {
         return (static_cast<float>(nibble(u4_weights, i, false)) - 7.5f) * column_scale(i);
       }},
  };
  for (const bool parallel : {false, true}) {
    parallel_split_options options;
    options.parallel = parallel;
    const auto* got = data<std::uint16_t>(out);
    for (const kernel_case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (parallel ? ", parallel" : ", serial"));
      // The output is refilled before each case, so results left by the kernel before it cannot
      // pass for new ones.
      std::memset(data<std::uint16_t>(out), 0xee, n * 2);
      k.run(options);
      for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(got[i], f16_bits(k.expected(i))) << i;
    }
    SCOPED_TRACE(parallel ? "row kernels, parallel" : "row kernels, serial");
    // The row kernels stay outside the table because row_operands holds both their inputs and
    // their reference values.
    tensor_decompress_i8_row_scale(rows.i8_weights, rows.scales, out, options);
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(got[i], rows.i8_expected(i)) << i;
    tensor_decompress_u8_row_zero_point(rows.u8_weights, rows.zero_points, rows.scales, out, options);
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(got[i], rows.u8_expected(i)) << i;
  }
}

// The group kernels over several shapes, scale types and cuts.
TEST_F(ConversionKernels, GroupDecompressionMatchesTheReference) {
  struct row {
    static_shape weights, scales;
    core::element_type scale_type;
  };
  // The group size follows from the counts, not from the last dimension alone: {2, 3, 2, 64} with
  // scales {2, 3, 1} has 768 weights and 6 scales, so each group holds 128 weights and spans the
  // third dimension.
  const row rows[] = {
      {{3, 5, 128}, {3, 5, 1}, core::element_type_f16},
      {{3, 5, 128}, {3, 5, 1}, core::element_type_f32},
      {{7, 192}, {7, 1}, core::element_type_f32},
      {{2, 3, 2, 64}, {2, 3, 1}, core::element_type_f16},
      {{1000, 1, 64}, {1000, 1, 1}, core::element_type_f16},
  };
  for (const row& r : rows) {
    for (const parallel_split_options& options : option_sets) {
      // An exact number of parts above the number of groups is an argument error, so such a pair
      // has no result to compare. The smallest row has 6 groups and the largest exact count is 3;
      // a new shape with one or two groups would rely on this condition.
      if (options.exact_parts &&
          options.parts > core::tensor_handle_element_count(make(r.scale_type, r.scales)))
        continue;
      tensor_handle weights = make(core::element_type_i4, r.weights);
      tensor_handle u4_weights = make(core::element_type_u4, r.weights);
      tensor_handle scales = make(r.scale_type, r.scales);
      fill_random_bytes(weights);
      fill_random_bytes(u4_weights);
      fill_scales(scales);
      const std::uint64_t n = core::tensor_handle_element_count(weights);
      const std::uint64_t groups = core::tensor_handle_element_count(scales);
      const std::uint64_t size = n / groups;
      tensor_handle out = make(core::element_type_f16, r.weights);

      tensor_decompress_i4_group_scale(weights, scales, out, options);
      for (std::uint64_t i = 0; i < n; ++i) {
        ASSERT_EQ(data<std::uint16_t>(out)[i],
                  f16_bits(static_cast<float>(nibble(weights, i, true)) * scale_of(scales, i / size)));
      }
      // The zero-point kernels below are run with f16 scales only. The group form refuses f32, as
      // the argument test expects, while the i4 kernel above takes both types.
      if (r.scale_type != core::element_type_f16) continue;

      tensor_handle zero = make(core::element_type_u4, {1});
      // The high nibble, 10, belongs to no element of this one-element tensor, so a kernel that
      // picked the wrong half would be off by one scale in every value.
      data<std::uint8_t>(zero)[0] = 0xa9;  // the low nibble, 9, is the zero point
      tensor_decompress_u4_single_zero_point(u4_weights, zero, scales, out, options);
      for (std::uint64_t i = 0; i < n; ++i) {
        const float expected =
            (static_cast<float>(nibble(u4_weights, i, false)) - 9.0f) * scale_of(scales, i / size);
        ASSERT_EQ(data<std::uint16_t>(out)[i], f16_bits(expected));
      }
      if (r.scales.size() != 3) continue;
      // The zero points are packed two to a byte, one per group. With 15 groups cut into 3 equal
      // parts, the second part starts at group 5, the high nibble of byte 2, so a part cannot
      // assume that it begins on a whole byte.
      tensor_handle zero_points = make(core::element_type_u4, r.scales);
      fill_random_bytes(zero_points);
      tensor_decompress_u4_group_zero_point(u4_weights, zero_points, scales, out, options);
      for (std::uint64_t i = 0; i < n; ++i) {
        const float z = static_cast<float>(nibble(zero_points, i / size, false));
        const float expected =
            (static_cast<float>(nibble(u4_weights, i, false)) - z) * scale_of(scales, i / size);
        ASSERT_EQ(data<std::uint16_t>(out)[i], f16_bits(expected));
      }
    }
  }
}

TEST_F(ConversionKernels, ColumnAndRowDecompressionMatchTheReference) {
  // The shapes include a middle dimension of 1, where each scale serves a single weight, and a
  // first dimension of 1, where one row of scales serves the whole tensor.
  const static_shape column_shapes[] = {{3, 4, 128}, {5, 1, 64}, {1, 3, 192}};
  for (const static_shape& ws : column_shapes) {
    for (const parallel_split_options& options : option_sets) {
      const std::uint64_t c = ws[2];
      tensor_handle weights = make(core::element_type_i4, ws);
      tensor_handle u4_weights = make(core::element_type_u4, ws);
      tensor_handle scales = make(core::element_type_f32, {ws[0], 1, c});
      tensor_handle zero = make(core::element_type_f32, {1});
      data<float>(zero)[0] = 7.5f;
      fill_random_bytes(weights);
      fill_random_bytes(u4_weights);
      fill_scales(scales);
      tensor_handle out = make(core::element_type_f16, ws);
      const std::uint64_t n = core::tensor_handle_element_count(weights);
      tensor_decompress_i4_column_scale(weights, scales, out, options);
      for (std::uint64_t i = 0; i < n; ++i) {
        // The first index a picks a row of c scales and i % c the column in it, so weights that
        // differ only in the middle index share a scale.
        const std::uint64_t a = i / (ws[1] * c);
        const float expected =
            static_cast<float>(nibble(weights, i, true)) * data<float>(scales)[a * c + i % c];
        ASSERT_EQ(data<std::uint16_t>(out)[i], f16_bits(expected)) << i;
      }
      tensor_decompress_u4_column_scale(u4_weights, zero, scales, out, options);
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t a = i / (ws[1] * c);
        const float expected =
            (static_cast<float>(nibble(u4_weights, i, false)) - 7.5f) * data<float>(scales)[a * c + i % c];
        ASSERT_EQ(data<std::uint16_t>(out)[i], f16_bits(expected)) << i;
      }
    }
  }
  // A row must hold a multiple of 8 weights, counted over all dimensions after the first: {9, 2,
  // 4} is valid because 2 * 4 = 8, although its last dimension is only 4.
  const static_shape row_shapes[] = {{5, 24}, {1, 8}, {9, 2, 4}};
  for (const static_shape& ws : row_shapes) {
    for (core::element_type scale_type : {core::element_type_f16, core::element_type_f32}) {
      const row_operands rows(ws, scale_type);
      tensor_handle out = make(core::element_type_f16, ws);
      const std::uint64_t n = core::tensor_handle_element_count(out);
      tensor_decompress_i8_row_scale(rows.i8_weights, rows.scales, out);
      for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(data<std::uint16_t>(out)[i], rows.i8_expected(i));
      tensor_decompress_u8_row_zero_point(rows.u8_weights, rows.zero_points, rows.scales, out);
      for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(data<std::uint16_t>(out)[i], rows.u8_expected(i));
    }
  }
}

// The row kernels split their elements like the converters: pieces of rows that cross chunk
// boundaries give the same bits as whole rows, under every way of cutting and running the work.
TEST_F(ConversionKernels, RowKernelsGiveTheSameBitsUnderEverySplit) {
  // The shapes range from many short rows to three long ones. With {3, 40000} a cut into 16 parts
  // has to fall inside rows, and a piece that crosses element 40000 must change to the scale and
  // zero point of row 1 midway.
  const static_shape row_shapes[] = {{20000, 24}, {3, 40000}, {4099, 8}};
  for (const static_shape& ws : row_shapes) {
    // The operands and their references are made once per shape and reused for every option set,
    // so a difference between two sets can come only from how the work was split.
    const row_operands rows(ws);
    const std::uint64_t n = ws[0] * ws[1];
    for (const parallel_split_options& options : option_sets) {
      SCOPED_TRACE("rows=" + std::to_string(ws[0]) + " parts=" + std::to_string(options.parts));
      tensor_handle out = make(core::element_type_f16, ws);
      tensor_decompress_i8_row_scale(rows.i8_weights, rows.scales, out, options);
      for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(data<std::uint16_t>(out)[i], rows.i8_expected(i)) << i;
      tensor_decompress_u8_row_zero_point(rows.u8_weights, rows.zero_points, rows.scales, out, options);
      for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(data<std::uint16_t>(out)[i], rows.u8_expected(i)) << i;
    }
  }
}

// Turns the outcome of a call into text that can be searched. A check_failure_error gets a prefix
// of its own so that callers can tell it from an ordinary argument error, and a call that succeeds
// yields a text that contains none of the expected fragments. Exceptions of other types are not
// caught and fail the test.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::check_failure_error& e) {
    return std::string("check failure: ") + e.what();
  } catch (const core::general_error& e) {
    return e.what();
  }
  return "no error";
}

// Bad arguments fail with the text of the first failed check, in the stated order, before
// anything is written; the same text with the processor check forced off. Valid arguments
// with the check forced off fail with the AVX2 text.
TEST_F(ConversionKernels, ArgumentChecksInOrderWithAndWithoutAvx2) {
  using core::element_type_f16;
  using core::element_type_f32;
  using core::element_type_i4;
  using core::element_type_i8;
  using core::element_type_u4;
  using core::element_type_u8;
  // Backs the two tensors below, which wrap this memory. It is declared before them and therefore
  // outlives them, and it must not be resized while they are in use.
  std::vector<float> memory(4096);
  // An f32 tensor with gaps between its elements.
  const tensor_handle sparse = core::tensor_handle_wrap_memory(element_type_f32, {8}, memory.data(), {8});
  // It has 128 elements, the same count as i4_128, so the gaps between its elements are the only
  // thing wrong when it is passed as that kernel's destination.
  const tensor_handle sparse16 = core::tensor_handle_wrap_memory(element_type_f16, {128}, memory.data(), {4});
  const tensor_handle i4_128 = make(element_type_i4, {2, 64});
  const tensor_handle u4_128 = make(element_type_u4, {2, 64});
  const tensor_handle f16_128 = make(element_type_f16, {2, 64});
  const tensor_handle f16_2 = make(element_type_f16, {2, 1});
  const tensor_handle u4_2 = make(element_type_u4, {2, 1});
  const tensor_handle u4_1 = make(element_type_u4, {1});
  const tensor_handle f32_1 = make(element_type_f32, {1});
  const tensor_handle w3 = make(element_type_i4, {2, 3, 64});
  const tensor_handle u3 = make(element_type_u4, {2, 3, 64});
  const tensor_handle out3 = make(element_type_f16, {2, 3, 64});
  const tensor_handle column_scales = make(element_type_f32, {2, 1, 64});
  // Two rows of 12 weights each: the types and shapes agree, but 12 is not a multiple of 8, so
  // these tensors can reach the row-length check.
  const tensor_handle i8_24 = make(element_type_i8, {2, 12});
  const tensor_handle u8_24 = make(element_type_u8, {2, 12});
  const tensor_handle f16_24 = make(element_type_f16, {2, 12});
  const tensor_handle u8_2 = make(element_type_u8, {2, 1});
  // Sixteen exact parts are more than the 2 groups of f16_2 and the 6 groups of the {2, 3, 1}
  // scales.
  const parallel_split_options exact16{true, 16, true};
  struct row {
    const char* what;
    std::function<void()> call;
    std::string expected;
  };
  // Each expected text is a fragment of the message, not the whole of it. Where a call breaks
  // several rules, the fragment belongs to the check that must come first: in the case "group
  // scales dense first" the destination also has 1 element instead of 128, yet the gaps in the
  // scales are reported. Changing the order of the checks in a kernel can therefore fail this
  // table.
  const std::vector<row> rows = {
      {"f32->f16 type", [&] { tensor_convert_f32_to_f16(make(element_type_f16, {8})); }, "not f32"},
      {"f32->f16 count", [&] { tensor_convert_f32_to_f16(make(element_type_f32, {7})); }, "multiple of 8"},
      {"f32->f16 dense", [&] { tensor_convert_f32_to_f16(sparse); }, "source tensor is not dense"},
      {"i4->f16 dest dense", [&] { tensor_convert_i4_to_f16(i4_128, sparse16); },
       "destination tensor is not dense"},
      {"i4->f16 counts", [&] { tensor_convert_i4_to_f16(i4_128, f16_2); }, "counts differ"},
      {"i4->i8 counts", [&] { tensor_convert_i4_to_i8(i4_128, make(element_type_i8, {3})); },
       "counts differ"},
      {"u4->f32 counts", [&] { tensor_convert_u4_to_f32(u4_128, f32_1); }, "counts differ"},
      {"u4->i8 counts", [&] { tensor_convert_u4_to_i8(u4_128, make(element_type_i8, {1})); },
       "counts differ"},
      {"i8->f16 count",
       [&] { tensor_convert_i8_to_f16(make(element_type_i8, {7}), make(element_type_f16, {7})); },
       "multiple of 8"},
      {"u4->f16 count",
       [&] { tensor_convert_u4_to_f16(make(element_type_u4, {8}), make(element_type_f16, {8})); },
       "multiple of 64"},
      {"group scales dense first",
       [&] { tensor_decompress_i4_group_scale(i4_128, sparse, make(element_type_f16, {1})); },
       "scales tensor is not dense"},
      {"group last dim",
       [&] {
         tensor_decompress_i4_group_scale(make(element_type_i4, {2, 32}), f16_2,
                                          make(element_type_f16, {2, 32}));
       },
       "multiple of 64"},
      {"group scale rank",
       [&] { tensor_decompress_i4_group_scale(i4_128, make(element_type_f16, {2}), f16_128); },
       "one value per group"},
      {"group scale type",
       [&] {
         tensor_decompress_i4_group_scale(i4_128, make(element_type_i8, {2, 1}), f16_128);
       },
       "scale element type"},
      {"group without scales",
       [&] {
         // The group size is the number of weights divided by the number of scales, which would be
         // 0 / 0 here, so empty scales need a check before that division.
         tensor_decompress_i4_group_scale(make(element_type_i4, {0, 64}), make(element_type_f16, {0, 1}),
                                          make(element_type_f16, {0, 64}));
       },
       "no scales"},
      {"group size below 64",
       [&] {
         // With 2 * 64 = 128 scales for 128 weights, each group would hold a single weight.
         tensor_decompress_i4_group_scale(i4_128, make(element_type_f16, {2, 64, 1}), f16_128);
       },
       "group size"},
      {"parts beyond groups", [&] { tensor_decompress_i4_group_scale(i4_128, f16_2, f16_128, exact16); },
       "more parts"},
      {"zp group zp shape",
       [&] {
         // Six zero points would be enough for the six groups, but the shape lacks the trailing 1,
         // so matching counts do not suffice.
         tensor_decompress_u4_group_zero_point(u3, make(element_type_u4, {2, 3}),
                                               make(element_type_f16, {2, 3, 1}), out3);
       },
       "zero points do not hold"},
      {"zp group zp type",
       [&] {
         tensor_decompress_u4_group_zero_point(u3, make(element_type_u8, {2, 3, 1}),
                                               make(element_type_f16, {2, 3, 1}), out3);
       },
       "zero-point element type"},
      {"zp group scale type",
       [&] {
         // The i4 group kernel takes f32 scales; this one must refuse them.
         tensor_decompress_u4_group_zero_point(u3, make(element_type_u4, {2, 3, 1}),
                                               make(element_type_f32, {2, 3, 1}), out3);
       },
       "scale element type"},
      {"zp group parts",
       [&] {
         tensor_decompress_u4_group_zero_point(u3, make(element_type_u4, {2, 3, 1}),
                                               make(element_type_f16, {2, 3, 1}), out3, exact16);
       },
       "more parts"},
      {"single zp count", [&] { tensor_decompress_u4_single_zero_point(u4_128, u4_2, f16_2, f16_128); },
       "exactly one zero point"},
      {"single zp type",
       [&] { tensor_decompress_u4_single_zero_point(u4_128, make(element_type_u8, {1}), f16_2, f16_128); },
       "zero-point element type"},
      {"single zp no scales",
       [&] {
         tensor_decompress_u4_single_zero_point(make(element_type_u4, {0, 64}), u4_1,
                                                make(element_type_f16, {0, 1}),
                                                make(element_type_f16, {0, 64}));
       },
       "no scales"},
      {"column scale rank",
       [&] {
         tensor_decompress_i4_column_scale(w3, make(element_type_f32, {2, 64}), out3);
       },
       "rank 3"},
      {"column weights rank", [&] { tensor_decompress_i4_column_scale(i4_128, column_scales, f16_128); },
       "weights are not of rank 3"},
      {"column scale match",
       [&] {
         tensor_decompress_i4_column_scale(w3, make(element_type_f32, {3, 1, 64}), out3);
       },
       "first and last"},
      {"column scale middle",
       [&] {
         // The scales match the weights in all three dimensions and are still refused, because one
         // row of scales has to serve the whole second dimension, which must be 1.
         tensor_decompress_i4_column_scale(w3, make(element_type_f32, {2, 3, 64}), out3);
       },
       "second dimension"},
      {"column scale type",
       [&] {
         // Here f16 is the type that is refused, while the group kernels accept it.
         tensor_decompress_i4_column_scale(w3, make(element_type_f16, {2, 1, 64}), out3);
       },
       "scale element type"},
      {"u4 column zp count",
       [&] { tensor_decompress_u4_column_scale(u3, make(element_type_f32, {2}), column_scales, out3); },
       "exactly one"},
      {"u4 column zp type", [&] { tensor_decompress_u4_column_scale(u3, u4_1, column_scales, out3); },
       "zero-point element type"},
      {"row scales shape",
       [&] { tensor_decompress_i8_row_scale(i8_24, make(element_type_f32, {2}), f16_24); }, "[rows, 1]"},
      {"row length", [&] { tensor_decompress_i8_row_scale(i8_24, f16_2, f16_24); }, "row length"},
      {"row no scales",
       [&] {
         tensor_decompress_i8_row_scale(make(element_type_i8, {0, 8}), make(element_type_f32, {0, 1}),
                                        make(element_type_f16, {0, 8}));
       },
       "no scales"},
      {"u8 row zp shape",
       [&] { tensor_decompress_u8_row_zero_point(u8_24, make(element_type_u8, {2}), f16_2, f16_24); },
       "zero points do not have the shape"},
      {"u8 row zp type",
       [&] {
         tensor_decompress_u8_row_zero_point(u8_24, make(element_type_i8, {2, 1}), f16_2, f16_24);
       },
       "zero-point element type"},
      {"u8 row length", [&] { tensor_decompress_u8_row_zero_point(u8_24, u8_2, f16_2, f16_24); },
       "row length"},
  };
  // The second pass expects the same texts with the processor check forced off, which holds only
  // if a kernel examines its arguments before it asks for AVX2.
  for (bool forced_off : {false, true}) {
    cpu_force_without_avx2(forced_off);
    for (const row& r : rows) {
      const std::string text = error_of(r.call);
      EXPECT_NE(text.find(r.expected), std::string::npos)
          << r.what << (forced_off ? " (no AVX2)" : "") << ": " << text;
      // A bad argument has to arrive as a general_error; the prefix added by error_of reveals one
      // that was raised as a check failure instead.
      EXPECT_EQ(text.find("check failure"), std::string::npos) << r.what << ": " << text;
    }
  }
  cpu_force_without_avx2(false);
}

TEST_F(ConversionKernels, WithoutAvx2ValidArgumentsFailAndWriteNothing) {
  const tensor_handle i4 = make(core::element_type_i4, {2, 64});
  const tensor_handle u4 = make(core::element_type_u4, {2, 64});
  const tensor_handle out = make(core::element_type_f16, {2, 64});
  // A known pattern in all 2 * 64 elements lets the loop at the end detect any write.
  std::fill_n(data<std::uint16_t>(out), 128, std::uint16_t{0x1234});
  const tensor_handle scales = make(core::element_type_f16, {2, 1});
  const tensor_handle zero = make(core::element_type_u4, {1});
  // These arguments are valid, with 128 elements in two groups of 64, so the processor check is
  // the only one left to fail. The operands are not filled because no call should get as far as
  // reading them. The first call has no destination to inspect; the other four share out.
  const std::vector<std::function<void()>> calls = {
      [&] { tensor_convert_f32_to_f16(make(core::element_type_f32, {8})); },
      [&] { tensor_convert_i4_to_f16(i4, out); },
      [&] { tensor_convert_u4_to_f16(u4, out); },
      [&] { tensor_decompress_i4_group_scale(i4, scales, out); },
      [&] { tensor_decompress_u4_single_zero_point(u4, zero, scales, out); },
  };
  cpu_force_without_avx2(true);
  for (const auto& call : calls)
    EXPECT_NE(error_of(call).find("needs a processor with AVX2"), std::string::npos);
  cpu_force_without_avx2(false);
  for (std::uint64_t i = 0; i < 128; ++i) ASSERT_EQ(data<std::uint16_t>(out)[i], 0x1234);
}

}  // namespace
}  // namespace inferium::host
