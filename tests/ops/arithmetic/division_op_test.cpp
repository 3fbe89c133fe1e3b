#include "inferium/ops/arithmetic/division_op.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/bound_test_ops.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/graph/value_bounds.hpp"

namespace inferium::ops {
namespace {

using testing::evaluate;
using testing::input_of;
using testing::tensor_of;
using testing::values_of;

template <typename T>
std::shared_ptr<division_op> division_of(core::element_type type, const core::static_shape& a,
                                         const core::static_shape& b, bool floor,
                                         const core::broadcast_spec& spec = default_broadcast_spec) {
  auto shape = [](const core::static_shape& s) { return core::partial_shape_from_static_shape(s); };
  return make_division_op(input_of(type, shape(a)), input_of(type, shape(b)), floor, spec);
}

template <typename T>
T divide(core::element_type type, T a, T b, bool floor) {
  auto node = division_of<T>(type, {1}, {1}, floor);
  bool ok = false;
  const core::tensor_handle out =
      evaluate(*node, type, {tensor_of<T>(type, {1}, {a}), tensor_of<T>(type, {1}, {b})}, &ok);
  EXPECT_TRUE(ok);
  return values_of<T>(out)[0];
}

struct signed_case {
  std::int64_t a, b, floor, truncated;
};

TEST(DivisionOp, SignedQuotientsRoundByTheFlag) {
  constexpr std::int32_t min32 = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
  const signed_case cases[] = {
      {-7, 2, -4, -3}, {7, -2, -4, -3}, {-8, 2, -4, -4}, {7, 2, 3, 3}, {-7, -2, 3, 3}};
  for (const signed_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " / " + std::to_string(c.b));
    EXPECT_EQ(divide<std::int32_t>(core::element_type_i32, c.a, c.b, true), c.floor);
    EXPECT_EQ(divide<std::int32_t>(core::element_type_i32, c.a, c.b, false), c.truncated);
    EXPECT_EQ(divide<std::int64_t>(core::element_type_i64, c.a, c.b, true), c.floor);
    EXPECT_EQ(divide<std::int64_t>(core::element_type_i64, c.a, c.b, false), c.truncated);
  }
  // The quotient that does not fit wraps instead of trapping.
  for (bool floor : {true, false}) {
    EXPECT_EQ(divide<std::int32_t>(core::element_type_i32, min32, -1, floor), min32);
    EXPECT_EQ(divide<std::int64_t>(core::element_type_i64, min64, -1, floor), min64);
  }
}

TEST(DivisionOp, SmallRangeAgreesWithExactRounding) {
  std::vector<std::int32_t> a;
  std::vector<std::int32_t> b;
  for (std::int32_t x = -20; x <= 20; ++x) {
    for (std::int32_t y = -6; y <= 6; ++y) {
      if (y == 0) continue;
      a.push_back(x);
      b.push_back(y);
    }
  }
  const core::static_shape shape = {a.size()};
  for (bool floor : {true, false}) {
    auto node = division_of<std::int32_t>(core::element_type_i32, shape, shape, floor);
    const core::tensor_handle out =
        evaluate(*node, core::element_type_i32,
                 {tensor_of(core::element_type_i32, shape, a), tensor_of(core::element_type_i32, shape, b)});
    const std::vector<std::int32_t> q = values_of<std::int32_t>(out);
    for (std::size_t i = 0; i < a.size(); ++i) {
      const long double exact = static_cast<long double>(a[i]) / b[i];
      const long double expected = floor ? std::floor(exact) : std::trunc(exact);
      ASSERT_EQ(q[i], static_cast<std::int32_t>(expected)) << a[i] << " / " << b[i];
    }
  }
}

TEST(DivisionOp, UnsignedFloatAndZeroDivisors) {
  EXPECT_EQ(divide<std::uint32_t>(core::element_type_u32, 7, 2, true), 3u);
  EXPECT_EQ(divide<std::uint32_t>(core::element_type_u32, 7, 2, false), 3u);
  EXPECT_EQ(divide<float>(core::element_type_f32, 1.0f, 0.0f, true), std::numeric_limits<float>::infinity());
  EXPECT_EQ(divide<float>(core::element_type_f32, -7.0f, 2.0f, true), -3.5f);
  auto node = division_of<std::int64_t>(core::element_type_i64, {1}, {1}, true);
  EXPECT_THROW(evaluate(*node, core::element_type_i64,
                        {tensor_of<std::int64_t>(core::element_type_i64, {1}, {5}),
                         tensor_of<std::int64_t>(core::element_type_i64, {1}, {0})}),
               integer_division_by_zero);
  auto u = division_of<std::uint64_t>(core::element_type_u64, {1}, {1}, true);
  EXPECT_THROW(evaluate(*u, core::element_type_u64,
                        {tensor_of<std::uint64_t>(core::element_type_u64, {1}, {5}),
                         tensor_of<std::uint64_t>(core::element_type_u64, {1}, {0})}),
               std::domain_error);
}

TEST(DivisionOp, BroadcastKindsAndPromotedHalfFloats) {
  const std::vector<std::int32_t> a = {10, 20, 30, 40, 50, 60};
  struct row {
    core::broadcast_spec spec;
    core::static_shape b_shape;
    std::vector<std::int32_t> b;
    std::vector<std::int32_t> expected;
  };
  const row rows[] = {
      {{core::broadcast_kind::none, 0}, {2, 3}, {1, 2, 3, 4, 5, 6}, {10, 10, 10, 10, 10, 10}},
      {{core::broadcast_kind::right_aligned, 0}, {3}, {1, 2, 3}, {10, 10, 10, 40, 25, 20}},
      {{core::broadcast_kind::axis_aligned, 0}, {2}, {10, 20}, {1, 2, 3, 2, 2, 3}},
  };
  for (const row& r : rows) {
    auto node = division_of<std::int32_t>(core::element_type_i32, {2, 3}, r.b_shape, true, r.spec);
    EXPECT_EQ(node->output_partial_shape(0), core::partial_shape_from_lengths({2, 3}));
    const core::tensor_handle out = evaluate(
        *node, core::element_type_i32,
        {tensor_of(core::element_type_i32, {2, 3}, a), tensor_of(core::element_type_i32, r.b_shape, r.b)});
    EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{2, 3}));
    EXPECT_EQ(values_of<std::int32_t>(out), r.expected);
  }
  // 1 / 4 in half precision: 0x3C00 / 0x4400 = 0x3400.
  auto half = division_of<std::uint16_t>(core::element_type_f16, {1}, {1}, true);
  bool ok = false;
  const core::tensor_handle out = evaluate(*half, core::element_type_f16,
                                           {tensor_of<std::uint16_t>(core::element_type_f16, {1}, {0x3C00}),
                                            tensor_of<std::uint16_t>(core::element_type_f16, {1}, {0x4400})},
                                           &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(values_of<std::uint16_t>(out), (std::vector<std::uint16_t>{0x3400}));
}

