// Range quantization: every loop form of the kernel against a per-element reference written here
// (coordinates broadcast by hand, the formula step by step), the integer and float formulas, the
// validation of levels, ranks and shapes, attributes, copies and evaluation errors.

#include "inferium/ops/quantization/range_quantize_op.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/ops/reference/range_quantize_kernel.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

std::uint64_t count_of(const core::static_shape& s) {
  std::uint64_t n = 1;
  for (auto d : s) n *= d;
  return n;
}

// Element of a bound tensor that output element `index` of `data` reads (numpy-style).
std::uint64_t bound_index(std::uint64_t index, const core::static_shape& data,
                          const core::static_shape& bound) {
  std::vector<std::uint64_t> coordinate(data.size());
  for (std::size_t k = data.size(); k-- > 0;) {
    coordinate[k] = index % data[k];
    index /= data[k];
  }
  std::uint64_t offset = 0;
  const std::size_t shift = data.size() - bound.size();
  for (std::size_t k = 0; k < bound.size(); ++k)
    offset = offset * bound[k] + (bound[k] == 1 ? 0 : coordinate[k + shift]);
  return offset;
}

// An integer taken modulo 2^bits of T, as T.
template <typename T>
T wrapped(__int128 v) {
  constexpr int bits = 8 * sizeof(T);
  const __int128 modulus = static_cast<__int128>(1) << bits;
  __int128 low = v % modulus;
  if (low < 0) low += modulus;
  if (std::is_signed_v<T> && low >= modulus / 2) low -= modulus;
  return static_cast<T>(low);
}

// The formula, written out: floats step by step in f32; integers with exact 128-bit arithmetic
// taken modulo the type's width at every step the type computes (the difference, the truncating
// ratio, L from the low bits of the level count, the level, oh - ol), the scaling onto the
// output range in double, truncated toward zero and taken modulo the width again.
template <typename T>
T reference_value(T x, T il, T ih, T ol, T oh, std::int64_t levels) {
  const T lo = il < ih ? il : ih;
  const T hi = il < ih ? ih : il;
  if (x <= lo) return ol;
  if (x > hi) return oh;
  if constexpr (std::is_same_v<T, float>) {
    const float l = static_cast<float>(levels - 1);
    const float ratio = (x - il) / (ih - il);
    const float scaled = ratio * l;
    float level = std::floor(scaled);
    const float rest = scaled - level;
    if (rest > 0.5f || (rest == 0.5f && std::fmod(level, 2.0f) != 0.0f)) level += 1.0f;
    const float q = level / l;
    return q * (oh - ol) + ol;
  } else {
    using W = __int128;
    const T numerator = wrapped<T>(W{x} - W{il});
    const T denominator = wrapped<T>(W{ih} - W{il});
    const T ratio = wrapped<T>(W{numerator} / W{denominator});
    const T l = wrapped<T>(W{levels} - 1);
    const T level = wrapped<T>(W{ratio} * W{l});
    const double v =
        static_cast<double>(level) / static_cast<double>(l) * static_cast<double>(wrapped<T>(W{oh} - W{ol})) +
        static_cast<double>(ol);
    return wrapped<T>(static_cast<W>(std::trunc(v)));
  }
}

template <typename T>
struct quantize_case {
  core::static_shape data_shape;
  std::vector<T> data;
  core::static_shape shapes[4];
  std::vector<T> bounds[4];
};

template <typename T>
std::vector<T> expected_of(const quantize_case<T>& c, std::int64_t levels) {
  std::vector<T> out(c.data.size());
  for (std::uint64_t i = 0; i < out.size(); ++i) {
    T b[4];
    for (int k = 0; k < 4; ++k) b[k] = c.bounds[k][bound_index(i, c.data_shape, c.shapes[k])];
    out[i] = reference_value(c.data[i], b[0], b[1], b[2], b[3], levels);
  }
  return out;
}

template <typename T>
core::element_type type_of() {
  if constexpr (std::is_same_v<T, float>) return core::element_type_f32;
  if constexpr (std::is_same_v<T, std::int32_t>) return core::element_type_i32;
  if constexpr (std::is_same_v<T, std::int64_t>) return core::element_type_i64;
  if constexpr (std::is_same_v<T, std::uint32_t>) return core::element_type_u32;
  if constexpr (std::is_same_v<T, std::uint64_t>) return core::element_type_u64;
}

