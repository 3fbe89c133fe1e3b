#pragma once
// Base of the conversions of planar 4:2:0 images (one combined plane of 3/2 the image height, or
// separate Y, U and V planes, the chroma planes at half height and width) into three-channel
// images. Every tensor is [batch, height, width, channels] with one channel; the output has three.

#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(planar_yuv_to_color_op_base)

class INFERIUM_API planar_yuv_to_color_op_base : public op_base {
 public:
  static const core::type_info_record& type_info() { return planar_yuv_to_color_op_base_type_info(); }
  void validate_node() override;
  std::int32_t color_format() const { return color_format_; }

 protected:
  planar_yuv_to_color_op_base() = default;
  planar_yuv_to_color_op_base(const graph::output_port& combined, std::int32_t color_format);
  planar_yuv_to_color_op_base(const graph::output_port& y, const graph::output_port& u,
                              const graph::output_port& v, std::int32_t color_format);

  std::int32_t color_format_ = 0;
};

INFERIUM_API std::vector<core::partial_shape> planar_yuv_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes);

}  // namespace inferium::ops
