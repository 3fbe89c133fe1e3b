/*
 * Checks the broadcasting elementwise kernels by running them on small patterned inputs and
 * comparing each output element with one worked out separately. The references turn a flat output
 * index into a coordinate, then turn that coordinate into an offset within each input, so they
 * share no stride logic with the kernels. Right-aligned and axis-aligned broadcasting have their
 * own offset functions and case tables. The remaining tests use hand-written values for float
 * equality, empty shapes, padded strides and the flat loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "inferium/ops/reference/broadcast_binary_kernels.hpp"
#include "inferium/ops/reference/broadcast_boolean_kernels.hpp"

namespace inferium::ops {
namespace {

// Independent references: the broadcast result element by element from its coordinate, each
// input indexed by the coordinate with repeated axes pinned to 0.
std::vector<std::uint64_t> coordinate_of(std::uint64_t index, const shape_lengths& shape) {
  // Peels axes off from the last, which varies fastest: index 17 in {2, 3, 4} gives 17 % 4 = 1,
  // then 4 % 3 = 1, then 1, so {1, 1, 1}. An axis of length 0 would divide by zero, but callers
  // loop up to the element count, which is then 0.
  std::vector<std::uint64_t> c(shape.size());
  for (std::size_t i = shape.size(); i-- > 0;) {
    c[i] = index % shape[i];
    index /= shape[i];
  }
  return c;
}

// An empty shape gives 1, so a scalar still gets one element of storage.
std::uint64_t count_of(const shape_lengths& s) {
  std::uint64_t n = 1;
  for (auto l : s) n *= l;
  return n;
}

// Offset in `shape` of the element at the right-aligned coordinate `c` (axes of length 1 repeat).
std::uint64_t numpy_offset(const std::vector<std::uint64_t>& c, const shape_lengths& shape) {
  std::uint64_t offset = 0;
  // Needs a coordinate at least as long as the shape, since the subtraction is unsigned. With c =
  // {1, 2, 3} and shape {3, 1} the shift is 1: the offset becomes 2, and the axis of length 1
  // leaves it at 2.
  const std::size_t shift = c.size() - shape.size();
  for (std::size_t i = 0; i < shape.size(); ++i)
    offset = offset * shape[i] + (shape[i] == 1 ? 0 : c[i + shift]);
  return offset;
}

// Axes missing on the left count as length 1. Compatibility is not checked, so the pairs passed in
// must already combine.
shape_lengths numpy_shape(const shape_lengths& a, const shape_lengths& b) {
  const std::size_t r = std::max(a.size(), b.size());
  shape_lengths out(r);
  for (std::size_t i = 0; i < r; ++i) {
    const std::uint64_t la = i < r - a.size() ? 1 : a[i - (r - a.size())];
    const std::uint64_t lb = i < r - b.size() ? 1 : b[i - (r - b.size())];
    // Zero is tested first because the maximum of 0 and 1 would turn an empty axis into one
    // element.
    out[i] = (la == 0 || lb == 0) ? 0 : std::max(la, lb);
  }
  return out;
}

// Offset in b of the coordinate `c` of a when b starts at axis `start` of a.
std::uint64_t axis_offset(const std::vector<std::uint64_t>& c, const shape_lengths& b, std::size_t start) {
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < b.size(); ++i) offset = offset * b[i] + (b[i] == 1 ? 0 : c[start + i]);
  return offset;
}

template <typename T>
std::vector<T> pattern(std::uint64_t n, std::uint64_t seed) {
  std::vector<T> v(n);
  // The squared term makes the step between neighbours uneven, so an element read from a wrong
  // offset is likely to differ. Narrow unsigned types keep the value modulo their range.
  for (std::uint64_t i = 0; i < n; ++i) v[i] = static_cast<T>(seed * 97 + i * 31 + (i * i) % 13);
  return v;
}

struct shape_pair {
  shape_lengths a, b;
};

const shape_pair numpy_pairs[] = {
    {{}, {}},
    {{}, {3}},
    {{3}, {}},
    {{2, 1}, {1, 3}},
    {{1, 3}, {2, 1}},
    {{2, 1, 1}, {2, 3, 4}},
    {{1}, {3}},
    {{1, 5}, {3, 5}},
    {{2, 3, 4}, {3, 1}},
    {{4, 1, 3}, {5, 1}},
    {{2, 3}, {2, 3}},
    {{3, 1, 2, 1}, {4, 1, 5}},
    {{1, 1, 4}, {3, 2, 1}},
    {{2, 1, 3, 1}, {2, 4, 1, 5}},
};

// Also applied to 8- and 16-bit elements, where the tests expect the sum modulo 256 or 65536.
std::uint32_t add_u32(std::uint32_t x, std::uint32_t y) { return x + y; }
// Subtraction depends on operand order, so swapped inputs would show up.
std::uint64_t sub_u64(std::uint64_t x, std::uint64_t y) { return x - y; }
float mul_f32(float x, float y) { return x * y; }
// The elements arrive as unsigned words but compare as signed: 0xffffffff counts as -1 and is less
// than 0.
std::uint8_t less_i32(std::uint32_t x, std::uint32_t y) {
  return static_cast<std::int32_t>(x) < static_cast<std::int32_t>(y) ? 1 : 0;
}

TEST(BroadcastKernelsTest, RightAlignedMembersMatchTheCoordinateReference) {
  for (const shape_pair& p : numpy_pairs) {
    SCOPED_TRACE(::testing::PrintToString(p.a) + " with " + ::testing::PrintToString(p.b));
    const shape_lengths out_shape = numpy_shape(p.a, p.b);
    const std::uint64_t n = count_of(out_shape);

    // These seeds make sums pass 255: the first elements are 229 and 200, whose sum 429 must be
    // stored as 173.
    const auto a8 = pattern<std::uint8_t>(count_of(p.a), 5), b8 = pattern<std::uint8_t>(count_of(p.b), 200);
    std::vector<std::uint8_t> o8(n);
    numpy_broadcast_binary_kernel(a8.data(), b8.data(), o8.data(), p.a, p.b, add_u32);

    const auto a64 = pattern<std::uint64_t>(count_of(p.a), 1), b64 = pattern<std::uint64_t>(count_of(p.b), 9);
    std::vector<std::uint64_t> o64(n);
    numpy_broadcast_binary_kernel(a64.data(), b64.data(), o64.data(), p.a, p.b, sub_u64);

    const auto af = pattern<float>(count_of(p.a), 2), bf = pattern<float>(count_of(p.b), 3);
    std::vector<float> of(n);
    numpy_broadcast_binary_kernel(af.data(), bf.data(), of.data(), p.a, p.b, mul_f32);

    const auto a32 = pattern<std::uint32_t>(count_of(p.a), 4), b32 = pattern<std::uint32_t>(count_of(p.b), 4);
    // The fill of 7 is neither 0 nor 1, so a byte the kernel fails to write cannot match.
    std::vector<std::uint8_t> ol(n, 7);
    numpy_broadcast_boolean_kernel(a32.data(), b32.data(), ol.data(), p.a, p.b, less_i32);

    for (std::uint64_t i = 0; i < n; ++i) {
      const auto c = coordinate_of(i, out_shape);
      const std::uint64_t ia = numpy_offset(c, p.a), ib = numpy_offset(c, p.b);
      EXPECT_EQ(o8[i], static_cast<std::uint8_t>((a8[ia] + b8[ib]) % 256)) << i;
      EXPECT_EQ(o64[i], a64[ia] - b64[ib]) << i;
      // The products stay below 2^24, so they are exact in float and exact comparison is fair.
      EXPECT_EQ(of[i], static_cast<float>(static_cast<double>(af[ia]) * bf[ib])) << i;
      EXPECT_EQ(ol[i], static_cast<std::int32_t>(a32[ia]) < static_cast<std::int32_t>(b32[ib]) ? 1 : 0) << i;
    }
  }
}

struct axis_case {
  shape_lengths a, b;
  // In these cases -1 places b against a's last axes, making start a's rank minus b's: 3 - 1 = 2
  // for {4}.
  std::int64_t axis;
  std::size_t start;  // where b's first axis lands in a
};

// For the scalar b, start is 2, one past a's last axis; axis_offset never uses it because its loop
// has no axes to visit.
const axis_case axis_cases[] = {
    {{2, 3, 4}, {3}, 1, 1},       {{2, 3, 4}, {4}, -1, 2},   {{2, 3, 4}, {3, 1}, 1, 1},
    {{2, 3, 4}, {3, 1}, -1, 1},   {{2, 3, 4}, {2, 3}, 0, 0}, {{2, 3}, {}, -1, 2},
    {{2, 3, 4, 5}, {3, 4}, 1, 1}, {{3}, {3}, 0, 0},
};

TEST(BroadcastKernelsTest, AxisAlignedMembersMatchTheAlignmentReference) {
  for (const axis_case& k : axis_cases) {
    SCOPED_TRACE(::testing::PrintToString(k.a) + " with " + ::testing::PrintToString(k.b) + " at " +
                 std::to_string(k.axis));
    // The output takes a's shape here, so a is read at the output index itself and only b needs an
    // offset.
    const std::uint64_t n = count_of(k.a);
    const auto a16 = pattern<std::uint16_t>(n, 1), b16 = pattern<std::uint16_t>(count_of(k.b), 700);
    std::vector<std::uint16_t> o16(n);
    axis_broadcast_binary_kernel(a16.data(), b16.data(), o16.data(), k.a, k.b, k.axis, add_u32);

    const auto af = pattern<float>(n, 2), bf = pattern<float>(count_of(k.b), 3);
    std::vector<std::uint8_t> oe(n, 7);
    // With no function argument the boolean kernels test for equality.
    axis_broadcast_boolean_kernel(af.data(), bf.data(), oe.data(), k.a, k.b, k.axis);

    for (std::uint64_t i = 0; i < n; ++i) {
      const auto c = coordinate_of(i, k.a);
      const std::uint64_t ib = axis_offset(c, k.b, k.start);
      EXPECT_EQ(o16[i], static_cast<std::uint16_t>((a16[i] + b16[ib]) % 65536)) << i;
      EXPECT_EQ(oe[i], af[i] == bf[ib] ? 1 : 0) << i;
    }
  }
}

TEST(BroadcastKernelsTest, FloatEqualityIsIeeeEquality) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A bytewise comparison would fail here: it would call the first NaN pair equal and the two zero
  // pairs different.
  const std::vector<float> a{nan, 0.0f, -0.0f, 1.5f, nan};
  const std::vector<float> b{nan, -0.0f, 0.0f, 1.5f, 1.0f};
  const std::vector<std::uint8_t> expected{0, 1, 1, 1, 0};
  std::vector<std::uint8_t> flat(5), numpy(5), axis(5);
  equal_f32_flat_kernel(a.data(), b.data(), flat.data(), 5);
  numpy_broadcast_boolean_kernel(a.data(), b.data(), numpy.data(), {5}, {5});
  axis_broadcast_boolean_kernel(a.data(), b.data(), axis.data(), {5}, {5}, 0);
  EXPECT_EQ(flat, expected);
  EXPECT_EQ(numpy, expected);
  EXPECT_EQ(axis, expected);

  const std::vector<double> da{std::nan(""), -0.0, 2.0};
  const std::vector<double> db{1.0};
  std::vector<std::uint8_t> d(3);
  numpy_broadcast_boolean_kernel(da.data(), db.data(), d.data(), {3}, {1});
  EXPECT_EQ(d, (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(BroadcastKernelsTest, EmptyBroadcastWritesNothing) {
  // [0, 3] with [1, 3] broadcasts to [0, 3]: no output element, so the canaries stay.
  const std::vector<std::uint32_t> b{1, 2, 3};
  // Four slots exceed a row of 3, so a stray row would overwrite canaries while staying inside the
  // buffer.
  std::vector<std::uint32_t> out(4, 0xdeadbeef);
  numpy_broadcast_binary_kernel(b.data(), b.data(), out.data(), {0, 3}, {1, 3}, add_u32);
  numpy_broadcast_binary_kernel(b.data(), b.data(), out.data(), {1, 3}, {0, 3}, add_u32);
  EXPECT_EQ(out, std::vector<std::uint32_t>(4, 0xdeadbeef));
  std::vector<std::uint8_t> bytes(4, 0xee);
  numpy_broadcast_boolean_kernel(b.data(), b.data(), bytes.data(), {0, 3}, {1, 3}, less_i32);
  axis_broadcast_boolean_kernel(b.data(), b.data(), bytes.data(), {0, 3}, {3}, 1, less_i32);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(4, 0xee));
}

TEST(BroadcastKernelsTest, RowMajorStridesIntoAPaddedBuffer) {
  struct row {
    shape_lengths shape;
    std::size_t length;
    std::vector<std::uint64_t> expected;
  };
  // Strides fill the buffer from the right, and spare leading slots repeat the full element count,
  // 24 for {2, 3, 4}. For {3, 0, 2} the running product goes 1, 2, then 0 and stays 0.
  const row rows[] = {
      {{2, 3, 4}, 3, {12, 4, 1}},
      {{2, 3, 4}, 5, {24, 24, 12, 4, 1}},
      {{}, 2, {1, 1}},
      {{3, 0, 2}, 4, {0, 0, 2, 1}},
  };
  for (const row& r : rows) {
    // No expected stride is 99, so a skipped slot is noticed.
    std::vector<std::uint64_t> buffer(r.length, 99);
    row_major_strides_into(r.shape, buffer.data(), r.length);
    EXPECT_EQ(buffer, r.expected) << ::testing::PrintToString(r.shape);
  }
}

TEST(BroadcastKernelsTest, FlatFunctorKernel) {
  // The first sum wraps round to 0 in 32 bits.
  const std::vector<std::uint32_t> a{0xffffffffu, 1, 2};
  const std::vector<std::uint32_t> b{1, 2, 3};
  std::vector<std::uint32_t> out(3);
  functor_elementwise_kernel(a.data(), b.data(), out.data(), 3, add_u32);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{0, 3, 5}));
}

}  // namespace
}  // namespace inferium::ops
