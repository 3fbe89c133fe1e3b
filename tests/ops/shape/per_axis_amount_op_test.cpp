/*
 * Checks a node that takes data, amounts and axes and gives its output the shape and element type
 * of the data. Nodes are built on inputs with declared partial shapes, so a bad combination shows
 * up as node_check_error during construction. Axis values can be checked only once they are known,
 * either from a constant input or from a tensor accessor handed straight to the shape inference.
 */
#include "inferium/ops/shape/per_axis_amount_op.hpp"

#include <gtest/gtest.h>

#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

graph::output_port axes_constant(const std::vector<std::int64_t>& values) {
  return make_constant_node_from_int64_values(core::element_type_i32, {values.size()}, values)
      ->output_port(0);
}

TEST(PerAxisAmountOpTest, ShapeTable) {
  // Amounts must be a scalar or a list as long as the axes list: "[2]" against "[3]" fails, and so
  // does "[1,1]", although it holds one element. Five axes on rank 3 data pass, because the axis
  // values are unknown here and their count is not compared with the rank.
  const struct {
    const char* data;
    const char* amounts;
    const char* axes;
    const char* expected;  // nullptr: rejected
  } rows[] = {
      {"[2,3,4]", "[]", "[2]", "[2,3,4]"},  {"[2,3,4]", "[2]", "[2]", "[2,3,4]"},
      {"[2,3,4]", "[2]", "[3]", nullptr},   {"[2,3,4]", "[2]", "[]", nullptr},
      {"[2,3,4]", "[]", "[5]", "[2,3,4]"},  {"[2,3,4]", "[1,1]", "[1]", nullptr},
      {"[2,3,4]", "[]", "[1,1]", nullptr},  {"...", "[?]", "...", "..."},
      {"[2,?,4]", "...", "[2]", "[2,?,4]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.data) + r.amounts + r.axes);
    // Construction sits in a lambda so that the throw happens inside EXPECT_THROW.
    auto make = [&] {
      return make_per_axis_amount_op(input_of(core::element_type_f32, ps(r.data)),
                                     input_of(core::element_type_i64, ps(r.amounts)),
                                     input_of(core::element_type_i32, ps(r.axes)));
    };
    if (r.expected == nullptr) {
      EXPECT_THROW(make(), graph::node_check_error);
    } else {
      auto node = make();
      EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), r.expected);
      EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
    }
  }
}

TEST(PerAxisAmountOpTest, ConstantAxesAreCheckedAgainstTheRank) {
  // For rank 3 the accepted axes run from -3 to 2, so 3 and -4 are the first values outside on
  // either side.
  auto make = [](const char* data, const std::vector<std::int64_t>& axes) {
    return make_per_axis_amount_op(input_of(core::element_type_f32, ps(data)),
                                   input_of(core::element_type_i64, ps("[]")), axes_constant(axes));
  };
  EXPECT_NO_THROW(make("[2,3,4]", {0, -1}));
  EXPECT_NO_THROW(make("[2,3,4]", {-3, 2}));
  const std::string message = error_text([&] { make("[2,3,4]", {3}); });
  EXPECT_NE(message.find("3"), std::string::npos) << message;
  EXPECT_THROW(make("[2,3,4]", {3}), graph::node_check_error);
  EXPECT_THROW(make("[2,3,4]", {-4}), graph::node_check_error);
  // Scalar data still accepts axis 0, and data of unknown rank accepts 9 because there is no rank
  // to compare it with.
  EXPECT_NO_THROW(make("[]", {0}));
  EXPECT_NO_THROW(make("...", {9}));
  // A caller's accessor supplies the axes too.
  auto node = make("[2,3,4]", {0});
  // The handles follow the input order, so index 2 holds the axes. The value 7 is rejected even
  // though the node's own constant axis 0 is valid.
  const std::vector<core::tensor_handle> tensors{
      {}, {}, tensor_of<std::int32_t>(core::element_type_i32, {1}, {7})};
  EXPECT_THROW(per_axis_amount_shape_infer(*node, {ps("[2,3,4]"), ps("[]"), ps("[1]")},
                                           vector_tensor_accessor(tensors)),
               graph::node_check_error);
  // Two input shapes instead of three are refused.
  EXPECT_THROW(per_axis_amount_shape_infer(*node, {ps("[2,3,4]"), ps("[]")}, empty_tensor_accessor()),
               graph::node_check_error);
}

TEST(PerAxisAmountOpTest, ElementTypesCopyAndFactory) {
  auto make = [](core::element_type amounts, core::element_type axes) {
    return make_per_axis_amount_op(input_of(core::element_type_u8, ps("[2,3]")), input_of(amounts, ps("[]")),
                                   input_of(axes, ps("[1]")));
  };
  EXPECT_THROW(make(core::element_type_f32, core::element_type_i32), graph::node_check_error);
  EXPECT_THROW(make(core::element_type_i64, core::element_type_u32), graph::node_check_error);
  // An element type that is still dynamic passes, while f32 amounts and u32 axes do not.
  EXPECT_NO_THROW(make(core::element_type_dynamic, core::element_type_dynamic));
  auto node = make(core::element_type_i32, core::element_type_i64);
  EXPECT_EQ(node->output_element_type(0), core::element_type_u8);
  // The clone infers again from its new inputs, so its output type is f16 and not the u8 of the
  // source node.
  auto copy = node->clone_on_inputs({input_of(core::element_type_f16, ps("[5]")),
                                     input_of(core::element_type_i64, ps("[]")),
                                     input_of(core::element_type_i64, ps("[1]"))});
  EXPECT_EQ(copy->output_element_type(0), core::element_type_f16);
  EXPECT_THROW(node->clone_on_inputs({input_of(core::element_type_f16, ps("[5]"))}), core::general_error);
  // Membership starts at set 7 and holds through 15.
  for (std::size_t k = 1; k <= 15; ++k) {
    EXPECT_EQ(op_set_by_number(k).contains(per_axis_amount_op_type_info()), k >= 7) << k;
  }
  per_axis_amount_op empty;
  EXPECT_EQ(empty.input_count(), 0u);
}

}  // namespace
}  // namespace inferium::ops
