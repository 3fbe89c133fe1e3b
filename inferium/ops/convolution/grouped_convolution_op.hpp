#pragma once
// Convolutions whose filter carries a leading group axis. The forward form: data [N, C, spatial...],
// filter [G, K, C / G, window...], output [N, G x K, ...]; each group convolves its C / G input
// channels into its K output channels. The transposed form: filter [G, C / G, K, window...],
// output [N, G x K, ...], with an optional third input giving the output spatial sizes.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/convolution/windowed_op_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(grouped_convolution_op)
INFERIUM_OP_DECLARE(grouped_transposed_convolution_op)

class INFERIUM_API grouped_convolution_op final : public windowed_forward_base {
 public:
  grouped_convolution_op() = default;
  grouped_convolution_op(const graph::output_port& data, const graph::output_port& filter,
                         const stride_list& strides, const padding_list& padding_begin,
                         const padding_list& padding_end, const stride_list& dilations,
                         padding_mode mode = padding_mode::explicit_pads);
  INFERIUM_OP_TABLE_RECORD(grouped_convolution_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool has_evaluate() const override;
  // The reference convolution kernel with G groups, for the convolution kernels' element types
  // (16-bit floats through f32).
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

class INFERIUM_API grouped_transposed_convolution_op final : public windowed_transposed_base {
 public:
  grouped_transposed_convolution_op() = default;
  grouped_transposed_convolution_op(const graph::output_port& data, const graph::output_port& filter,
                                    const graph::output_port& output_shape, const stride_list& strides,
                                    const padding_list& padding_begin, const padding_list& padding_end,
                                    const stride_list& dilations, padding_mode mode,
                                    const padding_list& output_padding);
  grouped_transposed_convolution_op(const graph::output_port& data, const graph::output_port& filter,
                                    const stride_list& strides, const padding_list& padding_begin,
                                    const padding_list& padding_end, const stride_list& dilations,
                                    padding_mode mode = padding_mode::explicit_pads,
                                    const padding_list& output_padding = {});
  INFERIUM_OP_TABLE_RECORD(grouped_transposed_convolution_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  // Input 2's value bounds read as a shape, else as many fully dynamic sizes as the input ranks
  // imply, else (a static input-2 shape [m]) m sizes, else a shape of unknown rank.
  core::partial_shape transposed_output_spatial_shape() const;
  // Connects a constant holding `sizes` as input 2 (a node without inputs first gets an empty
  // constant as data and filter); not validated here. A node with one input is a check failure.
  void set_output_spatial_shape(const std::vector<std::uint64_t>& sizes);

  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

// The output shapes (exactly one). The padding lists are filled and rewritten by the padding mode.
INFERIUM_API std::vector<core::partial_shape> grouped_convolution_shape_infer(
    const grouped_convolution_op& node, const std::vector<core::partial_shape>& shapes,
    padding_list& padding_begin, padding_list& padding_end);
INFERIUM_API std::vector<core::partial_shape> grouped_transposed_convolution_shape_infer(
    const grouped_transposed_convolution_op& node, const std::vector<core::partial_shape>& shapes,
    padding_list& padding_begin, padding_list& padding_end, const tensor_accessor& accessor);
// The cached count, else data rank - 2, else filter rank - 3, else the rank of a requested
// output shape of static non-zero rank, else the length of the first non-empty attribute list.
INFERIUM_API std::int64_t grouped_transposed_spatial_axis_count(
    const windowed_op_base& node, const std::vector<core::partial_shape>& shapes,
    const core::partial_shape& requested);

INFERIUM_API std::shared_ptr<grouped_convolution_op> make_grouped_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const stride_list& strides,
    const padding_list& padding_begin, const padding_list& padding_end, const stride_list& dilations,
    padding_mode mode = padding_mode::explicit_pads);
INFERIUM_API std::shared_ptr<grouped_transposed_convolution_op> make_grouped_transposed_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const graph::output_port& output_shape,
    const stride_list& strides, const padding_list& padding_begin, const padding_list& padding_end,
    const stride_list& dilations, padding_mode mode, const padding_list& output_padding);
INFERIUM_API std::shared_ptr<grouped_transposed_convolution_op> make_grouped_transposed_convolution_op(
    const graph::output_port& data, const graph::output_port& filter, const stride_list& strides,
    const padding_list& padding_begin, const padding_list& padding_end, const stride_list& dilations,
    padding_mode mode = padding_mode::explicit_pads, const padding_list& output_padding = {});

}  // namespace inferium::ops
