/*
 * Builds group normalization nodes from shape texts and checks what construction accepts, what a
 * visitor sees, and what a copy or an op set lookup returns. Each table row passes data, scale,
 * bias and a group count to one factory and expects either an output shape or a general_error. The
 * second test follows one node's group count and epsilon through a visitor and a clone onto new
 * inputs.
 */
#include "inferium/ops/normalization/group_normalization_op.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

graph::output_port port(const char* shape, core::element_type t = core::element_type_f32) {
  return input_of(t, core::partial_shape_from_text(shape));
}

TEST(GroupNormalizationOpTest, ShapeTable) {
  struct row {
    const char *data, *scale, *bias;
    std::int64_t groups;
    const char* expected;  // nullptr: a check failure
  };
  // Six channels split into 3 groups but not into 4, 7, 0 or -2. With data "[2,?,4]" the count 4
  // passes although the bias has length 6: the unknown channel length stays unknown in the output
  // and is not filled in from the bias. Scale and bias lengths must still agree with each other,
  // so 6 against 5 fails there.
  const row rows[] = {
      {"[2,6,4,4]", "[6]", "[6]", 3, "[2,6,4,4]"},
      {"[2,6,4,4]", "[6]", "[6]", 4, nullptr},
      {"[2,6,4,4]", "[6]", "[6]", 7, nullptr},
      {"[2,6,4,4]", "[6]", "[6]", 0, nullptr},
      {"[2,6,4,4]", "[6]", "[6]", -2, nullptr},
      {"[2,?,4]", "[6]", "[5]", 3, nullptr},
      {"[2,6]", "[6,1]", "[6]", 3, nullptr},
      {"[6]", "[6]", "[6]", 3, nullptr},
      {"...", "[6]", "[6]", 3, "..."},
      {"[2,?,4]", "[?]", "[6]", 4, "[2,?,4]"},
      {"[2,6,4]", "[5]", "[?]", 3, nullptr},
      {"[2,6,4]", "...", "[6]", 6, "[2,6,4]"},
      {"[2,6,4]", "[6]", "[5]", 3, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.data) + " " + r.scale + " " + r.bias + " " + std::to_string(r.groups));
    if (r.expected == nullptr) {
      EXPECT_THROW(make_group_normalization_op(port(r.data), port(r.scale), port(r.bias), r.groups, 1e-5),
                   core::general_error);
      continue;
    }
    // Data is f16 while scale and bias stay f32, so the type check below shows that the output
    // follows the data.
    auto node = make_group_normalization_op(port(r.data, core::element_type_f16), port(r.scale), port(r.bias),
                                            r.groups, 1e-5);
    EXPECT_EQ(node->output_partial_shape(0), core::partial_shape_from_text(r.expected));
    EXPECT_EQ(node->output_element_type(0), core::element_type_f16);
  }
}

TEST(GroupNormalizationOpTest, AttributesCopyAndFactory) {
  auto node = make_group_normalization_op(port("[2,6,4]"), port("[6]"), port("[6]"), 2, 0.25);
  recording_attribute_visitor visitor;
  EXPECT_TRUE(node->visit_attributes(visitor));
  EXPECT_EQ(visitor.ints["num_groups"], 2);
  EXPECT_EQ(visitor.doubles["epsilon"], 0.25);
  auto copy = std::dynamic_pointer_cast<group_normalization_op>(
      node->clone_on_inputs({port("[1,4,3]"), port("[4]"), port("[4]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->group_count(), 2);
  EXPECT_EQ(copy->normalization_epsilon(), 0.25);
  EXPECT_EQ(copy->output_partial_shape(0), core::partial_shape_from_text("[1,4,3]"));
  EXPECT_THROW(node->clone_on_inputs({port("[1,4,3]"), port("[4]")}), core::general_error);
  auto made = op_set_by_number(12).create_ignoring_case("group_normalization");
  auto* typed = dynamic_cast<group_normalization_op*>(made.get());
  ASSERT_NE(typed, nullptr);
  // A node from the factory starts with 0 groups, a count the shape table rejects, so its
  // attributes must be set before it can validate.
  EXPECT_EQ(typed->group_count(), 0);
  EXPECT_EQ(op_set_by_number(11).create_ignoring_case("group_normalization"), nullptr);
}

}  // namespace
}  // namespace inferium::ops
