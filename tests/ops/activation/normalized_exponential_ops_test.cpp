/*
 * Compares both softmax node versions with a long double reference and tests their axis rules,
 * element types, attributes and copies. The main path draws random input, evaluates a node on it,
 * then checks each element and the sum of each line along the axis. Version one takes an unsigned
 * axis and version two a signed one that may count from the end, so reference calls need the axis
 * made non-negative first. An axis is checked at construction when the rank is known and against
 * the real tensor otherwise.
 */
#include "inferium/ops/activation/normalized_exponential_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "inferium/core/float16.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// Softmax along `axis` in long double, written straight from the definition.
std::vector<long double> reference_softmax(const std::vector<long double>& x, const core::static_shape& shape,
                                           std::size_t axis) {
  // The tensor is seen as outer * length * inner. For shape {2,3,4,5} and axis 1 that is 2 * 3 *
  // 20, and element (o, a, i) lies at (o * 3 + a) * 20 + i.
  std::size_t outer = 1, inner = 1;
  for (std::size_t k = 0; k < axis; ++k) outer *= shape[k];
  for (std::size_t k = axis + 1; k < shape.size(); ++k) inner *= shape[k];
  const std::size_t length = shape[axis];
  std::vector<long double> y(x.size());
  for (std::size_t o = 0; o < outer; ++o) {
    for (std::size_t i = 0; i < inner; ++i) {
      // Subtracting the line's maximum leaves the quotient unchanged but makes the largest
      // exponent 0. The sum is then at least 1 for finite input, where exp(1000) would overflow a
      // double and a line near -30000 would sum to 0.
      long double m = -std::numeric_limits<long double>::infinity();
      for (std::size_t a = 0; a < length; ++a) m = std::max(m, x[(o * length + a) * inner + i]);
      long double s = 0;
      for (std::size_t a = 0; a < length; ++a) s += std::exp(x[(o * length + a) * inner + i] - m);
      for (std::size_t a = 0; a < length; ++a) {
        const std::size_t at = (o * length + a) * inner + i;
        y[at] = std::exp(x[at] - m) / s;
      }
    }
  }
  return y;
}

// Checks values against the reference and that every line along the axis sums to 1.
template <typename T>
void expect_softmax(const std::vector<T>& got, const std::vector<T>& input, const core::static_shape& shape,
                    std::size_t axis, long double tolerance) {
  // Widening to long double is exact, so the reference works on the same rounded values that the
  // node received.
  const std::vector<long double> x(input.begin(), input.end());
  const std::vector<long double> want = reference_softmax(x, shape, axis);
  // A fatal assertion returns from this helper alone, and the caller goes on to the next axis.
  // Here it also prevents indexing past the shorter vector.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(std::isfinite(got[i])) << i;
    EXPECT_NEAR(static_cast<long double>(got[i]), want[i], tolerance) << "element " << i << " axis " << axis;
  }
  std::size_t outer = 1, inner = 1;
  for (std::size_t k = 0; k < axis; ++k) outer *= shape[k];
  for (std::size_t k = axis + 1; k < shape.size(); ++k) inner *= shape[k];
  for (std::size_t o = 0; o < outer; ++o) {
    for (std::size_t i = 0; i < inner; ++i) {
      long double s = 0;
      for (std::size_t a = 0; a < shape[axis]; ++a) s += got[(o * shape[axis] + a) * inner + i];
      // Each of the line's elements may be off by the tolerance, so the allowance is multiplied by
      // the length: five elements at 2e-6 give 1e-5.
      EXPECT_NEAR(s, 1.0L, tolerance * shape[axis]) << "line sum, axis " << axis;
    }
  }
}

template <typename T>
std::vector<T> random_values(std::size_t n, double offset, double spread, unsigned seed) {
  // An explicit seed makes a run repeatable. The standard fixes the engine's sequence but not the
  // distribution's mapping, so values may differ between standard libraries.
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> d(-spread, spread);
  std::vector<T> v(n);
  // Rounding to T happens here, before the values serve as input and reference. Near -30000
  // neighbouring f32 values are about 0.002 apart.
  for (T& x : v) x = static_cast<T>(offset + d(engine));
  return v;
}

// Meant for float and double: a T that is not four bytes wide is labelled f64.
template <typename T>
core::element_type type_of() {
  return sizeof(T) == 4 ? core::element_type_f32 : core::element_type_f64;
}

