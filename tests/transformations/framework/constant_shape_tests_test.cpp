/*
 * Checks helpers that answer questions about constants and shapes or build small folded nodes.
 * Many checks are tables or pairs in which an accepted case stands next to a nearly identical
 * refused one, which pins down where each rule ends. The tests keep two kinds of refusal apart: a
 * false result for input that does not qualify, and an exception for a type, name, size or rank
 * that cannot be handled.
 */
#include "inferium/transformations/framework/constant_shape_tests.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::transformations {
namespace {

core::partial_shape ps(const char* text) { return core::partial_shape_from_text(text); }

// T is the type of the values passed in and may differ from the element type: f16 constants are
// made from floats and i4 constants from 64-bit integers.
template <typename T>
std::shared_ptr<graph::constant_node> constant(core::element_type type, std::vector<T> values) {
  return std::make_shared<graph::constant_node>(type, core::static_shape{values.size()}, values);
}

// The void pointer hands over the bytes of the double itself, so the element type must be f64 to
// match them.
std::shared_ptr<graph::constant_node> f64_constant(double value) {
  return std::make_shared<graph::constant_node>(core::element_type_f64, core::static_shape{1},
                                                static_cast<const void*>(&value));
}

std::shared_ptr<graph::graph_input_node> input(core::element_type type, const char* shape) {
  return graph::make_graph_input_node(type, ps(shape));
}

TEST(ConstantShapeTests, UniformValuesReadAsFloat) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct row {
    std::shared_ptr<graph::constant_node> c;
    bool check_range;
    bool ok;
    float value;
  };
  // NaN is refused even when it is the only element. The largest u64, 2^64 - 1, does not fit into
  // the 24 significant bits of a float and rounds to 2^64, which is accepted. The value column
  // means nothing in refused rows and is not compared there.
  const std::vector<row> rows = {
      {constant(core::element_type_f32, std::vector<float>{2.5f, 2.5f, 2.5f}), true, true, 2.5f},
      {constant(core::element_type_f32, std::vector<float>{2.5f, 2.5f, 3.0f}), true, false, 0},
      {constant(core::element_type_f32, std::vector<float>{nan, nan}), true, false, 0},
      {constant(core::element_type_f32, std::vector<float>{nan}), true, false, 0},
      {constant(core::element_type_f16, std::vector<float>{0.5f, 0.5f}), true, true, 0.5f},
      {constant(core::element_type_bf16, std::vector<float>{-3.0f}), true, true, -3.0f},
      {f64_constant(1e300), true, false, 0},
      {constant(core::element_type_i64, std::vector<std::int64_t>{-7, -7}), true, true, -7.0f},
      {constant(core::element_type_i4, std::vector<std::int64_t>{-2, -2, -2}), true, true, -2.0f},
      {constant(core::element_type_u8, std::vector<std::int64_t>{200, 200}), true, true, 200.0f},
      {constant(core::element_type_u64, std::vector<std::uint64_t>{~std::uint64_t{0}}), true, true,
       18446744073709551616.0f},
      {constant(core::element_type_i32, std::vector<std::int64_t>{1, 2}), true, false, 0},
      // No elements: nothing to read, so no value.
      {std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{0}), true, false, 0},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // No accepted row expects -1, so a call that returns true without writing its result is
    // noticed.
    float out = -1;
    EXPECT_EQ(constant_uniform_value_as_float(rows[i].c, out, rows[i].check_range), rows[i].ok) << i;
    if (rows[i].ok) {
      EXPECT_EQ(out, rows[i].value) << i;
    }
  }
  // Out of the float range: accepted (as infinity) only without the range check.
  float out = 0;
  auto big = f64_constant(1e300);
  EXPECT_TRUE(constant_uniform_value_as_float(big, out, false));
  EXPECT_EQ(out, INFINITY);
  // Just above the largest float but nearer to it than to 2^128: rounds to it, within range.
  EXPECT_TRUE(constant_uniform_value_as_float(f64_constant(0x1.fffffe8p+127), out, true));
  EXPECT_EQ(out, std::numeric_limits<float>::max());
  // Exactly halfway between the largest float and 2^128. Ties round to the even neighbour, which
  // here means infinity, so the range check refuses it; the value above lies only a quarter of the
  // way up.
  EXPECT_FALSE(constant_uniform_value_as_float(f64_constant(-0x1.ffffffp+127), out, true));

  auto one = constant(core::element_type_f32, std::vector<float>{1.0f});
  // The difference must be strictly below the tolerance: 0 is not below 0, and 0.5 is not below
  // 0.5 in the last check.
  EXPECT_FALSE(constant_value_is_close(one, 1.0f, 0.0f));
  EXPECT_TRUE(constant_value_is_close(one, 1.0f, 1e-6f));
  EXPECT_FALSE(constant_value_is_close(one, 1.5f, 0.5f));

  auto boolean = constant(core::element_type_boolean, std::vector<std::int64_t>{1});
  // The name is set so that the error text can be searched for it; a boolean constant raises an
  // error instead of returning false.
  boolean->set_given_name("flags");
  testing::expect_general_error_quoting("flags",
                                        [&] { constant_uniform_value_as_float(boolean, out, true); });
}

