#include "inferium/ops/detection/candidate_box_ops.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

graph::output_port in(const char* shape, core::element_type t = core::element_type_f32) {
  return input_of(t, core::partial_shape_from_text(shape));
}

candidate_box_attributes three_hundred() {
  candidate_box_attributes a;
  a.boxes_per_image = 300;
  return a;
}

TEST(CandidateBoxOps, ShapeRules) {
  struct shape_case {
    const char *scores, *adjustments, *image, *expected;
  };
  const shape_case cases[] = {
      {"[2,18,30,40]", "[2,36,30,40]", "[3]", "[600,5]"}, {"[2,18,30,40]", "[2,36,30,40]", "[4]", "[600,5]"},
      {"[2,18,30,40]", "[2,36,30,40]", "...", "[600,5]"}, {"[2,?,30,40]", "[2,35,30,40]", "[3]", "[600,5]"},
      {"...", "[3,36,30,40]", "[3]", "[900,5]"},          {"[2,18,30,40]", "...", "[3]", "[600,5]"},
  };
  for (const shape_case& c : cases) {
    auto node = make_candidate_box_op(in(c.scores), in(c.adjustments), in(c.image), three_hundred(), true);
    EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), c.expected)
        << c.scores << c.adjustments;
    EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(1)),
              "[" + std::string(c.expected).substr(1, std::string(c.expected).find(',') - 1) + "]");
    EXPECT_TRUE(node->attributes().second_output_flag);
  }
  auto first = make_candidate_box_op(in("[2,18,30,40]"), in("[2,36,30,40]"), in("[3]"), three_hundred());
  EXPECT_EQ(first->output_count(), 1u);
  EXPECT_FALSE(first->attributes().second_output_flag);
}

TEST(CandidateBoxOps, RefusedInputs) {
  struct bad_case {
    const char *scores, *adjustments, *image;
    core::element_type type;
  };
  const bad_case cases[] = {
      {"[2,18,30,40]", "[2,36,30,40]", "[5]", core::element_type_f32},
      {"[2,18,30,40]", "[2,36,30,40]", "[1,3]", core::element_type_f32},
      {"[2,18,30,40]", "[2,35,30,40]", "[3]", core::element_type_f32},
      {"[2,18,30,40]", "[3,36,30,40]", "[3]", core::element_type_f32},
      {"[2,18,30]", "[2,36,30,40]", "[3]", core::element_type_f32},
      {"[2,18,30,40]", "[2,36,30,40]", "[3]", core::element_type_i32},
      {"[2,18,30,40]", "[2,36,30,40]", "[3]", core::element_type_dynamic},
  };
  for (const bad_case& c : cases) {
    EXPECT_THROW(make_candidate_box_op(in(c.scores, c.type), in(c.adjustments, c.type), in(c.image, c.type),
                                       three_hundred(), true),
                 graph::node_check_error)
        << c.scores << " " << c.adjustments << " " << c.image;
  }
  auto half =
      make_candidate_box_op(in("[1,2,3,4]", core::element_type_f16), in("[1,4,3,4]", core::element_type_f16),
                            in("[3]", core::element_type_f16), three_hundred(), true);
  EXPECT_EQ(half->output_element_type(0), core::element_type_f16);
  EXPECT_EQ(half->output_element_type(1), core::element_type_f16);
}

TEST(CandidateBoxOps, VisitsFourteenFieldsAndCopiesTheWholeRecord) {
  candidate_box_attributes a = three_hundred();
  a.float_list_1 = {0.5f, 1.0f};
  a.text_setting = "tensorflow";
  auto node = make_candidate_box_op(in("[1,2,3,4]"), in("[1,4,3,4]"), in("[3]"), a, true);
  recording_attribute_visitor v;
  node->visit_attributes(v);
  std::vector<std::string> keys;
  for (const std::string& c : v.calls) {
    if (c.rfind("begin ", 0) == 0) keys.push_back(c.substr(6));
  }
  const std::size_t lengths[] = {9, 12, 13, 10, 11, 8, 5, 5, 15, 14, 9, 14, 20, 9};
  ASSERT_EQ(keys.size(), 14u);
  for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(keys[i].size(), lengths[i]) << keys[i];
  EXPECT_EQ(v.ints["post_nms_topn"], 300);
  EXPECT_EQ(v.texts["framework"], "tensorflow");
  auto copy = std::dynamic_pointer_cast<candidate_box_op>(
      node->clone_on_inputs({in("[1,2,3,4]"), in("[1,4,3,4]"), in("[4]")}));
  ASSERT_NE(std::dynamic_pointer_cast<candidate_box_op_v2>(copy), nullptr);
  EXPECT_EQ(copy->attributes().float_list_1, a.float_list_1);
  EXPECT_EQ(copy->attributes().text_setting, "tensorflow");
  EXPECT_TRUE(copy->attributes().second_output_flag);
}

}  // namespace
}  // namespace inferium::ops