template <typename T>
void check_every_axis(long double tolerance) {
  // The product of the dimensions, 120, must equal the number of values drawn below.
  const core::static_shape shape{2, 3, 4, 5};
  // Ordinary values, and values far beyond the range where exp overflows or underflows.
  for (const double offset : {0.0, 1000.0, -30000.0, 88.5}) {
    // With offset 88.5 the values run from 68.5 to 108.5, on both sides of about 88.7, where exp
    // overflows f32.
    const std::vector<T> input = random_values<T>(120, offset, 20.0, static_cast<unsigned>(offset) + 7);
    const core::tensor_handle data = tensor_of(type_of<T>(), shape, input);
    for (std::int64_t axis = -4; axis < 4; ++axis) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << " axis " << axis);
      normalized_exponential_op_v2 v2(input_of(type_of<T>(), ps("[2,3,4,5]")), axis);
      // Axis -4 becomes 0 and -1 becomes 3; the reference indexes the shape with it directly.
      const std::size_t positive = static_cast<std::size_t>(axis < 0 ? axis + 4 : axis);
      expect_softmax(values_of<T>(evaluate(v2, type_of<T>(), {data})), input, shape, positive, tolerance);
      // Negative axes are left out for version one, since the cast to unsigned would turn -1 into
      // a huge number.
      if (axis >= 0) {
        normalized_exponential_op_v1 v1(input_of(type_of<T>(), ps("[2,3,4,5]")),
                                        static_cast<std::uint64_t>(axis));
        expect_softmax(values_of<T>(evaluate(v1, type_of<T>(), {data})), input, shape, positive, tolerance);
      }
    }
  }
}

TEST(NormalizedExponentialTest, EveryAxisMatchesTheReferenceAndSumsToOne) {
  // The bounds are about 17 times the f32 epsilon and 45 times the f64 epsilon.
  check_every_axis<float>(2e-6L);
  check_every_axis<double>(1e-14L);
}

TEST(NormalizedExponentialTest, SpecialRows) {
  const float inf = std::numeric_limits<float>::infinity();
  normalized_exponential_op_v2 node(input_of(core::element_type_f32, ps("[3,3]")), -1);
  const std::vector<float> got = values_of<float>(
      evaluate(node, core::element_type_f32,
               {tensor_of<float>(core::element_type_f32, {3, 3}, {2, 2, 2, 1, inf, 0, -inf, 0, -inf})}));
  // Equal values: 1/3 each; a row with +infinity becomes NaN; minus infinity gives exactly 0.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], 1.0f / 3.0f, 1e-7f);
  // One infinity spoils its whole row: with the maximum subtracted, inf - inf is NaN, and the sum
  // carries that into the other elements.
  for (int i = 3; i < 6; ++i) EXPECT_TRUE(std::isnan(got[i]));
  EXPECT_EQ(got[6], 0.0f);
  // The exact 1 follows because both neighbours contribute exp(-inf) = 0, leaving exp(0) / 1.
  EXPECT_EQ(got[7], 1.0f);
  EXPECT_EQ(got[8], 0.0f);
}

TEST(NormalizedExponentialTest, AxisChecksAtValidation) {
  // Over rank 2 the unsigned axis may be 0 or 1 and the signed one -2 to 1. The values tested lie
  // at those limits and one step outside them.
  EXPECT_THROW(normalized_exponential_op_v1(input_of(core::element_type_f32, ps("[2,3]")), 2),
               core::general_error);
  EXPECT_NO_THROW(normalized_exponential_op_v1(input_of(core::element_type_f32, ps("[2,3]")), 1));
  EXPECT_THROW(normalized_exponential_op_v2(input_of(core::element_type_f32, ps("[2,3]")), -3),
               core::general_error);
  EXPECT_THROW(normalized_exponential_op_v2(input_of(core::element_type_f32, ps("[2,3]")), 2),
               core::general_error);
  EXPECT_NO_THROW(normalized_exponential_op_v2(input_of(core::element_type_f32, ps("[2,3]")), -2));
  // A dynamic rank is not checked; the output keeps the input's shape.
  normalized_exponential_op_v2 dynamic(input_of(core::element_type_f32, ps("...")), 7);
  EXPECT_EQ(core::partial_shape_to_text(dynamic.output_partial_shape(0)), "...");
  EXPECT_EQ(dynamic.output_element_type(0), core::element_type_f32);
}

