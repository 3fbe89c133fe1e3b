/*
 * Passes the settings shared by the multi-class box selections to a visitor, and checks them
 * together with the input element types. Visiting works directly on the stored record and checks
 * no ranges, so values that come in that way are tested when an operation's validation calls the
 * check function. The result order is visited as text through one table of names.
 */
#include "inferium/ops/detection/multi_class_box_selection_base.hpp"

#include "inferium/ops/framework/attribute_visiting.hpp"

namespace inferium::ops {

namespace {

// Exactly these three types pass; f64 is refused.
bool is_selection_real(core::element_type t) {
  return t == core::element_type_bf16 || t == core::element_type_f16 || t == core::element_type_f32;
}

// A limit of 0 is valid and differs from -1: it is a real limit of no boxes, while -1 switches the
// limit off. -2 is refused.
void check_limit(const graph::node_base& node, const char* role, std::int32_t value) {
  INFERIUM_NODE_CHECK(node, value >= -1, "The ", role, " must be -1 (none) or at least 0, not ", value);
}

}  // namespace

const core::enum_text_table& selection_mode_names() {
  // The numbers must stay equal to the values of the selection_mode enumeration. They are plain
  // integers here, so the compiler would not notice a mismatch.
  static const core::enum_text_table table("multi_class_box_selection_sort_result_types",
                                           {{"classid", 0}, {"score", 1}, {"none", 2}});
  return table;
}

bool multi_class_box_selection_base::visit_attributes(core::attribute_visitor& visitor) {
  // A reference, not a copy, so that what the visitor writes lands in the node. The visited names
  // say more than some fields do: third_limit is "background_class" and bounded_value is
  // "nms_eta".
  multi_class_box_selection_settings& s = settings_;
  visit_enum_text_attribute(visitor, "sort_result_type", s.selection_mode, selection_mode_names());
  visit_element_type_attribute(visitor, "output_type", s.index_element_type);
  visit_int32_attribute(visitor, "nms_top_k", s.per_class_limit);
  visit_int32_attribute(visitor, "keep_top_k", s.per_item_limit);
  visit_bool_attribute(visitor, "sort_result_across_batch", s.first_flag);
  visit_float_attribute(visitor, "iou_threshold", s.first_value);
  visit_float_attribute(visitor, "score_threshold", s.second_value);
  visit_int32_attribute(visitor, "background_class", s.third_limit);
  visit_float_attribute(visitor, "nms_eta", s.bounded_value);
  visit_bool_attribute(visitor, "normalized", s.second_flag);
  return true;
}

// Needs at least two inputs. The shared validation runs the shape rule first, which refuses any
// count other than 2 or 3.
void multi_class_box_selection_check_attributes(const multi_class_box_selection_base& node) {
  const multi_class_box_selection_settings& s = node.settings();
  INFERIUM_NODE_CHECK(
      node, s.index_element_type == core::element_type_i32 || s.index_element_type == core::element_type_i64,
      "The output index element type must be i32 or i64, not ", s.index_element_type);
  const core::element_type boxes = node.input_element_type(0);
  const core::element_type scores = node.input_element_type(1);
  INFERIUM_NODE_CHECK(node, is_selection_real(boxes), "The boxes must be bf16, f16 or f32, not ", boxes);
  INFERIUM_NODE_CHECK(node, is_selection_real(scores), "The scores must be bf16, f16 or f32, not ", scores);
  // f16 boxes with f32 scores pass both checks above, so the pair has to be compared as well.
  INFERIUM_NODE_CHECK(node, core::element_type_compatible(boxes, scores),
                      "The boxes and the scores must have the same element type, not ", boxes, " and ",
                      scores);
  // The counts are there only in the three-input form, so input 2 must not be read otherwise.
  if (node.input_count() == 3) {
    const core::element_type counts = node.input_element_type(2);
    INFERIUM_NODE_CHECK(node, counts == core::element_type_i64 || counts == core::element_type_i32,
                        "The per-item box counts must be i32 or i64, not ", counts);
  }
  check_limit(node, "per-class limit", s.per_class_limit);
  check_limit(node, "per-item limit", s.per_item_limit);
  check_limit(node, "third limit", s.third_limit);
  // Written so that NaN fails too.
  INFERIUM_NODE_CHECK(node, s.bounded_value >= 0.0f && s.bounded_value <= 1.0f,
                      "The threshold decay factor must lie in [0, 1], not ", s.bounded_value);
}

}  // namespace inferium::ops
