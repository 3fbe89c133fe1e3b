/*
 * Checks shape inference for bags formed by segment numbers, where the first output axis is the
 * segment count and the others come from the table. The count is an input value, not a shape, so
 * most cases feed it through a constant node. Bad inputs must make construction throw.
 */
#include "inferium/ops/sequence/row_segment_bag_op.hpp"

#include <gtest/gtest.h>

#include "inferium/graph/constant_node.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }
graph::output_port in(core::element_type t, const char* s) { return input_of(t, ps(s)); }
// A constant's value can be read while shapes are inferred; this is what lets the segment count
// become an output length.
graph::output_port i64_scalar(std::int64_t v) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{},
                                                std::vector<std::int64_t>{v})
      ->output_port(0);
}
const core::element_type f32 = core::element_type_f32, i64 = core::element_type_i64,
                         i32 = core::element_type_i32;

std::string out_text(const graph::output_port_list& inputs) {
  return core::partial_shape_to_text(std::make_shared<row_segment_bag_op>(inputs)->output_partial_shape(0));
}

TEST(RowSegmentBagOpTest, Shapes) {
  EXPECT_EQ(out_text({in(f32, "[10,8]"), in(i64, "[5]"), in(i64, "[5]"), i64_scalar(3)}), "[3,8]");
  // A plain input carries only a type and a shape, so the count, and with it the first axis, stays
  // unknown.
  EXPECT_EQ(out_text({in(f32, "[10,8]"), in(i64, "[5]"), in(i64, "[5]"), in(i64, "[]")}), "[?,8]");
  EXPECT_EQ(out_text({in(f32, "..."), in(i64, "[5]"), in(i64, "[5]"), i64_scalar(3)}), "...");
  EXPECT_EQ(out_text({in(f32, "[10,8]"), in(i64, "[5]"), in(i64, "[5]"), i64_scalar(2), in(i64, "[]"),
                      in(f32, "[5]")}),
            "[2,8]");
  auto node = std::make_shared<row_segment_bag_op>(
      graph::output_port_list{in(f32, "[10,8]"), in(i64, "[5]"), in(i64, "[5]"), i64_scalar(3)});
  EXPECT_EQ(node->output_element_type(0), f32);
  // The copy reads the new constant 7 and the new trailing axes [2,2]; nothing of the old [3,8] is
  // kept.
  EXPECT_EQ(core::partial_shape_to_text(
                node->clone_on_inputs({in(f32, "[4,2,2]"), in(i64, "[5]"), in(i64, "[5]"), i64_scalar(7)})
                    ->output_partial_shape(0)),
            "[7,2,2]");
  EXPECT_THROW(node->clone_on_inputs({in(f32, "[4]"), in(i64, "[5]"), in(i64, "[5]")}), core::general_error);
}

TEST(RowSegmentBagOpTest, Rejected) {
  // Indices and segment numbers must be rank 1, equally long and of the same known type, with i16
  // refused. Weights must match the indices in length and the table in type. The count [1] and the
  // default [2] fail because they are not scalars, and a table needs at least one axis.
  const graph::output_port_list cases[] = {
      {in(f32, "[10,8]"), in(i32, "[5]"), in(i64, "[5]"), i64_scalar(3)},
      {in(f32, "[10,8]"), in(core::element_type_i16, "[5]"), in(i64, "[5]"), i64_scalar(3)},
      {in(f32, "[10,8]"), in(core::element_type_dynamic, "[5]"), in(i64, "[5]"), i64_scalar(3)},
      {in(f32, "[10,8]"), in(i64, "[5]"), in(i64, "[5]"), i64_scalar(3), in(i64, "[]"), in(f32, "[4]")},
      {in(f32, "[10,8]"), in(i64, "[5]"), in(i64, "[5]"), i64_scalar(3), in(i64, "[]"), in(i32, "[5]")},
      {in(f32, "[10,8]"), in(i64, "[5]"), in(i64, "[5]"), in(i64, "[1]")},
      {in(f32, "[]"), in(i64, "[5]"), in(i64, "[5]"), i64_scalar(3)},
      {in(f32, "[10,8]"), in(i64, "[5]"), in(i64, "[4]"), i64_scalar(3)},
      {in(f32, "[10,8]"), in(i64, "[5,1]"), in(i64, "[5]"), i64_scalar(3)},
      {in(f32, "[10,8]"), in(i64, "[5]"), in(i64, "[5]"), i64_scalar(3), in(i64, "[2]")},
  };
  for (const auto& inputs : cases) {
    EXPECT_THROW(std::make_shared<row_segment_bag_op>(inputs), core::general_error);
  }
}

}  // namespace
}  // namespace inferium::ops