graph::output_port port_of(core::element_type t, const core::static_shape& s) {
  return input_of(t, core::partial_shape_from_static_shape(s));
}

template <typename T>
std::vector<T> evaluate_case(const quantize_case<T>& c, std::int64_t levels,
                             const core::broadcast_spec& spec = default_broadcast_spec) {
  const core::element_type t = type_of<T>();
  auto node =
      make_range_quantize_op(port_of(t, c.data_shape), port_of(t, c.shapes[0]), port_of(t, c.shapes[1]),
                             port_of(t, c.shapes[2]), port_of(t, c.shapes[3]), levels, spec);
  graph::tensor_list inputs{tensor_of(t, c.data_shape, c.data)};
  for (int k = 0; k < 4; ++k) inputs.push_back(tensor_of(t, c.shapes[k], c.bounds[k]));
  bool ok = false;
  const core::tensor_handle out = evaluate(*node, t, inputs, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(core::tensor_handle_shape(out), c.data_shape);
  return values_of<T>(out);
}

// Random data around random bounds: input low below input high for half the elements, above for
// the rest; bound values and data drawn so that every branch of the formula is taken.
quantize_case<float> random_case(std::mt19937& rng, const core::static_shape& data,
                                 const std::vector<core::static_shape>& shapes) {
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  quantize_case<float> c;
  c.data_shape = data;
  for (std::uint64_t i = 0; i < count_of(data); ++i) c.data.push_back(std::round(value(rng) * 8.0f) / 8.0f);
  for (int k = 0; k < 4; ++k) {
    c.shapes[k] = shapes[k];
    for (std::uint64_t i = 0; i < count_of(shapes[k]); ++i) {
      float v = value(rng);
      if (k == 1) v = v < 0 ? v - 0.5f : v + 0.5f;
      c.bounds[k].push_back(v);
    }
  }
  return c;
}

TEST(RangeQuantizeKernelTest, EveryLoopFormGivesThePerElementResult) {
  const core::static_shape data{2, 3, 4, 5};
  const struct {
    std::vector<core::static_shape> shapes;
    range_quantize_loop loop;
    std::uint64_t block;
  } cases[] = {
      {{{}, {1}, {1, 1, 1, 1}, {1, 1}}, range_quantize_loop::scalar_bounds, 120},
      {{{1, 3, 1, 1}, {1, 3, 1, 1}, {1, 3, 1, 1}, {3, 1, 1}}, range_quantize_loop::all_fixed, 20},
      {{{2, 3, 4, 5}, {3, 4, 5}, {4, 5}, {2, 3, 4, 5}}, range_quantize_loop::all_advance, 20},
      {{{4, 5}, {4, 5}, {1}, {}}, range_quantize_loop::input_advance, 20},
      {{{1, 3, 1, 1}, {3, 1, 1}, {3, 4, 5}, {1, 4, 5}}, range_quantize_loop::output_advance, 20},
      {{{2, 3, 4, 5}, {1, 3, 1, 1}, {}, {}}, range_quantize_loop::per_element, 20},
      {{{5}, {4, 1}, {5}, {4, 1}}, range_quantize_loop::per_element, 1},
      {{{2, 1, 1, 1}, {2, 1, 1, 1}, {2, 1, 1, 1}, {2, 1, 1, 1}}, range_quantize_loop::all_fixed, 60},
      {{{3, 1, 5}, {3, 1, 5}, {3, 1, 5}, {3, 1, 5}}, range_quantize_loop::all_advance, 5},
  };
  std::mt19937 rng(20261227);
  for (const auto& c : cases) {
    const core::static_shape* shapes[4] = {&c.shapes[0], &c.shapes[1], &c.shapes[2], &c.shapes[3]};
    const range_quantize_plan_result plan = range_quantize_plan(data, shapes);
    EXPECT_EQ(plan.loop, c.loop) << c.shapes[0].size() << " " << c.shapes[3].size();
    if (c.loop != range_quantize_loop::per_element && c.loop != range_quantize_loop::scalar_bounds) {
      EXPECT_EQ(plan.block, c.block);
    }
    for (std::int64_t levels : {2, 5, 256}) {
      const quantize_case<float> q = random_case(rng, data, c.shapes);
      EXPECT_EQ(evaluate_case(q, levels), expected_of(q, levels));
    }
  }
}

TEST(RangeQuantizeKernelTest, StridesAndBlocks) {
  EXPECT_EQ(broadcast_input_strides({3, 1, 5}, {2, 3, 4, 5}), (std::vector<std::uint64_t>{0, 5, 0, 1}));
  EXPECT_EQ(broadcast_input_strides({2, 3, 4, 5}, {2, 3, 4, 5}), (std::vector<std::uint64_t>{60, 20, 5, 1}));
  EXPECT_EQ(broadcast_input_strides({}, {2, 3}), (std::vector<std::uint64_t>{0, 0}));
  const broadcast_block channel = broadcast_block_size({1, 3, 1, 1}, {2, 3, 4, 5}, 120);
  EXPECT_EQ(channel.block, 20u);
  EXPECT_EQ(channel.run, 1u);
  const broadcast_block capped = broadcast_block_size({4, 5}, {2, 3, 4, 5}, 7);
  EXPECT_EQ(capped.block, 7u);
  EXPECT_EQ(capped.run, 20u);
  // A bound of higher rank than the data is refused instead of reading axes the data lacks.
  EXPECT_THROW(broadcast_block_size({2, 2, 3}, {2, 3}, 6), core::check_failure_error);
  EXPECT_THROW(broadcast_input_strides({2, 2, 3}, {2, 3}), core::check_failure_error);
}

TEST(RangeQuantizeKernelTest, GuardsAgainstBadLevelsAndShapes) {
  const float data[2] = {1, 2};
  const float one[1] = {0};
  const float* bounds[4] = {one, one, one, one};
  float out[2] = {7, 7};
  const core::static_shape d{2}, s{1}, wide{3}, deep{1, 2};
  const core::static_shape* scalar[4] = {&s, &s, &s, &s};
  EXPECT_THROW(range_quantize_kernel<float>(data, bounds, out, d, scalar, 1), core::check_failure_error);
  EXPECT_THROW(range_quantize_kernel<float>(data, bounds, out, d, scalar, 0), core::check_failure_error);
  const core::static_shape* wrong[4] = {&s, &wide, &s, &s};
  EXPECT_THROW(range_quantize_kernel<float>(data, bounds, out, d, wrong, 4), core::check_failure_error);
  const core::static_shape* higher[4] = {&s, &s, &deep, &s};
  EXPECT_THROW(range_quantize_kernel<float>(data, bounds, out, d, higher, 4), core::check_failure_error);
  EXPECT_EQ(out[0], 7.0f);
}

TEST(RangeQuantizeOpTest, FloatFormulaEdges) {
  quantize_case<float> c;
  c.data_shape = {8};
  c.data = {0.0f, 10.0f, -1.0f, 11.0f, 5.0f, 2.5f, std::nanf(""), 7.5f};
  for (int k = 0; k < 4; ++k) c.shapes[k] = {};
  c.bounds[0] = {0.0f};
  c.bounds[1] = {10.0f};
  c.bounds[2] = {-1.0f};
  c.bounds[3] = {1.0f};
  const std::vector<float> r = evaluate_case(c, 3);
  EXPECT_EQ(r[0], -1.0f);  // x = input low gives output low exactly
  EXPECT_EQ(r[1], 1.0f);   // x = input high takes the top level
  EXPECT_EQ(r[2], -1.0f);
  EXPECT_EQ(r[3], 1.0f);
  EXPECT_EQ(r[4], 0.0f);
  EXPECT_EQ(r[5], -1.0f);  // 0.5 of a level rounds to the even level 0
  EXPECT_TRUE(std::isnan(r[6]));
  EXPECT_EQ(r[7], 1.0f);  // 1.5 levels round to 2
  // Input low above input high: the comparisons use the smaller and larger bound, the ratio keeps
  // its negative denominator.
  c.bounds[0] = {10.0f};
  c.bounds[1] = {0.0f};
  const std::vector<float> swapped = evaluate_case(c, 3);
  const std::vector<float> expected = expected_of(c, 3);
  for (std::size_t i = 0; i < swapped.size(); ++i) {
    if (i != 6) {
      EXPECT_EQ(swapped[i], expected[i]) << i;
    }
  }
  EXPECT_EQ(swapped[1], -1.0f);  // x = input low (now the larger bound) gives output low
  EXPECT_EQ(swapped[0], -1.0f);  // at or below the smaller bound
  EXPECT_EQ(swapped[5], 1.0f);   // (2.5 - 10) / (0 - 10) * 2 = 1.5 levels round to 2
  EXPECT_EQ(swapped[4], 0.0f);
}

TEST(RangeQuantizeOpTest, IntegerDataTakesTheTruncatedRatio) {
  quantize_case<std::int32_t> c;
  c.data_shape = {11};
  for (std::int32_t x = 0; x <= 10; ++x) c.data.push_back(x);
  for (int k = 0; k < 4; ++k) c.shapes[k] = {1};
  c.bounds[0] = {0};
  c.bounds[1] = {10};
  c.bounds[2] = {0};
  c.bounds[3] = {100};
  // The integer ratio (x - il) / (ih - il) truncates to 0 for every x inside the range, so only
  // x = ih reaches the top level.
  EXPECT_EQ(evaluate_case(c, 3), (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100}));
  EXPECT_EQ(evaluate_case(c, 3), expected_of(c, 3));
  // 2 in [0, 3] onto [0, 255] over 256 levels: 2 / 3 = 0 gives 0; 3 gives 255.
  quantize_case<std::int32_t> bytes;
  bytes.data_shape = {2};
  bytes.data = {2, 3};
  for (int k = 0; k < 4; ++k) bytes.shapes[k] = {};
  bytes.bounds[0] = {0};
  bytes.bounds[1] = {3};
  bytes.bounds[2] = {0};
  bytes.bounds[3] = {255};
  EXPECT_EQ(evaluate_case(bytes, 256), (std::vector<std::int32_t>{0, 255}));
}

