// Each element-wise class evaluates exactly the element types its function lists: `has_evaluate`
// and host evaluation both follow the list, for every element-type code the class accepts. The
// minimum is the one class that evaluates brain floats (through 32-bit floats) without declaring
// them.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "inferium/ops/activation/squared_difference_op.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/comparison/equality_op.hpp"
#include "inferium/ops/comparison/less_op.hpp"
#include "inferium/ops/logical/logical_and_op.hpp"
#include "inferium/ops/logical/logical_or_op.hpp"
#include "inferium/ops/arithmetic/elementwise_maximum_op.hpp"
#include "inferium/ops/arithmetic/elementwise_minimum_op.hpp"
#include "inferium/ops/arithmetic/elementwise_remainder_op.hpp"
#include "inferium/ops/arithmetic/power_op.hpp"
#include "inferium/ops/comparison/greater_equal_op.hpp"
#include "inferium/ops/comparison/greater_op.hpp"
#include "inferium/ops/comparison/less_equal_op.hpp"
#include "inferium/ops/comparison/not_equal_op.hpp"
#include "inferium/ops/logical/logical_xor_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

// One entry of the sweep below: how to build a class, and what its function list says about a
// type.
struct kit_class {
  const char* name;
  std::function<graph::node_ptr(const graph::output_port&, const graph::output_port&)> make;
  // The expected outcome of host evaluation, taken from the function's own list and not written
  // out by hand.
  std::function<bool(core::element_type)> listed;
  // Set for the classes whose output is boolean whatever the input type is; the others return the
  // input type.
  bool boolean_output;
  // The types `has_evaluate` answers true for, when they are not all the evaluated ones.
  std::function<bool(core::element_type)> declared = nullptr;
};

// Op needs a constructor from two ports and a nested function_type. Both lambdas capture nothing,
// so an entry depends on no other object.
template <typename Op>
kit_class row(const char* name, bool boolean_output) {
  return {name,
          [](const graph::output_port& a, const graph::output_port& b) { return std::make_shared<Op>(a, b); },
          [](core::element_type t) { return element_wise_evaluates<typename Op::function_type>(t); },
          boolean_output};
}

// A class joins the sweep by getting an entry here, and its name is what a failure message shows.
// The minimum is written out in full because its declared types differ from its evaluated ones.
const kit_class classes[] = {
    row<element_wise_add_op>("add", false),
    row<subtraction_op>("subtract", false),
    row<multiply_op>("multiply", false),
    row<division_op>("divide", false),
    row<less_op>("less", true),
    row<equality_op>("equal", true),
    row<logical_and_op>("logical_and", true),
    row<logical_or_op>("logical_or", true),
    row<greater_op>("greater", true),
    row<greater_equal_op>("greater_equal", true),
    row<less_equal_op>("less_equal", true),
    row<not_equal_op>("not_equal", true),
    row<logical_xor_op>("logical_xor", true),
    row<elementwise_maximum_op>("maximum", false),
    {"minimum",
     [](const graph::output_port& a, const graph::output_port& b) {
       return std::make_shared<elementwise_minimum_op>(a, b);
     },
     [](core::element_type t) { return element_wise_evaluates<minimum_function>(t); }, false,
     [](core::element_type t) {
       // The same list as above with brain floats taken out, so a type added to the function's
       // list is expected here as well.
       return t != core::element_type_bf16 && element_wise_evaluates<minimum_function>(t);
     }},
    row<elementwise_remainder_op>("remainder", false),
    row<power_op>("power", false),
    row<squared_difference_op>("squared_difference", false),
};

TEST(ElementWiseTypeLists, HasEvaluateAndHostEvaluationFollowTheFunctionsList) {
  for (const kit_class& c : classes) {
    // The sweep runs over the numeric type codes, so a type added below the code count is covered
    // without touching this test. Codes 0 and 1 are left out.
    for (std::int32_t code = 2; code < core::element_type_code_count; ++code) {
      const core::element_type type(code);
      // Types that do not fill whole bytes and strings are skipped, since the inputs below are
      // built from plain integer bit patterns.
      if (core::element_type_bit_width(type) % 8 != 0 || type == core::element_type_string) continue;
      graph::node_ptr node;
      // A refused type shows up as an exception from the constructor, so building the node is also
      // the test of whether the class takes the type.
      try {
        node = c.make(testing::input_of(type, core::partial_shape_from_lengths({2})),
                      testing::input_of(type, core::partial_shape_from_lengths({1})));
      } catch (const std::exception&) {
        continue;  // the class does not take this type at all
      }
      const bool listed = c.listed(type);
      const auto* base = dynamic_cast<const broadcasting_node*>(node.get());
      ASSERT_NE(base, nullptr);
      // The query is reached through three separate base classes, and the cast that fits sets the
      // answer. A class under none of them would leave it false and fail for the first type it
      // should declare.
      bool has = false;
      if (auto* a = dynamic_cast<const arithmetic_binary_op_base*>(node.get())) has = a->has_evaluate();
      if (auto* k = dynamic_cast<const comparison_binary_op_base*>(node.get())) has = k->has_evaluate();
      if (auto* l = dynamic_cast<const logical_binary_op_base*>(node.get())) has = l->has_evaluate();
      // The declaration is compared with its own predicate if there is one, so for the minimum and
      // brain floats false is expected here although evaluation succeeds below.
      EXPECT_EQ(has, c.declared ? c.declared(type) : listed) << c.name << " " << type;

      // Divisors of 1, so that integer division is defined.
      const core::tensor_handle x = testing::integer_tensor(type, {2}, {0, 0});
      // Values are passed as raw bits, so each of these four floating-point types needs its own
      // pattern for 1.0. An integer 1 would be read there as a tiny number and not as one.
      const core::tensor_handle y =
          testing::integer_tensor(type, {1},
                                  {type == core::element_type_f32    ? 0x3f800000u
                                   : type == core::element_type_f64  ? 0x3ff0000000000000u
                                   : type == core::element_type_f16  ? 0x3c00u
                                   : type == core::element_type_bf16 ? 0x3f80u
                                                                     : 1u});
      bool ok = false;
      // The outcome is collected in ok, because for a type outside the list a false result is what
      // the test wants.
      testing::evaluate(*node, c.boolean_output ? core::element_type_boolean : type, {x, y}, &ok);
      EXPECT_EQ(ok, listed) << c.name << " " << type;
    }
  }
}

