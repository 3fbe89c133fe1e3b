// Ceiling, floor and absolute value: values, the f16 paths over every half-precision pattern
// against numpy, the integer copy, value bounds and value symbols of the absolute value, and the
// filled host tensor.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/framework/filled_host_tensor.hpp"
#include "inferium/ops/math/absolute_value_op.hpp"
#include "inferium/ops/math/ceiling_op.hpp"
#include "inferium/ops/math/floor_op.hpp"
#include "inferium/ops/reference/ceiling_kernel.hpp"
#include "inferium/ops/reference/integer_copy_kernel.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/numpy_runner.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The tests in this group feed tensors of different lengths to nodes on this port, so its shape
// must not fix the size.
graph::output_port port(core::element_type t) { return input_of(t, core::partial_shape_from_text("...")); }

// Without `ok_out` a failed evaluation is a test failure. With it the caller receives the flag and
// judges it, which the tests of unsupported types need. The output is read in both cases.
template <typename T, typename Node>
std::vector<T> run(const Node& node, core::element_type type, const std::vector<T>& data,
                   bool* ok_out = nullptr) {
  bool ok = false;
  const core::tensor_handle out =
      evaluate(*node, type, {tensor_of<T>(type, {static_cast<std::uint64_t>(data.size())}, data)}, &ok);
  if (ok_out != nullptr) {
    *ok_out = ok;
  } else {
    EXPECT_TRUE(ok);
  }
  return values_of<T>(out);
}

// Comparing patterns tells -0.0 from 0.0, which == on floats treats as equal.
std::vector<std::uint32_t> bits_of(const std::vector<float>& v) {
  std::vector<std::uint32_t> b;
  for (float x : v) b.push_back(std::bit_cast<std::uint32_t>(x));
  return b;
}

TEST(RoundingOpsTest, FloatValuesRoundUpAndDown) {
  const float inf = std::numeric_limits<float>::infinity();
  // -0.2 must round up to -0.0 and keep its sign. 1e30 does not fit a 64-bit integer, so a detour
  // through one would spoil it. -8388609 is -(2^23 + 1), where floats no longer have fraction
  // bits, so both operations must return it unchanged.
  const std::vector<float> x = {-1.5f, -0.2f, 2.0f, 2.1f, 2.7f, -0.0f, inf, -inf, 0.0f, 1e30f, -8388609.0f};
  const std::vector<float> up =
      run<float>(make_ceiling_op(port(core::element_type_f32)), core::element_type_f32, x);
  const std::vector<float> down =
      run<float>(make_floor_op(port(core::element_type_f32)), core::element_type_f32, x);
  EXPECT_EQ(bits_of(up),
            bits_of({-1.0f, -0.0f, 2.0f, 3.0f, 3.0f, -0.0f, inf, -inf, 0.0f, 1e30f, -8388609.0f}));
  EXPECT_EQ(bits_of(down),
            bits_of({-2.0f, -1.0f, 2.0f, 2.0f, 2.0f, -0.0f, inf, -inf, 0.0f, 1e30f, -8388609.0f}));
  // NaN is tested apart from the other values because its payload is not fixed, so a comparison of
  // patterns would be too strict.
  const std::vector<float> nan =
      run<float>(make_ceiling_op(port(core::element_type_f32)), core::element_type_f32, {std::nanf("")});
  EXPECT_TRUE(std::isnan(nan[0]));
  EXPECT_TRUE(std::isnan(
      run<float>(make_floor_op(port(core::element_type_f32)), core::element_type_f32, {std::nanf("")})[0]));
}

