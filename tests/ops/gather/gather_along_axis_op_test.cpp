/*
 * Checks how the gather that takes indices of the data's own rank infers its shape, vets its index
 * type and is cloned. Nodes are built on inputs that carry just a type and a shape, so no kernel
 * runs here. Rejected combinations must already throw while the node is being built.
 */
#include "inferium/ops/gather/gather_along_axis_op.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

TEST(GatherAlongAxisOpTest, ShapeTable) {
  struct row {
    const char *data, *indices;
    std::int64_t axis;
    const char* expected;  // nullptr: rejected
  };
  // The output takes the indices' shape, and lengths must agree off the axis: [4,5] with [3,2] at
  // axis 1 fails on 4 against 3, while [7,5] at axis 0 passes because 7 lies on the axis. Rank 2
  // allows axes -2 to 1, so 2 and -3 fail.
  const row rows[] = {
      {"[4,5]", "[4,2]", 1, "[4,2]"},  {"[4,5]", "[4,2]", -1, "[4,2]"}, {"[4,5]", "[3,2]", 1, nullptr},
      {"[4,5]", "[7,5]", 0, "[7,5]"},  {"...", "[2,3]", 0, "[2,3]"},    {"[4,?]", "...", 0, "[?,?]"},
      {"[4,?]", "...", 1, "[4,?]"},    {"[4,?]", "[?,3]", 0, "[?,3]"},  {"[4,5]", "[4,5,1]", 0, nullptr},
      {"...", "[]", 0, nullptr},       {"[]", "...", 0, nullptr},       {"[4,5]", "[4,2]", 2, nullptr},
      {"[4,5]", "[4,2]", -3, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.data) + " " + r.indices + " " + std::to_string(r.axis));
    auto make = [&] {
      return make_gather_along_axis_op(input_of(core::element_type_f32, ps(r.data)),
                                       input_of(core::element_type_i64, ps(r.indices)), r.axis);
    };
    if (r.expected == nullptr) {
      EXPECT_THROW(make(), core::general_error);
    } else {
      auto node = make();
      EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), r.expected);
      EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
    }
  }
}

TEST(GatherAlongAxisOpTest, IndexTypesAndClone) {
  // An index type that is still dynamic is refused as well, not put off until later.
  for (core::element_type t : {core::element_type_f32, core::element_type_u8, core::element_type_dynamic}) {
    EXPECT_THROW(
        make_gather_along_axis_op(input_of(core::element_type_f32, ps("[2,2]")), input_of(t, ps("[2,2]")), 0),
        core::general_error);
  }
  auto node = make_gather_along_axis_op(input_of(core::element_type_i8, ps("[2,3]")),
                                        input_of(core::element_type_i32, ps("[2,1]")), -1);
  auto copy = node->clone_on_inputs(
      {input_of(core::element_type_f32, ps("[5,3]")), input_of(core::element_type_i32, ps("[5,7]"))});
  auto typed = std::dynamic_pointer_cast<gather_along_axis_op>(copy);
  ASSERT_NE(typed, nullptr);
  // The axis is kept as written: -1 is not turned into 1 by inference or by cloning.
  EXPECT_EQ(typed->axis(), -1);
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)), "[5,7]");
  EXPECT_THROW(node->clone_on_inputs({input_of(core::element_type_f32, ps("[5,3]"))}), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
