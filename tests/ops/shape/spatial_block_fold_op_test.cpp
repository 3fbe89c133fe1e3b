/*
 * Covers an operation that divides both spatial lengths of a rank 4 shape by a block edge and
 * multiplies the channels by the edge squared. Shapes are inferred while a node is built, so the
 * tests build nodes from text shapes and read either the output shape or the exception. The rest
 * checks the stride setter, attribute visiting, copying onto new inputs and membership in the
 * numbered op sets.
 */
#include "inferium/ops/shape/spatial_block_fold_op.hpp"

#include <gtest/gtest.h>

#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

std::shared_ptr<spatial_block_fold_op> make(const char* data, const std::vector<std::int64_t>& strides) {
  return make_spatial_block_fold_op(input_of(core::element_type_u8, ps(data)), strides);
}

TEST(SpatialBlockFoldOpTest, ShapeTable) {
  // Only the first stride counts: {5, 7} turns [1,25,10,15] into 25 * 25 = 625 channels and
  // lengths 10 / 5 and 15 / 5. An interval must contain a multiple of the edge: 4..7 holds 6,
  // giving 2, while 4..5 holds none.
  const struct {
    const char* data;
    std::vector<std::int64_t> strides;
    const char* expected;  // nullptr: rejected
  } rows[] = {
      {"[1,4,6,8]", {2, 2}, "[1,16,3,4]"},
      {"[1,4,6,8]", {3}, nullptr},
      {"[1,16,6,8]", {4}, nullptr},
      {"[1,9,4..7,9]", {3}, "[1,81,2,3]"},
      {"[1,9,4..5,9]", {3}, nullptr},
      {"[1,2..20,6,6]", {2}, "[1,8..80,3,3]"},
      {"...", {2}, "..."},
      {"[1,4,6]", {2}, nullptr},
      {"[1,25,10,15]", {5, 7}, "[1,625,2,3]"},
      {"[1,4,6,8]", {1}, "[1,4,6,8]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.data);
    if (r.expected == nullptr) {
      EXPECT_THROW(make(r.data, r.strides), graph::node_check_error);
    } else {
      auto node = make(r.data, r.strides);
      EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), r.expected);
      EXPECT_EQ(node->output_element_type(0), core::element_type_u8);
    }
  }
}

// A block edge below 1 has no meaning (and 0 would divide by zero): validation rejects it.
TEST(SpatialBlockFoldOpTest, EmptyStridesAndEdgesBelowOneAreRejected) {
  const std::string empty = error_text([] { make("[1,4,6,8]", {}); });
  EXPECT_NE(empty.find("needs a stride"), std::string::npos) << empty;
  for (std::int64_t b : {0, -1, -3}) {
    const std::string text = error_text([&] { make("[1,4,6,8]", {b}); });
    EXPECT_NE(text.find("positive length"), std::string::npos) << text;
    // The edge is checked even when the shape is entirely unknown.
    EXPECT_THROW(make("...", {b}), graph::node_check_error);
  }
  // The square of this edge, 2^80, does not fit in 64 bits.
  EXPECT_THROW(make("[1,4,6,8]", {std::int64_t{1} << 40}), graph::node_check_error);
}

TEST(SpatialBlockFoldOpTest, SetterAttributesCopyAndFactory) {
  auto node = make("[1,9,6,9]", {3, 3, 3, 3});
  // The setter replaces the whole list by two equal values, whether it held four, two or none.
  node->set_stride(3);
  EXPECT_EQ(node->strides(), (std::vector<std::int64_t>{3, 3}));
  node->set_stride(2);
  EXPECT_EQ(node->strides(), (std::vector<std::int64_t>{2, 2}));
  spatial_block_fold_op empty;
  empty.set_stride(4);
  EXPECT_EQ(empty.strides(), (std::vector<std::int64_t>{4, 4}));
  recording_attribute_visitor visitor;
  EXPECT_TRUE(node->visit_attributes(visitor));
  EXPECT_EQ(visitor.int_lists["stride"], (std::vector<std::int64_t>{2, 2}));
  auto copy = node->clone_on_inputs({input_of(core::element_type_f32, ps("[2,8,4,4]"))});
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)), "[2,32,2,2]");
  EXPECT_EQ(copy->output_element_type(0), core::element_type_f32);
  EXPECT_THROW(node->clone_on_inputs({}), core::general_error);
  // The operation is absent from set 1 and present from set 2 on.
  for (std::size_t k = 1; k <= 15; ++k) {
    EXPECT_EQ(op_set_by_number(k).contains(spatial_block_fold_op_type_info()), k >= 2) << k;
  }
}

}  // namespace
}  // namespace inferium::ops