// Every f16 pattern through both operations, against numpy's float16 ceil and floor.
TEST(RoundingOpsTest, EveryHalfPrecisionPatternMatchesNumpy) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  std::vector<std::uint16_t> all(65536);
  for (std::uint32_t i = 0; i < 65536; ++i) all[i] = static_cast<std::uint16_t>(i);
  // The program prints one line for ceil and one for floor, each with 65536 patterns in decimal.
  // NaN results are first replaced by 0x7e00, so a single marker stands for every payload.
  const std::vector<std::string> lines = run_numpy_program(
      "import sys\n"
      "x = np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16)\n"
      "with np.errstate(all='ignore'):\n"
      "  for r in (np.ceil(x), np.floor(x)):\n"
      "    b = r.view(np.uint16).astype(np.uint32)\n"
      "    b[np.isnan(r)] = 0x7e00\n"
      "    print(' '.join(map(str, b.tolist())))\n");
  // This must stop the test on failure, because the loop below indexes `lines` by operation.
  ASSERT_EQ(lines.size(), 2u);
  // Ceiling comes first and floor second, matching the order of the printed lines.
  const graph::node_ptr ops[] = {make_ceiling_op(port(core::element_type_f16)),
                                 make_floor_op(port(core::element_type_f16))};
  for (int k = 0; k < 2; ++k) {
    bool ok = false;
    const core::tensor_handle out =
        evaluate(*ops[k], core::element_type_f16,
                 {tensor_of<std::uint16_t>(core::element_type_f16, {65536}, all)}, &ok);
    ASSERT_TRUE(ok);
    const std::vector<std::uint16_t> got = values_of<std::uint16_t>(out);
    std::istringstream expected(lines[k]);
    for (std::uint32_t i = 0; i < 65536; ++i) {
      std::uint32_t e = 0;
      expected >> e;
      // A half float is NaN when its five exponent bits are all set and its ten mantissa bits are
      // not all zero. The second condition keeps infinity (0x7C00 and 0xFC00) out.
      const bool got_nan = (got[i] & 0x7C00) == 0x7C00 && (got[i] & 0x3FF) != 0;
      if (e == 0x7e00) {
        EXPECT_TRUE(got_nan) << "pattern " << i;
      } else {
        // ASSERT ends the test at the first wrong pattern, where EXPECT could print tens of
        // thousands of messages.
        ASSERT_EQ(got[i], e) << (k == 0 ? "ceiling" : "floor") << " of pattern " << i;
      }
    }
  }
  // Half floats near 1 are 2^-10, about 0.00098, apart, so 1.001 is stored as roughly 1.00098.
  // That is still above 1, and its ceiling must be 2.
  EXPECT_EQ(run<std::uint16_t>(make_ceiling_op(port(core::element_type_f16)), core::element_type_f16,
                               {core::f32_to_f16(1.001f)}),
            (std::vector<std::uint16_t>{core::f32_to_f16(2.0f)}));
}

TEST(RoundingOpsTest, IntegersAreCopiedBitForBit) {
  // The limits of the type would not survive a detour through f32: 2147483647 would become
  // 2147483648.
  const std::vector<std::int32_t> i = {std::numeric_limits<std::int32_t>::lowest(), -1, 0, 7, 2147483647};
  EXPECT_EQ(run<std::int32_t>(make_ceiling_op(port(core::element_type_i32)), core::element_type_i32, i), i);
  EXPECT_EQ(run<std::int32_t>(make_floor_op(port(core::element_type_i32)), core::element_type_i32, i), i);
  const std::vector<std::uint8_t> u = {0, 1, 128, 255};
  EXPECT_EQ(run<std::uint8_t>(make_floor_op(port(core::element_type_u8)), core::element_type_u8, u), u);
  for (core::element_type t : {core::element_type_i8, core::element_type_i16, core::element_type_i64,
                               core::element_type_u16, core::element_type_u32, core::element_type_u64}) {
    // The patterns exercise the sign bit of i8 (0x80) and the full 64-bit width. Narrower types
    // cannot hold the last one whole, so the loop below compares the output with what the input
    // tensor really holds, not with these literals.
    const core::tensor_handle in = integer_tensor(t, {3}, {1, 0x80, 0xFEDCBA9876543210ull});
    const core::tensor_handle out = core::tensor_handle_allocate(t, {3}, core::make_default_allocator());
    EXPECT_TRUE(integer_copy_kernel(t, in, out, 3)) << t;
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(integer_at(out, k), integer_at(in, k)) << t;
    EXPECT_TRUE(make_ceiling_op(port(t))->has_evaluate());
  }
  const core::tensor_handle f = tensor_of<float>(core::element_type_f32, {1}, {1.5f});
  // A type the kernel does not serve is answered with false and not with an exception, so a caller
  // can go on to another kernel.
  EXPECT_FALSE(integer_copy_kernel(core::element_type_f32, f, f, 1));
  // A count beyond the tensors is refused, not read.
  const core::tensor_handle small = integer_tensor(core::element_type_i32, {1}, {5});
  EXPECT_THROW(integer_copy_kernel(core::element_type_i32, small, small, 2), core::check_failure_error);
}

