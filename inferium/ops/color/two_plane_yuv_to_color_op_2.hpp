#pragma once
// Conversion of two-plane 4:2:0 YUV images (one combined plane or the luma and chroma planes) into RGB
// images. The class, not the stored colour-format code, decides the channel order: the
// operation-set form holds code 0 whatever its class.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/color/two_plane_yuv_to_color_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(two_plane_yuv_to_color_op_2)

class INFERIUM_API two_plane_yuv_to_color_op_2 final : public two_plane_yuv_to_color_op_base {
 public:
  two_plane_yuv_to_color_op_2() = default;
  explicit two_plane_yuv_to_color_op_2(const graph::output_port& combined);
  two_plane_yuv_to_color_op_2(const graph::output_port& luma, const graph::output_port& chroma);
  INFERIUM_OP_TABLE_RECORD(two_plane_yuv_to_color_op_2)
  // One entry gives the one-plane form, 2 entries the 2-plane form, whatever this node has;
  // any other count is a check failure.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

}  // namespace inferium::ops