TEST(RangeQuantizeOpTest, IntegerDifferencesWrapInTheirWidth) {
  // ih - il = 4e9 wraps to -294967296 (2^32 less), so does x - il at the top: the ratio there is
  // still 1 and the top level, 4 / 4 * -294967296 - 2e9 wrapped, is ih again. Inside the range
  // 2e9 / -294967296 truncates to -6 (level -24) and 1e9 / -294967296 to -3 (level -12):
  // -6 * -294967296 - 2e9 = -230196224 and -3 * -294967296 - 2e9 = -1115098112.
  quantize_case<std::int32_t> wide;
  wide.data_shape = {3};
  wide.data = {2000000000, 0, -1000000000};
  for (int k = 0; k < 4; ++k) wide.shapes[k] = {};
  wide.bounds[0] = {-2000000000};
  wide.bounds[1] = {2000000000};
  wide.bounds[2] = {-2000000000};
  wide.bounds[3] = {2000000000};
  EXPECT_EQ(evaluate_case(wide, 5), (std::vector<std::int32_t>{2000000000, -230196224, -1115098112}));
  EXPECT_EQ(evaluate_case(wide, 5), expected_of(wide, 5));
  // The full 32-bit range: ih - il wraps to -1 and 0 - il to the lowest value, whose quotient by -1
  // wraps to itself instead of trapping.
  quantize_case<std::int32_t> full = wide;
  full.data = {0};
  full.data_shape = {1};
  full.bounds[0] = {std::numeric_limits<std::int32_t>::min()};
  full.bounds[1] = {std::numeric_limits<std::int32_t>::max()};
  full.bounds[2] = {0};
  full.bounds[3] = {1};
  EXPECT_EQ(evaluate_case(full, 2), (std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min()}));
}

