/*
 * Checks how distinct-element nodes infer their output shapes and types, refuse bad inputs, expose
 * attributes and copy themselves. Nodes are built over two sorts of ports: shape-only ones from
 * input_of, which lead to intervals or unknown lengths, and constants from constant_of, whose
 * values let inference state exact lengths. The inferred shapes are compared as text, and most
 * refusals are matched against a piece of the message, so that a test can tell which check spoke.
 */
#include "inferium/ops/selection/distinct_elements_op.hpp"

#include <gtest/gtest.h>

#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

graph::output_port constant_of(core::element_type type, const core::static_shape& shape,
                               const std::vector<std::int64_t>& values) {
  return make_constant_node_from_int64_values(type, shape, values)->output_port(0);
}

// Yields one text per output in output order, so comparing the whole vector also fails when the
// number of outputs changes.
std::vector<std::string> output_texts(const graph::node_base& node) {
  std::vector<std::string> v;
  for (std::uint64_t i = 0; i < node.output_count(); ++i)
    v.push_back(core::partial_shape_to_text(node.output_partial_shape(i)));
  return v;
}

using texts = std::vector<std::string>;
const core::element_type i32 = core::element_type_i32;
const core::element_type i64 = core::element_type_i64;

TEST(DistinctElementsOpTest, DefaultsAndAttributeVisiting) {
  distinct_elements_op fresh;
  EXPECT_TRUE(fresh.sorted_output());
  EXPECT_EQ(fresh.index_type(), i64);
  EXPECT_EQ(fresh.count_type(), i64);
  recording_attribute_visitor visitor;
  // The visitor writes this text back into the attribute of that name, which is how visiting
  // changes the count type from i64 to i32 below.
  visitor.store_texts[distinct_count_type_name] = "i32";
  fresh.visit_attributes(visitor);
  // Three attributes (sorting flag, index type, count type) at three visitor calls each.
  EXPECT_EQ(visitor.calls.size(), 9u);
  EXPECT_EQ(fresh.count_type(), i32);
}

TEST(DistinctElementsOpTest, ElementTypeAttributesAndAxisInputChecks) {
  auto data = [] { return input_of(core::element_type_f32, ps("[3,4]")); };
  const std::string index =
      error_text([&] { make_distinct_elements_op(data(), true, core::element_type_i8, i64); });
  EXPECT_NE(index.find("index element type"), std::string::npos) << index;
  const std::string count =
      error_text([&] { make_distinct_elements_op(data(), true, i64, core::element_type_u64); });
  EXPECT_NE(count.find("count element type"), std::string::npos) << count;
  const std::string real_axis = error_text(
      [&] { make_distinct_elements_op(data(), input_of(core::element_type_f32, ps("[]")), true, i64, i64); });
  EXPECT_NE(real_axis.find("i32 or i64"), std::string::npos) << real_axis;
  // The type i64 is fine here; the refusal comes from the axis having no constant value while the
  // data has none either.
  const std::string computed =
      error_text([&] { make_distinct_elements_op(data(), input_of(i64, ps("[]")), true, i64, i64); });
  EXPECT_NE(computed.find("constant"), std::string::npos) << computed;
  const std::string two = error_text([&] {
    make_distinct_elements_op(data(), constant_of(i64, {2}, {0, 1}), true, i64, i64);
  });
  EXPECT_NE(two.find("one-element"), std::string::npos) << two;
  // Data of rank 2 has axes -2 to 1, so 2 is just past the end.
  EXPECT_ANY_THROW(make_distinct_elements_op(data(), constant_of(i64, {}, {2}), true, i64, i64));
  const std::string scalar = error_text([&] {
    make_distinct_elements_op(input_of(core::element_type_f32, ps("[]")), constant_of(i64, {}, {0}), true,
                              i64, i64);
  });
  EXPECT_NE(scalar.find("scalar"), std::string::npos) << scalar;
}

