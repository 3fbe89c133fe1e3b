/*
 * Checks the output interval that a remainder node derives when each input is known only as a
 * lower and an upper tensor. The helpers attach those tensors to input ports, build the node, ask
 * it for its lower and then its upper values, and copy both into a plain result. One test compares
 * that result with a table worked by hand, another with ranges found by trying each pair of small
 * operands, and the last covers broadcasting and the inputs that give no answer. The bounds have
 * to be attached to the ports before the node is asked for its own.
 */
#include "inferium/ops/arithmetic/remainder_bounds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "inferium/ops/arithmetic/elementwise_remainder_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// Ties the C++ type of the test data to the element type the tensors are tagged with. A new T
// needs its own branch here before the helpers below can be used with it.
template <typename T>
core::element_type type_of() {
  if constexpr (std::is_same_v<T, std::int8_t>) return core::element_type_i8;
  if constexpr (std::is_same_v<T, std::uint8_t>) return core::element_type_u8;
  if constexpr (std::is_same_v<T, std::int32_t>) return core::element_type_i32;
  if constexpr (std::is_same_v<T, std::int64_t>) return core::element_type_i64;
  if constexpr (std::is_same_v<T, std::uint32_t>) return core::element_type_u32;
}

template <typename T>
core::tensor_handle tensor(const std::vector<T>& v, core::static_shape shape) {
  return tensor_of<T>(type_of<T>(), shape, v);
}

// An input whose value is only known to lie between the two tensors.
template <typename T>
graph::output_port bounded(const std::vector<T>& lo, const std::vector<T>& hi, core::static_shape shape) {
  graph::output_port p = input_of(type_of<T>(), core::partial_shape_from_static_shape(shape));
  // Slot 1 holds the lower bound and slot 2 the upper. Exchanging them would turn each interval
  // round, and the last test shows that such input gets no answer.
  p.node()->output_descriptor(0).set_value_tensor_1(tensor(lo, shape));
  p.node()->output_descriptor(0).set_value_tensor_2(tensor(hi, shape));
  return p;
}

template <typename T>
struct bounds_result {
  // The vectors are filled only when their flag is true, so a test has to assert the flag before
  // it indexes them.
  bool lower_ok = false, upper_ok = false;
  std::vector<T> lower, upper;
};

template <typename T>
bounds_result<T> remainder_bounds(const graph::output_port& dividend, const graph::output_port& divisor) {
  auto node = make_elementwise_remainder_op(dividend, divisor);
  bounds_result<T> r;
  // Both outputs start with zero elements, so a successful call has to give them the broadcast
  // shape itself.
  graph::tensor_list lower = {
      core::tensor_handle_allocate(type_of<T>(), {0}, core::make_default_allocator())};
  graph::tensor_list upper = {
      core::tensor_handle_allocate(type_of<T>(), {0}, core::make_default_allocator())};
  r.lower_ok = node->compute_lower_values(lower);
  r.upper_ok = node->compute_upper_values(upper);
  if (r.lower_ok) r.lower = values_of<T>(lower[0]);
  if (r.upper_ok) r.upper = values_of<T>(upper[0]);
  return r;
}

// Every a % y over the two intervals (a zero divisor skipped: the operation refuses it), as the
// exact range; false when no pair exists.
bool true_range(std::int64_t a0, std::int64_t a1, std::int64_t y0, std::int64_t y1, std::int64_t& lo,
                std::int64_t& hi) {
  // The first remainder seeds lo and hi, so the values the caller passed in never enter the range.
  bool any = false;
  // The 64-bit counters can step past the largest value of the narrower types, so the loops end
  // even there.
  for (std::int64_t a = a0; a <= a1; ++a) {
    for (std::int64_t y = y0; y <= y1; ++y) {
      if (y == 0) continue;
      const std::int64_t r = a % y;  // C++ truncates toward zero, as the operation does
      lo = any ? std::min(lo, r) : r;
      hi = any ? std::max(hi, r) : r;
      any = true;
    }
  }
  return any;
}

TEST(RemainderBounds, WorkedCases) {
  struct worked_case {
    // The dividend lies in [a0, a1] and the divisor in [y0, y1]; lo and hi are the bounds the node
    // must report, which may be wider than the exact range.
    std::int32_t a0, a1, y0, y1, lo, hi;
  };
  const std::int32_t largest = std::numeric_limits<std::int32_t>::max();
  // In [5, 6] % 4 both quotients are 1, so the remainders run from 1 to 2. [3, 5] crosses the
  // multiple 4, where the remainder drops from 3 to 0, so the answer widens to [0, 3]. For [7, 8]
  // % [3, 5] the remainders reach only 3, yet 4 is expected.
  const worked_case cases[] = {
      {7, 7, 3, 3, 1, 1},
      {0, 10, 4, 4, 0, 3},
      {5, 6, 4, 4, 1, 2},
      {3, 5, 4, 4, 0, 3},
      {10, 10, 3, 7, 0, 4},
      {10, 10, 2, 3, 0, 1},
      {7, 8, 3, 5, 0, 4},      // 8 % 4 = 0 is inside; the upper bound is min(8, 5 - 1)
      {-7, -7, 2, 5, -3, -1},  // -7 % 4 = -3
      // A divisor bound of 0 or a dividend bound at the largest value: the widest answer.
      {3, 9, 0, 5, 0, largest},
      {3, 9, -4, 0, 0, largest},
      {3, largest, 2, 5, 0, largest},
      // A negative dividend keeps its lower bound there.
      {-7, -3, 0, 5, -7, largest},
      {-9, 4, 0, 0, -9, largest},
  };
  // The whole table goes through one node as four parallel columns, so element i of the answer
  // belongs to row i.
  std::vector<std::int32_t> a0, a1, y0, y1;
  for (const worked_case& c : cases) {
    a0.push_back(c.a0);
    a1.push_back(c.a1);
    y0.push_back(c.y0);
    y1.push_back(c.y1);
  }
  const core::static_shape shape = {a0.size()};
  const bounds_result<std::int32_t> r =
      remainder_bounds<std::int32_t>(bounded(a0, a1, shape), bounded(y0, y1, shape));
  ASSERT_TRUE(r.lower_ok);
  ASSERT_TRUE(r.upper_ok);
  for (std::size_t i = 0; i < a0.size(); ++i) {
    EXPECT_EQ(r.lower[i], cases[i].lo) << i;
    EXPECT_EQ(r.upper[i], cases[i].hi) << i;
  }
}