TEST(RoundingOpsTest, TypesWithoutKernel) {
  // f64: neither operation evaluates it, and nothing is written.
  for (const graph::node_ptr& node : {graph::node_ptr(make_ceiling_op(port(core::element_type_f64))),
                                      graph::node_ptr(make_floor_op(port(core::element_type_f64)))}) {
    // The flag starts as true, so the check below passes only if the call changed it.
    bool ok = true;
    const std::vector<double> out = run<double>(node, core::element_type_f64, {1.5}, &ok);
    EXPECT_FALSE(ok);
  }
  EXPECT_FALSE(make_ceiling_op(port(core::element_type_f64))->has_evaluate());
  // Ceiling leaves bf16 out; floor takes it through 32-bit floats.
  EXPECT_FALSE(make_ceiling_op(port(core::element_type_bf16))->has_evaluate());
  EXPECT_TRUE(make_floor_op(port(core::element_type_bf16))->has_evaluate());
  // -2.5 and -3 are both exact in bf16, so the widening to f32 and the narrowing back add no
  // rounding, and the patterns can be compared directly.
  EXPECT_EQ(run<std::uint16_t>(make_floor_op(port(core::element_type_bf16)), core::element_type_bf16,
                               {core::f32_to_bf16(-2.5f)}),
            (std::vector<std::uint16_t>{core::f32_to_bf16(-3.0f)}));
  EXPECT_TRUE(make_ceiling_op(port(core::element_type_f16))->has_evaluate());
}

TEST(RoundingOpsTest, TypedKernelsServeTheirTypesOnly) {
  // The kernels are called directly, without a node, and take the element type and the element
  // count as separate arguments.
  const core::tensor_handle h = tensor_of<std::uint16_t>(core::element_type_f16, {2},
                                                         {core::f32_to_f16(1.001f), core::f32_to_f16(-1.5f)});
  const core::tensor_handle h_out =
      core::tensor_handle_allocate(core::element_type_f16, {2}, core::make_default_allocator());
  EXPECT_TRUE(ceiling_kernel(core::element_type_f16, h, h_out, 2));
  EXPECT_EQ(values_of<std::uint16_t>(h_out),
            (std::vector<std::uint16_t>{core::f32_to_f16(2.0f), core::f32_to_f16(-1.0f)}));
  const core::tensor_handle b =
      tensor_of<std::uint16_t>(core::element_type_bf16, {1}, {core::f32_to_bf16(1.5f)});
  // Refused types return false. The same tensor can stand as input and output here because the
  // checks look at the answer alone.
  EXPECT_FALSE(ceiling_kernel(core::element_type_bf16, b, b, 1));
  const core::tensor_handle d = tensor_of<double>(core::element_type_f64, {1}, {1.5});
  EXPECT_FALSE(ceiling_kernel(core::element_type_f64, d, d, 1));
  // The tensors hold two elements, so a count of 3 throws. A wrong count is a caller's error,
  // unlike an unserved type, which gives false.
  EXPECT_THROW(ceiling_kernel(core::element_type_f16, h, h_out, 3), core::check_failure_error);
  // The integer kernels of the error function and the exponential.
  const core::tensor_handle i = tensor_of<std::int64_t>(core::element_type_i64, {3}, {-4, 0, 3});
  const core::tensor_handle i_out =
      core::tensor_handle_allocate(core::element_type_i64, {3}, core::make_default_allocator());
  // erf(-4) is -0.99999998, so rounding is needed to reach -1; truncation would give 0.
  EXPECT_TRUE(error_function_integer_kernel(core::element_type_i64, i, i_out, 3));
  EXPECT_EQ(values_of<std::int64_t>(i_out), (std::vector<std::int64_t>{-1, 0, 1}));
  // The second kernel overwrites the same output tensor. e^-4 = 0.018 and e^3 = 20.09 are
  // truncated to 0 and 20.
  EXPECT_TRUE(exponential_integer_kernel(core::element_type_i64, i, i_out, 3));
  EXPECT_EQ(values_of<std::int64_t>(i_out), (std::vector<std::int64_t>{0, 1, 20}));
  const core::tensor_handle i32 = tensor_of<std::int32_t>(core::element_type_i32, {1}, {2});
  // This kernel declines i32 although the error function operation does evaluate that type, so
  // false here does not mean that the operation lacks it.
  EXPECT_FALSE(error_function_integer_kernel(core::element_type_i32, i32, i32, 1));
  // This call works in place: the tensor is both input and output. It relies on the refused call
  // above having left the 2 untouched, since e^2 = 7.39 truncated gives the 7 checked below.
  EXPECT_TRUE(exponential_integer_kernel(core::element_type_i32, i32, i32, 1));
  EXPECT_EQ(values_of<std::int32_t>(i32)[0], 7);
  const core::tensor_handle f = tensor_of<float>(core::element_type_f32, {1}, {1.0f});
  EXPECT_FALSE(exponential_integer_kernel(core::element_type_f32, f, f, 1));
}

