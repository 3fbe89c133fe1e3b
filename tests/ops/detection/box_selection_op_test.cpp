/*
 * Checks how the box selection node infers its output shapes, refuses bad inputs and settings, and
 * exposes its settings to visitors and copies. Nodes are built from shape texts by small helpers,
 * and inference is judged by the output shapes or by the error thrown at construction. No tensor
 * is evaluated here; row counts are upper bounds worked out from shapes and limits alone.
 */
#include "inferium/ops/detection/box_selection_op.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The text "..." gives a shape of dynamic rank, while "?" leaves a single dimension unknown.
graph::output_port in(const char* shape, core::element_type t = core::element_type_f32) {
  return input_of(t, core::partial_shape_from_text(shape));
}

std::string text(const core::partial_shape& s) { return core::partial_shape_to_text(s); }

// Sets the two limits and leaves the other settings at their defaults. In the cases below -1 means
// no limit, 0 allows no rows and anything lower is refused.
box_selection_settings limits(std::int32_t per_class, std::int32_t per_item) {
  box_selection_settings s;
  s.per_class_limit = per_class;
  s.per_item_limit = per_item;
  return s;
}

TEST(BoxSelectionOp, OutputShapesFromTheCountLimits) {
  struct shape_case {
    const char *boxes, *scores;
    std::int32_t per_class, per_item;
    const char *rows, *counts;
  };
  // The row bound is items x min(classes x min(boxes, per_class), per_item). A limit of 200 on 100
  // boxes is cut to 100, giving 2 x 3 x 100 = 600. With 1..50 boxes the upper end counts: 2 x 3 x
  // 50 = 300. An unknown box count leaves the rows unbounded even under a limit of 10. The item
  // count for the rows comes from the scores, so 1..4 there gives 4 x 3 x 10 = 120, whereas the
  // shape of the third output follows the boxes.
  const shape_case cases[] = {
      // 2 items x 3 classes x 100 boxes.
      {"[2,100,4]", "[2,3,100]", -1, -1, "..600", "[2]"},
      {"[2,100,4]", "[2,3,100]", 10, -1, "..60", "[2]"},
      // min(25, 3 x 10) per item.
      {"[2,100,4]", "[2,3,100]", 10, 25, "..50", "[2]"},
      {"[2,100,4]", "[2,3,100]", 200, -1, "..600", "[2]"},
      {"[2,100,4]", "[2,3,100]", -1, 0, "0", "[2]"},
      {"[2,?,4]", "[2,3,?]", 10, -1, "?", "[2]"},
      {"[2,?,4]", "[2,3,?]", -1, -1, "?", "[2]"},
      {"[2,1..50,4]", "[2,3,?]", -1, -1, "..300", "[2]"},
      {"[2,100,4]", "...", 10, -1, "?", "[2]"},
      {"...", "[2,3,100]", 10, -1, "?", "[?]"},
      {"[?,100,4]", "[?,3,100]", 10, -1, "?", "[?]"},
      {"[1..4,100,4]", "[?,3,100]", 10, -1, "?", "[1..4]"},
      {"[?,100,4]", "[1..4,3,100]", 10, -1, "..120", "[?]"},
  };
  for (const shape_case& c : cases) {
    auto node = make_box_selection_op(in(c.boxes), in(c.scores), limits(c.per_class, c.per_item));
    SCOPED_TRACE(std::string(c.boxes) + " " + c.scores);
    // Fatal on purpose: the checks below index outputs 0 to 2.
    ASSERT_EQ(node->output_count(), 3u);
    // Outputs 0 and 1 share one row bound and differ only in their width.
    EXPECT_EQ(text(node->output_partial_shape(0)), "[" + std::string(c.rows) + ",6]");
    EXPECT_EQ(text(node->output_partial_shape(1)), "[" + std::string(c.rows) + ",1]");
    EXPECT_EQ(text(node->output_partial_shape(2)), c.counts);
    EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
    // These cases leave index_element_type at its default, so i64 is that default.
    EXPECT_EQ(node->output_element_type(1), core::element_type_i64);
    EXPECT_EQ(node->output_element_type(2), core::element_type_i64);
  }
}