template <typename T>
void check_integer_type(std::mt19937& rng) {
  quantize_case<T> c;
  c.data_shape = {2, 3, 4};
  const std::int64_t low = std::is_signed_v<T> ? -50 : 0;
  std::uniform_int_distribution<std::int64_t> value(low, 100);
  for (int i = 0; i < 24; ++i) c.data.push_back(static_cast<T>(value(rng)));
  const core::static_shape shapes[4] = {{1, 3, 1}, {3, 1}, {4}, {2, 1, 4}};
  for (int k = 0; k < 4; ++k) {
    c.shapes[k] = shapes[k];
    for (std::uint64_t i = 0; i < count_of(shapes[k]); ++i) {
      c.bounds[k].push_back(static_cast<T>(k == 1 ? value(rng) + 200 : value(rng)));
    }
  }
  for (std::int64_t levels : {2, 7, 100})
    EXPECT_EQ(evaluate_case(c, levels), expected_of(c, levels)) << levels;
}

TEST(RangeQuantizeOpTest, EveryIntegerTypeMatchesTheReference) {
  std::mt19937 rng(7);
  check_integer_type<std::int32_t>(rng);
  check_integer_type<std::int64_t>(rng);
  check_integer_type<std::uint32_t>(rng);
  check_integer_type<std::uint64_t>(rng);
  // Unsigned output bounds in descending order: oh - ol wraps to 2^32 - 100, and at the top level
  // 2^32 - 100 + 100 wraps to oh = 0; inside the range the ratio 0 gives ol.
  quantize_case<std::uint32_t> c;
  c.data_shape = {3};
  c.data = {0, 5, 10};
  for (int k = 0; k < 4; ++k) c.shapes[k] = {};
  c.bounds[0] = {0};
  c.bounds[1] = {10};
  c.bounds[2] = {100};
  c.bounds[3] = {0};
  EXPECT_EQ(evaluate_case(c, 3), (std::vector<std::uint32_t>{100, 100, 0}));
  EXPECT_EQ(evaluate_case(c, 3), expected_of(c, 3));
}