TEST(DistinctElementsOpTest, ShapesWithoutConstantData) {
  struct row {
    const char* data;
    std::optional<std::int64_t> axis;
    texts expected;
  };
  // Outputs 0, 1 and 3 have one entry per distinct value or slice, output 2 one per input element
  // or slice. For "[2,3]" without an axis that is 2 * 3 = 6 elements, hence 1 to 6 distinct
  // values. With an axis the other dimensions of output 0 stay as they are: "[2..5,3]" at -2 gives
  // "[1..5,3]", the lower end dropping to 1 because all slices may be equal.
  const row rows[] = {
      {"[2,3]", std::nullopt, {"[1..6]", "[1..6]", "[6]", "[1..6]"}},
      {"[2,?]", std::nullopt, {"[?]", "[?]", "[?]", "[?]"}},
      // No elements: no distinct values (an interval [1, 0] would hold no length at all).
      {"[0,3]", std::nullopt, {"[0]", "[?]", "[?]", "[?]"}},
      {"[4,?]", 0, {"[1..4,?]", "[?]", "[4]", "[?]"}},
      {"[0,3]", 0, {"[0,3]", "[0]", "[0]", "[0]"}},
      {"[2..5,3]", -2, {"[1..5,3]", "[?]", "[2..5]", "[?]"}},
      {"...", 0, {"...", "[?]", "[?]", "[?]"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.data);
    auto data = input_of(core::element_type_f32, ps(r.data));
    // The axis is passed as a tensor of shape [1]; other tests pass a scalar, and both forms are
    // accepted.
    auto node = r.axis ? make_distinct_elements_op(data, constant_of(i64, {1}, {*r.axis}), true, i64, i32)
                       : make_distinct_elements_op(data, true, i64, i32);
    EXPECT_EQ(output_texts(*node), r.expected);
    EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
    // Index and count types differ in these nodes, so swapping them would show.
    EXPECT_EQ(node->output_element_type(2), i64);
    EXPECT_EQ(node->output_element_type(3), i32);
  }
}

TEST(DistinctElementsOpTest, ExactShapesFromConstantData) {
  // The value 1 occurs twice, leaving 2 distinct values among 3 elements.
  auto flat = make_distinct_elements_op(constant_of(i32, {3}, {1, 2, 1}), true, i64, i64);
  EXPECT_EQ(output_texts(*flat), (texts{"[2]", "[2]", "[3]", "[2]"}));
  EXPECT_EQ(flat->output_element_type(0), i32);
  auto rows = make_distinct_elements_op(constant_of(i32, {3, 2}, {1, 2, 1, 2, 0, 5}),
                                        constant_of(i32, {}, {0}), false, i64, i64);
  // The rows are [1,2], [1,2] and [0,5]: two distinct slices out of three.
  EXPECT_EQ(output_texts(*rows), (texts{"[2,2]", "[2]", "[3]", "[2]"}));
  auto empty_slices =
      make_distinct_elements_op(constant_of(i32, {3, 0}, {}), constant_of(i32, {}, {0}), true, i64, i64);
  // Three slices without elements are all equal, so one remains although the data holds nothing.
  EXPECT_EQ(output_texts(*empty_slices), (texts{"[1,0]", "[1]", "[3]", "[1]"}));
  // An axis that does not come from a constant is ignored on this path.
  auto ignored = make_distinct_elements_op(constant_of(i32, {2, 2}, {1, 1, 1, 2}), input_of(i64, ps("[]")),
                                           true, i64, i64);
  // With the axis ignored the data is flattened: {1, 1, 1, 2} has 4 elements and 2 distinct
  // values.
  EXPECT_EQ(output_texts(*ignored), (texts{"[2]", "[2]", "[4]", "[2]"}));
  const std::string axis = error_text([] {
    make_distinct_elements_op(constant_of(i32, {3, 4}, std::vector<std::int64_t>(12, 0)),
                              constant_of(i64, {}, {2}), true, i64, i64);
  });
  EXPECT_NE(axis.find("axis"), std::string::npos) << axis;
  EXPECT_ANY_THROW(
      make_distinct_elements_op(constant_of(core::element_type_u4, {2}, {1, 2}), true, i64, i64));
}

TEST(DistinctElementsOpTest, CopyKeepsFieldsAndInputs) {
  auto node = make_distinct_elements_op(input_of(core::element_type_f32, ps("[4,?]")),
                                        constant_of(i64, {}, {0}), false, i32, i64);
  auto two = std::static_pointer_cast<distinct_elements_op>(
      node->clone_on_inputs({input_of(core::element_type_f32, ps("[5,2]")), constant_of(i64, {}, {1})}));
  EXPECT_FALSE(two->sorted_output());
  EXPECT_EQ(two->index_type(), i32);
  // The copy reads its axis from the new second input: axis 1 of "[5,2]" becomes 1..2, where the
  // old axis 0 would have changed the 5.
  EXPECT_EQ(output_texts(*two)[0], "[5,1..2]");
  auto one_input = make_distinct_elements_op(input_of(core::element_type_f32, ps("[4]")), true, i64, i64);
  auto one = one_input->clone_on_inputs({input_of(core::element_type_f32, ps("[5]"))});
  EXPECT_EQ(one->input_count(), 1u);
  // A node built without an axis can be copied with one input, but an empty list is refused.
  EXPECT_THROW(one_input->clone_on_inputs({}), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
