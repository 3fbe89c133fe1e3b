/*
 * Checks how the two multi-class box selection classes bound their outputs, which shapes, types
 * and settings they refuse, and how settings pass through visitors and copies. The number of
 * selected boxes depends on the data, so the tests compare upper bounds for it. One class takes
 * boxes and scores; the second also accepts a third input with counts, and the tables mark the
 * two-input form with an empty counts text. Construction runs the checks, so refusals are expected
 * around it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "inferium/graph/op_type_info.hpp"
#include "inferium/ops/detection/multi_class_box_selection_ops.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

graph::output_port in(const char* shape, core::element_type t = core::element_type_f32) {
  return input_of(t, core::partial_shape_from_text(shape));
}

std::string text(const core::partial_shape& s) { return core::partial_shape_to_text(s); }

// A limit of -1 is off, and it is the lowest value accepted: the refusal test uses -2 and -3.
multi_class_box_selection_settings limits(std::int32_t per_class, std::int32_t per_item) {
  multi_class_box_selection_settings s;
  s.per_class_limit = per_class;
  s.per_item_limit = per_item;
  return s;
}

TEST(MultiClassBoxSelection, OutputShapes) {
  // The selected text is the first dimension alone; the loop appends the 6 values of a row or the
  // single index. In per_item_counts a bare "?" stands for the shape "[?]".
  struct shape_case {
    const char *boxes, *scores, *counts;  // counts empty: the two-input form
    std::int32_t per_class, per_item;
    const char *selected, *per_item_counts;
  };
  // A per-class limit is cut to the box count, so 200 acts as 100; the sum over classes is cut to
  // the per-item limit, so 2000 leaves 500; the result is multiplied by the items. With three
  // inputs the length of counts gives the items: min(30, 10 x 5) x 3 = 90. An unknown box count
  // leaves the bound open even under a per-item limit of 7, which alone would give 14.
  const shape_case cases[] = {
      // S = 100 boxes x 5 classes x 2 items.
      {"[2,100,4]", "[2,5,100]", "", -1, -1, "..1000", "[2]"},
      {"[2,100,4]", "[2,5,100]", "", 10, -1, "..100", "[2]"},
      // min(20, 10 x 5) per item.
      {"[2,100,4]", "[2,5,100]", "", 10, 20, "..40", "[2]"},
      {"[2,100,4]", "[2,5,100]", "", 200, -1, "..1000", "[2]"},
      {"[2,100,4]", "[2,5,100]", "", -1, 2000, "..1000", "[2]"},
      {"[2,?,4]", "[2,5,?]", "", -1, -1, "?", "[2]"},
      {"[2,?,4]", "[2,5,?]", "", 10, -1, "?", "[2]"},
      {"[2,?,4]", "[2,5,?]", "", -1, 7, "?", "[2]"},
      {"...", "[2,5,100]", "", -1, -1, "?", "?"},
      {"[2,100,4]", "...", "", -1, -1, "?", "?"},
      // Three inputs: 5 classes x 100 boxes, 3 items.
      {"[5,100,4]", "[5,100]", "[3]", -1, -1, "..1500", "[3]"},
      {"[5,100,4]", "[5,100]", "[3]", 10, 30, "..90", "[3]"},
      {"[5,100,4]", "[5,100]", "[?]", -1, -1, "?", "[?]"},
      {"[5,100,4]", "[5,100]", "...", -1, -1, "?", "?"},
      {"[5,100,4]", "...", "[3]", -1, -1, "?", "?"},
      {"...", "[5,100]", "[3]", -1, -1, "?", "?"},
  };
  for (const shape_case& c : cases) {
    SCOPED_TRACE(std::string(c.boxes) + " " + c.scores + " " + c.counts);
    const multi_class_box_selection_settings s = limits(c.per_class, c.per_item);
    std::vector<graph::node_ptr> nodes;
    // Reads the first character, which is zero for an empty text.
    if (*c.counts) {
      nodes.push_back(std::make_shared<multi_class_box_selection_v2_op>(
          in(c.boxes), in(c.scores), in(c.counts, core::element_type_i32), s));
    } else {
      // Two-input cases go through both classes, so one expected row holds them to the same
      // result.
      nodes.push_back(make_multi_class_box_selection_op(in(c.boxes), in(c.scores), s));
      nodes.push_back(std::make_shared<multi_class_box_selection_v2_op>(in(c.boxes), in(c.scores), s));
    }
    for (const graph::node_ptr& node : nodes) {
      ASSERT_EQ(node->output_count(), 3u);
      EXPECT_EQ(text(node->output_partial_shape(0)), "[" + std::string(c.selected) + ",6]");
      EXPECT_EQ(text(node->output_partial_shape(1)), "[" + std::string(c.selected) + ",1]");
      const std::string counts = c.per_item_counts;
      EXPECT_EQ(text(node->output_partial_shape(2)), counts == "?" ? "[?]" : counts);
      EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
      EXPECT_EQ(node->output_element_type(1), core::element_type_i64);
    }
  }
}

TEST(MultiClassBoxSelection, RefusedShapesTypesAndSettings) {
  const core::element_type f32 = core::element_type_f32;
  // counts_type matters for rows with a counts text; in two-input rows it is a filler.
  struct bad_case {
    const char *boxes, *scores, *counts;
    multi_class_box_selection_settings settings;
    core::element_type boxes_type, scores_type, counts_type;
  };
  // Applies one change to a default record, so a refusal can be traced to that field.
  auto with = [](auto change) {
    multi_class_box_selection_settings s;
    change(s);
    return s;
  };
  // Matching types are not enough: f64 is refused for both inputs, and an unknown box type is
  // refused next to f32 scores. Counts may be i32 or i64, as other tests show, but not u64. NaN
  // has its own row because ordered comparisons with it are false, so a check that merely looked
  // for values below 0 or above 1 would let it pass.
  const bad_case cases[] = {
      {"[2,100,3]", "[2,5,100]", "", {}, f32, f32, f32},
      {"[2,100,4]", "[3,5,100]", "", {}, f32, f32, f32},
      {"[2,100,4]", "[2,5,99]", "", {}, f32, f32, f32},
      {"[2,100]", "[2,5,100]", "", {}, f32, f32, f32},
      {"[2,100,4]", "[2,100]", "", {}, f32, f32, f32},
      {"[5,100,4]", "[5,100]", "[3,1]", {}, f32, f32, core::element_type_i64},
      {"[5,100,4]", "[5,100,1]", "[3]", {}, f32, f32, core::element_type_i64},
      {"[5,100,4]", "[5,99]", "[3]", {}, f32, f32, core::element_type_i64},
      {"[5,100,4]", "[5,100]", "[3]", {}, f32, f32, core::element_type_u64},
      {"[2,100,4]", "[2,5,100]", "", {}, f32, core::element_type_f16, f32},
      {"[2,100,4]", "[2,5,100]", "", {}, core::element_type_dynamic, f32, f32},
      {"[2,100,4]", "[2,5,100]", "", {}, core::element_type_f64, core::element_type_f64, f32},
      {"[2,100,4]", "[2,5,100]", "", limits(-2, -1), f32, f32, f32},
      {"[2,100,4]", "[2,5,100]", "", limits(-1, -3), f32, f32, f32},
      {"[2,100,4]", "[2,5,100]", "", with([](auto& s) { s.third_limit = -2; }), f32, f32, f32},
      {"[2,100,4]", "[2,5,100]", "", with([](auto& s) { s.bounded_value = 1.0001f; }), f32, f32, f32},
      {"[2,100,4]", "[2,5,100]", "", with([](auto& s) { s.bounded_value = -0.0001f; }), f32, f32, f32},
      {"[2,100,4]", "[2,5,100]", "",
       with([](auto& s) { s.bounded_value = std::numeric_limits<float>::quiet_NaN(); }), f32, f32, f32},
      {"[2,100,4]", "[2,5,100]", "", with([](auto& s) { s.index_element_type = core::element_type_u32; }),
       f32, f32, f32},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(std::string(c.boxes) + " " + c.scores + " " + c.counts);
    if (*c.counts) {
      EXPECT_THROW(std::make_shared<multi_class_box_selection_v2_op>(in(c.boxes, c.boxes_type),
                                                                     in(c.scores, c.scores_type),
                                                                     in(c.counts, c.counts_type), c.settings),
                   graph::node_check_error);
    } else {
      EXPECT_THROW(make_multi_class_box_selection_op(in(c.boxes, c.boxes_type), in(c.scores, c.scores_type),
                                                     c.settings),
                   graph::node_check_error);
    }
  }
  // Edges that pass: every default, a bounded value of exactly 0 or 1, bf16 pairs.
  EXPECT_NO_THROW(make_multi_class_box_selection_op(in("[2,100,4]"), in("[2,5,100]"), {}));
  EXPECT_NO_THROW(make_multi_class_box_selection_op(in("[2,100,4]"), in("[2,5,100]"),
                                                    with([](auto& s) { s.bounded_value = 0.0f; })));
  EXPECT_NO_THROW(make_multi_class_box_selection_op(in("[2,100,4]", core::element_type_bf16),
                                                    in("[2,5,100]", core::element_type_bf16), {}));
}

TEST(MultiClassBoxSelection, SettingsVisitsCopiesAndRecords) {
  // The numbers set here differ from one another, so an attribute bound to the wrong field would
  // show. 0.5 and 0.25 are exact in binary, which allows comparing them as doubles.
  multi_class_box_selection_settings s = limits(10, 20);
  s.index_element_type = core::element_type_i32;
  s.bounded_value = 0.5f;
  s.first_value = 0.25f;
  auto node = std::make_shared<multi_class_box_selection_v2_op>(in("[5,100,4]"), in("[5,100]"),
                                                                in("[3]", core::element_type_i64), s);
  recording_attribute_visitor v;
  EXPECT_TRUE(node->visit_attributes(v));
  std::vector<std::size_t> lengths;
  for (const std::string& call : v.calls) {
    if (call.rfind("begin ", 0) == 0) lengths.push_back(call.size() - 6);
  }
  // Visiting order: mode, index type, the two limits, first flag, two values, third limit,
  // bounded value, second flag.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{16, 11, 9, 10, 24, 13, 15, 16, 7, 10}));
  EXPECT_EQ(v.texts["sort_result_type"], "none");
  // Attribute names differ from field names: keep_top_k is per_item_limit, nms_eta is
  // bounded_value and iou_threshold is first_value.
  EXPECT_EQ(v.ints["keep_top_k"], 20);
  EXPECT_EQ(v.doubles["nms_eta"], 0.5);
  EXPECT_EQ(v.doubles["iou_threshold"], 0.25);
  EXPECT_EQ(selection_mode_names().type_name().size(), 43u);

  // Copies keep the settings; the second class copies onto two or three inputs.
  auto three = std::dynamic_pointer_cast<multi_class_box_selection_v2_op>(
      node->clone_on_inputs({in("[5,10,4]"), in("[5,10]"), in("[2]", core::element_type_i32)}));
  // A failed dynamic cast gives null, so this also shows that the copy has the same class.
  ASSERT_NE(three, nullptr);
  EXPECT_TRUE(three->settings() == s);
  // Two items with min(20, 10 x 5) = 20 boxes each give the bound of 40.
  EXPECT_EQ(text(three->output_partial_shape(0)), "[..40,6]");
  auto two_form = std::make_shared<multi_class_box_selection_v2_op>(in("[2,10,4]"), in("[2,3,10]"), s);
  EXPECT_EQ(two_form->clone_on_inputs({in("[2,10,4]"), in("[2,3,10]")})->input_count(), 2u);
  // Rank-two scores belong to the three-input form. Without the counts they are refused, as the
  // "[2,100]" scores row of the refusal test shows.
  EXPECT_THROW(node->clone_on_inputs({in("[5,10,4]"), in("[5,10]")}), graph::node_check_error);
  // The factory builds the first class, which the cast on its copy confirms.
  auto first = make_multi_class_box_selection_op(in("[2,10,4]"), in("[2,3,10]"), s);
  auto first_copy = std::dynamic_pointer_cast<multi_class_box_selection_op>(
      first->clone_on_inputs({in("[1,10,4]"), in("[1,3,10]")}));
  ASSERT_NE(first_copy, nullptr);
  EXPECT_TRUE(first_copy->settings() == s);

  // The mode from text in any letter case; an unknown text fails and keeps the field.
  multi_class_box_selection_op empty;
  recording_attribute_visitor set;
  set.store_texts["sort_result_type"] = "SCORE";
  empty.visit_attributes(set);
  EXPECT_EQ(empty.settings().selection_mode, selection_mode::by_score);
  recording_attribute_visitor bad;
  // One letter too many is refused, so the text must match as a whole and not by its beginning.
  bad.store_texts["sort_result_type"] = "scores";
  EXPECT_THROW(empty.visit_attributes(bad), core::check_failure_error);
  EXPECT_EQ(empty.settings().selection_mode, selection_mode::by_score);
  empty.set_settings(s);
  EXPECT_TRUE(empty.settings() == s);

  // Both classes share one name and the base as parent.
  EXPECT_STREQ(multi_class_box_selection_op::type_info().name,
               multi_class_box_selection_v2_op::type_info().name);
  // With equal names, the version is what tells the two types apart.
  EXPECT_STRNE(multi_class_box_selection_op::type_info().version,
               multi_class_box_selection_v2_op::type_info().version);
  // Addresses are compared, so both classes must point at the same base record and not at an equal
  // copy.
  EXPECT_EQ(multi_class_box_selection_op::type_info().parent, &multi_class_box_selection_base_type_info());
  EXPECT_EQ(multi_class_box_selection_v2_op::type_info().parent, &multi_class_box_selection_base_type_info());
}

}  // namespace
}  // namespace inferium::ops