TEST(RangeQuantizeOpTest, AxisAlignedBoundsApplyPerChannel) {
  quantize_case<float> c;
  c.data_shape = {2, 3, 2};
  c.data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const core::broadcast_spec axis{core::broadcast_kind::axis_aligned, 1};
  for (int k = 0; k < 4; ++k) c.shapes[k] = {3};
  c.bounds[0] = {0, 2, 4};
  c.bounds[1] = {10, 6, 8};
  c.bounds[2] = {0, 0, 0};
  c.bounds[3] = {1, 1, 1};
  const std::vector<float> got = evaluate_case(c, 2, axis);
  // The same bounds as [3, 1] under numpy-style broadcasting.
  quantize_case<float> numpy = c;
  for (int k = 0; k < 4; ++k) numpy.shapes[k] = {3, 1};
  EXPECT_EQ(got, expected_of(numpy, 2));
}

graph::output_port f32(const char* shape) {
  return input_of(core::element_type_f32, core::partial_shape_from_text(shape));
}

TEST(RangeQuantizeOpTest, Validation) {
  auto node =
      make_range_quantize_op(f32("[?,3,4]"), f32("[1,3,1]"), f32("[]"), f32("[4]"), f32("[3,1]"), 256);
  EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
  EXPECT_EQ(node->output_partial_shape(0), core::partial_shape_from_text("[?,3,4]"));
  // A bound that broadcasts the data larger: the output keeps the data's shape.
  auto larger = make_range_quantize_op(f32("[1,4]"), f32("[3,4]"), f32("[1]"), f32("[1]"), f32("[1]"), 4);
  EXPECT_EQ(larger->output_partial_shape(0), core::partial_shape_from_text("[1,4]"));
  // ...and evaluating it is refused instead of reading past the data's extent.
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_f32, {}, core::make_default_allocator())};
  graph::tensor_list inputs{tensor_of<float>(core::element_type_f32, {1, 4}, {1, 2, 3, 4}),
                            tensor_of<float>(core::element_type_f32, {3, 4}, std::vector<float>(12, 0.0f)),
                            tensor_of<float>(core::element_type_f32, {1}, {1}),
                            tensor_of<float>(core::element_type_f32, {1}, {1}),
                            tensor_of<float>(core::element_type_f32, {1}, {1})};
  EXPECT_THROW(larger->evaluate_on_host(outputs, inputs), core::check_failure_error);
  // Too few levels, higher-rank bounds, incompatible bounds, an unknown kind.
  EXPECT_THROW(make_range_quantize_op(f32("[2]"), f32("[]"), f32("[]"), f32("[]"), f32("[]"), 1),
               core::general_error);
  EXPECT_THROW(make_range_quantize_op(f32("[2]"), f32("[]"), f32("[]"), f32("[]"), f32("[]"), 0),
               core::general_error);
  EXPECT_THROW(make_range_quantize_op(f32("[3]"), f32("[2,3]"), f32("[]"), f32("[]"), f32("[]"), 4),
               core::general_error);
  EXPECT_THROW(make_range_quantize_op(f32("[2,3]"), f32("[2]"), f32("[]"), f32("[]"), f32("[]"), 4),
               core::general_error);
  EXPECT_THROW(make_range_quantize_op(f32("[2,3]"), f32("[]"), f32("[]"), f32("[]"), f32("[]"), 4,
                                      core::broadcast_spec{static_cast<core::broadcast_kind>(9), 0}),
               core::general_error);
  // Kind none merges: equal shapes pass, broadcasting ones do not.
  const core::broadcast_spec none{core::broadcast_kind::none, 0};
  EXPECT_NO_THROW(
      make_range_quantize_op(f32("[2,3]"), f32("[2,3]"), f32("[2,?]"), f32("[2,3]"), f32("..."), 4, none));
  EXPECT_THROW(
      make_range_quantize_op(f32("[2,3]"), f32("[1]"), f32("[2,3]"), f32("[2,3]"), f32("[2,3]"), 4, none),
      core::general_error);
  // Bound element types are not examined.
  EXPECT_NO_THROW(make_range_quantize_op(
      f32("[2]"), input_of(core::element_type_i32, core::partial_shape_from_text("[]")), f32("[]"), f32("[]"),
      f32("[]"), 4));
}

