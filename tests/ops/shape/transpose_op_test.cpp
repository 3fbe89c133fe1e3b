/*
 * Checks the permutation of a tensor's axes: the inferred shape for known and unknown orders, the
 * evaluation of packed 4-bit data, and the refusal of a floating-point order. The table test
 * builds its order as a constant or as an input without values. The evaluation tests declare just
 * the shape of the order, so the permutation itself arrives with the tensors.
 */
#include "inferium/ops/shape/transpose_op.hpp"

#include <gtest/gtest.h>

#include "inferium/graph/constant_node.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
// Copies the raw storage, so the tests compare the nibble layout itself and not decoded elements.
std::vector<std::uint8_t> packed_bytes(const core::tensor_handle& t) {
  const auto* p = static_cast<const std::uint8_t*>(core::tensor_handle_data(t));
  return std::vector<std::uint8_t>(p, p + core::tensor_handle_byte_size(t));
}
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// An empty list gives a one-dimensional constant without elements, which the first table row uses
// to ask for reversed axes.
graph::output_port order_constant(const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{values.size()},
                                                values)
      ->output_port(0);
}

TEST(TransposeOpTest, ShapeInferenceTable) {
  struct row {
    const char* data;
    std::vector<std::int64_t> order;
    // When false, the node sees only how many entries the order has, not their values.
    bool known;
    const char* expected;  // nullptr: rejected
  };
  // Output dimension i is data dimension order[i]: {0, 2, 1} turns [2,3,4] into [2,4,3]. The
  // rejected rows hold a repeated axis, an axis past the end, a negative axis and too few entries.
  const row rows[] = {
      {"[2,3,4]", {}, true, "[4,3,2]"},
      {"[2,3,4]", {0, 2, 1}, true, "[2,4,3]"},
      {"[2,3,4]", {0, 0, 1}, true, nullptr},
      {"[2,3,4]", {0, 1, 3}, true, nullptr},
      {"[2,3,4]", {-1, 0, 1}, true, nullptr},
      {"[2,3,4]", {0, 1}, true, nullptr},
      {"...", {1, 0, 2}, true, "[?,?,?]"},
      {"[1,2,3,4]", {0, 1, 2, 3}, false, "[?,?,?,?]"},
      {"...", {0}, false, "..."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.data);
    auto make = [&] {
      const graph::output_port order =
          r.known ? order_constant(r.order)
                  : input_of(core::element_type_i64, core::partial_shape_from_static_shape({r.order.size()}));
      return make_transpose_op(input_of(core::element_type_f32, ps(r.data)), order);
    };
    if (r.expected == nullptr) {
      EXPECT_THROW(make(), core::general_error);
    } else {
      EXPECT_EQ(core::partial_shape_to_text(make()->output_partial_shape(0)), r.expected);
    }
  }
  EXPECT_THROW(make_transpose_op(input_of(core::element_type_f32, ps("[2,2]")),
                                 input_of(core::element_type_i64, ps("[2,2]"))),
               core::general_error);
  EXPECT_THROW(make_transpose_op(input_of(core::element_type_f32, ps("[2,2]")),
                                 input_of(core::element_type_f32, ps("[2]"))),
               core::general_error);
}

TEST(TransposeOpTest, PackedFourBitForEveryRank) {
  // 2 x 3 unsigned 4-bit: values 1..6, the even element in the low nibble.
  auto node = make_transpose_op(input_of(core::element_type_u4, ps("[2,3]")),
                                input_of(core::element_type_i64, ps("[2]")));
  // The second row starts in the high nibble of 0x43, so rows do not begin on byte boundaries and
  // elements have to be moved one nibble at a time. In the result, 1 and 4 come first and share
  // the byte 0x41.
  const core::tensor_handle out =
      evaluate(*node, core::element_type_u4,
               {tensor_of<std::uint8_t>(core::element_type_u4, {2, 3}, {0x21, 0x43, 0x65}),
                tensor_of<std::int64_t>(core::element_type_i64, {2}, {1, 0})});
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{3, 2}));
  // Transposed: 1 4 2 5 3 6.
  EXPECT_EQ(packed_bytes(out), (std::vector<std::uint8_t>{0x41, 0x52, 0x63}));
  // Rank 3 with the last axis moved: 1 x 2 x 3 -> 3 x 1 x 2 gives the same element order.
  auto three = make_transpose_op(input_of(core::element_type_u4, ps("[1,2,3]")),
                                 input_of(core::element_type_i64, ps("[3]")));
  // Order {2, 0, 1} gives the lengths 3, 1, 2. The axis of length 1 adds no steps, so the bytes
  // equal those of the plain 3 x 2 result.
  const core::tensor_handle out3 =
      evaluate(*three, core::element_type_u4,
               {tensor_of<std::uint8_t>(core::element_type_u4, {1, 2, 3}, {0x21, 0x43, 0x65}),
                tensor_of<std::int64_t>(core::element_type_i64, {3}, {2, 0, 1})});
  EXPECT_EQ(core::tensor_handle_shape(out3), (core::static_shape{3, 1, 2}));
  EXPECT_EQ(packed_bytes(out3), (std::vector<std::uint8_t>{0x41, 0x52, 0x63}));
}

TEST(TransposeOpTest, FloatingOrderDeclinesEvaluation) {
  // A known floating type is already refused when the node is built, so the order is declared with
  // a dynamic type and turns out to be float only at evaluation.
  auto node = make_transpose_op(input_of(core::element_type_f32, ps("[2,2]")),
                                input_of(core::element_type_dynamic, ps("[2]")));
  // Starts as true, so the check below passes only if evaluate sets it to false.
  bool ok = true;
  evaluate(*node, core::element_type_f32,
           {tensor_of<float>(core::element_type_f32, {2, 2}, {1, 2, 3, 4}),
            tensor_of<float>(core::element_type_f32, {2}, {1, 0})},
           &ok);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace inferium::ops
