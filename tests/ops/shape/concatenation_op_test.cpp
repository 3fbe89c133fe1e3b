#include "inferium/ops/shape/concatenation_op.hpp"

#include <gtest/gtest.h>

#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

TEST(ConcatenationOpTest, ShapeRuleTable) {
  struct row {
    std::vector<const char*> shapes;
    std::int64_t axis;
    const char* expected;  // nullptr: rejected
  };
  const row rows[] = {
      {{"[2,3]", "[2,5]"}, 1, "[2,8]"},
      {{"[2,3]", "[2,5]"}, -1, "[2,8]"},
      {{"[2,3]", "[4,3]"}, 1, nullptr},
      {{"[2,3]", "..."}, 1, "[2,3..]"},
      {{"...", "..."}, 0, "..."},
      {{"[1..4,2]", "[2..3,2]"}, 0, "[3..7,2]"},
      {{"[]"}, 0, nullptr},
      {{"[2,3]"}, 2, nullptr},
      {{"[4,?]"}, 0, "[4,?]"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.expected ? r.expected : "rejected");
    graph::output_port_list inputs;
    for (const char* s : r.shapes) inputs.push_back(input_of(core::element_type_f32, ps(s)));
    if (r.expected == nullptr) {
      EXPECT_THROW(make_concatenation_op(inputs, r.axis), core::general_error);
    } else {
      EXPECT_EQ(core::partial_shape_to_text(make_concatenation_op(inputs, r.axis)->output_partial_shape(0)),
                r.expected);
    }
  }
  const std::string text = error_text([] {
    make_concatenation_op(
        {input_of(core::element_type_f32, ps("[2,3]")), input_of(core::element_type_f32, ps("[4,3]"))}, 1);
  });
  EXPECT_NE(text.find("axis 1"), std::string::npos) << text;
  EXPECT_THROW(
      make_concatenation_op(
          {input_of(core::element_type_f32, ps("[2]")), input_of(core::element_type_i32, ps("[2]"))}, 0),
      core::general_error);
  concatenation_op empty;
  EXPECT_THROW(infer_concatenation_shape(empty, {}), core::general_error);
}

TEST(ConcatenationOpTest, CopiesAnyNumberOfInputs) {
  auto node = make_concatenation_op(
      {input_of(core::element_type_i32, ps("[2,1]")), input_of(core::element_type_i32, ps("[2,2]"))}, 1);
  const core::tensor_handle out =
      evaluate(*node, core::element_type_i32,
               {tensor_of<std::int32_t>(core::element_type_i32, {2, 1}, {1, 2}),
                tensor_of<std::int32_t>(core::element_type_i32, {2, 2}, {3, 4, 5, 6})});
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{2, 3}));
  EXPECT_EQ(values_of<std::int32_t>(out), (std::vector<std::int32_t>{1, 3, 4, 2, 5, 6}));
  auto copy = node->clone_on_inputs({input_of(core::element_type_i32, ps("[2,1]")),
                                     input_of(core::element_type_i32, ps("[2,1]")),
                                     input_of(core::element_type_i32, ps("[2,1]"))});
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)), "[2,3]");
  EXPECT_EQ(std::static_pointer_cast<concatenation_op>(copy)->concat_resolved_axis(), -1);
  graph::tensor_list two(2);
  EXPECT_THROW(node->evaluate_on_host(two, {}), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