TEST(RangeQuantizeOpTest, AttributesAndCopies) {
  const core::broadcast_spec axis{core::broadcast_kind::axis_aligned, 1};
  auto node = make_range_quantize_op(f32("[2,3]"), f32("[3]"), f32("[3]"), f32("[3]"), f32("[3]"), 16, axis);
  recording_attribute_visitor visitor;
  visitor.store_ints[range_quantize_levels_attribute_name] = 8;
  EXPECT_TRUE(node->visit_attributes(visitor));
  ASSERT_GE(visitor.calls.size(), 2u);
  EXPECT_EQ(visitor.calls[1], "int64 levels");
  EXPECT_EQ(visitor.ints["levels"], 16);
  EXPECT_EQ(node->levels(), 8);
  auto copy = std::dynamic_pointer_cast<range_quantize_op>(
      node->clone_on_inputs({f32("[4,3]"), f32("[3]"), f32("[3]"), f32("[3]"), f32("[3]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->levels(), 8);
  EXPECT_EQ(copy->get_broadcast_spec().kind, core::broadcast_kind::axis_aligned);
  EXPECT_EQ(copy->output_partial_shape(0), core::partial_shape_from_text("[4,3]"));
  EXPECT_THROW(node->clone_on_inputs({f32("[4,3]"), f32("[3]")}), core::general_error);
}

TEST(RangeQuantizeOpTest, EvaluationErrorsAndTypes) {
  auto node = make_range_quantize_op(f32("[2]"), f32("[]"), f32("[]"), f32("[]"), f32("[]"), 4);
  const core::tensor_handle s = tensor_of<float>(core::element_type_f32, {}, {1});
  const core::tensor_handle d = tensor_of<float>(core::element_type_f32, {2}, {1, 2});
  graph::tensor_list one{
      core::tensor_handle_allocate(core::element_type_f32, {}, core::make_default_allocator())};
  EXPECT_THROW(node->evaluate_on_host(one, {d, s, s, s}), core::check_failure_error);
  graph::tensor_list two{one[0], one[0]};
  EXPECT_THROW(node->evaluate_on_host(two, {d, s, s, s, s}), core::check_failure_error);
  EXPECT_TRUE(node->has_evaluate());
  // f16 through 32-bit floats.
  auto half_node =
      make_range_quantize_op(input_of(core::element_type_f16, core::partial_shape_from_text("[2]")),
                             f32("[]"), f32("[]"), f32("[]"), f32("[]"), 3);
  EXPECT_TRUE(half_node->has_evaluate());
  auto h = [](float v) { return core::f32_to_f16(v); };
  const core::tensor_handle hs0 = tensor_of<std::uint16_t>(core::element_type_f16, {}, {h(0)});
  const core::tensor_handle hs1 = tensor_of<std::uint16_t>(core::element_type_f16, {}, {h(1)});
  bool ok = false;
  const core::tensor_handle out = evaluate(
      *half_node, core::element_type_f16,
      {tensor_of<std::uint16_t>(core::element_type_f16, {2}, {h(0.3f), h(0.8f)}), hs0, hs1, hs0, hs1}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(values_of<std::uint16_t>(out), (std::vector<std::uint16_t>{h(0.5f), h(1.0f)}));
  auto i8 = make_range_quantize_op(input_of(core::element_type_i8, core::partial_shape_from_text("[1]")),
                                   f32("[]"), f32("[]"), f32("[]"), f32("[]"), 3);
  EXPECT_FALSE(i8->has_evaluate());
  const core::tensor_handle b = integer_tensor(core::element_type_i8, {}, {0});
  bool i8_ok = true;
  evaluate(*i8, core::element_type_i8, {integer_tensor(core::element_type_i8, {1}, {1}), b, b, b, b}, &i8_ok);
  EXPECT_FALSE(i8_ok);
}

}  // namespace
}  // namespace inferium::ops
