#include "inferium/ops/detection/channel_layout_op.hpp"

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

std::shared_ptr<channel_layout_op> make(const char* data, bool flatten, std::int32_t start, std::int32_t end,
                                        std::vector<std::int64_t> entries = {0, 1, 2},
                                        core::element_type type = core::element_type_f32) {
  return make_channel_layout_op(input_of(type, ps(data)), 4, 20, 9, flatten, entries, start, end,
                                {1.5f, 2.5f});
}

TEST(ChannelLayoutOpTest, ShapeTable) {
  const struct {
    const char* data;
    bool flatten;
    std::int32_t start, end;
    const char* expected;  // nullptr: rejected
  } rows[] = {
      {"[1,125,13,13]", false, 1, 3, "[1,75,13,13]"}, {"[1,125,13,13]", true, 1, 3, "[1,21125]"},
      {"[1,125,13,13]", true, 1, -1, "[1,21125]"},    {"[1,125,13,13]", true, 0, 3, "[21125]"},
      {"[1,125,13,13]", true, 2, 1, "[1,125,13,13]"}, {"[1,125,13,13]", true, 1, 2, "[1,1625,13]"},
      {"[1,125,13]", false, 1, 3, nullptr},           {"...", true, 9, 9, "..."},
      {"[1,?,13,13]", true, 1, 3, "[1,?,]"},          {"[1,125,13,13]", true, 4, 3, nullptr},
      {"[1,125,13,13]", true, 1, -5, nullptr},        {"[1,125,13,13]", false, 4, 7, "[1,75,13,13]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.data) + (r.flatten ? " flatten " : " ") + std::to_string(r.start) + "," +
                 std::to_string(r.end));
    if (r.expected == nullptr) {
      EXPECT_THROW(make(r.data, r.flatten, r.start, r.end), graph::node_check_error);
      continue;
    }
    auto node = make(r.data, r.flatten, r.start, r.end);
    if (std::string(r.expected) == "[1,?,]") {
      // The product interval of ? and 169: from 0, unbounded above.
      const core::partial_shape& out = node->output_partial_shape(0);
      ASSERT_EQ(core::partial_shape_static_rank(out), 2u);
      EXPECT_EQ(core::partial_shape_at(out, 0), core::dimension_from_length(1));
      EXPECT_EQ(core::partial_shape_at(out, 1),
                core::dimension_multiply(core::dimension{}, core::dimension_from_length(169)));
    } else {
      EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), r.expected);
    }
    EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
  }
  EXPECT_EQ(core::partial_shape_to_text(make("[1,125,13,13]", false, 1, 3, {})->output_partial_shape(0)),
            "[1,0,13,13]");
  const std::string message = error_text([] { make("[1,125,13]", true, 1, 3); });
  EXPECT_NE(message.find("rank 4"), std::string::npos) << message;
  EXPECT_NE(message.find("[1,125,13]"), std::string::npos) << message;
}

TEST(ChannelLayoutOpTest, ElementTypesAndOverflow) {
  EXPECT_THROW(make("[1,125,13,13]", false, 1, 3, {0}, core::element_type_i32), graph::node_check_error);
  EXPECT_EQ(make("[1,125,13,13]", false, 1, 3, {0}, core::element_type_f16)->output_element_type(0),
            core::element_type_f16);
  // Terms whose product leaves the signed 64-bit range give no length instead of a wrapped one.
  EXPECT_THROW(
      make_channel_layout_op(input_of(core::element_type_f32, ps("[1,125,13,13]")), std::int64_t{1} << 62,
                             std::int64_t{1} << 62, 0, false, {1, 2}, 1, 3, {}),
      graph::node_check_error);
}

TEST(ChannelLayoutOpTest, AttributesCopyAndFactory) {
  auto node = make("[1,125,13,13]", true, 1, 3, {3, 4});
  recording_attribute_visitor visitor;
  EXPECT_TRUE(node->visit_attributes(visitor));
  const std::vector<std::string> keys = {"anchors",  "axis", "coords",     "classes",
                                         "end_axis", "num",  "do_softmax", "mask"};
  const std::vector<std::string> calls = adapter_calls(visitor);
  ASSERT_EQ(calls.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    EXPECT_NE(calls[i].find(keys[i]), std::string::npos) << calls[i];
  EXPECT_EQ(visitor.float_lists["anchors"], (std::vector<float>{1.5f, 2.5f}));
  EXPECT_EQ(visitor.ints["coords"], 4);
  EXPECT_EQ(visitor.ints["classes"], 20);
  EXPECT_EQ(visitor.ints["num"], 9);
  EXPECT_EQ(visitor.ints["axis"], 1);
  EXPECT_EQ(visitor.ints["end_axis"], 3);
  EXPECT_EQ(visitor.int_lists["mask"], (std::vector<std::int64_t>{3, 4}));
  auto copy = std::dynamic_pointer_cast<channel_layout_op>(
      node->clone_on_inputs({input_of(core::element_type_f32, ps("[2,10,3,3]"))}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->layout_count(), 9);
  EXPECT_EQ(copy->layout_float_list(), (std::vector<float>{1.5f, 2.5f}));
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)), "[2,90]");
  EXPECT_THROW(node->clone_on_inputs({}), core::general_error);
  channel_layout_op empty;
  EXPECT_FALSE(empty.flatten_mode());
  EXPECT_TRUE(empty.entry_list().empty());
  for (std::size_t k = 1; k <= 15; ++k)
    EXPECT_TRUE(op_set_by_number(k).contains(channel_layout_op_type_info())) << k;
}

}  // namespace
}  // namespace inferium::ops