TEST(RoundingOpsTest, WrongTensorCountsAreCheckFailures) {
  auto node = make_floor_op(port(core::element_type_i32));
  const core::tensor_handle a = integer_tensor(core::element_type_i32, {1}, {1});
  graph::tensor_list one{
      core::tensor_handle_allocate(core::element_type_i32, {}, core::make_default_allocator())};
  EXPECT_THROW(node->evaluate_on_host(one, {a, a}), core::check_failure_error);
  // The two entries are the same tensor; the test concerns the count, which is checked against
  // exactly one input and one output.
  graph::tensor_list two{one[0], one[0]};
  EXPECT_THROW(node->evaluate_on_host(two, {a}), core::check_failure_error);
  // The copy moves from an i32 to an f32 port and must still be a floor node.
  graph::node_ptr copy = node->clone_on_inputs({port(core::element_type_f32)});
  EXPECT_EQ(&copy->node_type_info(), &floor_op::type_info());
  // Cloning with no inputs is refused with an exception instead of producing a node without an
  // argument.
  EXPECT_THROW(node->clone_on_inputs({}), core::general_error);
}

// ---- absolute value ----

TEST(AbsoluteValueOpTest, Values) {
  // The f32 form clears the sign bit and leaves the other bits alone. -0.0 becomes the all-zero
  // pattern, and the NaN 0xFFC01234 becomes 0x7FC01234 with its payload kept, which is why
  // patterns are compared here.
  const std::vector<float> f =
      run<float>(make_absolute_value_op(port(core::element_type_f32)), core::element_type_f32,
                 {-0.0f, -2.5f, 3.0f, std::bit_cast<float>(0xFFC01234u)});
  EXPECT_EQ(bits_of(f), (std::vector<std::uint32_t>{0, std::bit_cast<std::uint32_t>(2.5f),
                                                    std::bit_cast<std::uint32_t>(3.0f), 0x7FC01234u}));
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::lowest();
  // In two's complement the lowest value has no positive counterpart, so it is expected back
  // unchanged, and the result of this operation can therefore be negative.
  EXPECT_EQ(run<std::int32_t>(make_absolute_value_op(port(core::element_type_i32)), core::element_type_i32,
                              {lowest, -5, 0, 6}),
            (std::vector<std::int32_t>{lowest, 5, 0, 6}));
  EXPECT_EQ(run<std::int64_t>(make_absolute_value_op(port(core::element_type_i64)), core::element_type_i64,
                              {INT64_MIN, -9, INT64_MAX}),
            (std::vector<std::int64_t>{INT64_MIN, 9, INT64_MAX}));
  // Unsigned values with the top bit set must not be taken for negative ones: ~0ull stays as it is
  // and does not become 1.
  EXPECT_EQ(run<std::uint64_t>(make_absolute_value_op(port(core::element_type_u64)), core::element_type_u64,
                               {~0ull, 0}),
            (std::vector<std::uint64_t>{~0ull, 0}));
  EXPECT_EQ(run<std::uint32_t>(make_absolute_value_op(port(core::element_type_u32)), core::element_type_u32,
                               {4000000000u}),
            (std::vector<std::uint32_t>{4000000000u}));
  EXPECT_EQ(run<std::uint16_t>(make_absolute_value_op(port(core::element_type_f16)), core::element_type_f16,
                               {core::f32_to_f16(-1.5f)}),
            (std::vector<std::uint16_t>{core::f32_to_f16(1.5f)}));
  EXPECT_TRUE(make_absolute_value_op(port(core::element_type_f16))->has_evaluate());
  EXPECT_FALSE(make_absolute_value_op(port(core::element_type_i8))->has_evaluate());
}