// Minimum and maximum of brain floats through 32-bit floats: the element-wise results of the
// 32-bit float values, rounded back (the pairs are exact in both types), the first operand winning
// ties of +0 and -0.
TEST(ElementWiseTypeLists, MinimumAndMaximumOfBrainFloats) {
  // 1.5, -2, +0, 3.25, -0 and 0x7f80 (infinity) against 2.5, -3, -0, 3.25, +0 and 1.
  const std::vector<std::uint16_t> a = {0x3fc0, 0xc000, 0x0000, 0x4050, 0x8000, 0x7f80};
  const std::vector<std::uint16_t> b = {0x4020, 0xc040, 0x8000, 0x4050, 0x0000, 0x3f80};
  // Each entry is the smaller of its pair, for example -3 out of -2 and -3. For the equal zeros it
  // is the one from a: +0 in the third place, -0 in the fifth.
  const std::vector<std::uint16_t> smaller = {0x3fc0, 0xc040, 0x0000, 0x4050, 0x8000, 0x3f80};
  // The zeros are the same as in the smaller list, since the first operand wins a tie in both
  // operations.
  const std::vector<std::uint16_t> larger = {0x4020, 0xc000, 0x0000, 0x4050, 0x8000, 0x7f80};
  const core::partial_shape shape = core::partial_shape_from_lengths({6});
  const core::tensor_handle x = testing::tensor_of(core::element_type_bf16, {6}, a);
  const core::tensor_handle y = testing::tensor_of(core::element_type_bf16, {6}, b);
  const elementwise_minimum_op minimum(testing::input_of(core::element_type_bf16, shape),
                                       testing::input_of(core::element_type_bf16, shape));
  const elementwise_maximum_op maximum(testing::input_of(core::element_type_bf16, shape),
                                       testing::input_of(core::element_type_bf16, shape));
  bool ok = false;
  const core::tensor_handle low = testing::evaluate(minimum, core::element_type_bf16, {x, y}, &ok);
  ASSERT_TRUE(ok);
  // The detour through 32-bit floats must not show in the result, which keeps the input type.
  EXPECT_EQ(core::tensor_handle_element_type(low), core::element_type_bf16);
  // The raw patterns are compared because as floats +0 and -0 are equal, and a wrong winner of a
  // tie would go unnoticed.
  EXPECT_EQ(testing::values_of<std::uint16_t>(low), smaller);
  const core::tensor_handle high = testing::evaluate(maximum, core::element_type_bf16, {x, y}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(testing::values_of<std::uint16_t>(high), larger);
  // Declared evaluable: half floats, not brain floats.
  EXPECT_FALSE(minimum.has_evaluate());
  // The answer depends on the input type of the node and not on the class alone.
  EXPECT_TRUE(elementwise_minimum_op(testing::input_of(core::element_type_f16, shape),
                                     testing::input_of(core::element_type_f16, shape))
                  .has_evaluate());
}

}  // namespace
}  // namespace inferium::ops

namespace inferium::ops {
namespace {

// Evaluation with a missing input tensor is a check failure, not a read past the list.
TEST(ElementWiseTypeLists, EvaluationNeedsBothInputTensors) {
  // The node itself is complete with two inputs. Only the list of tensors given to the evaluation
  // is one short.
  const greater_op op(testing::input_of(core::element_type_f32, core::partial_shape_from_lengths({1})),
                      testing::input_of(core::element_type_f32, core::partial_shape_from_lengths({1})));
  EXPECT_THROW(testing::evaluate(op, core::element_type_boolean,
                                 {testing::tensor_of<float>(core::element_type_f32, {1}, {1.0f})}),
               core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
