#pragma once
// Base of the conversions of 4:2:0 images in the two-plane layout (a luma plane and a chroma
// plane of half height and width with two interleaved channels) into three-channel images. The
// image comes as one combined tensor (luma rows, then chroma rows: 3/2 of the image height) or as
// the two planes; every tensor is [batch, height, width, channels]. The base holds the channel
// order code and infers the output; the derived classes set the code and evaluate.

#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(two_plane_yuv_to_color_op_base)

class INFERIUM_API two_plane_yuv_to_color_op_base : public op_base {
 public:
  static const core::type_info_record& type_info() { return two_plane_yuv_to_color_op_base_type_info(); }
  // Shapes first, then the element types: merged across the inputs, and dynamic, floating point
  // or unsigned 8-bit.
  void validate_node() override;
  std::int32_t color_format() const { return color_format_; }

 protected:
  two_plane_yuv_to_color_op_base() = default;
  two_plane_yuv_to_color_op_base(const graph::output_port& combined, std::int32_t color_format);
  two_plane_yuv_to_color_op_base(const graph::output_port& luma, const graph::output_port& chroma,
                                 std::int32_t color_format);

  std::int32_t color_format_ = 0;
};

// The output shape from one (combined) or two (luma, chroma) input shapes; every failure names the
// node, and all but the count check list the input shapes.
INFERIUM_API std::vector<core::partial_shape> two_plane_yuv_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes);

// True when some multiple of k lies in the dimension's interval.
INFERIUM_API bool dimension_divisible(const core::dimension& d, std::int64_t k);

// The first steps shared by both YUV bases: rank compatible with 4, the copy of the first input's
// shape (four dynamic dimensions for a dynamic rank) with its channel dimension compatible with 1.
INFERIUM_API core::partial_shape yuv_luma_shape(const graph::node_base& node,
                                                const std::vector<core::partial_shape>& input_shapes);
// Height (index 1) times 2 / 3 for a combined input; a height without a multiple of 3 fails.
INFERIUM_API void yuv_combined_height(const graph::node_base& node,
                                      const std::vector<core::partial_shape>& input_shapes,
                                      core::partial_shape& result);
// Channels set to 3, then height and width must be even.
INFERIUM_API void yuv_finish_shape(const graph::node_base& node,
                                   const std::vector<core::partial_shape>& input_shapes,
                                   core::partial_shape& result);
// The accepted element types: dynamic, floating point, unsigned 8-bit.
INFERIUM_API void yuv_check_element_type(const graph::node_base& node, core::element_type type);

}  // namespace inferium::ops
