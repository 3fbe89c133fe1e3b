/*
 * Validates a pooling node with two inputs and derives its output from the box count, the channel
 * count and a stored grid size. The constructor stores the settings and validates at once;
 * validation checks the element types and then calls the shape rule, which also checks the size,
 * scale and mode. Visiting attributes can replace those settings without checking them, so
 * validation has to follow. Clones pass through the same constructor and are checked again.
 */
#include "inferium/ops/detection/sized_region_pooling_op.hpp"

#include <limits>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/detection/region_pooling_checks.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/windowed_op_bases.hpp"

namespace inferium::ops {

sized_region_pooling_op::sized_region_pooling_op(const graph::output_port& feature,
                                                 const graph::output_port& boxes,
                                                 std::vector<std::uint64_t> pooled_size,
                                                 float coordinate_scale, std::string mode)
    : op_base({feature, boxes}),
      pooled_size_(std::move(pooled_size)),
      coordinate_scale_(coordinate_scale),
      mode_(std::move(mode)) {
  // Runs last because the shape rule reads the size, scale and mode back from the node.
  run_validation();
}

// Checks come before any dimension is read. A feature map [1, 256, 50, 50] with boxes [300, 5] and
// size {7, 7} gives [300, 256, 7, 7]; if the rank of the boxes is unknown, the first dimension is
// left open instead.
core::partial_shape sized_region_pooling_shape_infer(const sized_region_pooling_op& node,
                                                     const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2, "the operation takes 2 inputs, not ", shapes.size());
  region_pooling_check_feature_input(node, shapes[0]);
  region_pooling_check_box_input(node, shapes[1]);
  const std::vector<std::uint64_t>& size = node.pooled_size();
  // The length must be established before size[0] and size[1] are read in the next check.
  INFERIUM_NODE_CHECK(node, size.size() == 2, "the pooled size must hold 2 lengths, not ", size.size());
  // Sizes are stored unsigned but dimensions are signed 64-bit, so anything above this limit would
  // not survive the casts in the result.
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  INFERIUM_NODE_CHECK(node, size[0] != 0 && size[1] != 0 && size[0] <= largest && size[1] <= largest,
                      "the pooled size ", size[0], "x", size[1], " must be positive lengths");
  region_pooling_check_scale(node, node.coordinate_scale());
  // The mode is free text, so a misspelling gets as far as this comparison; it is exact and
  // case-sensitive.
  INFERIUM_NODE_CHECK(
      node, node.mode() == sized_region_pooling_max_mode || node.mode() == sized_region_pooling_bilinear_mode,
      "unknown pooling method '", node.mode(), "'");
  const core::partial_shape& feature = shapes[0];
  const core::partial_shape& boxes = shapes[1];
  // Height and width of the feature map do not enter the result; an unknown rank yields an open
  // dimension, as there is nothing to index.
  return core::partial_shape_from_dimensions(
      {core::partial_shape_rank_is_static(boxes) ? core::partial_shape_at(boxes, 0) : core::dimension{},
       core::partial_shape_rank_is_static(feature) ? core::partial_shape_at(feature, 1) : core::dimension{},
       core::dimension_from_length(static_cast<std::int64_t>(size[0])),
       core::dimension_from_length(static_cast<std::int64_t>(size[1]))});
}

void sized_region_pooling_op::validate_node() {
  const core::element_type t0 = input_element_type(0), t1 = input_element_type(1);
  INFERIUM_NODE_CHECK(*this, core::element_type_is_real(t0) && core::element_type_is_real(t1),
                      "the feature map and the boxes must have floating-point types, not ", t0, " and ", t1);
  // The types are compared, not merged, so a type known on one side only is not carried over to
  // the other.
  INFERIUM_NODE_CHECK(*this, t0 == t1, "the feature map and the boxes must have one type, not ", t0, " and ",
                      t1);
  const core::partial_shape feature = input_partial_shape(0), boxes = input_partial_shape(1);
  set_output_type(0, t0, sized_region_pooling_shape_infer(*this, {feature, boxes}));
  // The flags mark inputs whose open dimension ends up in the output: channels from input 0, box
  // count from input 1. An unknown rank sets neither, as the rank test fails first.
  if (core::partial_shape_rank_is_static(feature) &&
      !core::dimension_is_static(core::partial_shape_at(feature, 1))) {
    set_input_flag_a(0, true);
  }
  if (core::partial_shape_rank_is_static(boxes) &&
      !core::dimension_is_static(core::partial_shape_at(boxes, 0))) {
    set_input_flag_a(1, true);
  }
}

bool sized_region_pooling_op::visit_attributes(core::attribute_visitor& visitor) {
  // The same list is offered under two keys and then entry by entry, so a visitor may supply the
  // size in whichever form it holds. When a visitor writes more than one form, the later write
  // stands.
  visit_size_list_attribute(visitor, "output_size", pooled_size_);
  visit_size_list_attribute(visitor, "pool_shape", pooled_size_);
  // The two entries one by one; a list that a visitor cut short is left for validation to refuse.
  const char* const entry_keys[] = {"pooled_h", "pooled_w"};
  // Filling entries singly works on a new node because the list starts with two zeros: pooled_h 7
  // and pooled_w 5 turn {0, 0} into {7, 5}.
  for (std::size_t i = 0; i < 2; ++i) {
    if (pooled_size_.size() < 2) break;
    std::int64_t v = static_cast<std::int64_t>(pooled_size_[i]);
    // The visitor works on a signed copy, which is then stored back. A negative entry such as -1
    // becomes the largest unsigned value and is refused by the upper limit in the shape rule.
    visit_int64_attribute(visitor, entry_keys[i], v);
    if (pooled_size_.size() >= 2) pooled_size_[i] = static_cast<std::uint64_t>(v);
  }
  visit_float_attribute(visitor, "spatial_scale", coordinate_scale_);
  core::visit_text_field(visitor, "method", mode_);
  return true;
}

// The copy receives its own size list and mode text, so later changes to one node do not reach the
// other.
graph::node_ptr sized_region_pooling_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_sized_region_pooling_op(inputs.at(0), inputs.at(1), pooled_size_, coordinate_scale_, mode_);
}

// The size and mode are taken by value and moved on, so a caller that passes temporaries avoids
// copying them.
std::shared_ptr<sized_region_pooling_op> make_sized_region_pooling_op(const graph::output_port& feature,
                                                                      const graph::output_port& boxes,
                                                                      std::vector<std::uint64_t> pooled_size,
                                                                      float coordinate_scale,
                                                                      std::string mode) {
  return std::make_shared<sized_region_pooling_op>(feature, boxes, std::move(pooled_size), coordinate_scale,
                                                   std::move(mode));
}

}  // namespace inferium::ops

// Stands outside the namespace and so names the class in full.
INFERIUM_OP_DEFAULT_FACTORY(sized_region_pooling_op, inferium::ops::sized_region_pooling_op)
