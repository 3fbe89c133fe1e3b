/*
 * Builds, copies and evaluates a two-plane YUV conversion from one combined plane or from luma and
 * chroma. Both constructors pass the format code to the base and validate last; evaluation goes to
 * the shared evaluate_yuv_conversion.
 */
#include "inferium/ops/color/two_plane_yuv_to_color_op_1.hpp"

#include "inferium/ops/color/yuv_evaluation.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {
// Reaches the node only through the two constructors that take inputs; the operation-set form
// holds code 0.
constexpr std::int32_t format_code = 1;
}  // namespace

two_plane_yuv_to_color_op_1::two_plane_yuv_to_color_op_1(const graph::output_port& combined)
    : two_plane_yuv_to_color_op_base(combined, format_code) {
  run_validation();
}

two_plane_yuv_to_color_op_1::two_plane_yuv_to_color_op_1(const graph::output_port& luma,
                                                         const graph::output_port& chroma)
    : two_plane_yuv_to_color_op_base(luma, chroma, format_code) {
  run_validation();
}

graph::node_ptr two_plane_yuv_to_color_op_1::clone_on_inputs(const graph::output_port_list& inputs) const {
  // One input selects the combined form and two the split form, whichever form this node has.
  if (inputs.size() == 1) return std::make_shared<two_plane_yuv_to_color_op_1>(inputs[0]);
  INFERIUM_CHECK(inputs.size() == 2, "A YUV conversion is copied onto one or 2 inputs, not ", inputs.size());
  return std::make_shared<two_plane_yuv_to_color_op_1>(inputs[0], inputs[1]);
}

bool two_plane_yuv_to_color_op_1::evaluate_on_host(graph::tensor_list& outputs,
                                                   const graph::tensor_list& inputs) const {
  // The final flag is a constant and not derived from the stored code, so a default-constructed
  // node, whose code is 0, evaluates the same way.
  return evaluate_yuv_conversion(*this, outputs, inputs, yuv_input_layout::two_plane, true);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(two_plane_yuv_to_color_op_1, inferium::ops::two_plane_yuv_to_color_op_1)
