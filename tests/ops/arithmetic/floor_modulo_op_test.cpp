// The floor modulo: hand-worked remainders, broadcasting kinds, zero divisors, random i32 and i64
// tables (i64 over the whole type too) against numpy's mod, and the unsigned kernel it shares.

#include "inferium/ops/arithmetic/floor_modulo_op.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/ops/reference/unsigned_modulo_kernel.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/numpy_runner.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The default shape text leaves the shape open, so mod can feed tensors of one or two dimensions
// through ports made with it.
graph::output_port port(core::element_type t, const char* shape = "...") {
  return input_of(t, core::partial_shape_from_text(shape));
}

// Evaluates one floor modulo and returns the flat result. The ports have open shapes, so the
// result's shape comes from the tensors at evaluation time; callers that want it pass a pointer,
// and null skips it. ok starts false, so a refused evaluation fails the expectation.
template <typename T>
std::vector<T> mod(core::element_type type, const core::static_shape& sa, const std::vector<T>& a,
                   const core::static_shape& sb, const std::vector<T>& b,
                   const core::broadcast_spec& spec = default_broadcast_spec,
                   core::static_shape* shape = nullptr) {
  auto node = make_floor_modulo_op(port(type), port(type), spec);
  bool ok = false;
  const core::tensor_handle out =
      evaluate(*node, type, {tensor_of(type, sa, a), tensor_of(type, sb, b)}, &ok);
  EXPECT_TRUE(ok);
  if (shape != nullptr) *shape = core::tensor_handle_shape(out);
  return values_of<T>(out);
}

