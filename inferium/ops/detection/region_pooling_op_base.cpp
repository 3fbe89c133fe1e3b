/*
 * Validates pooling nodes with three inputs and gives them their output type and shape. Validation
 * settles the element types first, then hands the input shapes to the shape rule, which reads the
 * grid size and the box row length back from the node. The stored settings must therefore be in
 * place before validation runs. The same fields are offered to attribute visitors and packed into
 * the settings record for the kernel.
 */
#include "inferium/ops/detection/region_pooling_op_base.hpp"

#include "inferium/ops/framework/attribute_visiting.hpp"

namespace inferium::ops {

// Validation cannot run here: the shape rule calls box_value_count, which is pure virtual until
// the derived object exists. Each derived constructor runs it in its own body.
region_pooling_op_base::region_pooling_op_base(const graph::output_port& feature,
                                               const graph::output_port& boxes,
                                               const graph::output_port& batch_indices,
                                               std::int32_t pooled_height, std::int32_t pooled_width,
                                               std::int32_t bin_sample_count, float coordinate_scale)
    : op_base({feature, boxes, batch_indices}),
      pooled_height_(pooled_height),
      pooled_width_(pooled_width),
      bin_sample_count_(bin_sample_count),
      coordinate_scale_(coordinate_scale) {}

// Builds the output one dimension at a time and leaves unknown what the inputs leave unknown. With
// a feature map [2, 256, ?, ?], boxes [?, 4], batch indices [100] and a 7x7 grid, the box count
// starts unknown, becomes 100 from the indices, and the result is [100, 256, 7, 7].
std::vector<core::partial_shape> region_pooling_shape_infer(const region_pooling_op_base& node,
                                                            const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 3, "");
  const char* const names[] = {"feature map", "boxes", "batch indices"};
  const std::int64_t ranks[] = {4, 2, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    // Compatibility rather than equality lets an unknown rank pass. Once this loop is done, a
    // static rank is exactly 4, 2 or 1, which makes the indexed reads below valid.
    INFERIUM_NODE_CHECK(node,
                        core::dimension_compatible(core::partial_shape_rank(shapes[i]),
                                                   core::dimension_from_length(ranks[i])),
                        "the ", names[i], " must be ", ranks[i], "-D, not ", shapes[i]);
  }
  std::vector<core::dimension> dims;
  const core::partial_shape& boxes = shapes[1];
  if (core::partial_shape_rank_is_static(boxes)) {
    const core::dimension count = core::dimension_from_length(node.box_value_count());
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(core::partial_shape_at(boxes, 1), count),
                        "every box must hold ", node.box_value_count(), " values, not ",
                        core::partial_shape_at(boxes, 1));
    dims.push_back(core::partial_shape_at(boxes, 0));
  } else {
    // A default dimension keeps the box count open, and it must be pushed because the merge below
    // reads dims[0].
    dims.emplace_back();
  }
  // There is one batch index per box, so the two counts must agree, and either one can supply the
  // other. Boxes [50, 4] with indices [60] fail here.
  if (core::partial_shape_rank_is_static(shapes[2])) {
    core::dimension merged;
    INFERIUM_NODE_CHECK(node, core::dimension_merge(merged, dims[0], core::partial_shape_at(shapes[2], 0)),
                        "the box count ", dims[0], " and the batch-index count ",
                        core::partial_shape_at(shapes[2], 0), " differ");
    dims[0] = merged;
  }
  if (core::partial_shape_rank_is_static(shapes[0])) {
    dims.push_back(core::partial_shape_at(shapes[0], 1));
  } else {
    dims.emplace_back();
  }
  dims.push_back(core::dimension_from_length(node.pooled_height()));
  dims.push_back(core::dimension_from_length(node.pooled_width()));
  return {core::partial_shape_from_dimensions(std::move(dims))};
}

void region_pooling_op_base::validate_node() {
  core::element_type merged = core::element_type_dynamic;
  const core::element_type t0 = input_element_type(0), t1 = input_element_type(1);
  // The merged type becomes the output type, so the merge has to succeed before it is tested for
  // being floating-point.
  INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, t0, t1) && core::element_type_is_real(merged),
                      "the feature map and the boxes must share a floating-point type, not ", t0, " and ",
                      t1);
  const core::element_type t2 = input_element_type(2);
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(t2),
                      "the batch indices must be integers, not ", t2);
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < input_count(); ++i) shapes.push_back(input_partial_shape(i));
  const std::vector<core::partial_shape> out = region_pooling_shape_infer(*this, shapes);
  set_output_type(0, merged, out[0]);
  const core::partial_shape& feature = shapes[0];
  // The channel count of the output comes straight from input 0, so that input is flagged while
  // its channel count is open. A feature map of unknown rank leaves the flag as it was.
  if (core::partial_shape_rank_is_static(feature) &&
      !core::dimension_is_static(core::partial_shape_at(feature, 1))) {
    set_input_flag_a(0, true);
  }
  // The box count is merged from inputs 1 and 2, so both are flagged when neither fixes it.
  if (!core::dimension_is_static(core::partial_shape_at(out[0], 0))) {
    set_input_flag_a(1, true);
    set_input_flag_a(2, true);
  }
}

// The keys are the serialised names, which differ from the field names, so renaming a field must
// not change them.
void region_pooling_op_base::visit_base_attributes(core::attribute_visitor& visitor) {
  visit_int32_attribute(visitor, "pooled_h", pooled_height_);
  visit_int32_attribute(visitor, "pooled_w", pooled_width_);
  visit_int32_attribute(visitor, "sampling_ratio", bin_sample_count_);
  visit_float_attribute(visitor, "spatial_scale", coordinate_scale_);
}

// The two modes are passed in because the base does not store them. The initialiser is positional
// and must follow the field order of region_pooling_settings.
region_pooling_settings region_pooling_op_base::settings(std::int32_t pooling_mode,
                                                         std::int32_t alignment_mode) const {
  return {pooled_height_, pooled_width_, bin_sample_count_, coordinate_scale_, pooling_mode, alignment_mode};
}

}  // namespace inferium::ops
