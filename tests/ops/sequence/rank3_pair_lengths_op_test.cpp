/*
 * Infers the output shape and element type of a four-input node and checks them, or checks that
 * construction fails. Shapes are written as text, where ? is an unknown length, 3..9 a range and
 * ... an unknown rank. The first test varies the shapes under a fixed element type; the second
 * varies the types under fixed shapes, then copies a node onto new inputs.
 */
#include "inferium/ops/sequence/rank3_pair_lengths_op.hpp"

#include <gtest/gtest.h>

#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

struct pair_case {
  // Kept in constructor order: two shapes that must agree at rank 3, a list whose length must fit
  // their middle axis, and a scalar.
  const char* shapes[4];
  const char* expected;  // nullptr: a failure
};

TEST(Rank3PairLengthsOpTest, ShapeTable) {
  // The first two shapes merge axis by axis, and the length of the third narrows the middle one:
  // 1..6 merged with ? stays 1..6, and 3..9 then cuts it to 3..6. If neither leading shape has a
  // known rank, the result has none either, whatever the third says.
  const pair_case cases[] = {
      {{"[5,2,3]", "[5,2,3]", "[2]", "[]"}, "[5,2,3]"},
      {{"[5,?,3]", "[?,2,3]", "[2]", "[]"}, "[5,2,3]"},
      {{"[5,?,3]", "[5,?,3]", "[4]", "[]"}, "[5,4,3]"},
      {{"[5,1..6,3]", "[5,?,3]", "[3..9]", "..."}, "[5,3..6,3]"},
      {{"...", "...", "[2]", "[]"}, "..."},
      {{"...", "[5,?,3]", "[4]", "[]"}, "[5,4,3]"},
      {{"[5,2,3]", "[5,2,3]", "...", "[]"}, "[5,2,3]"},
      {{"[5,2,3]", "[5,2,3]", "[3]", "[]"}, nullptr},
      {{"[5,2,3]", "[5,2,3]", "[2]", "[1]"}, nullptr},
      {{"[5,2,3]", "[5,3,3]", "[2]", "[]"}, nullptr},
      {{"[5,2]", "[5,2]", "[2]", "[]"}, nullptr},
      {{"[5,2,3]", "[5,2,3]", "[2,1]", "[]"}, nullptr},
  };
  const core::element_type f32 = core::element_type_f32;
  for (const pair_case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.shapes[0] << " " << c.shapes[1] << " " << c.shapes[2] << " " << c.shapes[3]);
    // Validation runs in the constructor, so building is deferred until the call inside
    // EXPECT_THROW.
    const auto make = [&] {
      return std::make_shared<rank3_pair_lengths_op>(
          input_of(f32, core::partial_shape_from_text(c.shapes[0])),
          input_of(f32, core::partial_shape_from_text(c.shapes[1])),
          input_of(f32, core::partial_shape_from_text(c.shapes[2])),
          input_of(f32, core::partial_shape_from_text(c.shapes[3])));
    };
    if (c.expected == nullptr) {
      EXPECT_THROW(make(), graph::node_check_error);
    } else {
      EXPECT_EQ(core::partial_shape_to_text(make()->output_partial_shape(0)), c.expected);
    }
  }
}

TEST(Rank3PairLengthsOpTest, ElementTypesAndCopy) {
  const auto make = [](core::element_type a, core::element_type b, core::element_type c,
                       core::element_type d) {
    return std::make_shared<rank3_pair_lengths_op>(input_of(a, core::partial_shape_from_text("[5,2,3]")),
                                                   input_of(b, core::partial_shape_from_text("[5,2,3]")),
                                                   input_of(c, core::partial_shape_from_text("[2]")),
                                                   input_of(d, core::partial_shape_from_text("[]")));
  };
  const core::element_type i32 = core::element_type_i32, f32 = core::element_type_f32,
                           dyn = core::element_type_dynamic, boolean = core::element_type_boolean;
  EXPECT_EQ(make(i32, i32, i32, i32)->output_element_type(0), i32);
  // A dynamic type yields to the known type beside it, so two f32 inputs are enough to settle the
  // output type.
  EXPECT_EQ(make(dyn, f32, dyn, f32)->output_element_type(0), f32);
  EXPECT_THROW(make(f32, i32, i32, i32), graph::node_check_error);
  EXPECT_THROW(make(i32, i32, i32, f32), graph::node_check_error);
  EXPECT_THROW(make(boolean, boolean, boolean, boolean), graph::node_check_error);
  auto node = make(f32, f32, f32, f32);
  // The copy infers its shape afresh: 7 comes from the new inputs, where the original node had 2.
  auto copy = node->clone_on_inputs({input_of(f32, core::partial_shape_from_text("[1,7,2]")),
                                     input_of(f32, core::partial_shape_from_text("[1,?,2]")),
                                     input_of(f32, core::partial_shape_from_text("[7]")),
                                     input_of(f32, core::partial_shape_from_text("[]"))});
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)), "[1,7,2]");
  EXPECT_THROW(node->clone_on_inputs({input_of(f32, core::partial_shape_from_text("[1,7,2]"))}),
               core::general_error);
}

}  // namespace
}  // namespace inferium::ops
