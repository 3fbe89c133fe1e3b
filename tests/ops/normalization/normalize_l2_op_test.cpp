/*
 * Checks how L2 normalization nodes treat their axes input and their epsilon attributes. Constant
 * axes are normalised and range-checked against the data rank when the node is built, while axes
 * with unknown values are checked by shape alone. The second test changes the epsilon mode through
 * a visitor first, so the later clone has to carry the changed mode and not the one given at
 * construction.
 */
#include "inferium/ops/normalization/normalize_l2_op.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

graph::output_port data_port(const char* shape) {
  return input_of(core::element_type_f32, core::partial_shape_from_text(shape));
}

// The local shared pointer is gone once this returns, so the returned port has to keep the
// constant alive.
graph::output_port axes_constant(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, shape, values)->output_port(0);
}

TEST(NormalizeL2OpTest, AxesAreCheckedAgainstTheDataRank) {
  auto node =
      make_normalize_l2_op(data_port("[2,3,4]"), axes_constant({3}, {-1, 2, 1}), 1e-6f, epsilon_mode::add);
  // On rank 3 the axis -1 becomes 2 and merges with the explicit 2, leaving {1, 2}.
  EXPECT_EQ(normalize_l2_axes(*node), (std::set<std::int64_t>{1, 2}));
  EXPECT_EQ(node->output_partial_shape(0), core::partial_shape_from_text("[2,3,4]"));
  EXPECT_EQ(node->output_element_type(0), core::element_type_f32);

  struct row {
    const char* data;
    core::static_shape axes_shape;
    std::vector<std::int64_t> axes;
    bool ok;
  };
  // Rank 3 allows -3 to 2, so 3 and -4 fail. A scalar axis is accepted like a list of one, but a
  // 2-D list is not. With an unknown rank even 7 passes, while rank 0 has no axis at all, so 0
  // fails.
  const row rows[] = {
      {"[2,3,4]", {1}, {3}, false}, {"[2,3,4]", {1}, {-4}, false}, {"[2,3,4]", {1, 2}, {0, 1}, false},
      {"[2,3,4]", {}, {0}, true},   {"...", {1}, {7}, true},       {"[2,3,4]", {2}, {-3, 0}, true},
      {"[]", {1}, {0}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.data);
    if (r.ok) {
      EXPECT_NO_THROW(make_normalize_l2_op(data_port(r.data), axes_constant(r.axes_shape, r.axes), 0.0f,
                                           epsilon_mode::max));
    } else {
      EXPECT_THROW(make_normalize_l2_op(data_port(r.data), axes_constant(r.axes_shape, r.axes), 0.0f,
                                        epsilon_mode::max),
                   core::general_error);
    }
  }
  // Axes that are not constant skip the check; a 2-D axes input fails whatever its values.
  EXPECT_NO_THROW(make_normalize_l2_op(data_port("[2,3]"),
                                       input_of(core::element_type_i64, core::partial_shape_from_text("[5]")),
                                       0.0f, epsilon_mode::add));
  EXPECT_THROW(make_normalize_l2_op(data_port("[2,3]"),
                                    input_of(core::element_type_i64, core::partial_shape_from_text("[1,2]")),
                                    0.0f, epsilon_mode::add),
               core::general_error);
  auto dynamic = make_normalize_l2_op(data_port("..."), axes_constant({2}, {-1, 5}), 0.0f, epsilon_mode::add);
  // A negative axis cannot be resolved without a rank and is returned as it was given.
  EXPECT_EQ(normalize_l2_axes(*dynamic), (std::set<std::int64_t>{-1, 5}));
}

TEST(NormalizeL2OpTest, AttributesCopyAndFactory) {
  auto node = make_normalize_l2_op(data_port("[2,3]"), axes_constant({1}, {1}), 0.5f, epsilon_mode::add);
  recording_attribute_visitor visitor;
  // The visitor records the current text and then stores its own, so it sees "add" while the node
  // ends up with max.
  visitor.store_texts["eps_mode"] = "MAX";
  EXPECT_TRUE(node->visit_attributes(visitor));
  EXPECT_EQ(visitor.texts["eps_mode"], "add");
  EXPECT_EQ(node->mode(), epsilon_mode::max);
  std::vector<std::string> fields;
  // The begin and end calls only frame the fields; without them two remain, and their order is
  // checked.
  for (const auto& c : visitor.calls) {
    if (c.rfind("begin ", 0) != 0 && c.rfind("end ", 0) != 0) fields.push_back(c);
  }
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_NE(fields[0].find("eps"), std::string::npos);
  EXPECT_EQ(fields[1], "text eps_mode");
  recording_attribute_visitor wrong;
  wrong.store_texts["eps_mode"] = "sum";
  EXPECT_THROW(node->visit_attributes(wrong), core::check_failure_error);
  // A rejected text leaves the earlier mode in place.
  EXPECT_EQ(node->mode(), epsilon_mode::max);

  auto copy = std::dynamic_pointer_cast<normalize_l2_op>(
      node->clone_on_inputs({data_port("[4,5,6]"), axes_constant({1}, {2})}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->epsilon(), 0.5f);
  EXPECT_EQ(copy->mode(), epsilon_mode::max);
  EXPECT_EQ(copy->output_partial_shape(0), core::partial_shape_from_text("[4,5,6]"));
  EXPECT_THROW(node->clone_on_inputs({data_port("[2]")}), core::general_error);

  auto made = op_set_by_number(1).create_ignoring_case("NormalizE_L2");
  auto* typed = dynamic_cast<normalize_l2_op*>(made.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->epsilon(), 0.0f);
  EXPECT_EQ(typed->mode(), epsilon_mode::add);
}

}  // namespace
}  // namespace inferium::ops
