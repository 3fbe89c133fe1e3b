/*
 * Builds, copies and evaluates the planar YUV conversion that produces RGB. The constructors store
 * the format code through the base and then validate, while evaluation goes to the shared
 * evaluate_yuv_conversion with settings fixed by this class.
 */
#include "inferium/ops/color/planar_yuv_to_color_op_2.hpp"

#include "inferium/ops/color/yuv_evaluation.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {
// Equal to the base's default, so default-constructed nodes report the same code.
constexpr std::int32_t format_code = 0;
}  // namespace

planar_yuv_to_color_op_2::planar_yuv_to_color_op_2(const graph::output_port& combined)
    : planar_yuv_to_color_op_base(combined, format_code) {
  run_validation();
}

planar_yuv_to_color_op_2::planar_yuv_to_color_op_2(const graph::output_port& y, const graph::output_port& u,
                                                   const graph::output_port& v)
    : planar_yuv_to_color_op_base(y, u, v, format_code) {
  run_validation();
}

graph::node_ptr planar_yuv_to_color_op_2::clone_on_inputs(const graph::output_port_list& inputs) const {
  // The number of new inputs alone picks the constructor, and either one validates the copy.
  if (inputs.size() == 1) return std::make_shared<planar_yuv_to_color_op_2>(inputs[0]);
  INFERIUM_CHECK(inputs.size() == 3, "A YUV conversion is copied onto one or 3 inputs, not ", inputs.size());
  return std::make_shared<planar_yuv_to_color_op_2>(inputs[0], inputs[1], inputs[2]);
}

bool planar_yuv_to_color_op_2::evaluate_on_host(graph::tensor_list& outputs,
                                                const graph::tensor_list& inputs) const {
  // The layout and the flag are constants here; color_format() is not consulted.
  return evaluate_yuv_conversion(*this, outputs, inputs, yuv_input_layout::planar, false);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(planar_yuv_to_color_op_2, inferium::ops::planar_yuv_to_color_op_2)
