/*
 * Compares two versions of the gather whose indices hold coordinate tuples in their last
 * dimension. Both are built on the same placeholder inputs and must accept and reject the same
 * shapes. They differ in the output once there are several batch dimensions: one keeps them apart
 * and the other multiplies them into one. Cloning must carry the batch count over to the new
 * inputs.
 */
#include "inferium/ops/gather/index_tuple_gather_ops.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

TEST(IndexTupleGatherOpsTest, ShapeTableOfBothVersions) {
  struct row {
    const char *data, *indices;
    std::uint64_t batch;
    const char* v8;  // nullptr: rejected by both versions
    const char* v5;
  };
  // The last indices length is the tuple length. The output is the batch dimensions, the other
  // indices dimensions, then the data dimensions that the tuple does not reach. With batch 2,
  // [2,3,4,5] and [2,3,7,1] give [2,3], [7], [5]; v5 joins 2 and 3 into 6. A tuple of 4 is too
  // long for rank 3, and an unknown tuple length leaves the output rank unknown.
  const row rows[] = {
      {"[2,3,4]", "[5,1]", 0, "[5,3,4]", "[5,3,4]"},
      {"[2,3,4]", "[5,3]", 0, "[5]", "[5]"},
      {"[2,3,4]", "[5,4]", 0, nullptr, nullptr},
      {"[6,3,4]", "[6,2,1]", 1, "[6,2,4]", "[6,2,4]"},
      {"[2,3,4,5]", "[2,3,7,1]", 2, "[2,3,7,5]", "[6,7,5]"},
      {"[?,3]", "[4,1]", 1, "[4]", "[4]"},
      {"[2,3]", "[3,1]", 1, nullptr, nullptr},
      {"[2,3]", "[2,?]", 0, "...", "..."},
      {"...", "[2,1]", 0, "...", "..."},
      {"...", "[2,1]", 2, nullptr, nullptr},
      {"[2,3]", "[2,1]", 2, nullptr, nullptr},
      {"[]", "[2,1]", 0, nullptr, nullptr},
      {"[2,3]", "[]", 0, nullptr, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.data) + " " + r.indices + " " + std::to_string(r.batch));
    auto data = input_of(core::element_type_f32, ps(r.data));
    auto indices = input_of(core::element_type_i32, ps(r.indices));
    if (r.v8 == nullptr) {
      EXPECT_THROW(std::make_shared<index_tuple_gather_op_v8>(data, indices, r.batch), core::general_error);
      EXPECT_THROW(std::make_shared<index_tuple_gather_op_v5>(data, indices, r.batch), core::general_error);
      // Rejected rows have no expected text, so they must not reach the comparisons below.
      continue;
    }
    auto v8 = std::make_shared<index_tuple_gather_op_v8>(data, indices, r.batch);
    auto v5 = std::make_shared<index_tuple_gather_op_v5>(data, indices, r.batch);
    EXPECT_EQ(core::partial_shape_to_text(v8->output_partial_shape(0)), r.v8);
    EXPECT_EQ(core::partial_shape_to_text(v5->output_partial_shape(0)), r.v5);
    EXPECT_EQ(v8->output_element_type(0), core::element_type_f32);
  }
}

TEST(IndexTupleGatherOpsTest, IndexTypeAndClone) {
  auto data = input_of(core::element_type_f32, ps("[2,3]"));
  EXPECT_THROW(
      std::make_shared<index_tuple_gather_op_v8>(data, input_of(core::element_type_f32, ps("[2,1]")), 0),
      core::general_error);
  auto v5 =
      std::make_shared<index_tuple_gather_op_v5>(data, input_of(core::element_type_i64, ps("[2,1]")), 1);
  auto copy = v5->clone_on_inputs(
      {input_of(core::element_type_i8, ps("[4,5,6]")), input_of(core::element_type_i32, ps("[4,2,1]"))});
  auto typed = std::dynamic_pointer_cast<index_tuple_gather_op_v5>(copy);
  ASSERT_NE(typed, nullptr);
  // The shape checked next depends on this count: batch 1 gives [4,2,6], while batch 0 would leave
  // the 5 in and give [4,2,5,6].
  EXPECT_EQ(typed->batch_axis_count(), 1u);
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)), "[4,2,6]");
  EXPECT_THROW(v5->clone_on_inputs({data}), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