TEST(ConstantShapeTests, RawValuesCopyTheBufferWhole) {
  auto c = constant(core::element_type_i32, std::vector<std::int64_t>{1, -2, 3});
  std::vector<std::int16_t> halves;
  constant_raw_values_as_vector(*c, halves);
  // Bytes are copied without converting values, so each 32-bit integer fills two 16-bit slots, low
  // half first on a little-endian machine: 1 gives 1, 0, and -2, which is 0xFFFFFFFE, gives -2,
  // -1.
  EXPECT_EQ(halves, (std::vector<std::int16_t>{1, 0, -2, -1, 3, 0}));
  std::vector<std::int32_t> same;
  constant_raw_values_as_vector(*c, same);
  EXPECT_EQ(same, (std::vector<std::int32_t>{1, -2, 3}));
  std::vector<double> wider;
  // Three 32-bit values take 12 bytes, which is not a whole number of 8-byte doubles. The empty
  // constant below has 0 bytes and fits any element size.
  EXPECT_THROW(constant_raw_values_as_vector(*c, wider), core::check_failure_error);
  auto empty = std::make_shared<graph::constant_node>(core::element_type_u8, core::static_shape{0});
  constant_raw_values_as_vector(*empty, wider);
  EXPECT_TRUE(wider.empty());
}

TEST(ConstantShapeTests, ShapeComparisons) {
  struct row {
    const char* a;
    const char* b;
    bool broadcasts;
  };
  // The second shape must stretch to the first without changing it, compared from the last
  // dimension. `[3,1]` fits `[2,3,4]` because 1 stretches to 4 and the missing leading dimension
  // is allowed, while `[2,4]` fails on 2 against 3. A 1 against an unknown dimension is refused,
  // as are a higher rank and an unknown rank.
  const row rows[] = {{"[2,3,4]", "[3,1]", true},  {"[2,3,4]", "[2,4]", false}, {"[2,?,4]", "[4]", true},
                      {"[2,?,4]", "[1,4]", false}, {"[3]", "[1,3]", false},     {"[...]", "[1]", false},
                      {"[2,3]", "[]", true}};
  for (const row& r : rows)
    EXPECT_EQ(shape_broadcasts_into(ps(r.a), ps(r.b)), r.broadcasts) << r.a << " " << r.b;

  // The first dimension is passed over only when it is dynamic, so `?` matches 7 but 2 does not;
  // the remaining dimensions must be equal in any case.
  EXPECT_TRUE(shapes_equal_ignoring_dynamic_first_dimension(ps("[?,3]"), ps("[7,3]")));
  EXPECT_FALSE(shapes_equal_ignoring_dynamic_first_dimension(ps("[2,3]"), ps("[7,3]")));
  EXPECT_FALSE(shapes_equal_ignoring_dynamic_first_dimension(ps("[?,3]"), ps("[7,4]")));
  // Rank 0 has no first dimension to pass over, so the call throws even for two equal shapes.
  EXPECT_THROW(shapes_equal_ignoring_dynamic_first_dimension(ps("[]"), ps("[]")), core::general_error);
}

