/*
 * Checks a position-sensitive pooling node and works out its output shape. The value constructor
 * stores the attributes and then runs validation, and validate_node checks the two element types
 * before it hands the input shapes to the shape rule. That rule reads the attributes back through
 * the node's accessors, refuses values it cannot use, and compares the feature channels with the
 * count the attributes ask for. Setters and visitors change the attributes without a check, so a
 * changed node has to be validated again before its output shape can be relied on.
 */
#include "inferium/ops/detection/grouped_region_pooling_op.hpp"

#include <limits>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/detection/region_pooling_checks.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

// A count that must fit a signed 64-bit length, as a length.
std::int64_t as_length(const graph::node_base& node, std::uint64_t v, const char* what) {
  // The bound is tested before the cast: 9223372036854775807 passes, while one more would turn
  // into a negative length.
  INFERIUM_NODE_CHECK(node, v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), "the ",
                      what, " ", v, " is too large");
  return static_cast<std::int64_t>(v);
}

// a * b, or nothing when the product leaves the signed 64-bit range.
bool multiply_checked(std::int64_t a, std::int64_t b, std::int64_t& out) {
  // The builtin returns true on overflow, hence the negation. On overflow out holds a wrapped
  // value, so callers must look at the result before they use it.
  return !__builtin_mul_overflow(a, b, &out);
}

// Per cell, the feature map needs output channels * size * size channels: 21 channels at size 7
// ask for 21 * 49 = 1029. Per bin, it needs output channels * first bins * second bins: 8 channels
// with 4 and 4 bins ask for 128.
void check_channels(const grouped_region_pooling_op& node, const core::partial_shape& feature, bool per_bin) {
  region_pooling_check_feature_input(node, feature);
  // Without a known rank there is no dimension 1 to compare, so the channel test is left out.
  if (!core::partial_shape_rank_is_static(feature)) return;
  const std::int64_t channels = as_length(node, node.output_channels(), "output channel count");
  std::int64_t expected = 0;
  bool fits = false;
  if (per_bin) {
    std::int32_t bins = 0;
    // The bin product is formed in 32 bits, so 65536 by 65536 bins are refused here although 64
    // bits would hold the product. The shape rule has already made sure that both counts are
    // positive.
    fits = !__builtin_mul_overflow(node.bins_1(), node.bins_2(), &bins) &&
           multiply_checked(channels, static_cast<std::int64_t>(bins), expected);
  } else {
    const std::int64_t size = as_length(node, node.output_size(), "output size");
    std::int64_t cells = 0;
    fits = multiply_checked(channels, size, cells) && multiply_checked(cells, size, expected);
  }
  // Must come before the comparison, because after an overflow expected is still 0 or holds a
  // wrapped product.
  INFERIUM_NODE_CHECK(node, fits, "the feature channel count the attributes ask for is too large");
  INFERIUM_NODE_CHECK(
      node,
      core::dimension_compatible(core::partial_shape_at(feature, 1), core::dimension_from_length(expected)),
      "the feature map must have ", expected, " channels for the output groups, not ",
      core::partial_shape_at(feature, 1));
}

}  // namespace

grouped_region_pooling_op::grouped_region_pooling_op(const graph::output_port& feature,
                                                     const graph::output_port& boxes,
                                                     std::uint64_t output_channels, std::uint64_t output_size,
                                                     float coordinate_scale, std::int32_t bins_1,
                                                     std::int32_t bins_2, const std::string& mode)
    : op_base({feature, boxes}),
      output_channels_(output_channels),
      output_size_(output_size),
      coordinate_scale_(coordinate_scale),
      bins_1_(bins_1),
      bins_2_(bins_2),
      mode_(mode) {
  // Runs in the body, once the members are set, because the shape rule reads them from the node. A
  // default-constructed node skips this step.
  run_validation();
}

