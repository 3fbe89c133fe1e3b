/*
 * Infers and checks the single output shape of a region pooling node; no pooling is computed here.
 * The constructors store the attributes and run the validation, which feeds the input shapes to
 * the shape function and gives the output the first input's element type. Copying goes through
 * those same constructors, so a copy is checked against its new inputs.
 */
#include "inferium/ops/detection/offset_region_pooling_op.hpp"

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

offset_region_pooling_op::offset_region_pooling_op(const graph::output_port& feature,
                                                   const graph::output_port& regions,
                                                   const graph::output_port& offsets,
                                                   const offset_region_pooling_attributes& attributes)
    : op_base({feature, regions, offsets}), attributes_(attributes) {
  // Has to run in this constructor's body: validation reads attributes_, which is not initialized
  // while the base is being built, and virtual calls made there do not reach this class.
  run_validation();
}

offset_region_pooling_op::offset_region_pooling_op(const graph::output_port& feature,
                                                   const graph::output_port& regions,
                                                   const offset_region_pooling_attributes& attributes)
    : op_base({feature, regions}), attributes_(attributes) {
  run_validation();
}

core::partial_shape offset_region_pooling_output_shapes(const offset_region_pooling_op& node,
                                                        const std::vector<core::partial_shape>& shapes) {
  // Comes before the loop because names and ranks hold three entries, and because shapes[1] is
  // read further down.
  INFERIUM_NODE_CHECK(node, shapes.size() == 2 || shapes.size() == 3,
                      "the operation takes 2 or 3 inputs, not ", shapes.size());
  const char* const names[] = {"feature map", "regions", "offsets"};
  const std::int64_t ranks[] = {4, 2, 4};
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const core::dimension r = core::partial_shape_rank(shapes[i]);
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(r, core::dimension_from_length(ranks[i])), "the ",
                        names[i], " must have rank ", ranks[i], ", not ", r);
  }
  const offset_region_pooling_attributes& a = node.attributes();
  INFERIUM_NODE_CHECK(node, a.output_channels > 0, "the output channel count must be positive");
  INFERIUM_NODE_CHECK(node, a.group_size > 0, "the group size must be positive");
  const core::partial_shape& regions = shapes[1];
  // A regions shape of unknown rank gets past the loop above and cannot be indexed, so its row
  // count becomes an open dimension. With regions [300, 5], 256 output channels and group size 7
  // the result is [300, 256, 7, 7].
  return core::partial_shape_from_dimensions(
      {core::partial_shape_rank_is_static(regions) ? core::partial_shape_at(regions, 0) : core::dimension{},
       core::dimension_from_length(a.output_channels), core::dimension_from_length(a.group_size),
       core::dimension_from_length(a.group_size)});
}

void offset_region_pooling_op::validate_node() {
  set_output_type(0, input_element_type(0),
                  offset_region_pooling_output_shapes(*this, graph::node_input_partial_shapes(*this)));
}

// The strings are the keys a visitor sees, and several differ from the field names, such as
// part_size for third_count. This method does not validate, so it leaves an output shape that is
// already set as it was.
bool offset_region_pooling_op::visit_attributes(core::attribute_visitor& visitor) {
  offset_region_pooling_attributes& a = attributes_;
  visit_int64_attribute(visitor, "output_dim", a.output_channels);
  visit_float_attribute(visitor, "spatial_scale", a.scale);
  visit_int64_attribute(visitor, "group_size", a.group_size);
  core::visit_text_field(visitor, "mode", a.mode);
  visit_int64_attribute(visitor, "spatial_bins_x", a.first_count);
  visit_int64_attribute(visitor, "spatial_bins_y", a.second_count);
  visit_float_attribute(visitor, "trans_std", a.offset_factor);
  visit_int64_attribute(visitor, "part_size", a.third_count);
  return true;
}

// The number of new inputs picks the constructor, and the attributes pass on unchanged.
graph::node_ptr offset_region_pooling_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() == 3) {
    return std::make_shared<offset_region_pooling_op>(inputs[0], inputs[1], inputs[2], attributes_);
  }
  if (inputs.size() == 2)
    return std::make_shared<offset_region_pooling_op>(inputs[0], inputs[1], attributes_);
  INFERIUM_THROW("offset region pooling takes 2 or 3 inputs, not ", inputs.size());
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(offset_region_pooling_op, inferium::ops::offset_region_pooling_op)
