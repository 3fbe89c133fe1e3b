#pragma once
// The third resize version: data, target sizes, scales and optional axes, with host evaluation
// on 8-bit integers and 32-bit floats (16-bit floats through 32-bit float copies). The two
// separable modes are refused at validation.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/resize/resize_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(resize_op_3)

class INFERIUM_API resize_op_3 final : public resize_op_base {
 public:
  resize_op_3() = default;
  // Inputs 1 and 2 are marked in both forms.
  resize_op_3(const graph::output_port& data, const graph::output_port& sizes,
              const graph::output_port& scales, const resize_attributes& attributes);
  resize_op_3(const graph::output_port& data, const graph::output_port& sizes,
              const graph::output_port& scales, const graph::output_port& axes,
              const resize_attributes& attributes);
  INFERIUM_OP_TABLE_RECORD(resize_op_3)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // True for bf16, f16, f32, i8 and u8 data.
  bool has_evaluate() const override;
  // False, with the output shape set and no values computed, for data types outside that list.
  // Scales must be positive and finite, and the paddings must leave every axis non-negative
  // (check failures).
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

// Copies every element of the data (row-major lengths `lengths`) to its coordinate moved by
// `begin` in the padded buffer; elements that a negative padding moves outside are dropped.
INFERIUM_API void copy_into_padded(const void* data, void* padded, std::uint64_t element_size,
                                   const std::vector<std::uint64_t>& lengths,
                                   const std::vector<std::uint64_t>& padded_lengths,
                                   const std::vector<std::int64_t>& begin);

}  // namespace inferium::ops