// Every pair of small intervals, in one tensor: each answer must hold every remainder.
template <typename T>
void check_soundness(std::int64_t low, std::int64_t high) {
  std::vector<T> a0, a1, y0, y1;
  for (std::int64_t p = low; p <= high; ++p) {
    // Starting q at p, and t at s below, keeps each interval the right way round.
    for (std::int64_t q = p; q <= high; ++q) {
      for (std::int64_t s = low; s <= high; s += 1) {
        // A divisor interval holds at most seven values. For -9 to 9 this leaves 190 dividend
        // intervals times 112 divisor intervals, which is 21280 elements.
        for (std::int64_t t = s; t <= high && t <= s + 6; ++t) {
          a0.push_back(static_cast<T>(p));
          a1.push_back(static_cast<T>(q));
          y0.push_back(static_cast<T>(s));
          y1.push_back(static_cast<T>(t));
        }
      }
    }
  }
  const core::static_shape shape = {a0.size()};
  const bounds_result<T> r = remainder_bounds<T>(bounded(a0, a1, shape), bounded(y0, y1, shape));
  ASSERT_TRUE(r.lower_ok && r.upper_ok);
  std::size_t failures = 0;
  // Stops after ten unsound elements, so a broken rule does not flood the log.
  for (std::size_t i = 0; i < a0.size() && failures < 10; ++i) {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    // The divisor interval [0, 0] has no remainder to compare with.
    if (!true_range(a0[i], a1[i], y0[i], y1[i], lo, hi)) continue;
    // Containment is enough here; how tight the bounds are is checked by the worked cases.
    const bool sound = r.lower[i] <= lo && hi <= r.upper[i];
    if (!sound) ++failures;
    // The unary plus promotes 8-bit values to int, so they print as numbers and not as characters.
    EXPECT_TRUE(sound) << "[" << +a0[i] << ", " << +a1[i] << "] % [" << +y0[i] << ", " << +y1[i] << "] has ["
                       << lo << ", " << hi << "], bounds [" << +r.lower[i] << ", " << +r.upper[i] << "]";
  }
}

TEST(RemainderBounds, SoundOverEverySmallInterval) {
  check_soundness<std::int8_t>(-9, 9);
  check_soundness<std::uint8_t>(0, 14);
  check_soundness<std::int64_t>(-8, 8);
}

TEST(RemainderBounds, BroadcastsAndMissingBounds) {
  // A [2, 1] dividend against a [3] divisor: bounds of shape [2, 3].
  const bounds_result<std::int64_t> r = remainder_bounds<std::int64_t>(
      bounded<std::int64_t>({9, -9}, {9, -9}, {2, 1}), bounded<std::int64_t>({2, 4, 5}, {2, 4, 5}, {3}));
  ASSERT_TRUE(r.lower_ok && r.upper_ok);
  // Each interval is a single point, so the bounds are the remainders themselves: 9 % 2 = 1, 9 % 4
  // = 1 and 9 % 5 = 4, then the same with the sign of -9.
  EXPECT_EQ(r.lower, (std::vector<std::int64_t>{1, 1, 4, -1, -1, -4}));
  EXPECT_EQ(r.upper, r.lower);

  // One input without bounds: no answer.
  auto node =
      make_elementwise_remainder_op(input_of(core::element_type_i32, core::partial_shape_from_text("[2]")),
                                    bounded<std::int32_t>({1, 2}, {3, 4}, {2}));
  graph::tensor_list out = {core::tensor_handle{}};
  EXPECT_FALSE(node->compute_lower_values(out));
  EXPECT_FALSE(node->compute_upper_values(out));
  // Bounds the wrong way round give no answer either, rather than a failure.
  const bounds_result<std::int32_t> swapped = remainder_bounds<std::int32_t>(
      bounded<std::int32_t>({5}, {3}, {1}), bounded<std::int32_t>({2}, {3}, {1}));
  EXPECT_FALSE(swapped.lower_ok);
  EXPECT_FALSE(swapped.upper_ok);
}

}  // namespace
}  // namespace inferium::ops
