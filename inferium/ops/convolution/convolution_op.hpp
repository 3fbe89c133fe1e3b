#pragma once
// The forward convolution: a dilated window slides with a step over the spatial axes of the data
// input; each output channel sums the window's products with its filter over all input channels.
// Inputs: data [N, C, spatial...] and filter [C_out, C, window...]; one output [N, C_out, ...].

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/convolution/windowed_op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(convolution_op)

class INFERIUM_API convolution_op final : public windowed_forward_base {
 public:
  // The operation-set form: empty lists, explicit paddings, no inputs, not validated.
  convolution_op() = default;
  // Connects data and filter, stores the attributes and validates.
  convolution_op(const graph::output_port& data, const graph::output_port& filter, const stride_list& strides,
                 const padding_list& padding_begin, const padding_list& padding_end,
                 const stride_list& dilations, padding_mode mode = padding_mode::explicit_pads);

  INFERIUM_OP_TABLE_RECORD(convolution_op)
  // Merged element type (real or integer), shape from the windowed rules; derived paddings are
  // stored in the padding attributes.
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // Whether host evaluation handles the element type of input 0.
  bool has_evaluate() const override;
  // Evaluates on static tensors of one element type (f32, f64, i8, i32, i64, u8; the 16-bit floats
  // through f32); false for another type or mismatched tensors.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

INFERIUM_API std::shared_ptr<convolution_op> make_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const stride_list& strides,
    const padding_list& padding_begin, const padding_list& padding_end, const stride_list& dilations,
    padding_mode mode = padding_mode::explicit_pads);

}  // namespace inferium::ops
