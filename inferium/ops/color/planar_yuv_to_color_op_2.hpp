#pragma once
// Conversion of planar 4:2:0 YUV images (one combined plane or the separate Y, U and V planes) into RGB
// images. The class, not the stored colour-format code, decides the channel order: the
// operation-set form holds code 0 whatever its class.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/color/planar_yuv_to_color_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(planar_yuv_to_color_op_2)

class INFERIUM_API planar_yuv_to_color_op_2 final : public planar_yuv_to_color_op_base {
 public:
  planar_yuv_to_color_op_2() = default;
  explicit planar_yuv_to_color_op_2(const graph::output_port& combined);
  planar_yuv_to_color_op_2(const graph::output_port& y, const graph::output_port& u,
                           const graph::output_port& v);
  INFERIUM_OP_TABLE_RECORD(planar_yuv_to_color_op_2)
  // One entry gives the one-plane form, 3 entries the 3-plane form, whatever this node has;
  // any other count is a check failure.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

}  // namespace inferium::ops
