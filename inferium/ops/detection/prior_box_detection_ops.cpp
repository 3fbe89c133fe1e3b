/*
 * Ties the two versions of the detection node to one shared shape rule. Each constructor that
 * takes inputs stores its record and then validates; validation runs the common input-list checks,
 * gathers the input shapes, applies the rule and sets the one output from it. Version 1 hands the
 * rule its stored class count, while version 8 hands it -1 and has the count worked out from the
 * shapes. Copies go back through the constructors, so they are validated on their new inputs.
 */
#include "inferium/ops/detection/prior_box_detection_ops.hpp"

#include "inferium/ops/detection/prior_box_detection_shape.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

constexpr const char* class_count_name = "num_classes";

// Keeps the input order, since the shape rule reads by position: locations, confidences, prior
// boxes, then auxiliary confidences and auxiliary locations.
std::vector<core::partial_shape> input_shapes_of(const graph::node_base& node) {
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < node.input_count(); ++i) shapes.push_back(node.input_partial_shape(i));
  return shapes;
}

}  // namespace

// ---- version 1 ----

prior_box_detection_op_v1::prior_box_detection_op_v1(const graph::output_port& locations,
                                                     const graph::output_port& confidences,
                                                     const graph::output_port& prior_boxes,
                                                     const detection_attribute_record& record,
                                                     std::int32_t class_count)
    : input_list_op_base({locations, confidences, prior_boxes}), record_(record), class_count_(class_count) {
  // Runs once record_ and class_count_ are initialized, as validate_node reads both.
  run_validation();
}

prior_box_detection_op_v1::prior_box_detection_op_v1(const graph::output_port& locations,
                                                     const graph::output_port& confidences,
                                                     const graph::output_port& prior_boxes,
                                                     const graph::output_port& auxiliary_confidences,
                                                     const graph::output_port& auxiliary_locations,
                                                     const detection_attribute_record& record,
                                                     std::int32_t class_count)
    : input_list_op_base({locations, confidences, prior_boxes, auxiliary_confidences, auxiliary_locations}),
      record_(record),
      class_count_(class_count) {
  run_validation();
}

// Forwards to the four-argument overload with the 32-bit count widened to 64 bits. A positive
// count skips the step that derives one from the shapes.
std::vector<core::partial_shape> prior_box_detection_output_shapes(
    const prior_box_detection_op_v1& node, const std::vector<core::partial_shape>& shapes) {
  return prior_box_detection_output_shapes(node, node.attributes(), shapes, node.class_count());
}

void prior_box_detection_op_v1::validate_node() {
  // Goes first because the shape rule takes -1 as a request to derive the count: a stored -1 would
  // otherwise be read that way instead of being refused.
  INFERIUM_NODE_CHECK(*this, class_count_ > 0, "a detection needs a class count above 0, not ", class_count_);
  validate_input_list_op(*this, record_);
  const std::vector<core::partial_shape> shapes =
      prior_box_detection_output_shapes(*this, input_shapes_of(*this));
  // The rule returns a list of exactly one shape, and the detections take the element type of the
  // locations.
  set_output_type(0, input_element_type(0), shapes[0]);
}

// Shows the class count under its own key ahead of the shared record; version 8 has no such key.
bool prior_box_detection_op_v1::visit_attributes(core::attribute_visitor& visitor) {
  visit_int32_attribute(visitor, class_count_name, class_count_);
  visit_input_list_op_attributes(visitor, record_);
  return true;
}

graph::node_ptr prior_box_detection_op_v1::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() == 3) {
    return std::make_shared<prior_box_detection_op_v1>(inputs[0], inputs[1], inputs[2], record_,
                                                       class_count_);
  }
  // The two auxiliary inputs come as a pair, so a list of four fits no constructor.
  INFERIUM_NODE_CHECK(*this, inputs.size() == 5, "a detection copies onto 3 or 5 inputs, not ",
                      inputs.size());
  return std::make_shared<prior_box_detection_op_v1>(inputs[0], inputs[1], inputs[2], inputs[3], inputs[4],
                                                     record_, class_count_);
}

// ---- version 8 ----

prior_box_detection_op_v8::prior_box_detection_op_v8(const graph::output_port& locations,
                                                     const graph::output_port& confidences,
                                                     const graph::output_port& prior_boxes,
                                                     const detection_attribute_record& record)
    : input_list_op_base({locations, confidences, prior_boxes}), record_(record) {
  run_validation();
}

prior_box_detection_op_v8::prior_box_detection_op_v8(const graph::output_port& locations,
                                                     const graph::output_port& confidences,
                                                     const graph::output_port& prior_boxes,
                                                     const graph::output_port& auxiliary_confidences,
                                                     const graph::output_port& auxiliary_locations,
                                                     const detection_attribute_record& record)
    : input_list_op_base({locations, confidences, prior_boxes, auxiliary_confidences, auxiliary_locations}),
      record_(record) {
  run_validation();
}

// The -1 asks the rule to derive the class count, which stays local to the rule and is not stored
// on the node. For example, normalized prior boxes with 40 values give 10 boxes, and 210
// confidences then give 21 classes.
void prior_box_detection_op_v8::validate_node() {
  validate_input_list_op(*this, record_);
  const std::vector<core::partial_shape> shapes =
      prior_box_detection_output_shapes(*this, record_, input_shapes_of(*this), -1);
  set_output_type(0, input_element_type(0), shapes[0]);
}

bool prior_box_detection_op_v8::visit_attributes(core::attribute_visitor& visitor) {
  visit_input_list_op_attributes(visitor, record_);
  return true;
}

// Carries over the record alone: the class count is derived again from the new inputs, so a copy
// may end up with a different one.
graph::node_ptr prior_box_detection_op_v8::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() == 3) {
    return std::make_shared<prior_box_detection_op_v8>(inputs[0], inputs[1], inputs[2], record_);
  }
  INFERIUM_NODE_CHECK(*this, inputs.size() == 5, "a detection copies onto 3 or 5 inputs, not ",
                      inputs.size());
  return std::make_shared<prior_box_detection_op_v8>(inputs[0], inputs[1], inputs[2], inputs[3], inputs[4],
                                                     record_);
}

}  // namespace inferium::ops

// Stands outside the namespace, hence the full class paths.
INFERIUM_OP_DEFAULT_FACTORY(prior_box_detection_op_v1, inferium::ops::prior_box_detection_op_v1)
INFERIUM_OP_DEFAULT_FACTORY(prior_box_detection_op_v8, inferium::ops::prior_box_detection_op_v8)
