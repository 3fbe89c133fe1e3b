/*
 * Checks two ways of choosing an element type from other inputs: promoting a pair of inputs to a
 * common type, and converting data to the type of a sample input. Promotion runs through a table
 * of type pairs, shapes and two switches, where a row expects either a type or a failure at
 * construction. The conversion test looks at the output type and shape, then at constant folding
 * with and without constant data.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/conversion/common_type_promotion_op.hpp"
#include "inferium/ops/conversion/element_type_conversion_like_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;
// Builds the type from its text name, so the table rows can stay plain strings.
core::element_type T(const char* name) { return core::element_type(name); }

struct promotion_row {
  const char* a;
  const char* b;
  const char* shape_a;
  const char* shape_b;
  // The first switch admits results that may lose precision or range; the second lets a scalar
  // input give way to the type of the other input.
  bool unsafe, scalar_aware;
  const char* expected;  // nullptr: a check failure
};

TEST(CommonTypePromotion, TheRuleTable) {
  // For u8 with i8 the pair is refused, becomes i16 once unsafe is set, and stays u8 if i8 is a
  // scalar and both switches are on. A scalar i32 does not narrow to i8 without unsafe, but a
  // scalar f32 beside an i8 tensor gives f32. With an unknown rank on the first input the result
  // stays dynamic, since that input could turn out to be a scalar too.
  const promotion_row rows[] = {
      {"i8", "f32", "[2]", "[2]", false, false, "f32"},
      {"i32", "f32", "[2]", "[2]", false, false, nullptr},
      {"i32", "f32", "[2]", "[2]", true, false, "f32"},
      {"u8", "i16", "[2]", "[2]", false, false, "i16"},
      {"u8", "i8", "[2]", "[2]", false, false, nullptr},
      {"u8", "i8", "[2]", "[2]", true, false, "i16"},
      {"u4", "i4", "[2]", "[2]", true, false, "i8"},
      {"u1", "i8", "[2]", "[2]", false, false, "i8"},
      {"u64", "i8", "[2]", "[2]", true, false, "f32"},
      {"u32", "i64", "[2]", "[2]", false, false, "i64"},
      {"i8", "i32", "[2]", "[2]", false, false, "i32"},
      {"u8", "u16", "[2]", "[2]", false, false, "u16"},
      {"f16", "f32", "[2]", "[2]", false, false, "f32"},
      {"bf16", "f16", "[2]", "[2]", false, false, nullptr},
      {"bf16", "f16", "[2]", "[2]", true, false, "f32"},
      {"f8e4m3", "f8e5m2", "[2]", "[2]", true, false, "f16"},
      {"boolean", "u8", "[2]", "[2]", false, false, "u8"},
      {"dynamic", "i8", "[2]", "[2]", false, false, "dynamic"},
      {"string", "dynamic", "[2]", "[2]", false, false, nullptr},
      {"i32", "u8", "[2,2]", "[]", false, true, "i32"},
      {"u8", "i8", "[2]", "[]", false, true, nullptr},
      {"u8", "i8", "[2]", "[]", true, true, "u8"},
      {"i8", "i32", "[2]", "[]", false, true, nullptr},
      {"i8", "i32", "...", "[]", false, true, "dynamic"},
      {"i8", "f32", "[2]", "[]", false, true, "f32"},
  };
  for (const promotion_row& r : rows) {
    const std::string label = std::string(r.a) + " " + r.b;
    // The operation validates while it is being constructed, so construction is wrapped in a
    // lambda to let EXPECT_THROW catch the failure.
    auto make = [&] {
      return common_type_promotion_op(input_of(T(r.a), core::partial_shape_from_text(r.shape_a)),
                                      input_of(T(r.b), core::partial_shape_from_text(r.shape_b)), r.unsafe,
                                      r.scalar_aware);
    };
    if (r.expected == nullptr) {
      EXPECT_THROW(make(), std::exception) << label;
      continue;
    }
    const common_type_promotion_op op = make();
    EXPECT_EQ(op.output_element_type(0), T(r.expected)) << label;
    EXPECT_EQ(op.output_element_type(1), T(r.expected)) << label;
    // Promotion changes types only; the second output keeps the second input's shape, also when
    // that is a scalar.
    EXPECT_EQ(op.output_partial_shape(1), core::partial_shape_from_text(r.shape_b)) << label;
  }
}

TEST(ConversionLike, TakesTheSamplesTypeAndFoldsAConstant) {
  // The sample's shape [7] does not match the data's [2,3]. Only its type may be used, so the
  // output stays [2,3].
  const element_type_conversion_like_op op(input_of(T("f32"), core::partial_shape_from_lengths({2, 3})),
                                           input_of(T("i8"), core::partial_shape_from_lengths({7})));
  EXPECT_EQ(op.output_element_type(0), T("i8"));
  EXPECT_EQ(op.output_partial_shape(0), core::partial_shape_from_lengths({2, 3}));
  const auto data =
      graph::make_constant_node_from_values(T("i32"), {3}, std::vector<std::int64_t>{1, -2, 300});
  // The sample is a graph input without a value. Folding still works, because just its element
  // type is needed.
  element_type_conversion_like_op folding(data->output_port(0),
                                          input_of(T("i64"), core::partial_shape_from_lengths({1})));
  graph::output_port_list outputs;
  ASSERT_TRUE(
      folding.fold_constants(outputs, {data->output_port(0), folding.input_source_node(1)->output_port(0)}));
  const auto folded = graph::cast_to_constant(outputs.at(0).node_shared());
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(folded->output_element_type(0), T("i64"));
  // The negative value shows that widening from i32 to i64 keeps the sign.
  EXPECT_EQ(graph::constant_values_as_vector<std::int64_t>(*folded), (std::vector<std::int64_t>{1, -2, 300}));
  element_type_conversion_like_op free(input_of(T("i32"), core::partial_shape_from_lengths({3})),
                                       input_of(T("i64"), core::partial_shape_from_lengths({1})));
  // Here the data itself is not constant, so folding must decline, though both types are known.
  EXPECT_FALSE(free.fold_constants(
      outputs, {free.input_source_node(0)->output_port(0), free.input_source_node(1)->output_port(0)}));
}

}  // namespace
}  // namespace inferium::ops
