/*
 * Gives the operations over three or five inputs their shared checks, attribute walk and class
 * count. The functions are free and take the node and the record as arguments, so a derived
 * operation keeps its own record and passes it in. Validation covers the code type and the element
 * types, while the input count is checked where the class count is inferred. The record's integer
 * list reaches the visitor through a small adapter that points at the field.
 */
#include "inferium/ops/detection/input_list_op_base.hpp"

#include <typeinfo>

#include "inferium/core/any_value.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/detection/prior_box_detection_shape.hpp"

namespace inferium::ops {

void op_attribute_record_default(detection_attribute_record& record) {
  // Assigning a fresh record takes the defaults from the struct itself, so a field added there is
  // reset here too. Entries already in keep_top_k are dropped.
  record = detection_attribute_record{};
}

// Needs a node with at least three inputs, as the types of inputs 0 to 2 are read without looking
// at the count.
void validate_input_list_op(const graph::node_base& node, const detection_attribute_record& record) {
  INFERIUM_NODE_CHECK(
      node,
      record.code_type == detection_corner_code_type || record.code_type == detection_center_size_code_type,
      "the code type \"", record.code_type, "\" is neither \"", detection_corner_code_type, "\" nor \"",
      detection_center_size_code_type, "\"");
  const core::element_type t0 = node.input_element_type(0);
  const core::element_type t1 = node.input_element_type(1);
  INFERIUM_NODE_CHECK(node, core::element_type_is_real(t0), "the locations must be of a real type, not ", t0);
  // The types must be equal, so f16 locations with f32 confidences are refused. Equality also
  // makes the confidences real, which is why they have no check of their own.
  INFERIUM_NODE_CHECK(node, t1 == t0, "the confidences of type ", t1, " differ from the locations of type ",
                      t0);
  // The prior boxes are not compared with the other inputs and may have a different real type.
  const core::element_type t2 = node.input_element_type(2);
  INFERIUM_NODE_CHECK(node, core::element_type_is_real(t2), "the prior boxes must be of a real type, not ",
                      t2);
  // Inputs 3 and 4 exist only in the five-input form. Their order is the reverse of inputs 0 and
  // 1: confidences come first, then locations.
  if (node.input_count() == 5) {
    const core::element_type t3 = node.input_element_type(3);
    INFERIUM_NODE_CHECK(node, t3 == t1, "the auxiliary confidences of type ", t3,
                        " differ from the confidences of type ", t1);
    const core::element_type t4 = node.input_element_type(4);
    INFERIUM_NODE_CHECK(node, t4 == t0, "the auxiliary locations of type ", t4,
                        " differ from the locations of type ", t0);
  }
}

// The record is not const because a visitor may replace values in it. Nothing is checked here: an
// unknown code type is refused later by validate_input_list_op.
void visit_input_list_op_attributes(core::attribute_visitor& visitor, detection_attribute_record& r) {
  visit_int32_attribute(visitor, "background_label_id", r.background_label_id);
  visit_int32_attribute(visitor, "top_k", r.top_k);
  visit_bool_attribute(visitor, "variance_encoded_in_target", r.variance_encoded_in_target);
  visit_int32_list_attribute(visitor, "keep_top_k", r.keep_top_k);
  core::visit_text_field(visitor, "code_type", r.code_type);
  visit_bool_attribute(visitor, "share_location", r.share_location);
  visit_float_attribute(visitor, "nms_threshold", r.nms_threshold);
  visit_float_attribute(visitor, "confidence_threshold", r.confidence_threshold);
  visit_bool_attribute(visitor, "clip_after_nms", r.clip_after_nms);
  visit_bool_attribute(visitor, "clip_before_nms", r.clip_before_nms);
  visit_bool_attribute(visitor, "decrease_label_id", r.decrease_label_id);
  visit_bool_attribute(visitor, "normalized", r.normalized);
  visit_int64_attribute(visitor, "input_height", r.input_height);
  visit_int64_attribute(visitor, "input_width", r.input_width);
  visit_float_attribute(visitor, "objectness_score", r.objectness_score);
}

core::dimension infer_input_list_count(const graph::node_base& node,
                                       const detection_attribute_record& record) {
  const std::uint64_t n = node.input_count();
  // Tested before the shapes are gathered, so the resolver below gets a list of three or five.
  INFERIUM_NODE_CHECK(node, n == 3 || n == 5, "a detection takes 3 or 5 inputs, not ", n);
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < n; ++i) shapes.push_back(node.input_partial_shape(i));
  std::int64_t class_count = 0;
  std::int64_t prior_count = 0;
  prior_box_count_resolve(node, record, shapes, class_count, prior_count);
  // The count starts at 0, which stands for not derived. A resolved count of 21 becomes the length
  // 21, and 0 becomes an open range.
  if (class_count > 0) return core::dimension_from_length(class_count);
  return core::dimension_from_bounds(0, core::interval_unbounded);
}

void int32_list_adapter::set_from_any(const core::any_value& value) {
  // Emptiness is tested first so that it gets its own message instead of a type mismatch.
  if (value.is_empty()) INFERIUM_THROW("a list of 32-bit integers cannot be set from an empty value");
  if (!value.is<std::vector<std::int32_t>>()) {
    core::raise_adapter_type_mismatch(typeid(std::vector<std::int32_t>), value.held_type());
  }
  set(value.as<std::vector<std::int32_t>>());
}

const core::type_info_record& int32_list_adapter::get_type_info() const {
  // Built once, on the first call, even when several threads arrive together. The hash is asked
  // for inside the initialiser, before the record becomes const and is shared by callers.
  static const core::type_info_record record = [] {
    core::type_info_record r("int32_list_adapter", "adapter1", nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

void visit_int32_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                                std::vector<std::int32_t>& field) {
  // The adapter lives on the stack and points at the field, so a visitor must not keep it after
  // the call.
  int32_list_adapter adapter(field);
  visitor.begin_scope(name);
  // Read between begin_scope and end_scope, while the attribute's own scope is open.
  const std::string qualified = visitor.qualified_name();
  visitor.on_other_adapter(qualified, adapter);
  visitor.end_scope();
}

}  // namespace inferium::ops
