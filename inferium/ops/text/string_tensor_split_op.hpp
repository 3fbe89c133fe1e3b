#pragma once
// Splits a tensor of strings into the form that byte_ranges_to_strings_op reads back: two offset
// tensors of the input's shape (begin and end of each string in the byte tensor) and one flat byte
// tensor holding all strings one after the other. The class infers its outputs only; it has no
// attributes and no host evaluation.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(string_tensor_split_op)

// Element types of the outputs: both offset tensors, and the byte tensor.
inline constexpr core::element_type string_split_offset_type = core::element_type_i32;
inline constexpr core::element_type string_split_byte_type = core::element_type_u8;

class INFERIUM_API string_tensor_split_op final : public op_base {
 public:
  string_tensor_split_op() = default;
  explicit string_tensor_split_op(const graph::output_port& strings);

  INFERIUM_OP_TABLE_RECORD(string_tensor_split_op)
  // The input must hold strings (a check failure naming the node and the type otherwise).
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

// Three shapes: the input's twice, then [n] with n the total byte count when the strings are known
// (through the accessor or a constant producer), else [?].
INFERIUM_API std::vector<core::partial_shape> string_split_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);

// The accessor's tensor for the port; else a tensor over a constant producer's data; else an
// empty handle.
INFERIUM_API core::tensor_handle input_tensor_from_accessor_or_constant(const graph::node_base& node,
                                                                        std::uint64_t port,
                                                                        const tensor_accessor& accessor);

INFERIUM_API std::shared_ptr<string_tensor_split_op> make_string_tensor_split_op(
    const graph::output_port& strings);

}  // namespace inferium::ops