TEST(DivisionOp, CopyKeepsTheFlagAndTheSetsCreateIt) {
  auto node = division_of<std::int32_t>(core::element_type_i32, {1}, {1}, false);
  auto copy = std::dynamic_pointer_cast<division_op>(node->clone_on_inputs(
      {node->input_source_node(0)->output_port(0), node->input_source_node(1)->output_port(0)}));
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->floor_division());
  EXPECT_TRUE(division_op().floor_division());
  EXPECT_TRUE(node->node_type_info().is_castable(arithmetic_binary_op_base::type_info()));
  auto created = op_set_by_number(1).create_ignoring_case("Divide");
  ASSERT_NE(created, nullptr);
  EXPECT_NE(dynamic_cast<division_op*>(created.get()), nullptr);
}

// Bounds of the quotient, worked by hand from the pairing rule.
struct bound_case {
  const char* name;
  std::vector<std::int32_t> lo0, up0, lo1, up1;
  bool floor;
  std::int32_t lower, upper;
};

constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();

TEST(DivisionBounds, PairingByTheDivisorSign) {
  const bound_case cases[] = {
      {"positive divisor", {10}, {20}, {2}, {5}, true, 2, 10},
      {"negative divisor pairs by the positive mask alone", {10}, {20}, {-5}, {-2}, false, -4, -5},
      {"divisor touching zero", {3}, {8}, {0}, {4}, true, 0, i32_max},
      {"divisor crossing zero", {3}, {8}, {-1}, {1}, true, i32_min, i32_max},
      {"unbounded dividend", {3}, {i32_max}, {2}, {4}, true, 0, i32_max},
  };
  for (const bound_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = testing::bounded_input(c.lo0, c.up0);
    auto b = testing::bounded_input(c.lo1, c.up1);
    auto node = make_division_op(a->output_port(0), b->output_port(0), c.floor);
    graph::tensor_list lower = {testing::i32_tensor({0}, {1})};
    graph::tensor_list upper = {testing::i32_tensor({0}, {1})};
    ASSERT_TRUE(node->compute_lower_values(lower));
    ASSERT_TRUE(node->compute_upper_values(upper));
    EXPECT_EQ(testing::tensor_values(lower[0]), (std::vector<std::int32_t>{c.lower}));
    EXPECT_EQ(testing::tensor_values(upper[0]), (std::vector<std::int32_t>{c.upper}));
  }
}