TEST(BoxSelectionOp, RefusedInputsAndSettings) {
  struct bad_case {
    const char *boxes, *scores;
    box_selection_settings settings;
    core::element_type boxes_type, scores_type;
  };
  box_selection_settings u32_index;
  u32_index.index_element_type = core::element_type_u32;
  box_selection_settings bad_third;
  bad_third.third_limit = -2;
  const core::element_type f32 = core::element_type_f32;
  // Each case breaks one rule and is otherwise like an accepted one, so the error can be traced to
  // that rule. The f64 pair shows that matching types are not enough, and the dynamic types that
  // an unknown type is refused rather than put off.
  const bad_case cases[] = {
      {"[2,100,4]", "[2,3,100]", limits(-2, -1), f32, f32},
      // The limits are checked once the boxes rank is static, whatever the scores.
      {"[2,100,4]", "...", limits(-1, -2), f32, f32},
      {"[2,100,4]", "[2,3,100]", bad_third, f32, f32},
      {"[2,100,4]", "[2,3,100]", u32_index, f32, f32},
      {"[2,100,4]", "[2,3,100]", {}, core::element_type_f16, f32},
      {"[2,100,4]", "[2,3,100]", {}, core::element_type_f64, core::element_type_f64},
      {"[2,100,4]", "[2,3,100]", {}, core::element_type_dynamic, f32},
      {"[2,100,4]", "[2,3,100]", {}, f32, core::element_type_dynamic},
      {"[2,100,5]", "[2,3,100]", {}, f32, f32},
      {"[2,100,4]", "[3,3,100]", {}, f32, f32},
      {"[2,100,4]", "[2,3,99]", {}, f32, f32},
      {"[2,100]", "[2,3,100]", {}, f32, f32},
      {"[2,100,4]", "[2,3]", {}, f32, f32},
  };
  for (const bad_case& c : cases) {
    // The error comes from construction itself, so no node exists with such inputs or settings.
    EXPECT_THROW(make_box_selection_op(in(c.boxes, c.boxes_type), in(c.scores, c.scores_type), c.settings),
                 graph::node_check_error)
        << c.boxes << " " << c.scores;
  }
  // Boxes of dynamic rank: no limit is looked at.
  EXPECT_NO_THROW(make_box_selection_op(in("..."), in("[2,3,100]"), limits(-5, -5)));
  // bf16 and f16 pairs are accepted, and the rows take the boxes' type.
  auto half =
      make_box_selection_op(in("[1,2,4]", core::element_type_f16), in("[1,1,2]", core::element_type_f16), {});
  EXPECT_EQ(half->output_element_type(0), core::element_type_f16);
}

TEST(BoxSelectionOp, VisitsElevenSettingsAndCopiesThem) {
  box_selection_settings s = limits(10, 25);
  s.index_element_type = core::element_type_i32;
  // Differs from the default of 2, so the visited value must come from these settings. 0.5 is
  // exact in float, which lets the double be compared for equality below.
  s.box_value_b = 0.5f;
  auto node = make_box_selection_op(in("[2,100,4]"), in("[2,3,100]"), s);
  recording_attribute_visitor v;
  EXPECT_TRUE(node->visit_attributes(v));
  std::vector<std::size_t> lengths;
  for (const std::string& call : v.calls) {
    // Keeps the calls that start with "begin " and drops those 6 characters: "begin
    // sort_result_type" has 22, leaving 16.
    if (call.rfind("begin ", 0) == 0) lengths.push_back(call.size() - 6);
  }
  // Pins the number and order of the visited names by their lengths, so adding, dropping or moving
  // a setting fails here unless the lengths happen to agree.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{16, 11, 9, 10, 24, 15, 16, 14, 14, 14, 10}));
  EXPECT_EQ(v.texts["sort_result_type"], "none");
  EXPECT_EQ(v.texts["decay_function"], "linear");
  EXPECT_EQ(v.texts["output_type"], "i32");
  // The per-class limit is visited as nms_top_k and the per-item limit as keep_top_k.
  EXPECT_EQ(v.ints["nms_top_k"], 10);
  EXPECT_EQ(v.ints["keep_top_k"], 25);
  EXPECT_EQ(v.doubles["gaussian_sigma"], 0.5);

  auto copy =
      std::dynamic_pointer_cast<box_selection_op>(node->clone_on_inputs({in("[1,10,4]"), in("[1,3,10]")}));
  // Stops the test before a failed cast is dereferenced.
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->settings() == s);
  // Shapes are inferred again from the new inputs: 1 item x min(3 x 10, 25) = 25 rows, where the
  // source node had 50.
  EXPECT_EQ(text(copy->output_partial_shape(0)), "[..25,6]");
  EXPECT_THROW(node->clone_on_inputs({in("[1,10,4]")}), graph::node_check_error);

  // Enumerations from text in any letter case; unknown texts are refused and change nothing.
  box_selection_op empty;
  recording_attribute_visitor set;
  set.store_texts["sort_result_type"] = "NoNe";
  set.store_texts["decay_function"] = "GAUSSIAN";
  empty.visit_attributes(set);
  EXPECT_EQ(empty.settings().box_mode_a, box_selection_mode_a::unordered);
  // Gaussian is not the default, so this proves that the text was written; unordered above is also
  // the default value.
  EXPECT_EQ(empty.settings().box_mode_b, box_selection_mode_b::gaussian);
  recording_attribute_visitor bad;
  bad.store_texts["sort_result_type"] = "best";
  EXPECT_THROW(empty.visit_attributes(bad), core::check_failure_error);
  EXPECT_EQ(empty.settings().box_mode_a, box_selection_mode_a::unordered);
  // Defaults, and the table sizes that the names follow.
  const box_selection_settings d;
  EXPECT_EQ(d.box_mode_a, box_selection_mode_a::unordered);
  EXPECT_EQ(d.box_mode_b, box_selection_mode_b::linear);
  EXPECT_EQ(d.box_value_b, 2.0f);
  EXPECT_TRUE(d.box_flag_b);
  // Only the lengths of the type names are pinned, not their texts.
  EXPECT_EQ(box_selection_mode_a_names().type_name().size(), 33u);
  EXPECT_EQ(box_selection_mode_b_names().type_name().size(), 32u);
}

}  // namespace
}  // namespace inferium::ops
