/*
 * Checks a node that takes data and a rank-one vector whose length must agree with one axis of the
 * data. The output keeps the data's type and shape, except that a known vector length fills in an
 * unknown data length. Two axis attributes are stored as given and also offered in normalized
 * form, counted from the front. Negative axes need a known rank; without one they are refused.
 */
#include "inferium/ops/shape/axis_vector_op.hpp"

#include <gtest/gtest.h>

#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }
// The adapter calls of a visit, without the scope calls around them.
std::vector<std::string> adapter_calls(const recording_attribute_visitor& v) {
  std::vector<std::string> out;
  for (const std::string& c : v.calls) {
    // rfind with position 0 can match at the start of the string and nowhere else, so this is a
    // prefix test.
    if (c.rfind("begin", 0) != 0 && c.rfind("end", 0) != 0) out.push_back(c);
  }
  return out;
}

// Builds a node on f32 data from shape texts. The default second axis of 1 needs data of rank 2 or
// more when the rank is known.
std::shared_ptr<axis_vector_op> make(const char* data, const char* vector, std::int64_t vector_axis,
                                     std::int64_t second_axis = 1,
                                     core::element_type vector_type = core::element_type_i32) {
  return make_axis_vector_op(input_of(core::element_type_f32, ps(data)), input_of(vector_type, ps(vector)),
                             vector_axis, second_axis);
}

TEST(AxisVectorOpTest, ShapeTable) {
  // "[2,?,4]" with vector "[3]" on axis 1 becomes [2,3,4], while a vector of unknown length
  // changes nothing. Axis -2 of rank 3 is axis 1, so "[3]" fits there and "[2]" does not. With
  // unknown data rank, axis 7 passes because there is no bound to compare it with.
  const struct {
    const char* data;
    const char* vector;
    std::int64_t vector_axis;
    const char* expected;  // nullptr: rejected
  } rows[] = {
      {"[2,3,4]", "[3]", 1, "[2,3,4]"},  {"[2,3,4]", "[5]", 1, nullptr},   {"[2,3,4]", "[?]", 1, "[2,3,4]"},
      {"[2,3,4]", "[3]", -2, "[2,3,4]"}, {"[2,3,4]", "[2]", -2, nullptr},  {"[2,3,4]", "[3]", 3, nullptr},
      {"[2,?,4]", "[3]", 1, "[2,3,4]"},  {"[4]", "[4]", 0, nullptr},       {"...", "[3]", 7, "..."},
      {"[2,3,4]", "[]", 1, nullptr},     {"[2,3,4]", "[3,1]", 1, nullptr}, {"[2,3,4]", "...", 1, "[2,3,4]"},
  };
  for (const auto& r : rows) {
    // Names the row by both shapes and the axis, since many rows share the same data shape.
    SCOPED_TRACE(std::string(r.data) + r.vector + std::to_string(r.vector_axis));
    if (r.expected == nullptr) {
      EXPECT_THROW(make(r.data, r.vector, r.vector_axis), graph::node_check_error);
    } else {
      auto node = make(r.data, r.vector, r.vector_axis);
      EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), r.expected);
      EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
    }
  }
  const std::string message = error_text([] { make("[2,3,4]", "[5]", 1); });
  EXPECT_NE(message.find("5"), std::string::npos) << message;
}

TEST(AxisVectorOpTest, SecondAxisAndVectorType) {
  // -1 + 4 = 3 for the second axis; the next check turns -3 into -3 + 4 = 1 for the vector axis.
  EXPECT_EQ(make("[2,3,4,5]", "[3]", 1, -1)->second_axis_normalized(), 3);
  EXPECT_EQ(make("[2,3,4,5]", "[3]", -3, 2)->normalized_vector_axis(), 1);
  EXPECT_THROW(make("[2,3,4]", "[3]", 1, 3), graph::node_check_error);
  // A negative axis cannot be turned into a position while the rank is unknown, so it is refused
  // and not left for later.
  EXPECT_THROW(make("...", "[3]", 0, -1), graph::node_check_error);
  // A non-negative second axis is accepted with unknown rank, but its normalized form then reads
  // 0, not the 5 that was passed.
  EXPECT_EQ(make("...", "[3]", 0, 5)->second_axis_normalized(), 0);
  // Boolean is refused for the vector, whereas real and unsigned types pass.
  EXPECT_THROW(make("[2,3]", "[3]", 1, 0, core::element_type_boolean), graph::node_check_error);
  EXPECT_NO_THROW(make("[2,3]", "[3]", 1, 0, core::element_type_f16));
  EXPECT_NO_THROW(make("[2,3]", "[3]", 1, 0, core::element_type_u8));
}

TEST(AxisVectorOpTest, AttributesCopyAndFactory) {
  axis_vector_op empty;
  recording_attribute_visitor visitor;
  EXPECT_TRUE(empty.visit_attributes(visitor));
  // The stored names are batch_axis and seq_axis, and a default-built node carries 0 and 1. The
  // two adapter calls counted below show that nothing else is visited.
  EXPECT_EQ(visitor.ints["batch_axis"], 0);
  EXPECT_EQ(visitor.ints["seq_axis"], 1);
  EXPECT_EQ(adapter_calls(visitor).size(), 2u);
  auto node = make("[2,3,4]", "[2]", 0, 2);
  // The new vector length 5 agrees with axis 0 of [5,6,7], so the copied axes 0 and 2 stay valid
  // for the new inputs.
  auto copy = std::dynamic_pointer_cast<axis_vector_op>(node->clone_on_inputs(
      {input_of(core::element_type_f32, ps("[5,6,7]")), input_of(core::element_type_i64, ps("[5]"))}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->vector_axis(), 0);
  EXPECT_EQ(copy->second_axis(), 2);
  EXPECT_THROW(node->clone_on_inputs({input_of(core::element_type_f32, ps("[5,6]"))}), core::general_error);
  for (std::size_t k = 1; k <= 15; ++k)
    EXPECT_TRUE(op_set_by_number(k).contains(axis_vector_op_type_info())) << k;
}

}  // namespace
}  // namespace inferium::ops
