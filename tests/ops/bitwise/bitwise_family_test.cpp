// The integer and boolean operation family: element-type rules of the broadcasting base and of
// the shifts, the one-input member, copies, set membership and the i32 shifts over every
// broadcast kind.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/ops/bitwise/arithmetic_shift_right_op.hpp"
#include "inferium/ops/bitwise/non_real_binary_op_a.hpp"
#include "inferium/ops/bitwise/non_real_binary_op_b.hpp"
#include "inferium/ops/bitwise/non_real_binary_op_c.hpp"
#include "inferium/ops/bitwise/non_real_unary_op.hpp"
#include "inferium/ops/bitwise/shift_left_op.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The default shape serves the tests in which only the element type matters.
graph::output_port port(core::element_type t, const char* shape = "[2,3]") {
  return input_of(t, core::partial_shape_from_text(shape));
}

using binary_maker = graph::node_ptr (*)(const graph::output_port&, const graph::output_port&);
// Gives each class's constructor the same plain function signature, so different operations can
// sit in one table. The broadcast rule is left at its default.
template <typename Op>
graph::node_ptr make(const graph::output_port& a, const graph::output_port& b) {
  return std::make_shared<Op>(a, b);
}

TEST(BitwiseFamilyTest, ElementTypeRules) {
  const binary_maker logic[] = {make<non_real_binary_op_a>, make<non_real_binary_op_b>,
                                make<non_real_binary_op_c>};
  const binary_maker shifts[] = {make<shift_left_op>, make<arithmetic_shift_right_op>};
  for (binary_maker m : logic) {
    // The dynamic type is accepted and passed on unchanged, since it may still turn out to be an
    // integer or boolean type.
    for (core::element_type t : {core::element_type_boolean, core::element_type_i8, core::element_type_u64,
                                 core::element_type_dynamic}) {
      graph::node_ptr n = m(port(t), port(t, "[3]"));
      EXPECT_EQ(n->output_element_type(0), t);
      EXPECT_EQ(n->output_partial_shape(0), core::partial_shape_from_text("[2,3]"));
    }
    EXPECT_THROW(m(port(core::element_type_f32), port(core::element_type_f32)), core::general_error);
    // The two inputs must agree.
    EXPECT_THROW(m(port(core::element_type_i32), port(core::element_type_i64)), core::general_error);
  }
  // The shifts follow a narrower rule than the operations above: integers pass, but boolean is
  // refused along with the real types.
  for (binary_maker m : shifts) {
    for (core::element_type t : {core::element_type_i32, core::element_type_i64, core::element_type_u8,
                                 core::element_type_dynamic}) {
      EXPECT_EQ(m(port(t), port(t))->output_element_type(0), t);
    }
    EXPECT_THROW(m(port(core::element_type_boolean), port(core::element_type_boolean)), core::general_error);
    EXPECT_THROW(m(port(core::element_type_f16), port(core::element_type_f16)), core::general_error);
  }
  EXPECT_THROW(make_non_real_unary_op(port(core::element_type_f32)), core::general_error);
  // With one input there is nothing to merge, so the type and the shape, unknown dimension
  // included, go straight to the output.
  auto unary = make_non_real_unary_op(port(core::element_type_dynamic, "[?,4]"));
  EXPECT_EQ(unary->output_element_type(0), core::element_type_dynamic);
  EXPECT_EQ(unary->output_partial_shape(0), core::partial_shape_from_text("[?,4]"));
  EXPECT_EQ(make_non_real_unary_op(port(core::element_type_boolean))->output_element_type(0),
            core::element_type_boolean);
}