TEST(FloorModuloOpTest, RemaindersTakeTheDivisorsSign) {
  // The quotient is floored, so -7 by 3 is -3 with remainder -7 + 9 = 2, and 7 by -3 is also -3
  // with remainder 7 - 9 = -2. An exact division such as -6 by 3 leaves 0.
  EXPECT_EQ(mod<std::int32_t>(core::element_type_i32, {3}, {-7, 7, -6}, {3}, {3, -3, 3}),
            (std::vector<std::int32_t>{2, -2, 0}));
  // -128 = -43 * 3 + 1, and 127 = -26 * -5 - 3.
  EXPECT_EQ(mod<std::int8_t>(core::element_type_i8, {2}, {-128, 127}, {2}, {3, -5}),
            (std::vector<std::int8_t>{1, -3}));
  EXPECT_EQ(mod<std::int64_t>(core::element_type_i64, {2}, {-9, 9}, {2}, {4, -4}),
            (std::vector<std::int64_t>{3, -3}));
  // Floats follow the same rule: -7.5 = -4 * 2 + 0.5. These values are exact in binary, so plain
  // equality works.
  EXPECT_EQ(mod<float>(core::element_type_f32, {2}, {-7.5f, 7.5f}, {2}, {2.0f, -2.0f}),
            (std::vector<float>{0.5f, -0.5f}));
  EXPECT_EQ(mod<std::uint8_t>(core::element_type_u8, {1}, {250}, {1}, {7}), (std::vector<std::uint8_t>{5}));
  EXPECT_EQ(mod<std::uint32_t>(core::element_type_u32, {1}, {4000000000u}, {1}, {7}),
            (std::vector<std::uint32_t>{4000000000u % 7}));
  // 2^64 - 1 ends in the digit 5. Read as signed it would be -1 and give 9, and rounded to a
  // double it would be 2^64 and give 6.
  EXPECT_EQ(mod<std::uint64_t>(core::element_type_u64, {1}, {~0ull}, {1}, {10}),
            (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(u8_modulo(250, 7), 5);
}

TEST(FloorModuloOpTest, BroadcastKinds) {
  core::static_shape shape;
  const std::vector<std::int32_t> a = {-5, -4, -3, 3, 4, 5};
  // Each row meets 2, 3, 4 in turn: -5 mod 2 = 1, -4 mod 3 = 2, -3 mod 4 = 1, and the second row
  // gives 1 throughout.
  EXPECT_EQ(
      mod<std::int32_t>(core::element_type_i32, {2, 3}, a, {3}, {2, 3, 4}, default_broadcast_spec, &shape),
      (std::vector<std::int32_t>{1, 2, 1, 1, 1, 1}));
  EXPECT_EQ(shape, (core::static_shape{2, 3}));
  const core::broadcast_spec none{core::broadcast_kind::none, 0};
  const std::vector<std::int32_t> b = {2, 3, 4, -2, -3, -4};
  // With equal shapes there is nothing to expand, so the kind none must match the default kind.
  EXPECT_EQ(mod<std::int32_t>(core::element_type_i32, {2, 3}, a, {2, 3}, b, none),
            mod<std::int32_t>(core::element_type_i32, {2, 3}, a, {2, 3}, b));
  const core::broadcast_spec axis{core::broadcast_kind::axis_aligned, 0};
  // Axis 0 gives each row one divisor. The second row is taken by -3, so 4 becomes 4 - 6 = -2 and
  // 5 becomes 5 - 6 = -1.
  EXPECT_EQ(mod<std::int32_t>(core::element_type_i32, {2, 3}, a, {2}, {3, -3}, axis),
            (std::vector<std::int32_t>{1, 2, 0, 0, -2, -1}));
}

TEST(FloorModuloOpTest, ZeroDivisors) {
  // Integers: the integer division error, not a trap.
  for (core::element_type t : {core::element_type_i32, core::element_type_i8, core::element_type_i64,
                               core::element_type_u8, core::element_type_u32, core::element_type_u64}) {
    auto node = make_floor_modulo_op(port(t), port(t));
    graph::tensor_list out{core::tensor_handle_allocate(t, {}, core::make_default_allocator())};
    // The zero sits in the second position, after a valid pair, so looking at the first divisor
    // alone would not raise the error.
    EXPECT_THROW(
        node->evaluate_on_host(out, {integer_tensor(t, {2}, {5, 6}), integer_tensor(t, {2}, {1, 0})}),
        integer_division_by_zero)
        << t;
  }
  // Floats: NaN.
  const std::vector<float> f = mod<float>(core::element_type_f32, {1}, {1.0f}, {1}, {0.0f});
  // NaN equals nothing, so std::isnan has to do the check.
  EXPECT_TRUE(std::isnan(f[0]));
}

TEST(FloorModuloOpTest, UnknownBroadcastKindWritesNothingAndFails) {
  auto node = make_floor_modulo_op(port(core::element_type_i32), port(core::element_type_i32));
  // The setter accepts the unknown kind without complaint, whereas the constructing call at the
  // end of this test throws on it. Changing the spec on a finished node is therefore how
  // evaluation gets to meet such a kind, and it must answer false.
  node->set_broadcast_spec(core::broadcast_spec{static_cast<core::broadcast_kind>(7), 0});
  graph::tensor_list out{
      core::tensor_handle_allocate(core::element_type_i32, {}, core::make_default_allocator())};
  const core::tensor_handle a = integer_tensor(core::element_type_i32, {1}, {5});
  EXPECT_FALSE(node->evaluate_on_host(out, {a, a}));
  EXPECT_THROW(make_floor_modulo_op(port(core::element_type_i32), port(core::element_type_i32),
                                    core::broadcast_spec{static_cast<core::broadcast_kind>(7), 0}),
               core::general_error);
}

TEST(FloorModuloOpTest, TypesAndPromotion) {
  auto half = make_floor_modulo_op(port(core::element_type_f16), port(core::element_type_f16));
  EXPECT_TRUE(half->has_evaluate());
  bool ok = false;
  const core::tensor_handle out =
      evaluate(*half, core::element_type_f16,
               {tensor_of<std::uint16_t>(core::element_type_f16, {1}, {core::f32_to_f16(-7.5f)}),
                tensor_of<std::uint16_t>(core::element_type_f16, {1}, {core::f32_to_f16(2.0f)})},
               &ok);
  EXPECT_TRUE(ok);
  // -7.5, 2 and 0.5 are all exact in half precision, so the result can be compared bit for bit.
  EXPECT_EQ(values_of<std::uint16_t>(out)[0], core::f32_to_f16(0.5f));
  // i16 and f64 nodes can be built, but they report that they cannot be evaluated.
  EXPECT_FALSE(
      make_floor_modulo_op(port(core::element_type_i16), port(core::element_type_i16))->has_evaluate());
  EXPECT_FALSE(
      make_floor_modulo_op(port(core::element_type_f64), port(core::element_type_f64))->has_evaluate());
  // The remainder is not monotone, so no bounds come out of the inputs' bounds.
  graph::tensor_list bounds{
      core::tensor_handle_allocate(core::element_type_f16, {}, core::make_default_allocator())};
  // Over [5, 7] by 6 the ends give 5 and 1, while 6 in between gives 0, so evaluating the ends
  // alone would miss the least value.
  EXPECT_FALSE(half->compute_lower_values(bounds));
  EXPECT_FALSE(half->compute_upper_values(bounds));
  // The clone takes i32 ports although the source node is f16. Comparing addresses works because
  // type_info() hands out one shared object for the operation.
  graph::node_ptr copy = half->clone_on_inputs({port(core::element_type_i32), port(core::element_type_i32)});
  EXPECT_EQ(&copy->node_type_info(), &floor_modulo_op::type_info());
}

TEST(FloorModuloOpTest, UnsignedKernelServesOnlyUnsignedWideTypes) {
  // The single divisor is broadcast over both dividends: 17 mod 5 = 2 and 4 mod 5 = 4. The kernel
  // is called without a node, so the output is allocated with its final shape first.
  const core::tensor_handle a = integer_tensor(core::element_type_u32, {2}, {17, 4});
  const core::tensor_handle b = integer_tensor(core::element_type_u32, {1}, {5});
  const core::tensor_handle out =
      core::tensor_handle_allocate(core::element_type_u32, {2}, core::make_default_allocator());
  EXPECT_TRUE(unsigned_modulo_kernel(core::element_type_u32, a, b, out, default_broadcast_spec));
  EXPECT_EQ(values_of<std::uint32_t>(out), (std::vector<std::uint32_t>{2, 4}));
  // A signed type is turned down with false, which leaves it to the caller to pick another path.
  const core::tensor_handle i = integer_tensor(core::element_type_i32, {1}, {5});
  EXPECT_FALSE(unsigned_modulo_kernel(core::element_type_i32, i, i, i, default_broadcast_spec));
}

// Writes the values as a Python list literal without spaces. The unary plus promotes narrow
// integers, so 8-bit values would print as numbers and not as characters.
template <typename T>
std::string list_text(const std::vector<T>& v) {
  std::ostringstream out;
  out << "[";
  for (std::size_t k = 0; k < v.size(); ++k) out << (k ? "," : "") << +v[k];
  out << "]";
  return out.str();
}

TEST(FloorModuloOpTest, RandomTablesMatchNumpy) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  // The fixed seed makes the generator produce the same sequence on every run.
  std::mt19937_64 rng(20261227);
  std::ostringstream program;
  std::vector<std::string> got;
  // i32 values within 1000, i64 values within 2^52, and i64 values over the whole type (beyond
  // 2^53 a double no longer holds every integer), by divisors small and large.
  std::uniform_int_distribution<std::int64_t> any_i64(std::numeric_limits<std::int64_t>::min(),
                                                      std::numeric_limits<std::int64_t>::max());
  for (int c = 0; c < 60; ++c) {
    // Cases rotate through three kinds: remainder 0 of c / 3 is i32, 1 is i64 within 2^52 and 2 is
    // i64 over the whole type, 20 cases of each.
    const bool wide = c % 3 != 0;
    const bool whole = c % 3 == 2;
    const std::int64_t range = wide ? (std::int64_t{1} << 52) : 1000;
    std::uniform_int_distribution<std::int64_t> value(-range, range);
    std::vector<std::int64_t> a(12), b(4);
    for (auto& x : a) x = whole ? any_i64(rng) : value(rng);
    for (std::size_t k = 0; k < b.size(); ++k) {
      std::int64_t& x = b[k];
      // A zero divisor would throw, so the draw repeats until it is nonzero. i32 divisors fall
      // within -49 to 49, and whole-range cases alternate full-range divisors with ones below 2^52
      // in size.
      do x = whole && k % 2 == 0 ? any_i64(rng) : value(rng) % (wide ? range : 50);
      while (x == 0);
    }
    // c == 2 is the first whole-range case; its random values are replaced but the rest stay
    // random. The 12 values form 3 rows of 4, so each divisor serves a column: 2^53 + 1 by 2 must
    // give 1, where a double would have rounded it to 2^53 and given 0, and the least value meets
    // -1, whose quotient overflows.
    if (whole && c == 2) {
      // The extremes: 2^53 + 1 and the largest and least values, by 2, 10, -1 and 7.
      a = {(std::int64_t{1} << 53) + 1,
           std::numeric_limits<std::int64_t>::max(),
           std::numeric_limits<std::int64_t>::min(),
           std::numeric_limits<std::int64_t>::min(),
           -(std::int64_t{1} << 53) - 1,
           std::numeric_limits<std::int64_t>::max(),
           std::numeric_limits<std::int64_t>::min(),
           5,
           -5,
           0,
           1,
           -1};
      b = {2, 10, -1, 7};
    }
    std::ostringstream line;
    if (wide) {
      const std::vector<std::int64_t> r = mod<std::int64_t>(core::element_type_i64, {3, 4}, a, {4}, b);
      line << list_text(r);
      // Each case adds one print statement, so the output has one line per case in the same order
      // as got. Mapping to int makes Python print plain integers instead of numpy scalars.
      program << "print(list(map(int, np.mod(np.array(" << list_text(a)
              << ", dtype=np.int64).reshape(3,4), np.array(" << list_text(b)
              << ", dtype=np.int64)).ravel())))\n";
    } else {
      // These values lie within 1000, so narrowing them to 32 bits loses nothing.
      const std::vector<std::int32_t> a32(a.begin(), a.end()), b32(b.begin(), b.end());
      const std::vector<std::int32_t> r = mod<std::int32_t>(core::element_type_i32, {3, 4}, a32, {4}, b32);
      line << list_text(r);
      program << "print(list(map(int, np.mod(np.array(" << list_text(a)
              << ", dtype=np.int32).reshape(3,4), np.array(" << list_text(b)
              << ", dtype=np.int32)).ravel())))\n";
    }
    std::string text = line.str();
    std::string spaced;
    // Python prints lists with a space after each comma, so "[1,2]" becomes "[1, 2]" before the
    // texts are compared.
    for (char ch : text) spaced += ch == ',' ? std::string(", ") : std::string(1, ch);
    got.push_back(spaced);
  }
  // All cases go through a single numpy run, collected first and compared afterwards.
  const std::vector<std::string> expected = run_numpy_program(program.str());
  // Fatal, because the loop below indexes expected by the positions of got.
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t c = 0; c < got.size(); ++c) EXPECT_EQ(got[c], expected[c]) << "case " << c;
}

}  // namespace
}  // namespace inferium::ops
