/*
 * Checks an operation that looks up values along the last axis of a sorted input and returns one
 * integer index per value. Nodes are built through the factory on placeholder inputs, so shapes,
 * types, attributes and error texts are covered but no search is run. The attribute test follows
 * the mode flag and the output type through a visit, a clone and a default-constructed node. It
 * ends with the operation's membership in the numbered op sets.
 */
#include "inferium/ops/indexing/last_axis_index_op.hpp"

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
    if (c.rfind("begin", 0) != 0 && c.rfind("end", 0) != 0) out.push_back(c);
  }
  return out;
}

TEST(LastAxisIndexOpTest, ShapeTable) {
  // The output has the shape of the values. A sorted input of rank 1 serves values of every shape,
  // but otherwise the ranks and all lengths before the last must agree. Ranges are intersected:
  // 2..4 and 3..6 leave 3..4. If only the sorted shape [2,5] is known, the output still gets its
  // rank and the leading 2, while the last length stays open.
  const struct {
    const char* sorted;
    const char* values;
    const char* expected;  // nullptr: rejected
  } rows[] = {
      {"[5]", "[2,3]", "[2,3]"},     {"[2,5]", "[2,3]", "[2,3]"}, {"[2,5]", "[4,3]", nullptr},
      {"[2,5]", "[2,3,4]", nullptr}, {"[]", "[2,3]", nullptr},    {"...", "[7,1,2]", "[7,1,2]"},
      {"...", "...", "..."},         {"[?,5]", "[2,3]", "[2,3]"}, {"[2..4,5]", "[3..6,3]", "[3..4,3]"},
      {"[2,5]", "...", "[2,?]"},     {"[5]", "...", "..."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.sorted) + " " + r.values);
    auto make = [&] {
      return make_last_axis_index_op(input_of(core::element_type_f32, ps(r.sorted)),
                                     input_of(core::element_type_f32, ps(r.values)), false,
                                     core::element_type_i64);
    };
    if (r.expected == nullptr) {
      // The narrower error class is expected here, so a general error thrown from elsewhere would
      // not pass.
      EXPECT_THROW(make(), graph::node_check_error);
    } else {
      auto node = make();
      EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), r.expected);
      EXPECT_EQ(node->output_element_type(0), core::element_type_i64);
    }
  }
  // Failures of the shape rule show the input shapes.
  const std::string message = error_text([] {
    make_last_axis_index_op(input_of(core::element_type_f32, ps("[2,5]")),
                            input_of(core::element_type_f32, ps("[4,3]")), false, core::element_type_i64);
  });
  // The leading lengths 2 and 4 clash, and the message has to quote the offending values shape.
  EXPECT_NE(message.find("[4,3]"), std::string::npos) << message;
}

TEST(LastAxisIndexOpTest, ElementTypes) {
  // The shapes always fit, so a throw can come only from the types.
  auto make = [](core::element_type a, core::element_type b, core::element_type out) {
    return make_last_axis_index_op(input_of(a, ps("[2,5]")), input_of(b, ps("[2,3]")), true, out);
  };
  EXPECT_EQ(
      make(core::element_type_f32, core::element_type_f32, core::element_type_i32)->output_element_type(0),
      core::element_type_i32);
  EXPECT_THROW(make(core::element_type_f32, core::element_type_f32, core::element_type_f32),
               graph::node_check_error);
  // The two inputs must share one type, so f32 with f16 fails. A dynamic type counts as not yet
  // known and is let through below.
  EXPECT_THROW(make(core::element_type_f32, core::element_type_f16, core::element_type_i64),
               graph::node_check_error);
  EXPECT_NO_THROW(make(core::element_type_f32, core::element_type_dynamic, core::element_type_i64));
}

TEST(LastAxisIndexOpTest, AttributesCopyAndFactory) {
  auto node =
      make_last_axis_index_op(input_of(core::element_type_i32, ps("[2,5]")),
                              input_of(core::element_type_i32, ps("[2,3]")), true, core::element_type_i32);
  recording_attribute_visitor visitor;
  EXPECT_TRUE(node->visit_attributes(visitor));
  const std::vector<std::string> calls = adapter_calls(visitor);
  // The entries are read by position next, so a wrong count has to stop the test here.
  ASSERT_EQ(calls.size(), 2u);
  // The order of the visit is checked along with the names: the mode flag comes before the output
  // type.
  EXPECT_NE(calls[0].find("right_mode"), std::string::npos);
  EXPECT_NE(calls[1].find("output_type"), std::string::npos);
  EXPECT_EQ(visitor.texts["output_type"], "i32");
  // The clone goes from rank 2 to rank 1, so its shape [9] must come from the new inputs, while
  // the flag and the output type come from the old node.
  auto copy = std::dynamic_pointer_cast<last_axis_index_op>(node->clone_on_inputs(
      {input_of(core::element_type_i32, ps("[4]")), input_of(core::element_type_i32, ps("[9]"))}));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->mode_flag());
  EXPECT_EQ(copy->output_element_type(), core::element_type_i32);
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)), "[9]");
  EXPECT_THROW(node->clone_on_inputs({input_of(core::element_type_i32, ps("[4]"))}), core::general_error);
  // A node made without arguments has to hold usable defaults before any input is attached.
  last_axis_index_op empty;
  EXPECT_FALSE(empty.mode_flag());
  EXPECT_EQ(empty.output_element_type(), core::element_type_i64);
  // Every set from 1 to 15 is tried, so adding the operation to an earlier set by mistake fails as
  // well.
  for (std::size_t k = 1; k <= 15; ++k) {
    EXPECT_EQ(op_set_by_number(k).contains(last_axis_index_op_type_info()), k == 15) << k;
  }
}

}  // namespace
}  // namespace inferium::ops