// A node over a graph input whose output carries the given bounds (and symbols).
struct bounded_abs {
  // The input is kept beside the node so that a test can still attach symbols to its output after
  // the node is built.
  std::shared_ptr<graph::graph_input_node> input;
  std::shared_ptr<absolute_value_op> node;
};

// Builds an absolute value node over an i32 input whose output carries one interval per element.
// `lower` and `upper` must have the same length, because the shape is taken from `lower` and used
// for both tensors. The flags leave out one of the two bounds.
bounded_abs abs_over(const std::vector<std::int32_t>& lower, const std::vector<std::int32_t>& upper,
                     bool with_lower = true, bool with_upper = true) {
  const core::static_shape shape{static_cast<std::uint64_t>(lower.size())};
  bounded_abs b;
  b.input =
      graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_static_shape(shape));
  // The first value tensor holds the lower bounds and the second the upper bounds.
  if (with_lower)
    b.input->output_descriptor(0).set_value_tensor_1(tensor_of(core::element_type_i32, shape, lower));
  if (with_upper)
    b.input->output_descriptor(0).set_value_tensor_2(tensor_of(core::element_type_i32, shape, upper));
  b.node = make_absolute_value_op(b.input->output_port(0));
  return b;
}

// Asks the node for one side of its bounds. The output tensor starts as a scalar, and the routine
// is expected to give it the shape of the bounds. On failure an empty vector is returned, so the
// output is never read as if it held a result.
std::vector<std::int32_t> bound_of(const absolute_value_op& node, bool lower, bool* ok_out = nullptr) {
  graph::tensor_list out{
      core::tensor_handle_allocate(core::element_type_i32, {}, core::make_default_allocator())};
  const bool ok = lower ? node.compute_lower_values(out) : node.compute_upper_values(out);
  if (ok_out != nullptr) *ok_out = ok;
  return ok ? values_of<std::int32_t>(out[0]) : std::vector<std::int32_t>{};
}

// Brute force: the smallest and largest |x| over every x of each interval.
TEST(AbsoluteValueOpTest, BoundsHoldEveryValueOfTheInterval) {
  // The loops list each interval [l, u] within [-6, 6], 13 + 12 + ... + 1 = 91 in all, covering
  // negative, positive, zero-crossing and single-value ones. They are evaluated together as one
  // tensor of 91 elements.
  std::vector<std::int32_t> lo, hi;
  for (std::int32_t l = -6; l <= 6; ++l) {
    for (std::int32_t u = l; u <= 6; ++u) {
      lo.push_back(l);
      hi.push_back(u);
    }
  }
  const bounded_abs b = abs_over(lo, hi);
  const std::vector<std::int32_t> lower = bound_of(*b.node, true);
  const std::vector<std::int32_t> upper = bound_of(*b.node, false);
  // The loop indexes both results by interval, so a short lower result must end the test here.
  ASSERT_EQ(lower.size(), lo.size());
  for (std::size_t i = 0; i < lo.size(); ++i) {
    // The extremes are starting values that the first x replaces. Since l <= u, each interval
    // supplies at least one x.
    std::int32_t mn = INT32_MAX, mx = INT32_MIN;
    for (std::int32_t x = lo[i]; x <= hi[i]; ++x) {
      mn = std::min(mn, std::abs(x));
      mx = std::max(mx, std::abs(x));
    }
    EXPECT_EQ(lower[i], mn) << "[" << lo[i] << ", " << hi[i] << "]";
    EXPECT_EQ(upper[i], mx) << "[" << lo[i] << ", " << hi[i] << "]";
  }
}

