/*
 * Host evaluation of the 4:2:0 conversions in two steps. The first function checks the tensors,
 * infers and sets the output shape, and collects the plane pointers with a matching layout. The
 * second passes these to the kernel or, for 16-bit floats, turns to promoted evaluation. A caller
 * with its own kernel can use the first step alone.
 */
#include "inferium/ops/color/yuv_operands.hpp"

#include "inferium/ops/color/planar_yuv_to_color_op_base.hpp"
#include "inferium/ops/color/two_plane_yuv_to_color_op_base.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/yuv_to_color_kernel.hpp"

namespace inferium::ops {

std::optional<yuv_conversion_operands> yuv_conversion_operands_of(const graph::node_base& node,
                                                                  graph::tensor_list& outputs,
                                                                  const graph::tensor_list& inputs,
                                                                  yuv_input_layout layout) {
  INFERIUM_CHECK(outputs.size() == 1, "The YUV conversion needs one output tensor, not ", outputs.size());
  const bool planar = layout == yuv_input_layout::planar;
  INFERIUM_CHECK(inputs.size() == 1 || inputs.size() == (planar ? 3u : 2u), "The YUV conversion got ",
                 inputs.size(), " input tensors");
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  // The input shapes are static, so the inferred shape can be turned into plain lengths below. A
  // combined two-plane image of [1, 6, 4, 1] gives height 6 * 2 / 3 = 4 and the output [1, 4, 4,
  // 3].
  const core::partial_shape out =
      (planar ? planar_yuv_shape_infer(node, shapes) : two_plane_yuv_shape_infer(node, shapes)).at(0);
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  for (const core::tensor_handle& t : inputs) {
    INFERIUM_NODE_CHECK(node, core::tensor_handle_element_type(t) == type,
                        "The YUV planes have different types ", type, " and ",
                        core::tensor_handle_element_type(t));
  }
  // Placed after the shape and type checks, so mismatched inputs of other types still fail, and
  // before the output is shaped, so nullopt leaves it as the caller passed it.
  if (type != core::element_type_u8 && type != core::element_type_f32) return std::nullopt;
  const core::static_shape lengths = core::partial_shape_to_lengths(out);
  core::tensor_handle_set_shape(outputs[0], lengths);
  yuv_conversion_operands o;
  o.type = type;
  o.batch = lengths[0];
  o.height = lengths[1];
  o.width = lengths[2];
  o.y = core::tensor_handle_data(inputs[0]);
  o.output = core::tensor_handle_data(outputs[0]);
  if (inputs.size() == 1) {
    o.layout =
        planar ? planar_combined_layout(o.height, o.width) : two_plane_combined_layout(o.height, o.width);
    // All three pointers are the start of the one tensor; the layout alone separates the planes.
    o.u = o.v = o.y;
  } else if (planar) {
    o.layout = planar_separate_layout(o.height, o.width);
    o.u = core::tensor_handle_data(inputs[1]);
    o.v = core::tensor_handle_data(inputs[2]);
  } else {
    o.layout = two_plane_separate_layout(o.height, o.width);
    // The chroma channels are interleaved in one plane, so both share its pointer.
    o.u = o.v = core::tensor_handle_data(inputs[1]);
  }
  return o;
}

bool evaluate_yuv_conversion(const graph::node_base& node, graph::tensor_list& outputs,
                             const graph::tensor_list& inputs, yuv_input_layout layout, bool bgr) {
  const std::optional<yuv_conversion_operands> o = yuv_conversion_operands_of(node, outputs, inputs, layout);
  // inputs[0] exists here, because the call above fails on an empty list.
  if (!o) {
    const core::element_type type = core::tensor_handle_element_type(inputs[0]);
    return (type == core::element_type_f16 || type == core::element_type_bf16) &&
           evaluate_with_promoted_types(node, outputs, inputs);
  }
  yuv420_to_color(o->type, o->y, o->u, o->v, o->layout, o->batch, o->height, o->width, bgr, o->output);
  return true;
}

}  // namespace inferium::ops