TEST(DivisionBounds, UnknownInsteadOfRaising) {
  // A divisor known to be 0: the lower bound would divide by it.
  auto a = testing::bounded_input({3}, {8});
  auto zero = testing::bounded_input({0}, {0});
  auto node = make_division_op(a->output_port(0), zero->output_port(0));
  graph::tensor_list lower = {testing::i32_tensor({-99}, {1})};
  EXPECT_FALSE(node->compute_lower_values(lower));
  EXPECT_EQ(testing::tensor_values(lower[0]), (std::vector<std::int32_t>{-99}));
  graph::tensor_list upper = {testing::i32_tensor({0}, {1})};
  ASSERT_TRUE(node->compute_upper_values(upper));
  EXPECT_EQ(testing::tensor_values(upper[0]), (std::vector<std::int32_t>{i32_max}));

  auto bare = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_lengths({1}));
  auto without = make_division_op(a->output_port(0), bare->output_port(0));
  EXPECT_FALSE(without->compute_lower_values(lower));
  EXPECT_FALSE(without->compute_upper_values(upper));
  EXPECT_EQ(testing::tensor_values(lower[0]), (std::vector<std::int32_t>{-99}));
}

std::shared_ptr<graph::graph_input_node> bounded_of_shape(const core::static_shape& shape,
                                                          const std::vector<std::int32_t>& lower,
                                                          const std::vector<std::int32_t>& upper) {
  auto input =
      graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_static_shape(shape));
  input->output_descriptor(0).set_value_tensor_1(testing::i32_tensor(lower, shape));
  input->output_descriptor(0).set_value_tensor_2(testing::i32_tensor(upper, shape));
  return input;
}

TEST(DivisionBounds, AxisAlignedDivisorJoinsUnderTheNodesRule) {
  // [2,3,4] / [3] at axis 1: the divisor's entry c serves the elements of channel c. Dividend
  // element i lies in [10 + i, 20 + i]; channel 0 divides by [2, 5], channel 1 by [3, 3], and
  // channel 2 by [-1, 1], which crosses zero and leaves the widest interval.
  std::vector<std::int32_t> lo0(24), up0(24);
  for (std::int32_t i = 0; i < 24; ++i) {
    lo0[static_cast<std::size_t>(i)] = 10 + i;
    up0[static_cast<std::size_t>(i)] = 20 + i;
  }
  const std::vector<std::int32_t> lo1{2, 3, -1}, up1{5, 3, 1};
  std::vector<std::int32_t> want_lower(24), want_upper(24);
  for (std::int32_t i = 0; i < 24; ++i) {
    const std::int32_t c = (i / 4) % 3;
    const auto at = static_cast<std::size_t>(i);
    // Positive divisors: the smallest quotient pairs the smallest dividend with the largest divisor.
    want_lower[at] = c == 2 ? i32_min : (10 + i) / up1[static_cast<std::size_t>(c)];
    want_upper[at] = c == 2 ? i32_max : (20 + i) / lo1[static_cast<std::size_t>(c)];
  }
  auto a = bounded_of_shape({2, 3, 4}, lo0, up0);
  // The same divisor under each rule: at axis 1 as [3] and as [3,1] (its trailing 1 dropped), and
  // right-aligned as [3,1].
  struct divisor_case {
    const char* name;
    core::static_shape shape;
    core::broadcast_spec spec;
  };
  const divisor_case cases[] = {
      {"axis 1", {3}, {core::broadcast_kind::axis_aligned, 1}},
      {"axis 1, trailing 1", {3, 1}, {core::broadcast_kind::axis_aligned, 1}},
      {"right-aligned", {3, 1}, {core::broadcast_kind::right_aligned, -1}},
  };
  for (const divisor_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = bounded_of_shape(c.shape, lo1, up1);
    auto node = make_division_op(a->output_port(0), b->output_port(0), false, c.spec);
    ASSERT_EQ(node->output_partial_shape(0), core::partial_shape_from_lengths({2, 3, 4}));
    graph::tensor_list lower = {testing::i32_tensor(std::vector<std::int32_t>(24), {2, 3, 4})};
    graph::tensor_list upper = {testing::i32_tensor(std::vector<std::int32_t>(24), {2, 3, 4})};
    ASSERT_TRUE(node->compute_lower_values(lower));
    ASSERT_TRUE(node->compute_upper_values(upper));
    EXPECT_EQ(testing::tensor_values(lower[0]), want_lower);
    EXPECT_EQ(testing::tensor_values(upper[0]), want_upper);
  }
}

TEST(DivisionBounds, BoundWalkThroughADivision) {
  auto a = testing::bounded_input({10, 7}, {20, 9});
  auto b = testing::bounded_input({2, 3}, {5, 3});
  auto node = make_division_op(a->output_port(0), b->output_port(0));
  const graph::output_bounds bounds = output_bounds_copy(node->output_port(0));
  EXPECT_EQ(testing::tensor_values(bounds.lower), (std::vector<std::int32_t>{2, 2}));
  EXPECT_EQ(testing::tensor_values(bounds.upper), (std::vector<std::int32_t>{10, 3}));
}

}  // namespace
}  // namespace inferium::ops