TEST(AbsoluteValueOpTest, BoundEdgeCases) {
  // An interval across 0 has 0 as its lower bound, not min(|L|, |U|).
  const bounded_abs across = abs_over({-3}, {5});
  EXPECT_EQ(bound_of(*across.node, true), (std::vector<std::int32_t>{0}));
  EXPECT_EQ(bound_of(*across.node, false), (std::vector<std::int32_t>{5}));
  // On a negative interval the ends swap roles: over [-5, -2] the smallest absolute value comes
  // from the upper end and the largest from the lower end.
  const bounded_abs negative = abs_over({-5}, {-2});
  EXPECT_EQ(bound_of(*negative.node, true), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(bound_of(*negative.node, false), (std::vector<std::int32_t>{5}));
  // The smallest value is its own absolute value.
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::lowest();
  // The lowest value maps to itself and is thus the smallest result in the interval. The largest
  // result is INT32_MAX, reached at -2147483647, so the upper bound must not be taken from the
  // absolute value of the lower end.
  const bounded_abs extreme = abs_over({lowest}, {-7});
  EXPECT_EQ(bound_of(*extreme.node, true), (std::vector<std::int32_t>{lowest}));
  EXPECT_EQ(bound_of(*extreme.node, false), (std::vector<std::int32_t>{INT32_MAX}));
  // A missing bound: both routines and the symbol routine answer false.
  for (const bounded_abs& missing : {abs_over({1}, {2}, false, true), abs_over({1}, {2}, true, false)}) {
    // The flag is set to true first, so the check shows that the routine reported the failure.
    bool ok = true;
    bound_of(*missing.node, true, &ok);
    EXPECT_FALSE(ok);
    bound_of(*missing.node, false, &ok);
    EXPECT_FALSE(ok);
  }
  graph::symbol_lists symbols;
  EXPECT_FALSE(abs_over({1}, {2}, false, true).node->compute_value_symbols(symbols));
}

TEST(AbsoluteValueOpTest, SymbolsPassWhereTheInputIsNotNegative) {
  // The intervals are [0, 0], [-1, 4] and [2, 9]. The middle one can be negative, so its absolute
  // value may differ from the input and must not share the input's symbol.
  const bounded_abs b = abs_over({0, -1, 2}, {0, 4, 9});
  const std::vector<core::symbol_ref> held = {std::make_shared<core::symbol_node>(),
                                              std::make_shared<core::symbol_node>(),
                                              std::make_shared<core::symbol_node>()};
  // The symbols are attached after the node was built, so this test also relies on the node
  // reading them when asked and not at construction.
  b.input->output_descriptor(0).set_value_symbols(held);
  // Three lists go in and one must come out, since the node has a single output; this shows that
  // the routine resizes the caller's list.
  graph::symbol_lists symbols(3);
  ASSERT_TRUE(b.node->compute_value_symbols(symbols));
  ASSERT_EQ(symbols.size(), 1u);
  // The symbols are compared as pointers: the output must hold the very objects of the input, with
  // null where nothing is known.
  EXPECT_EQ(symbols[0], (std::vector<core::symbol_ref>{held[0], nullptr, held[2]}));
}

TEST(AbsoluteValueOpTest, SymbolCountMismatchLeavesTheOutputAlone) {
  // An output holds one symbol per element or none, so the mismatch is a three-element lower
  // bound over an input without symbols.
  auto wider =
      graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_static_shape({3}));
  wider->output_descriptor(0).set_value_tensor_1(
      tensor_of<std::int32_t>(core::element_type_i32, {3}, {0, 1, 2}));
  auto node = make_absolute_value_op(wider->output_port(0));
  // The list starts with a symbol of its own so that a partial write or a clearing before the
  // failure would show in the comparison with `before`.
  graph::symbol_lists symbols{{std::make_shared<core::symbol_node>()}};
  const graph::symbol_lists before = symbols;
  EXPECT_FALSE(node->compute_value_symbols(symbols));
  EXPECT_EQ(symbols, before);
}

TEST(FilledHostTensorTest, EveryElementHoldsTheFilledValue) {
  // A boolean takes one byte, and the fill stores the 2 as given without reducing it to 1.
  const core::tensor_handle b = make_filled_host_tensor(core::element_type_boolean, 2, {2});
  EXPECT_EQ(core::tensor_handle_element_type(b), core::element_type_boolean);
  EXPECT_EQ(values_of<std::uint8_t>(b), (std::vector<std::uint8_t>{2, 2}));
  const core::tensor_handle f = make_filled_host_tensor(core::element_type_f32, -3, {2, 2});
  EXPECT_EQ(values_of<float>(f), (std::vector<float>{-3, -3, -3, -3}));
  // An empty shape is a scalar and holds one element, whereas a dimension of 0, as in the check on
  // {0} below, leaves none.
  const core::tensor_handle z = make_filled_host_tensor(core::element_type_i64, 0, {});
  EXPECT_EQ(values_of<std::int64_t>(z), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(core::tensor_handle_element_count(make_filled_host_tensor(core::element_type_u8, 1, {0})), 0u);
  // A value outside the type is refused by the fill.
  EXPECT_THROW(make_filled_host_tensor(core::element_type_u8, -1, {1}), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
