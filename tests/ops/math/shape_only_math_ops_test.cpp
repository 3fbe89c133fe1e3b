// The square-matrix, float-predicate and single-axis classes: validation, attributes, copies.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/ops/math/batched_square_matrix_op.hpp"
#include "inferium/ops/math/float_predicate_flags_op.hpp"
#include "inferium/ops/math/float_predicate_op.hpp"
#include "inferium/ops/math/float_predicate_second_op.hpp"
#include "inferium/ops/math/single_axis_op.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// In the shape text, ? is one unknown dimension and ... is a shape of unknown rank.
graph::output_port port(const char* shape, core::element_type t = core::element_type_f32) {
  return input_of(t, core::partial_shape_from_text(shape));
}

TEST(BatchedSquareMatrixOpTest, ShapesAndTypes) {
  // Only the last two dimensions have to agree, and an unknown one may turn out equal: [2,?,4]
  // passes because ? can be 4. The output repeats the input shape with its unknowns.
  for (const char* ok : {"[5,3,3]", "[?,3]", "...", "[2,?,4]"}) {
    auto n = make_batched_square_matrix_op(port(ok, core::element_type_f16), false);
    EXPECT_EQ(n->output_partial_shape(0), core::partial_shape_from_text(ok)) << ok;
    EXPECT_EQ(n->output_element_type(0), core::element_type_f16);
  }
  // [3] and [] have fewer than two dimensions, and [4,2,3] fails on 2 against 3 whatever its
  // leading 4.
  for (const char* bad : {"[3]", "[2,3]", "[]", "[4,2,3]"}) {
    EXPECT_THROW(make_batched_square_matrix_op(port(bad), false), core::general_error) << bad;
  }
  EXPECT_THROW(make_batched_square_matrix_op(port("[3,3]", core::element_type_i32), false),
               core::general_error);
  auto n = make_batched_square_matrix_op(port("[3,3]"), true);
  recording_attribute_visitor v;
  // The visitor offers 0 for a node built with true. The copy is then compared with the node's
  // flag as the visit left it, not with the constructor argument.
  v.store_ints["adjoint"] = 0;
  EXPECT_TRUE(n->visit_attributes(v));
  auto copy = std::dynamic_pointer_cast<batched_square_matrix_op>(n->clone_on_inputs({port("[2,4,4]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->flag(), n->flag());
  EXPECT_EQ(copy->output_partial_shape(0), core::partial_shape_from_text("[2,4,4]"));
  EXPECT_THROW(n->clone_on_inputs({}), core::general_error);
  // A node made by the op set has no constructor arguments from the caller, so this pins the
  // default flag to false.
  auto made = op_set_by_number(14).create_ignoring_case("inverse");
  auto* typed = dynamic_cast<batched_square_matrix_op*>(made.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_FALSE(typed->flag());
}

TEST(FloatPredicateOpsTest, BooleanOutputsOfRealInputs) {
  // The three predicates share these rules, so the factory is a parameter. Each takes real or
  // still unknown element types, answers in booleans with the input's shape, requires exactly one
  // input when copied, and is found in op set 10 but not in 9.
  const auto check = [](auto make, const char* name) {
    SCOPED_TRACE(name);
    auto n = make(port("[2,?]", core::element_type_f16));
    EXPECT_EQ(n->output_element_type(0), core::element_type_boolean);
    EXPECT_EQ(n->output_partial_shape(0), core::partial_shape_from_text("[2,?]"));
    EXPECT_NO_THROW(make(port("...", core::element_type_dynamic)));
    EXPECT_THROW(make(port("[2]", core::element_type_i32)), core::general_error);
    auto copy = n->clone_on_inputs({port("[7]")});
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->output_partial_shape(0), core::partial_shape_from_text("[7]"));
    EXPECT_THROW(n->clone_on_inputs({port("[7]"), port("[7]")}), core::general_error);
    EXPECT_NE(op_set_by_number(10).create_ignoring_case(name), nullptr);
    EXPECT_EQ(op_set_by_number(9).create_ignoring_case(name), nullptr);
  };
  check([](const graph::output_port& x) { return make_float_predicate_op(x); }, "is_finite");
  check([](const graph::output_port& x) { return make_float_predicate_second_op(x); }, "is_nan");
  check([](const graph::output_port& x) { return make_float_predicate_flags_op(x, false, true); }, "is_inf");
  // The shared check has already shown that this call throws; the block only looks at the message,
  // which has to name the refused type.
  try {
    make_float_predicate_op(port("[2]", core::element_type_i32));
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("i32"), std::string::npos) << e.what();
  }

  auto flags = make_float_predicate_flags_op(port("[2]"), false, true);
  recording_attribute_visitor v;
  EXPECT_TRUE(flags->visit_attributes(v));
  std::vector<std::string> fields;
  // Drops the begin and end markers and cuts each remaining record after its first space, leaving
  // the bare attribute names in visiting order. The comparison below depends on that order.
  for (const auto& c : v.calls) {
    if (c.rfind("begin ", 0) != 0 && c.rfind("end ", 0) != 0) fields.push_back(c.substr(c.find(' ') + 1));
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"detect_negative", "detect_positive"}));
  // The two flags differ, so a copy that swapped them would be caught.
  auto copy = std::dynamic_pointer_cast<float_predicate_flags_op>(flags->clone_on_inputs({port("[3]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->detect_negative());
  EXPECT_TRUE(copy->detect_positive());
  // Created through the op set, the node detects both signs by default.
  auto made = op_set_by_number(10).create_ignoring_case("is_inf");
  auto* typed = dynamic_cast<float_predicate_flags_op*>(made.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_TRUE(typed->detect_negative());
  EXPECT_TRUE(typed->detect_positive());
}

TEST(SingleAxisOpTest, AxisAgainstTheRank) {
  // For rank 3 the accepted axes run from -3 to 2, negative ones counting from the end; 3 and -4
  // are the first values outside on either side.
  for (std::int64_t axis : {-3, -1, 0, 2})
    EXPECT_NO_THROW(make_single_axis_op(port("[2,3,4]"), axis)) << axis;
  for (std::int64_t axis : {3, -4, 100})
    EXPECT_THROW(make_single_axis_op(port("[2,3,4]"), axis), core::general_error) << axis;
  // A scalar has no dimensions, so even axis 0 is out of range.
  EXPECT_THROW(make_single_axis_op(port("[]"), 0), core::general_error);
  // With an unknown rank there is nothing to check the axis against, and 42 is accepted.
  auto dynamic = make_single_axis_op(port("...", core::element_type_f16), 42);
  EXPECT_EQ(dynamic->output_element_type(0), core::element_type_f16);
  auto n = make_single_axis_op(port("[2,3,4]"), -1);
  recording_attribute_visitor v;
  // The record keeps the -1 held before the visit, unnormalized, while the node ends up with the
  // stored 2. The copies below use that new axis.
  v.store_ints["axis"] = 2;
  EXPECT_TRUE(n->visit_attributes(v));
  EXPECT_EQ(v.ints["axis"], -1);
  EXPECT_EQ(n->axis(), 2);
  auto copy = std::dynamic_pointer_cast<single_axis_op>(n->clone_on_inputs({port("[5,6,7]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->axis(), 2);
  EXPECT_THROW(n->clone_on_inputs({port("[5,6]")}), core::general_error);  // axis 2 outside rank 2
  // The default axis is 1, not the last dimension.
  auto made = op_set_by_number(5).create_ignoring_case("log_softmax");
  auto* typed = dynamic_cast<single_axis_op*>(made.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->axis(), 1);
}

}  // namespace
}  // namespace inferium::ops