TEST(ConstantShapeTests, DependsOnlyOnConstantsOnceAcrossReconvergingPaths) {
  auto a = constant(core::element_type_f32, std::vector<float>{1});
  auto b = constant(core::element_type_f32, std::vector<float>{2});
  EXPECT_TRUE(depends_only_on_constants(
      ops::make_element_wise_add_op(a->output_port(0), b->output_port(0))->output_port(0)));
  auto x = input(core::element_type_f32, "[1]");
  // A single input that is not constant is enough to make the answer false.
  EXPECT_FALSE(depends_only_on_constants(
      ops::make_element_wise_add_op(a->output_port(0), x->output_port(0))->output_port(0)));
  // A chain of 64 diamonds has 2^64 paths; with each producer examined once it finishes at once.
  graph::node_ptr top = a;
  // Both inputs of each add read the same output, so every step doubles the number of paths back
  // to `a`.
  for (int i = 0; i < 64; ++i) top = ops::make_element_wise_add_op(top->output_port(0), top->output_port(0));
  EXPECT_TRUE(depends_only_on_constants(top->output_port(0)));
}

TEST(ConstantShapeTests, SecondDimensionRecognition) {
  auto a = input(core::element_type_f32, "[1,64,8]");
  // The name is negative, so false means recognised: every element has to equal the second
  // dimension, 64. One differing element, as in {64, 32}, is enough to lose it.
  EXPECT_FALSE(
      not_known_as_second_dimension(a, constant(core::element_type_i64, std::vector<std::int64_t>{64, 64})));
  EXPECT_TRUE(
      not_known_as_second_dimension(a, constant(core::element_type_i64, std::vector<std::int64_t>{64, 32})));
  EXPECT_TRUE(not_known_as_second_dimension(a, a));

  // With the second dimension unknown there is no number to compare, so only the way the value is
  // computed can identify it.
  auto d = input(core::element_type_f32, "[1,?,8]");
  // Builds the usual way to read one dimension at run time: take the shape of `source`, then
  // gather the entry at `index`.
  auto gather_of = [](const graph::node_ptr& source, std::int64_t index, std::int64_t axis) {
    return ops::make_gather_op_3(
        ops::make_shape_of_op(source->output_port(0))->output_port(0),
        constant(core::element_type_i64, std::vector<std::int64_t>{index})->output_port(0),
        constant(core::element_type_i64, std::vector<std::int64_t>{axis})->output_port(0), 0);
  };
  EXPECT_FALSE(not_known_as_second_dimension(d, gather_of(d, 1, 0)));
  EXPECT_TRUE(not_known_as_second_dimension(d, gather_of(d, 2, 0)));
  // The gather must read the shape of the very same node; another input with an equal shape does
  // not count.
  EXPECT_TRUE(not_known_as_second_dimension(d, gather_of(input(core::element_type_f32, "[1,?,8]"), 1, 0)));
}

TEST(ConstantShapeTests, FoldedTakesAndActivations) {
  auto data = constant(core::element_type_i64, std::vector<std::int64_t>{10, 20, 30});
  // The cast gives null unless the result is a constant, so the check for null proves that the
  // take was folded.
  auto taken = std::dynamic_pointer_cast<graph::constant_node>(
      take_elements_folded(data, {2, 0}, {}, core::element_type_i64));
  ASSERT_NE(taken, nullptr);
  // The elements come in the order of the indexes, not of the data: index 2 gives 30, then index 0
  // gives 10.
  EXPECT_EQ(graph::constant_values_as_vector<std::int64_t>(*taken), (std::vector<std::int64_t>{30, 10}));
  auto x = input(core::element_type_f32, "[4,5,6]");
  // `x` itself is not constant, but its shape `[4,5,6]` is fully known, so entries 2 and 1 fold to
  // 6 and 5.
  auto dims = std::dynamic_pointer_cast<graph::constant_node>(
      take_shape_dimensions_folded(x->output_port(0), {2, 1}, {}, core::element_type_i32));
  ASSERT_NE(dims, nullptr);
  EXPECT_EQ(graph::constant_values_as_vector<std::int64_t>(*dims), (std::vector<std::int64_t>{6, 5}));

  EXPECT_EQ(make_activation_by_name("relu", x->output_port(0))->type_name(), "relu");
  EXPECT_EQ(make_activation_by_name("sigmoid", x->output_port(0))->type_name(), "sigmoid");
  EXPECT_EQ(make_activation_by_name("tanh", x->output_port(0))->type_name(), "tanh");
  // An unknown name is an error that quotes the name, not a null result.
  testing::expect_general_error_quoting("gelu", [&] { make_activation_by_name("gelu", x->output_port(0)); });
}

}  // namespace
}  // namespace inferium::transformations
