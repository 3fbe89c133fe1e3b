#pragma once
// Builds a tensor of strings from a flat byte buffer and two tensors of offsets: element k is the
// bytes from begin offset k up to end offset k. The class validates only (types, ranks, and the
// order of constant offsets against the buffer length); it has no attributes and no host
// evaluation.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(byte_ranges_to_strings_op)

class INFERIUM_API byte_ranges_to_strings_op final : public op_base {
 public:
  byte_ranges_to_strings_op() = default;
  byte_ranges_to_strings_op(const graph::output_port& begins, const graph::output_port& ends,
                            const graph::output_port& bytes);

  INFERIUM_OP_TABLE_RECORD(byte_ranges_to_strings_op)
  // Offsets of one 32- or 64-bit signed integer type, bytes u8; the output holds strings.
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

// The output shape (one): the begins' shape merged with the ends'. Constant offsets must start at 0
// or above, not decrease and end within a static buffer. Failures are check failures naming the
// node and its input shapes.
INFERIUM_API std::vector<core::partial_shape> infer_byte_ranges_to_strings_shape(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);

// The value checks of offsets input k (only when its shape is static and its values are known).
INFERIUM_API void check_offsets_input(std::uint64_t k, const tensor_accessor& accessor,
                                      const graph::node_base& node,
                                      const std::vector<core::partial_shape>& shapes);

INFERIUM_API std::shared_ptr<byte_ranges_to_strings_op> make_byte_ranges_to_strings_op(
    const graph::output_port& begins, const graph::output_port& ends, const graph::output_port& bytes);

}  // namespace inferium::ops
