#pragma once
// The transposed convolution: every data position spreads its values, weighted by the filter,
// over an output window; the output grows by the step where the forward convolution shrinks.
// Inputs: data [N, C, spatial...], filter [C, C_out, window...] and optionally a one-dimensional
// integer tensor with the requested output spatial sizes; one output [N, C_out, ...].

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/convolution/windowed_op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(transposed_convolution_op)

// The element type of the output-size input made by `set_output_shape` on a node without one.
inline constexpr core::element_type default_output_shape_element_type = core::element_type_i64;

class INFERIUM_API transposed_convolution_op final : public windowed_transposed_base {
 public:
  // The operation-set form: empty lists, explicit paddings, no inputs, not validated.
  transposed_convolution_op() = default;
  // With a requested output spatial shape (input 2, marked as an input that carries a value).
  transposed_convolution_op(const graph::output_port& data, const graph::output_port& filter,
                            const graph::output_port& output_shape, const stride_list& strides,
                            const padding_list& padding_begin, const padding_list& padding_end,
                            const stride_list& dilations, padding_mode mode,
                            const padding_list& output_padding);
  // Without one: the output size follows from the data size, the window and the paddings.
  transposed_convolution_op(const graph::output_port& data, const graph::output_port& filter,
                            const stride_list& strides, const padding_list& padding_begin,
                            const padding_list& padding_end, const stride_list& dilations, padding_mode mode,
                            const padding_list& output_padding);

  INFERIUM_OP_TABLE_RECORD(transposed_convolution_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  // The requested output spatial sizes as known now: input 2's value bounds, else as many fully
  // dynamic sizes as the inputs' ranks imply, else a shape of unknown rank.
  core::partial_shape transposed_output_spatial_shape() const;
  // Makes input 2 a constant holding `values` (of input 2's element type, or the default type for
  // a node with two inputs); a node without inputs first gets two empty constants as data and
  // filter. Not validated here. A node with exactly one input is a check failure.
  void set_output_shape(const std::vector<std::uint64_t>& values);
  // True when some input shape is not static or, with three inputs, input 2's value is not known.
  bool is_dynamic() const;

  bool has_evaluate() const override;
  // Evaluates on static tensors of one element type (as the forward convolution); with three
  // inputs, input 2 holds the requested output spatial sizes.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

INFERIUM_API std::shared_ptr<transposed_convolution_op> make_transposed_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const graph::output_port& output_shape,
    const stride_list& strides, const padding_list& padding_begin, const padding_list& padding_end,
    const stride_list& dilations, padding_mode mode, const padding_list& output_padding);
INFERIUM_API std::shared_ptr<transposed_convolution_op> make_transposed_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const stride_list& strides,
    const padding_list& padding_begin, const padding_list& padding_end, const stride_list& dilations,
    padding_mode mode, const padding_list& output_padding);

}  // namespace inferium::ops