TEST(NormalizedExponentialTest, AxisChecksAtEvaluation) {
  const core::tensor_handle data = tensor_of<float>(core::element_type_f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  // Both versions accept any axis over a dynamic rank, so evaluation checks it against the tensor.
  normalized_exponential_op_v1 v1(input_of(core::element_type_f32, ps("...")), 2);
  // The tensor has rank 2, so axis 2 is one past the end, as -3 below is one before the start.
  EXPECT_THROW(evaluate(v1, core::element_type_f32, {data}), core::general_error);
  normalized_exponential_op_v2 v2(input_of(core::element_type_f32, ps("...")), -3);
  EXPECT_THROW(evaluate(v2, core::element_type_f32, {data}), core::general_error);
  // Wrong tensor counts.
  graph::tensor_list none;
  EXPECT_THROW(v2.evaluate_on_host(none, {data}), core::general_error);
  EXPECT_THROW(evaluate(v2, core::element_type_f32, {data, data}), core::general_error);
  EXPECT_THROW(evaluate(v1, core::element_type_f32, {}), core::general_error);
}

TEST(NormalizedExponentialTest, TypesAndPromotion) {
  normalized_exponential_op_v2 f16(input_of(core::element_type_f16, ps("[4]")), 0);
  EXPECT_TRUE(f16.has_evaluate());
  const std::vector<float> x{0.5f, -1.0f, 2.0f, 0.0f};
  std::vector<std::uint16_t> bits;
  for (float v : x) bits.push_back(core::f32_to_f16(v));
  bool ok = false;
  const std::vector<std::uint16_t> got = values_of<std::uint16_t>(
      evaluate(f16, core::element_type_f16, {tensor_of(core::element_type_f16, {4}, bits)}, &ok));
  ASSERT_TRUE(ok);
  // These four inputs are exactly representable in f16, so the reference starts from the same
  // numbers as the node.
  const std::vector<long double> want = reference_softmax({0.5L, -1.0L, 2.0L, 0.0L}, {4}, 0);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(core::f16_to_f32(got[i]), want[i], 1e-3L);

  for (const core::element_type t :
       {core::element_type_bf16, core::element_type_f32, core::element_type_f64}) {
    EXPECT_TRUE(normalized_exponential_op_v1(input_of(t, ps("[4]")), 0).has_evaluate()) << t;
  }
  normalized_exponential_op_v1 integers(input_of(core::element_type_i32, ps("[2]")), 0);
  EXPECT_FALSE(integers.has_evaluate());
  // The flag still holds true from the f16 run, so the false below shows that this evaluation
  // reported its refusal.
  evaluate(integers, core::element_type_i32, {tensor_of<std::int32_t>(core::element_type_i32, {2}, {1, 2})},
           &ok);
  EXPECT_FALSE(ok);
}

TEST(NormalizedExponentialTest, AttributesDefaultsAndCopies) {
  const std::unique_ptr<graph::node_base> first = normalized_exponential_op_v1_default_factory();
  const std::unique_ptr<graph::node_base> second = normalized_exponential_op_v2_default_factory();
  recording_attribute_visitor visitor;
  first->visit_attributes(visitor);
  EXPECT_EQ(visitor.ints.at("axis"), 0);
  recording_attribute_visitor visitor2;
  second->visit_attributes(visitor2);
  EXPECT_EQ(visitor2.ints.at("axis"), 1);

  normalized_exponential_op_v2 node(input_of(core::element_type_f32, ps("[2,3,4]")), -2);
  recording_attribute_visitor store;
  // A stored entry makes the visitor write to the node. It records the old value first, which is
  // why -2 is seen below while the node ends up with 2. The recorded -2 also shows that the axis
  // is kept as given, not turned into 1 for rank 3.
  store.store_ints["axis"] = 2;
  node.visit_attributes(store);
  EXPECT_EQ(store.ints.at("axis"), -2);
  EXPECT_EQ(node.axis(), 2);
  // The copy must take the axis as it stands after the visit, and its element type from the new
  // input.
  const graph::node_ptr copy = node.clone_on_inputs({input_of(core::element_type_f64, ps("[5,6,7]"))});
  // Cloning returns a base pointer; the cast proves that the copy is a version two node.
  const auto* typed = dynamic_cast<const normalized_exponential_op_v2*>(copy.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->axis(), 2);
  EXPECT_EQ(typed->output_element_type(0), core::element_type_f64);

  normalized_exponential_op_v1 v1(input_of(core::element_type_f32, ps("[2,3,4]")), 1);
  recording_attribute_visitor v1_store;
  v1_store.store_ints["axis"] = 2;
  v1.visit_attributes(v1_store);
  EXPECT_EQ(v1_store.ints.at("axis"), 1);
  EXPECT_EQ(v1.axis(), 2u);
  EXPECT_EQ(v1.clone_on_inputs({input_of(core::element_type_f32, ps("[2,3,4]"))})->type_name(),
            v1.type_name());
  EXPECT_EQ(std::string(normalized_exponential_op_v1::type_info().name), "softmax");
  // Both versions share this name, so it cannot tell them apart.
  EXPECT_EQ(std::string(normalized_exponential_op_v2::type_info().name), "softmax");
}

}  // namespace
}  // namespace inferium::ops
