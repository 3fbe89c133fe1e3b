/*
 * Shape and type inference for planar 4:2:0 conversions, given as one combined plane or as
 * separate Y, U and V planes. validate_node collects the input shapes, passes them to
 * planar_yuv_shape_infer, then settles one element type and sets output 0. The luma,
 * combined-height and finishing steps are shared with the two-plane conversion.
 */
#include "inferium/ops/color/planar_yuv_to_color_op_base.hpp"

#include "inferium/ops/color/two_plane_yuv_to_color_op_base.hpp"

namespace inferium::ops {

std::vector<core::partial_shape> planar_yuv_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 1 || input_shapes.size() == 3,
                      "The planar conversion takes one or three inputs, not ", input_shapes.size());
  core::partial_shape result = yuv_luma_shape(node, input_shapes);
  if (input_shapes.size() == 1) {
    yuv_combined_height(node, input_shapes, result);
  } else {
    // U and V are merged first, then doubled and merged with Y. With Y [1,480,640,1] and both
    // chroma planes [1,240,320,1], the doubled chroma is [1,480,640,1], which fits Y.
    core::partial_shape chroma = input_shapes[1];
    bool fits = core::partial_shape_merge_into(chroma, input_shapes[2]);
    if (fits && core::partial_shape_rank_is_static(chroma)) {
      const std::size_t rank = core::partial_shape_static_rank(chroma);
      if (rank != 4 ||
          !core::dimension_compatible(core::partial_shape_at(chroma, 3), core::dimension_from_length(1))) {
        graph::check_failure_with_input(__FILE__, __LINE__, "chroma rank 4 with 1 channel", node,
                                        input_shapes, "The chroma planes must have rank 4 and one channel");
      }
      // For rank 4 this covers axes 1 and 2, height and width; batch and channels keep their size.
      for (std::size_t i = 1; i + 1 < rank; ++i) {
        core::dimension& d = core::partial_shape_at_mutable(chroma, static_cast<std::int64_t>(i));
        d = core::dimension_multiply(d, core::dimension_from_length(2));
      }
    }
    // If U and V disagreed, the short circuit skips this merge and the failure below reports both
    // kinds of mismatch.
    fits = fits && core::partial_shape_merge_into(result, chroma);
    if (!fits) {
      graph::check_failure_with_input(
          __FILE__, __LINE__, "chroma planes match the luma plane", node, input_shapes,
          "The U and V planes must agree and, at twice their size, match the Y plane");
    }
  }
  // Has to come after the merge, because it replaces the single channel with three.
  yuv_finish_shape(node, input_shapes, result);
  return {result};
}

planar_yuv_to_color_op_base::planar_yuv_to_color_op_base(const graph::output_port& combined,
                                                         std::int32_t color_format)
    : op_base({combined}), color_format_(color_format) {}

planar_yuv_to_color_op_base::planar_yuv_to_color_op_base(const graph::output_port& y,
                                                         const graph::output_port& u,
                                                         const graph::output_port& v,
                                                         std::int32_t color_format)
    : op_base({y, u, v}), color_format_(color_format) {}

void planar_yuv_to_color_op_base::validate_node() {
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < input_count(); ++i) shapes.push_back(input_partial_shape(i));
  // Runs before any element type is read, so a node with no inputs fails on the input count first.
  const std::vector<core::partial_shape> out = planar_yuv_shape_infer(*this, shapes);
  core::element_type type = input_element_type(0);
  if (input_count() == 3) {
    core::element_type merged = type;
    // Y is merged with U, and that result with V below, so one type must fit all three planes.
    INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, type, input_element_type(1)),
                        "The Y, U and V planes must have one type, not ", input_element_type(0), ", ",
                        input_element_type(1), " and ", input_element_type(2));
    type = merged;
    INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, type, input_element_type(2)),
                        "The Y, U and V planes must have one type, not ", input_element_type(0), ", ",
                        input_element_type(1), " and ", input_element_type(2));
    type = merged;
  }
  yuv_check_element_type(*this, type);
  set_output_type(0, type, out.at(0));
}

}  // namespace inferium::ops
