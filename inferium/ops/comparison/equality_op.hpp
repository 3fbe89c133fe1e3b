#pragma once
// Element-wise equality with broadcasting, one boolean byte per element: bit-pattern equality for integers
// (signed and unsigned of one width alike), IEEE equality for floats (NaN unequal to everything, +0 equal to
// -0). The 16-bit floats evaluate through promoted types.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(equality_op)

class INFERIUM_API equality_op final
    : public element_wise_binary_op<equality_op, comparison_binary_op_base, equal_function> {
 public:
  using element_wise_binary_op::element_wise_binary_op;
  INFERIUM_OP_TABLE_RECORD(equality_op)
  // 1 only where equality is certain: both values known exactly and equal.
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  // 1 wherever equality is possible: where the two value intervals overlap.
  bool compute_upper_values(graph::tensor_list& outputs) const override;
};

// Builds the node over two ports with a broadcast specification; the two-node form is a separate
// maker of the graph utilities.
INFERIUM_API std::shared_ptr<equality_op> make_equality_op_with_spec(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec);

// The typed evaluation of every element type but boolean: false, with nothing written, for a type
// it has no kernel for. The output's shape must already be set.
INFERIUM_API bool equality_evaluate_by_type(core::element_type type, const core::tensor_handle& first,
                                            const core::tensor_handle& second,
                                            const core::tensor_handle& output,
                                            const core::broadcast_spec& spec);
// One-byte integers (signed or unsigned) and booleans, compared bit for bit.
INFERIUM_API void equality_evaluate_bytes(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                                          const core::static_shape& shape_a,
                                          const core::static_shape& shape_b,
                                          const core::broadcast_spec& spec);
INFERIUM_API void equality_evaluate_boolean(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                                            const core::static_shape& shape_a,
                                            const core::static_shape& shape_b,
                                            const core::broadcast_spec& spec);

// Element-wise helpers of the bound evaluation, over boolean results with right-aligned
// broadcasting; an empty handle when the evaluation cannot run.
INFERIUM_API core::tensor_handle logical_and_of_boolean_tensors(const core::tensor_handle& x,
                                                                const core::tensor_handle& y);
// x <= y, computed as not (y < x): the same for the ordered values that bounds hold.
INFERIUM_API core::tensor_handle less_equal_of_tensors(const core::tensor_handle& x,
                                                       const core::tensor_handle& y);

}  // namespace inferium::ops