// The mode is settled first, since it decides whether the bin counts matter and which channel
// product applies. The size and bin checks come before check_channels, which multiplies these
// values.
core::partial_shape grouped_region_pooling_shape_infer(const grouped_region_pooling_op& node,
                                                       const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2, "the operation takes 2 inputs, not ", shapes.size());
  const bool per_cell = node.mode() == grouped_region_pooling_per_cell_mode;
  const bool per_bin = node.mode() == grouped_region_pooling_per_bin_mode;
  INFERIUM_NODE_CHECK(node, per_cell || per_bin, "unknown mode '", node.mode(), "'");
  INFERIUM_NODE_CHECK(node, node.output_size() != 0, "the output size must not be 0");
  // In per-cell mode the bin counts are not looked at, so their default of 0 is accepted there.
  if (per_bin) {
    INFERIUM_NODE_CHECK(node, node.bins_1() > 0, "the first bin count must be positive, not ", node.bins_1());
    INFERIUM_NODE_CHECK(node, node.bins_2() > 0, "the second bin count must be positive, not ",
                        node.bins_2());
  }
  region_pooling_check_scale(node, node.coordinate_scale());
  check_channels(node, shapes[0], per_bin);
  const core::partial_shape& boxes = shapes[1];
  region_pooling_check_box_input(node, boxes);
  // Each box gives one output entry, so the count is dimension 0 of the boxes. With boxes of
  // unknown rank a default dimension takes its place, and the output still has four dimensions.
  const core::dimension count =
      core::partial_shape_rank_is_static(boxes) ? core::partial_shape_at(boxes, 0) : core::dimension{};
  const core::dimension size =
      core::dimension_from_length(as_length(node, node.output_size(), "output size"));
  // For 100 boxes, 21 output channels and size 7 this gives [100, 21, 7, 7].
  return core::partial_shape_from_dimensions(
      {count, core::dimension_from_length(as_length(node, node.output_channels(), "output channel count")),
       size, size});
}

// The two types are checked separately and not against each other, so the boxes may have another
// floating-point type than the feature map. The output takes the type of the feature map.
void grouped_region_pooling_op::validate_node() {
  const core::element_type t0 = input_element_type(0), t1 = input_element_type(1);
  INFERIUM_NODE_CHECK(*this, core::element_type_is_real(t0),
                      "the feature map must have a floating-point type, not ", t0);
  INFERIUM_NODE_CHECK(*this, core::element_type_is_real(t1),
                      "the boxes must have a floating-point type, not ", t1);
  set_output_type(
      0, t0, grouped_region_pooling_shape_infer(*this, {input_partial_shape(0), input_partial_shape(1)}));
}

bool grouped_region_pooling_op::visit_attributes(core::attribute_visitor& visitor) {
  // The visitor works on signed values, so both unsigned fields pass through a local and are
  // written back afterwards; without the write-back a value set by the visitor would be lost. A
  // visitor that sets -1 leaves 18446744073709551615 in the field, which as_length refuses at the
  // next validation.
  std::int64_t channels = static_cast<std::int64_t>(output_channels_);
  visit_int64_attribute(visitor, "output_dim", channels);
  output_channels_ = static_cast<std::uint64_t>(channels);
  std::int64_t size = static_cast<std::int64_t>(output_size_);
  visit_int64_attribute(visitor, "group_size", size);
  output_size_ = static_cast<std::uint64_t>(size);
  visit_float_attribute(visitor, "spatial_scale", coordinate_scale_);
  core::visit_text_field(visitor, "mode", mode_);
  visit_int32_attribute(visitor, "spatial_bins_x", bins_1_);
  visit_int32_attribute(visitor, "spatial_bins_y", bins_2_);
  return true;
}

// The copy goes through the value constructor, so the current attributes, including those changed
// by setters, are validated against the new inputs.
graph::node_ptr grouped_region_pooling_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_grouped_region_pooling_op(inputs.at(0), inputs.at(1), output_channels_, output_size_,
                                        coordinate_scale_, bins_1_, bins_2_, mode_);
}

std::shared_ptr<grouped_region_pooling_op> make_grouped_region_pooling_op(
    const graph::output_port& feature, const graph::output_port& boxes, std::uint64_t output_channels,
    std::uint64_t output_size, float coordinate_scale, std::int32_t bins_1, std::int32_t bins_2,
    const std::string& mode) {
  return std::make_shared<grouped_region_pooling_op>(feature, boxes, output_channels, output_size,
                                                     coordinate_scale, bins_1, bins_2, mode);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(grouped_region_pooling_op, inferium::ops::grouped_region_pooling_op)
