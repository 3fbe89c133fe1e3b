/*
 * Completes three region-pooling nodes on top of the shared base, adding to each its own
 * attributes, cloning and registration. A constructor passes the shared values to the base, stores
 * its own and then validates; a clone goes through that same constructor, so its type and shape
 * are worked out afresh from the new inputs. The first form alone also evaluates on the host, by
 * passing its settings to the pooling kernel. The text tables tie the enum values to the names
 * used when attributes are visited.
 */
#include "inferium/ops/detection/region_pooling_ops.hpp"

#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

// The numbers must equal the values of region_pooling_mode, since the table is what links its
// texts to the enum. The function-local static is built on the first call, and the returned
// reference stays valid until program exit.
const core::enum_text_table& region_pooling_mode_names() {
  static const core::enum_text_table table("region_pooling_mode_attribute", {{"avg", 0}, {"max", 1}});
  return table;
}

// The entries equal those of the first form, but the table has its own name and serves
// region_pooling_v2_mode.
const core::enum_text_table& region_pooling_v2_mode_names() {
  static const core::enum_text_table table("region_pooling_v2_mode_values", {{"avg", 0}, {"max", 1}});
  return table;
}

// The text half_pixel_for_nn stands for the enumerator half_pixel_nearest, so text and C++ name
// differ for value 1.
const core::enum_text_table& region_pooling_alignment_names() {
  static const core::enum_text_table table("region_pooling_alignment_kind",
                                           {{"asymmetric", 0}, {"half_pixel_for_nn", 1}, {"half_pixel", 2}});
  return table;
}

// ---- first form ----

region_pooling_op::region_pooling_op(const graph::output_port& feature, const graph::output_port& boxes,
                                     const graph::output_port& batch_indices, std::int32_t pooled_height,
                                     std::int32_t pooled_width, std::int32_t bin_sample_count,
                                     float coordinate_scale, region_pooling_mode mode)
    : region_pooling_op_base(feature, boxes, batch_indices, pooled_height, pooled_width, bin_sample_count,
                             coordinate_scale),
      mode_(mode) {
  // Validation belongs in this body: only now does the virtual box_value_count reach this class
  // and return 4.
  run_validation();
}

// Shared attributes come first, so the order is pooled_h, pooled_w, sampling_ratio, spatial_scale,
// mode.
bool region_pooling_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_base_attributes(visitor);
  visit_enum_text_attribute(visitor, "mode", mode_, region_pooling_mode_names());
  return true;
}

// The count is checked before the inputs are read. Every stored setting has to be passed on here,
// so a new field needs a place in this call too.
graph::node_ptr region_pooling_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<region_pooling_op>(inputs.at(0), inputs.at(1), inputs.at(2), pooled_height_,
                                             pooled_width_, bin_sample_count_, coordinate_scale_, mode_);
}

// Only the feature map's type is examined. The count test comes first because a
// default-constructed node has no input whose type could be read.
bool region_pooling_op::has_evaluate() const {
  if (input_count() == 0) return false;
  const core::element_type t = input_element_type(0);
  return t == core::element_type_f32 || t == core::element_type_bf16 || t == core::element_type_f16;
}

bool region_pooling_op::evaluate_on_host(graph::tensor_list& outputs,
                                         const graph::tensor_list& inputs) const {
  // The check guards the access to outputs[0] below; the output entry has to be supplied by the
  // caller.
  INFERIUM_CHECK(outputs.size() == 1, "region pooling has one output, not ", outputs.size());
  // The first form takes the boxes as they are.
  constexpr auto alignment = static_cast<std::int32_t>(region_pooling_alignment::asymmetric);
  // The kernel takes both modes as plain integers, so the enum values are part of its interface.
  // Its result is returned unchanged.
  return region_pooling_run_kernel(inputs, outputs[0], settings(static_cast<std::int32_t>(mode_), alignment));
}

// ---- later form ----

region_pooling_op_v2::region_pooling_op_v2(const graph::output_port& feature, const graph::output_port& boxes,
                                           const graph::output_port& batch_indices,
                                           std::int32_t pooled_height, std::int32_t pooled_width,
                                           std::int32_t bin_sample_count, float coordinate_scale,
                                           region_pooling_v2_mode mode, region_pooling_alignment alignment)
    : region_pooling_op_base(feature, boxes, batch_indices, pooled_height, pooled_width, bin_sample_count,
                             coordinate_scale),
      mode_(mode),
      alignment_(alignment) {
  // Both modes are already stored at this point, but validation reads neither of them; it depends
  // on the base fields and box_value_count.
  run_validation();
}

// Mode and alignment follow the shared attributes, each translated through its own table.
bool region_pooling_op_v2::visit_attributes(core::attribute_visitor& visitor) {
  visit_base_attributes(visitor);
  visit_enum_text_attribute(visitor, "mode", mode_, region_pooling_v2_mode_names());
  visit_enum_text_attribute(visitor, "aligned_mode", alignment_, region_pooling_alignment_names());
  return true;
}

// The alignment must be carried along with the mode, or the copy would sample its boxes
// differently.
graph::node_ptr region_pooling_op_v2::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<region_pooling_op_v2>(inputs.at(0), inputs.at(1), inputs.at(2), pooled_height_,
                                                pooled_width_, bin_sample_count_, coordinate_scale_, mode_,
                                                alignment_);
}

// ---- form with a flag ----

region_pooling_flag_op::region_pooling_flag_op(const graph::output_port& feature,
                                               const graph::output_port& boxes,
                                               const graph::output_port& batch_indices,
                                               std::int32_t pooled_height, std::int32_t pooled_width,
                                               std::int32_t bin_sample_count, float coordinate_scale,
                                               bool option_flag)
    : region_pooling_op_base(feature, boxes, batch_indices, pooled_height, pooled_width, bin_sample_count,
                             coordinate_scale),
      option_flag_(option_flag) {
  // In this class box_value_count is 5, so boxes of shape [10, 4] are refused here while [10, 5]
  // pass.
  run_validation();
}

// The flag is serialised under the key clockwise_mode, whatever the field is called.
bool region_pooling_flag_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_base_attributes(visitor);
  visit_bool_attribute(visitor, "clockwise_mode", option_flag_);
  return true;
}

graph::node_ptr region_pooling_flag_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<region_pooling_flag_op>(inputs.at(0), inputs.at(1), inputs.at(2), pooled_height_,
                                                  pooled_width_, bin_sample_count_, coordinate_scale_,
                                                  option_flag_);
}

}  // namespace inferium::ops

// These lines stand outside the namespace, hence the fully qualified class names.
INFERIUM_OP_DEFAULT_FACTORY(region_pooling_op, inferium::ops::region_pooling_op)
INFERIUM_OP_DEFAULT_FACTORY(region_pooling_op_v2, inferium::ops::region_pooling_op_v2)
INFERIUM_OP_DEFAULT_FACTORY(region_pooling_flag_op, inferium::ops::region_pooling_flag_op)