TEST(BitwiseFamilyTest, CopiesKeepTheBroadcastRule) {
  // Axis 1 lines the [3] input up with the middle dimension of [2,3,4]. Aligned from the right, 3
  // would meet 4 and the node could not be built.
  const core::broadcast_spec axis{core::broadcast_kind::axis_aligned, 1};
  auto a = make_non_real_binary_op_a(port(core::element_type_i32, "[2,3,4]"),
                                     port(core::element_type_i32, "[3]"), axis);
  // The copy changes both the element type and the shape. [5,3] with [3] would also fit the
  // right-aligned default, so a lost rule would not show in the shape; that is why the rule itself
  // is read back below.
  auto copy = std::dynamic_pointer_cast<non_real_binary_op_a>(
      a->clone_on_inputs({port(core::element_type_u8, "[5,3]"), port(core::element_type_u8, "[3]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->get_broadcast_spec().kind, core::broadcast_kind::axis_aligned);
  EXPECT_EQ(copy->get_broadcast_spec().axis, 1);
  auto shift = make_shift_left_op(port(core::element_type_i32), port(core::element_type_i32, "[3]"), axis);
  auto shift_copy = std::dynamic_pointer_cast<shift_left_op>(
      shift->clone_on_inputs({port(core::element_type_i32), port(core::element_type_i32, "[3]")}));
  ASSERT_NE(shift_copy, nullptr);
  EXPECT_EQ(shift_copy->get_broadcast_spec().axis, 1);
  // Copying keeps the number of inputs fixed: two for this operation, one for the unary operation
  // below.
  EXPECT_THROW(a->clone_on_inputs({port(core::element_type_i32)}), core::general_error);
  auto unary = make_non_real_unary_op(port(core::element_type_i8));
  EXPECT_EQ(unary->clone_on_inputs({port(core::element_type_i16, "[7]")})->output_partial_shape(0),
            core::partial_shape_from_text("[7]"));
  EXPECT_THROW(unary->clone_on_inputs({}), core::general_error);
  recording_attribute_visitor visitor;
  EXPECT_TRUE(a->visit_attributes(visitor));
  EXPECT_FALSE(visitor.calls.empty());
}

TEST(BitwiseFamilyTest, SetMembership) {
  // Set 12 does not know these names, while sets 13 and 15 do.
  for (const char* name : {"bitwise_and", "bitwise_or", "bitwise_xor", "bitwise_not"}) {
    EXPECT_EQ(op_set_by_number(12).create_ignoring_case(name), nullptr) << name;
    EXPECT_NE(op_set_by_number(13).create_ignoring_case(name), nullptr) << name;
    EXPECT_NE(op_set_by_number(15).create_ignoring_case(name), nullptr) << name;
  }
  // The shifts are found in set 15 but in neither of its neighbours, so a set does not simply
  // inherit what the one before it holds.
  for (const char* name : {"bitwise_left_shift", "bitwise_right_shift"}) {
    EXPECT_EQ(op_set_by_number(14).create_ignoring_case(name), nullptr) << name;
    auto node = op_set_by_number(15).create_ignoring_case(name);
    ASSERT_NE(node, nullptr) << name;
    // A node created by name has no inputs yet, but it must already belong to the broadcasting
    // family and carry the right-aligned default.
    EXPECT_TRUE(core::type_info_record_is_castable(node->node_type_info(), broadcast_op_base4::type_info()));
    EXPECT_EQ(dynamic_cast<broadcasting_node&>(*node).get_broadcast_spec().kind,
              core::broadcast_kind::right_aligned);
    EXPECT_EQ(op_set_by_number(16).create_ignoring_case(name), nullptr) << name;
  }
}

// Runs one shift on real tensors. The ports have unknown rank, so one node form serves all shapes
// and the broadcast is settled from the tensors during evaluation.
template <typename Op>
std::vector<std::int32_t> shift(const core::static_shape& sa, const std::vector<std::int32_t>& a,
                                const core::static_shape& sb, const std::vector<std::int32_t>& b,
                                const core::broadcast_spec& spec = default_broadcast_spec) {
  auto node =
      std::make_shared<Op>(port(core::element_type_i32, "..."), port(core::element_type_i32, "..."), spec);
  bool ok = false;
  const core::tensor_handle out =
      evaluate(*node, core::element_type_i32,
               {tensor_of(core::element_type_i32, sa, a), tensor_of(core::element_type_i32, sb, b)}, &ok);
  EXPECT_TRUE(ok);
  return values_of<std::int32_t>(out);
}

// Reference shifts on the 32 bits, written with unsigned arithmetic.
std::int32_t left_reference(std::int32_t x, std::int32_t y) {
  // The conversion to unsigned makes negative counts well defined: -1 becomes 4294967295, and
  // modulo 32 that is 31. In the same way 33 becomes 1 and 32 becomes 0.
  const unsigned n = static_cast<unsigned>(y) % 32u;
  // The value is widened to 64 bits before the shift and then cut back to 32, so bits pushed out
  // at the top are dropped without signed overflow. For example, 7 shifted by 31 keeps only the
  // top bit.
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << n));
}
std::int32_t right_reference(std::int32_t x, std::int32_t y) {
  const unsigned n = static_cast<unsigned>(y) % 32u;
  std::uint32_t u = static_cast<std::uint32_t>(x);
  // Moves one bit per step and puts the sign bit back each time. For -8 and a count of 1,
  // 0xFFFFFFF8 becomes 0x7FFFFFFC, and the restored top bit makes it 0xFFFFFFFC, which is -4.
  for (unsigned k = 0; k < n; ++k) u = (u >> 1) | (u & 0x80000000u);
  return static_cast<std::int32_t>(u);
}

TEST(BitwiseFamilyTest, ShiftValues) {
  // Each value is paired with the count below it: the largest count, counts of 32 and more, a
  // negative count and a count of zero, over values of both signs.
  const std::vector<std::int32_t> x = {1, -8, 0x40000001, -1, 7, INT32_MIN, 12345, -12345};
  const std::vector<std::int32_t> y = {31, 1, 1, 33, -1, 0, 32, 64 + 3};
  const std::vector<std::int32_t> l = shift<shift_left_op>({8}, x, {8}, y);
  const std::vector<std::int32_t> r = shift<arithmetic_shift_right_op>({8}, x, {8}, y);
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(l[i], left_reference(x[i], y[i])) << x[i] << " << " << y[i];
    EXPECT_EQ(r[i], right_reference(x[i], y[i])) << x[i] << " >> " << y[i];
  }
  // These fixed results do not depend on the reference functions, so a mistake shared by reference
  // and kernel would still show.
  EXPECT_EQ(l[0], INT32_MIN);
  EXPECT_EQ(r[1], -4);
  // Counts 32 and 0 leave the value as it is.
  EXPECT_EQ(l[6], 12345);
  EXPECT_EQ(l[5], INT32_MIN);
}

TEST(BitwiseFamilyTest, ShiftBroadcastKinds) {
  const std::vector<std::int32_t> a = {1, 2, 3, -16, -32, -64};
  // The three counts repeat for both rows: 1, 2 and 3 shifted by 1, 2 and 3 give 2, 8 and 24.
  EXPECT_EQ(shift<shift_left_op>({2, 3}, a, {3}, {1, 2, 3}),
            (std::vector<std::int32_t>{2, 8, 24, -32, -128, -512}));
  // The negative row shows the sign being kept: -16, -32 and -64 all arrive at -8, where filling
  // with zeros would give large positive numbers.
  EXPECT_EQ(shift<arithmetic_shift_right_op>({2, 3}, a, {3}, {1, 2, 3}),
            (std::vector<std::int32_t>{0, 0, 0, -8, -8, -8}));
  // Without broadcasting both shapes are equal and each element has its own count, so 3 shifted by
  // 2 gives 12.
  const core::broadcast_spec none{core::broadcast_kind::none, 0};
  EXPECT_EQ(shift<shift_left_op>({2, 3}, a, {2, 3}, {0, 1, 2, 0, 1, 2}, none),
            (std::vector<std::int32_t>{1, 4, 12, -16, -64, -256}));
  // Axis 0 gives each row one count: the first row is doubled and the second multiplied by 4. The
  // [2] input would not fit the last dimension of 3.
  const core::broadcast_spec axis{core::broadcast_kind::axis_aligned, 0};
  EXPECT_EQ(shift<shift_left_op>({2, 3}, a, {2}, {1, 2}, axis),
            (std::vector<std::int32_t>{2, 4, 6, -64, -128, -256}));
}

TEST(BitwiseFamilyTest, ShiftEvaluationCoversI32Only) {
  // An i64 shift can be built as a graph node, but it has no host evaluation. Calling it anyway
  // has to return false and not throw.
  auto wide = make_shift_left_op(port(core::element_type_i64), port(core::element_type_i64));
  EXPECT_FALSE(wide->has_evaluate());
  graph::tensor_list out{
      core::tensor_handle_allocate(core::element_type_i64, {}, core::make_default_allocator())};
  const core::tensor_handle a = integer_tensor(core::element_type_i64, {1}, {1});
  EXPECT_FALSE(wide->evaluate_on_host(out, {a, a}));
  EXPECT_TRUE(make_shift_left_op(port(core::element_type_i32), port(core::element_type_i32))->has_evaluate());
  // A broadcast kind the kernels do not know writes nothing and reports failure; it is refused
  // at construction.
  auto node = make_arithmetic_shift_right_op(port(core::element_type_i32), port(core::element_type_i32));
  // The unknown kind is set after construction because the constructor refuses it, as the check
  // further down shows. This is the way to reach the kernel's own handling of it.
  node->set_broadcast_spec(core::broadcast_spec{static_cast<core::broadcast_kind>(5), 0});
  const core::tensor_handle b = integer_tensor(core::element_type_i32, {1}, {1});
  graph::tensor_list out32{
      core::tensor_handle_allocate(core::element_type_i32, {}, core::make_default_allocator())};
  EXPECT_FALSE(node->evaluate_on_host(out32, {b, b}));
  EXPECT_THROW(make_shift_left_op(port(core::element_type_i32), port(core::element_type_i32),
                                  core::broadcast_spec{static_cast<core::broadcast_kind>(5), 0}),
               core::general_error);
  // The node still holds the unknown kind, for which evaluation returned false above. That it
  // throws here shows that the number of outputs is checked first.
  graph::tensor_list two{out32[0], out32[0]};
  EXPECT_THROW(node->evaluate_on_host(two, {b, b}), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
